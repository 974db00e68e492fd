// aaaconf: the operator's view of the AAA configuration store.
//
// Exit status: 0 done, 1 the library or the store refused, 2 the command
// line was refused, 3 nothing is stored there (report.h). Warnings never
// change it.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "args.h"
#include "config.h"
#include "config_cmds.h"
#include "health.h"
#include "json.h"
#include "lists.h"
#include "report.h"

namespace aaaconf {
namespace {

void print_json(const Json &json) { std::printf("%s\n", dump(json).c_str()); }

// Operator input, filled in by CLI11 and checked by the commands.
struct Input {
  std::optional<std::string> root;
  bool trace = false;
  bool json = false;
  bool verbose = false;
  std::optional<std::string> vcid_text;
  std::optional<int32_t> vcid;  // from vcid_text, once checked
  std::string type, service, sub_service;
  std::vector<std::string> methods;
  std::string group, flag, value, method;
  std::string user, third, fourth;
  std::vector<std::string> roles;
  std::string telnet = "0", console = "0", iscsi = "0";
};

// The store root from --root or VESK_ROOT (named by `source`): an existing
// directory, made absolute for the library. An empty one is refused rather
// than read as "not given", which would mean the live store under /.
int use_root(const std::string &source, const std::string &root) {
  if (root.empty()) {
    return usage(source == "--root" ? "--root must name a directory"
                                    : source +
                                          " is empty: it must name a directory (unset it "
                                          "for the default root /)",
                 source);
  }
  char resolved[PATH_MAX];
  struct stat st {};
  if (realpath(root.c_str(), resolved) == nullptr || stat(resolved, &st) != 0) {
    return usage(source + " " + escape_text(root) + ": not an existing directory (" +
                     std::strerror(errno) + ")",
                 source);
  }
  if (!S_ISDIR(st.st_mode)) {
    return usage(source + " " + escape_text(root) + ": not an existing directory", source);
  }
  setenv("VESK_ROOT", resolved, 1);
  return kOk;
}

// Store root, traces and --vcid, before the first store call. Only an
// unset VESK_ROOT means the default root.
int apply_globals(Input &in) {
  if (in.root) {
    if (const int rc = use_root("--root", *in.root)) return rc;
  } else if (const char *env = std::getenv("VESK_ROOT")) {
    if (const int rc = use_root("VESK_ROOT", env)) return rc;
  }
  const char *root = std::getenv("VESK_ROOT");
  set_report_root(root != nullptr ? root : "/");
  // Some traces carry no line end of their own: each gets one here, so
  // that no two run together.
  if (in.trace) {
    murvo_set_sink(
        [](const char *text, void *) {
          const size_t n = std::strlen(text);
          std::fprintf(stderr, "%s%s", text, n == 0 || text[n - 1] != '\n' ? "\n" : "");
        },
        nullptr);
  }
  aaa_conf_set_debug_flags(1, in.trace ? 1 : 0);
  if (in.vcid_text) {
    in.vcid = parse_int32(*in.vcid_text);
    if (!in.vcid) {
      return usage(bad_number("--vcid", *in.vcid_text), "--vcid");
    }
  }
  return kOk;
}

// A key too short for its vcid may be any context's: it is shown in all.
bool vcid_matches(const Input &in, const MethodList &list) {
  return !in.vcid || !list.key_ok || list.vcid == *in.vcid;
}

// One side of a change: as JSON and as text.
struct Shown {
  Json json;
  std::string text;
};

// What a write changed, with -v as text and with --json as JSON:
// {"changed": SUBJECT, "old": ..., "new": ...}. A write that leaves the
// value as it was (clearing what is not there, setting what is) says so,
// rather than show a change from a value to itself: "SUBJECT: V; nothing
// changed", or {"changed": false, "concerns": SUBJECT, "value": V}.
// same is the caller's: only it knows whether equal texts hide a damaged
// value the write replaced.
void report_change(const Input &in, const std::string &subject_text, Json subject, const Shown &old,
                   const Shown &now, bool same) {
  if (in.json) {
    print_json(same
                   ? Json{{"changed", false}, {"concerns", std::move(subject)}, {"value", now.json}}
                   : Json{{"changed", std::move(subject)}, {"old", old.json}, {"new", now.json}});
  } else if (in.verbose && same) {
    std::printf("%s: %s; nothing changed\n", subject_text.c_str(), now.text.c_str());
  } else if (in.verbose) {
    std::printf("%s: %s -> %s\n", subject_text.c_str(), old.text.c_str(), now.text.c_str());
  }
}

// A stored flag or log size: its value, not set, or damaged (rc is then
// the library's code).
struct Setting {
  uint32_t rc = 0;
  int32_t value = 0;
  bool set() const { return rc == 0; }
  bool damaged() const { return rc == AAA_CONF_ERR_BAD_STORED_VALUE; }
  // "on", "off", the number, "not set" or "damaged".
  std::string text() const {
    if (damaged()) return "damaged";
    return set() ? value_text(value) : "not set";
  }
  Json json() const { return set() ? Json(value) : Json(nullptr); }
};

// obj[key]: the value, or null when not set; a damaged one also gets
// obj[error_key] with the code and its text.
void put_setting(Json &obj, const char *key, const char *error_key, const Setting &s) {
  obj[key] = s.json();
  if (s.damaged()) obj[error_key] = {{"code", s.rc}, {"text", syserr2str(s.rc)}};
}

std::string damaged_line(const char *what, uint32_t rc) {
  return std::string("! ") + what + ": " + error_text(rc);
}

Json flag_json(int32_t flag) {
  const char *short_name = flag_short_name(flag);
  return {{"number", flag},
          {"name", aaa_enable_info_to_str(flag)},
          {"short_name", short_name ? Json(short_name) : Json(nullptr)}};
}

// "flag debug", for messages.
std::string flag_subject(int32_t flag) {
  const char *short_name = flag_short_name(flag);
  return std::string("flag ") + (short_name ? short_name : aaa_enable_info_to_str(flag));
}

// A flag as stored. Not set and damaged are answers; any other failure is
// reported, with a status other than kOk.
int read_flag(int32_t flag, Setting &s) {
  s.rc = aaa_enable_info_config(GET_REQ, flag, &s.value);
  if (s.rc != 0 && s.rc != AAA_ERR_ENABLE_INFO_NOT_FOUND && !s.damaged()) {
    return failed(flag_subject(flag), s.rc);
  }
  return kOk;
}

int cmd_show(const Input &in) {
  std::vector<MethodList> lists;
  const auto all = [](const aaa_method_list_entry_t &) { return true; };
  if (const uint32_t rc = walk_method_lists(in.vcid, all, lists)) {
    return failed("reading method lists", rc);
  }
  std::vector<std::pair<int32_t, Setting>> flags;
  for (int32_t i = 0; i < aaa_enable_info_str_table_size; ++i) {
    const int32_t flag = aaa_enable_info_str_table[i].value;
    Setting s;
    if (const int rc = read_flag(flag, s)) return rc;
    flags.emplace_back(flag, s);
  }
  Setting logsize;
  logsize.rc = accounting_logsize_config(GET_REQ, &logsize.value);
  if (logsize.rc != 0 && logsize.rc != VESK_ERR_KEY_NOT_FOUND && !logsize.damaged()) {
    return failed("the accounting log size", logsize.rc);
  }

  if (in.json) {
    Json json = {{"method_lists", Json::array()}, {"flags", Json::array()}};
    for (const MethodList &list : lists) {
      if (vcid_matches(in, list)) json["method_lists"].push_back(list_json(list));
    }
    for (const auto &[flag, setting] : flags) {
      Json f = flag_json(flag);
      put_setting(f, "value", "error", setting);
      json["flags"].push_back(std::move(f));
    }
    put_setting(json, "accounting_logsize", "accounting_logsize_error", logsize);
    print_json(json);
    return kOk;
  }
  for (const MethodList &list : lists) {
    if (vcid_matches(in, list)) std::printf("%s\n", config_line(list).c_str());
  }
  for (const auto &[flag, s] : flags) {
    const char *text = aaa_enable_info_to_str(flag);
    if (s.damaged()) {
      std::printf("%s\n", damaged_line(text, s.rc).c_str());
    } else {
      std::printf("%s %s\n", text, s.set() ? s.text().c_str() : "off (not set)");
    }
  }
  if (logsize.damaged()) {
    std::printf("%s\n", damaged_line("aaa accounting logsize", logsize.rc).c_str());
  } else if (logsize.set()) {
    std::printf("aaa accounting logsize %d\n", logsize.value);
  } else {
    std::printf("aaa accounting logsize (not set)\n");
  }
  return kOk;
}

// The list get, set and clear name: type, service and sub-service as given
// (escapes read), and the context.
struct Address {
  int32_t type = 0;
  int32_t vcid = 0;
  std::string service, sub_service;
  // "authentication login console vcid 0", for messages.
  std::string text() const {
    return type_text(type) + " " + escape_text(service) + " " + escape_text(sub_service) +
           " vcid " + std::to_string(vcid);
  }
  MethodList list(const aaa_methods_t &record) const {
    MethodList list;
    list.type = type;
    list.vcid = vcid;
    list.key_name = service + sub_service;
    list.service_len = service.size();
    list.value_ok = methods_from_record(record, list.methods);
    return list;
  }
};

int list_address(const Input &in, Address &at) {
  const auto t = parse_type(in.type);
  if (!t) {
    return usage("unknown AAA type " + shown_word(in.type) +
                     ": expected authentication, authorization, accounting or 1..3",
                 "TYPE");
  }
  at.type = *t;
  at.vcid = in.vcid.value_or(0);
  if (std::string why = parse_name(in.service, at.service); !why.empty()) {
    return usage("service " + why, "SERVICE");
  }
  if (std::string why = parse_name(in.sub_service, at.sub_service); !why.empty()) {
    return usage("sub-service " + why, "SUBSERVICE");
  }
  if (const std::string why = check_names(at.service, at.sub_service); !why.empty()) {
    return usage(why, at.service.empty() ? "SERVICE" : "SUBSERVICE");
  }
  return kOk;
}

uint32_t list_request(const Address &at, int32_t req, aaa_methods_t &record) {
  record.vcid = at.vcid;
  return aaa_method_config(req, at.type, at.service.c_str(), at.sub_service.c_str(), &record);
}

// A list as it stands before set or clear writes it: nullopt when nothing
// is stored; an unreadable value is a list with value_ok false.
struct Before {
  uint32_t rc = 0;
  std::optional<MethodList> list;
};

Before read_before(const Address &at) {
  aaa_methods_t record{};
  Before before;
  before.rc = list_request(at, GET_REQ, record);
  if (before.rc == 0) {
    before.list = at.list(record);
  } else if (before.rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
    MethodList list = at.list({});
    list.value_ok = false;
    before.list = std::move(list);
  }
  return before;
}

enum class Write { kSet, kClear };

// What set and clear find before they write, with their warnings about the
// names of the list; a status other than kOk when it cannot be read.
int look_before(const Address &at, Write write, Before &before) {
  before = read_before(at);
  if (before.rc != 0 && !before.list && before.rc != AAA_CONF_ERR_NOT_CONFIGURED) {
    return failed(at.text(), before.rc);
  }
  if (!is_known_list(at.service, at.sub_service)) {
    warn(escape_text(at.service) + " " + escape_text(at.sub_service) +
         " is not a list the system reads (" + kKnownLists + ")");
  }
  // The stored key runs service and sub-service together: another split of
  // the same characters is the same list.
  const std::string key_name = at.service + at.sub_service;
  const auto natural = split_key_name(key_name);
  if (natural && natural->service == at.service) return kOk;
  if (before.list && natural) {
    warn(type_text(at.type) + " " + escape_text(at.service) + " " + escape_text(at.sub_service) +
         " is stored under the same key as " + type_text(at.type) + " " +
         escape_text(natural->service) + " " + escape_text(natural->sub_service) +
         (write == Write::kSet ? ", which this set replaces" : ", which this clear removes"));
  } else if (write == Write::kSet) {
    warn(
        "show splits stored names only at the sub-services \"console\" and \"default\", so it "
        "will not show this list as given");
  }
  return kOk;
}

// "old -> new" of set and clear, as text with -v, as JSON with --json.
void report_list_change(const Input &in, const Address &at, const Before &before,
                        const std::optional<MethodList> &after) {
  const Shown old{before.list ? list_json(*before.list) : Json(nullptr),
                  before.list ? methods_text(*before.list) : "not configured"};
  const Shown now{after ? list_json(*after) : Json(nullptr),
                  after ? methods_text(*after) : "not configured"};
  report_change(in, at.text(), at.text(), old, now, old.json == now.json);
}

int cmd_get(const Input &in) {
  Address at;
  if (const int rc = list_address(in, at)) return rc;
  aaa_methods_t record{};
  if (const uint32_t rc = list_request(at, GET_REQ, record)) {
    if (rc == AAA_CONF_ERR_NOT_CONFIGURED) {
      return report(
          {kAbsent, at.text() + " is not configured; 'aaaconf show' lists what is", at.text(), rc});
    }
    return failed(at.text(), rc,
                  rc == AAA_CONF_ERR_BAD_STORED_VALUE
                      ? "'aaaconf show' marks it with !, 'aaaconf set' or 'aaaconf clear' "
                        "replaces it"
                      : "");
  }
  const MethodList list = at.list(record);
  if (in.json) {
    print_json(list_json(list));
  } else {
    std::printf("%s\n", config_line(list).c_str());
  }
  return kOk;
}

int cmd_set(const Input &in) {
  Address at;
  if (const int rc = list_address(in, at)) return rc;
  aaa_methods_t record{};
  if (const std::string why = parse_methods(in.methods, &record); !why.empty()) {
    return usage(why, "METHOD");
  }
  Before before;
  if (const int rc = look_before(at, Write::kSet, before)) return rc;
  for (const std::string &w : list_warnings(at.type, at.service, record)) warn(w);
  const MethodList after = at.list(record);  // SET leaves record in network order
  if (const uint32_t rc = list_request(at, SET_REQ, record)) return failed(at.text(), rc);
  report_list_change(in, at, before, after);
  return kOk;
}

int cmd_clear(const Input &in) {
  Address at;
  if (const int rc = list_address(in, at)) return rc;
  Before before;
  if (const int rc = look_before(at, Write::kClear, before)) return rc;
  aaa_methods_t record{};  // no methods: the library removes the list
  if (const uint32_t rc = list_request(at, SET_REQ, record)) return failed(at.text(), rc);
  report_list_change(in, at, before, std::nullopt);
  return kOk;
}

int checked_flag(const Input &in, int32_t *flag) {
  const auto f = parse_flag(in.flag);
  if (!f) {
    return usage("unknown flag " + shown_word(in.flag) + ": expected " + flag_short_names() +
                     ", a flag's text or its number",
                 "FLAG");
  }
  *flag = *f;
  return kOk;
}

// "old -> new" of flag set and flag clear, as text with -v, as JSON with
// --json. A damaged value is replaced like any other.
void report_flag_change(const Input &in, int32_t flag, const Setting &old, const Setting &now) {
  // A damaged value reads as null too, yet a write replaced it.
  report_change(in, flag_subject(flag), flag_json(flag), {old.json(), old.text()},
                {now.json(), now.text()}, !old.damaged() && old.json() == now.json());
}

int cmd_flag_get(const Input &in) {
  int32_t flag = 0;
  if (const int rc = checked_flag(in, &flag)) return rc;
  Setting s;
  if (const int rc = read_flag(flag, s)) return rc;
  if (s.damaged()) {
    return failed(flag_subject(flag), s.rc,
                  "'aaaconf flag set' or 'aaaconf flag clear' replaces it");
  }
  if (in.json) {
    Json json = flag_json(flag);
    json["value"] = s.json();
    print_json(json);
  } else {
    std::printf("%s\n", s.text().c_str());
  }
  return kOk;
}

int cmd_flag_set(const Input &in) {
  int32_t flag = 0;
  if (const int rc = checked_flag(in, &flag)) return rc;
  auto value = parse_value(in.value);
  if (!value) {
    return usage(bad_number("flag value", in.value, "expected on, off or a decimal number"),
                 "VALUE");
  }
  Setting old;
  if (const int rc = read_flag(flag, old)) return rc;
  if (const std::string w = flag_value_warning(flag_subject(flag), *value); !w.empty()) warn(w);
  const Setting written{0, *value};
  if (const uint32_t rc = aaa_enable_info_config(SET_REQ, flag, &*value)) {
    return failed(flag_subject(flag), rc);
  }
  report_flag_change(in, flag, old, written);
  return kOk;
}

int cmd_flag_clear(const Input &in) {
  int32_t flag = 0;
  if (const int rc = checked_flag(in, &flag)) return rc;
  Setting old;
  if (const int rc = read_flag(flag, old)) return rc;
  if (const uint32_t rc = aaa_enable_info_clear(flag)) return failed(flag_subject(flag), rc);
  report_flag_change(in, flag, old, Setting{AAA_ERR_ENABLE_INFO_NOT_FOUND, 0});
  return kOk;
}

int cmd_logsize_get(const Input &in) {
  int32_t logsize = 0;
  if (const uint32_t rc = accounting_logsize_config(GET_REQ, &logsize)) {
    if (rc == VESK_ERR_KEY_NOT_FOUND) {
      return report({kAbsent, "the accounting log size is not set; 'aaaconf logsize set N' sets it",
                     "accounting log size", rc});
    }
    return failed("the accounting log size", rc);
  }
  if (in.json) {
    print_json({{"accounting_logsize", logsize}});
  } else {
    std::printf("%d\n", logsize);
  }
  return kOk;
}

int cmd_logsize_set(const Input &in) {
  auto logsize = parse_int32(in.value);
  if (!logsize) return usage(bad_number("log size", in.value, "expected a decimal number", 0), "N");
  if (*logsize < 0) return usage("log size " + in.value + ": must not be negative", "N");
  const uint32_t rc = accounting_logsize_config(SET_REQ, &*logsize);
  return rc == 0 ? kOk : failed("the accounting log size", rc);
}

int checked_group(const std::string &word, std::string &group) {
  if (std::string why = parse_name(word, group); !why.empty())
    return usage("group " + why, "GROUP");
  if (group.empty() || group.size() > AAA_GROUP_NAME_MAX) {
    return usage("group name must be 1 to " + std::to_string(AAA_GROUP_NAME_MAX) + " bytes",
                 "GROUP");
  }
  return kOk;
}

int cmd_where_used(const Input &in) {
  std::string group;
  if (const int rc = checked_group(in.group, group)) return rc;
  GroupUse use;
  if (const uint32_t rc = find_group_use(group, in.vcid, use)) {
    return failed("group " + escape_text(group), rc);
  }
  const bool used = !use.lists.empty();
  if (in.json) {
    Json json = Json::object();
    put_bytes(json, "group", group);
    json["used"] = used;
    json["lists"] = Json::array();
    for (const MethodList &list : use.lists) json["lists"].push_back(list_json(list));
    if (!use.unreadable.empty()) {
      json["unreadable"] = Json::array();
      for (const MethodList &list : use.unreadable) json["unreadable"].push_back(list_json(list));
    }
    print_json(json);
  } else {
    for (const MethodList &list : use.lists) std::printf("%s\n", config_line(list).c_str());
    for (const MethodList &list : use.unreadable) std::printf("%s\n", config_line(list).c_str());
    if (!used && use.unreadable.empty()) {
      std::printf("group %s is not used\n", escape_text(group).c_str());
    }
  }
  if (used) return kOk;
  // A list that cannot be read may name the group: never "unused" then.
  if (!use.unreadable.empty()) {
    return report({kFailed,
                   std::to_string(use.unreadable.size()) +
                       " stored list(s) cannot be read, so whether the group is used is not "
                       "known; 'aaaconf set' or 'aaaconf clear' replaces them",
                   "group " + escape_text(group), std::nullopt});
  }
  return kAbsent;
}

// Each field of an SNMP entry is one word: the entry text is split at
// white space when it is taken out again.
std::string check_snmp_word(const char *what, const std::string &word, std::string &out) {
  if (std::string why = parse_name(word, out); !why.empty()) return std::string(what) + " " + why;
  if (out.empty()) return std::string(what) + " must not be empty";
  if (out.find_first_of(" \t\n\v\f\r") != std::string::npos) {
    return std::string(what) + " must not contain white space";
  }
  return "";
}

int cmd_snmp_put(const Input &in) {
  std::string user, third, fourth;
  for (const auto &[what, word, out] :
       {std::tuple<const char *, const std::string &, std::string &>{"user", in.user, user},
        {"third field", in.third, third},
        {"fourth field", in.fourth, fourth}}) {
    if (const std::string why = check_snmp_word(what, word, out); !why.empty()) {
      return usage(why, what);
    }
  }
  if (user.size() > AAA_SNMP_USER_MAX) {
    return usage("user must be 1 to " + std::to_string(AAA_SNMP_USER_MAX) + " bytes", "USER");
  }
  if (in.roles.size() > AAA_SNMP_MAX_ROLES) {
    return usage("at most " + std::to_string(AAA_SNMP_MAX_ROLES) + " roles", "ROLE");
  }
  aaa_snmp_roles_t roles{};
  int32_t count = 0;
  for (const std::string &word : in.roles) {
    std::string role;
    if (const std::string why = check_snmp_word("role", word, role); !why.empty()) {
      return usage(why, "ROLE");
    }
    if (role.size() > AAA_SNMP_ROLE_NAME_MAX) {
      return usage("role names hold at most " + std::to_string(AAA_SNMP_ROLE_NAME_MAX) + " bytes",
                   "ROLE");
    }
    std::memcpy(roles.roles[count++], role.data(), role.size());
  }
  roles.roles_len = count;
  // The library writes "x" in place of the second field whatever it gets.
  const uint32_t rc =
      put_aaa_snmp_cache_entry(user.c_str(), "x", third.c_str(), fourth.c_str(), &roles);
  return rc == 0 ? kOk : failed("snmp user " + escape_text(user), rc);
}

int cmd_snmp_pop(const Input &in) {
  std::string user;
  if (std::string why = parse_name(in.user, user); !why.empty())
    return usage("user " + why, "USER");
  if (user.empty() || user.size() > AAA_SNMP_USER_MAX) {
    return usage("user must be 1 to " + std::to_string(AAA_SNMP_USER_MAX) + " bytes", "USER");
  }
  char fields[4][AAA_SNMP_FIELD_LEN] = {};
  std::memcpy(fields[0], user.data(), user.size());
  aaa_snmp_roles_t roles{};
  const uint32_t rc = pop_aaa_snmp_cache_entry(fields[0], fields[1], fields[2], fields[3], &roles);
  if (rc == VESK_ERR_KEY_NOT_FOUND) {
    return report({kAbsent,
                   "no entry for snmp user " + escape_text(user) +
                       " (an entry is taken once; 'aaaconf snmp put' stores one)",
                   "snmp user " + escape_text(user), rc});
  }
  if (rc != 0) return failed("snmp user " + escape_text(user), rc);
  const auto field = [&](int i) {
    return std::string_view(fields[i], strnlen(fields[i], AAA_SNMP_FIELD_LEN));
  };
  std::vector<std::string_view> names;
  const int32_t count = roles.roles_len;
  for (int32_t i = 0; i < count && i < AAA_SNMP_MAX_ROLES; ++i) {
    names.emplace_back(roles.roles[i], strnlen(roles.roles[i], AAA_SNMP_ROLE_NAME_LEN));
  }
  if (in.json) {
    Json json = Json::object();
    put_bytes(json, "user", field(0));
    put_bytes(json, "second", field(1));
    put_bytes(json, "third", field(2));
    put_bytes(json, "fourth", field(3));
    json["roles"] = Json::array();
    for (const std::string_view name : names) json["roles"].push_back(text_value(name));
    // As for every other name: the exact bytes beside a text that had to
    // replace some, one entry per role.
    if (!std::all_of(names.begin(), names.end(), is_utf8)) {
      json["roles_hex"] = Json::array();
      for (const std::string_view name : names) json["roles_hex"].push_back(hex(name));
    }
    print_json(json);
    return kOk;
  }
  std::string line;
  for (int i = 0; i < 4; ++i) line += escape_text(field(i)) + " ";
  line += "roles:";
  for (const std::string_view name : names) line += " " + escape_text(name);
  std::printf("%s\n", line.c_str());
  return kOk;
}

int checked_legacy_method(const Input &in, int32_t *method) {
  const auto m = parse_legacy_method(in.method);
  if (!m) {
    return usage(
        "unknown method " + shown_word(in.method) + ": expected local, radius, none or 1..3",
        "METHOD");
  }
  *method = *m;
  return kOk;
}

int cmd_legacy_get(const Input &in) {
  int32_t method = 0;
  if (const int rc = checked_legacy_method(in, &method)) return rc;
  auth_method_access_t access{};
  if (const int32_t rc = new_auth_method_config(GET_REQ, method, &access)) {
    return failed(std::string("method ") + legacy_method_name(method), static_cast<uint32_t>(rc));
  }
  const int32_t telnet = access.telnet, console = access.console, iscsi = access.iscsi;
  if (in.json) {
    print_json({{"method", legacy_method_name(method)},
                {"telnet", telnet},
                {"console", console},
                {"iscsi", iscsi}});
  } else {
    std::printf("%s telnet %s console %s iscsi %s\n", legacy_method_name(method),
                value_text(telnet).c_str(), value_text(console).c_str(), value_text(iscsi).c_str());
  }
  return kOk;
}

// The lists the previous version's call reads and writes, in its order.
constexpr std::pair<const char *, const char *> kLegacyLists[] = {
    {"login", "console"}, {"login", "default"}, {"iscsi", "default"}};

int cmd_legacy_set(const Input &in) {
  int32_t method = 0;
  if (const int rc = checked_legacy_method(in, &method)) return rc;
  const auto telnet = parse_value(in.telnet), console = parse_value(in.console),
             iscsi = parse_value(in.iscsi);
  for (const auto &[option, word, value] :
       {std::tuple{"--telnet", &in.telnet, telnet}, std::tuple{"--console", &in.console, console},
        std::tuple{"--iscsi", &in.iscsi, iscsi}}) {
    if (!value)
      return usage(bad_number(option, *word, "expected on, off or a decimal number"), option);
  }
  const auto read_all = [] {
    std::vector<std::optional<MethodList>> lists;
    for (const auto &[service, sub_service] : kLegacyLists) {
      lists.push_back(read_before({AAA_TYPE_AUTHENTICATION, 0, service, sub_service}).list);
    }
    return lists;
  };
  const auto before = read_all();
  auth_method_access_t access{};
  access.telnet = *telnet;
  access.console = *console;
  access.iscsi = *iscsi;
  const int32_t rc = new_auth_method_config(SET_REQ, method, &access);
  if (rc != 0) {
    return failed(std::string("method ") + legacy_method_name(method), static_cast<uint32_t>(rc));
  }
  const auto after = read_all();
  // As apply's plan gives them: {"changes": [{"action", "old", "new"}]}.
  Json changes = Json::array();
  const auto json_of = [](const std::optional<MethodList> &l) {
    return l ? list_json(*l) : Json(nullptr);
  };
  const auto line = [](const std::optional<MethodList> &l) {
    return l ? std::optional(config_line(*l)) : std::nullopt;
  };
  for (size_t i = 0; i < after.size(); ++i) {
    if (line(after[i]) == line(before[i])) continue;
    if (in.json) {
      changes.push_back({{"action", !before[i]  ? "add"
                                    : !after[i] ? "remove"
                                                : "change"},
                         {"old", json_of(before[i])},
                         {"new", json_of(after[i])}});
    } else if (after[i]) {
      std::printf("%s\n", line(after[i])->c_str());
    }
  }
  if (in.json) print_json({{"changes", std::move(changes)}});
  // The previous version's radius on a login access can leave a list of
  // that group alone, as locking as one given to set.
  for (const auto &[service, sub_service] : kLegacyLists) {
    aaa_methods_t record{};
    if (aaa_method_config(GET_REQ, AAA_TYPE_AUTHENTICATION, service, sub_service, &record) == 0 &&
        may_lock_out(AAA_TYPE_AUTHENTICATION, service, record)) {
      warn(lock_out_warning(std::string("the ") + service + " " + sub_service + " list"));
    }
  }
  return kOk;
}

// The first word the innermost command given did not take, or "".
std::string unknown_command(const CLI::App &app) {
  const CLI::App *at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  if (at->get_subcommands({}).empty()) return "";  // it takes no commands
  const std::vector<std::string> extra = app.remaining(true);
  return extra.empty() ? "" : extra.front();
}

// "flag get": the commands given, outermost first.
std::string command_path(const CLI::App &app) {
  std::string path;
  for (const CLI::App *at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    path.append(path.empty() ? "" : " ").append(at->get_name());
  }
  return path;
}

// --json anywhere before "--": errors of the command line itself are then
// JSON too, though parsing did not finish.
bool asks_for_json(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

int run(int argc, char **argv) {
  Input in;
  int (*action)(const Input &) = nullptr;
  CLI::App app{"Shows and changes the AAA configuration kept in the switch's store.", "aaaconf"};
  app.require_subcommand(1, 1);
  app.fallthrough();
  app.set_version_flag("--version", "aaaconf " AAACONF_VERSION);
  app.add_option_function<std::string>(
      "--root", [&](const std::string &v) { in.root = v; },
      "Store root (default: $VESK_ROOT, else /)");
  app.add_flag("--trace", in.trace, "The library's traces to standard error");
  app.add_flag("--json", in.json, "Output, and errors on standard error, as JSON");
  app.add_flag("-v,--verbose", in.verbose, "set, clear, flag set: print what changed");
  app.footer(
      "Exit status: 0 done, 1 failed, 2 bad command line, 3 nothing stored there.\n"
      "'aaaconf COMMAND --help' shows a command's arguments and an example.\n"
      "Example:\n  aaaconf --root /tmp/aaa show");

  // Parsing only picks the command; it runs once the globals are applied.
  const auto command = [&action](CLI::App *parent, const char *name, const char *help,
                                 const std::string &example, int (*fn)(const Input &)) {
    CLI::App *sub = parent->add_subcommand(name, help);
    sub->footer("Example:\n  " + example);
    sub->callback([&action, fn] { action = fn; });
    return sub;
  };
  const auto with_json = [&](CLI::App *sub) {
    sub->add_flag("--json", in.json, "Print JSON");
    return sub;
  };
  const auto with_verbose = [&](CLI::App *sub) {
    sub->add_flag("-v,--verbose", in.verbose, "Print what changed (old -> new)");
    return with_json(sub);
  };
  const auto with_vcid = [&](CLI::App *sub) {
    sub->add_option_function<std::string>(
        "--vcid", [&](const std::string &v) { in.vcid_text = v; },
        "Context identifier, decimal (default 0; show and where-used: all)");
    return sub;
  };
  const auto with_list = [&](CLI::App *sub) {
    sub->add_option("TYPE", in.type, "authentication, authorization, accounting or 1..3")
        ->required();
    sub->add_option("SERVICE", in.service, "e.g. login, iscsi, dhchap, default (\\xHH escapes)")
        ->required();
    sub->add_option("SUBSERVICE", in.sub_service, "e.g. console, default (\\xHH escapes)")
        ->required();
    return sub;
  };

  with_vcid(with_json(command(&app, "show", "Every stored method list, the flags and the log size",
                              "aaaconf show --vcid 0", cmd_show)));
  with_vcid(with_json(with_list(command(&app, "get", "One method list",
                                        "aaaconf get authentication login console", cmd_get))));
  with_vcid(with_verbose(with_list(command(
                &app, "set", "Write one method list",
                "aaaconf set authentication login console group tacacs-grp local", cmd_set))))
      ->add_option("METHOD", in.methods, "local, none, group NAME (up to ten)")
      ->required();
  with_vcid(
      with_verbose(with_list(command(&app, "clear", "Remove one method list",
                                     "aaaconf clear authentication login console", cmd_clear))));

  const std::string flag_help = "Flag: " + flag_short_names() + ", its text or its number";
  CLI::App *flag = app.add_subcommand("flag", "Enable flags");
  flag->require_subcommand(1, 1);
  flag->footer("Example:\n  aaaconf flag get debug");
  with_json(command(flag, "get", "Read a flag (on, off, a number, or not set)",
                    "aaaconf flag get debug", cmd_flag_get))
      ->add_option("FLAG", in.flag, flag_help)
      ->required();
  CLI::App *flag_set = with_verbose(command(
      flag, "set", "Write a flag", "aaaconf flag set login-error-message on", cmd_flag_set));
  flag_set->add_option("FLAG", in.flag, flag_help)->required();
  flag_set->add_option("VALUE", in.value, "on, off or a decimal number")->required();
  with_verbose(command(flag, "clear", "Remove a flag's stored value (it then reads as not set)",
                       "aaaconf flag clear mschap", cmd_flag_clear))
      ->add_option("FLAG", in.flag, flag_help)
      ->required();

  CLI::App *logsize = app.add_subcommand("logsize", "Accounting log size");
  logsize->require_subcommand(1, 1);
  logsize->footer("Example:\n  aaaconf logsize set 15000");
  with_json(command(logsize, "get", "Read the log size", "aaaconf logsize get", cmd_logsize_get));
  command(logsize, "set", "Write the log size", "aaaconf logsize set 15000", cmd_logsize_set)
      ->add_option("N", in.value, "The log size, 0 or more")
      ->required();

  with_vcid(with_json(command(&app, "where-used", "The method lists that name a server group",
                              "aaaconf where-used tacacs-grp --vcid 0", cmd_where_used)))
      ->add_option("GROUP", in.group, "Server group name (\\xHH escapes)")
      ->required();

  CLI::App *snmp = app.add_subcommand("snmp", "SNMP user cache");
  snmp->require_subcommand(1, 1);
  snmp->footer("Example:\n  aaaconf snmp pop admin");
  CLI::App *put = command(snmp, "put", "Store a user's entry",
                          "aaaconf snmp put admin sha aes network-admin", cmd_snmp_put);
  put->add_option("USER", in.user, "User name")->required();
  put->add_option("THIRD", in.third, "Third field")->required();
  put->add_option("FOURTH", in.fourth, "Fourth field")->required();
  put->add_option("ROLE", in.roles, "Role names");
  with_json(command(snmp, "pop", "Take a user's entry out (once)", "aaaconf snmp pop admin",
                    cmd_snmp_pop))
      ->add_option("USER", in.user, "User name")
      ->required();

  std::function<int()> config_command;
  add_config_commands(app, &config_command, &in.json);
  add_health_commands(app, &config_command, &in.json);

  CLI::App *legacy = app.add_subcommand("legacy", "The previous version's authentication call");
  legacy->require_subcommand(1, 1);
  legacy->footer("Example:\n  aaaconf legacy get radius");
  const char *method_help = "local, radius, none or 1..3";
  with_json(command(legacy, "get", "Where a method is in force", "aaaconf legacy get radius",
                    cmd_legacy_get))
      ->add_option("METHOD", in.method, method_help)
      ->required();
  CLI::App *legacy_set =
      with_json(command(legacy, "set", "State where a method is in force (omitted: off)",
                        "aaaconf legacy set radius --console on --telnet on", cmd_legacy_set));
  legacy_set->add_option("METHOD", in.method, method_help)->required();
  legacy_set->add_option("--telnet", in.telnet, "on, off or a decimal number");
  legacy_set->add_option("--console", in.console, "on, off or a decimal number");
  legacy_set->add_option("--iscsi", in.iscsi, "on, off or a decimal number");

  set_report_json(asks_for_json(argc, argv));
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success &e) {
    return app.exit(e);  // --help, --version: on standard output
  } catch (const CLI::ParseError &e) {
    set_report_command(command_path(app));
    // A mistyped command is reported as a missing one, since the check
    // for a command comes first: name the word that was not understood.
    if (const std::string word = unknown_command(app);
        !word.empty() && dynamic_cast<const CLI::RequiredError *>(&e) != nullptr) {
      const bool option = word.starts_with('-');
      return usage(std::string(option ? "unknown option " : "unknown command ") + shown_word(word) +
                       " ('aaaconf --help' lists the " + (option ? "options" : "commands") + ")",
                   escape_text(word));
    }
    const std::string path = command_path(app);
    return usage(std::string(e.what()) + " ('aaaconf " + (path.empty() ? "" : path + " ") +
                 "--help' shows the usage)");
  }
  set_report_command(command_path(app));
  set_report_json(in.json);
  if (const int rc = apply_globals(in)) return rc;
  if (config_command) return config_command();
  return action ? action(in) : usage("no command given");
}

}  // namespace
}  // namespace aaaconf

namespace aaaconf {
namespace {

// Why the first write to standard output failed, or 0: the stream's error
// flag outlives the errno of the write that set it.
int first_write_error = 0;

ssize_t write_stdout(void *, const char *buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(STDOUT_FILENO, buf + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (first_write_error == 0) first_write_error = n < 0 ? errno : EIO;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// stdout, buffered as before, through write_stdout.
void keep_write_errors() {
  FILE *out = fopencookie(nullptr, "w", {nullptr, write_stdout, nullptr, nullptr});
  if (out == nullptr) return;
  setvbuf(out, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = out;
}

// Every command's output ends here: what it printed reaches its reader
// whole, or the run fails, since a cut copy of the configuration that
// exits 0 is taken for a saved one. (std::cout, for --help, writes through
// the stream stdout was at start.)
int finish_output(FILE *original, int status) {
  errno = 0;
  bool cut = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int why = first_write_error != 0 ? first_write_error : errno;
  if (original != stdout && (std::fflush(original) != 0 || std::ferror(original) != 0)) {
    cut = true;
    if (why == 0) why = errno;
  }
  // A stdout closed from the start and never written to lost nothing.
  if (close(STDOUT_FILENO) != 0 && errno != EBADF) {
    cut = true;
    if (why == 0) why = errno;
  }
  if (!cut) return status;
  // A store left changed stays the status that says so.
  const Status shown = status == kNotRestored ? kNotRestored : kFailed;
  return report(
      {shown, std::string("cannot write standard output: ") + std::strerror(why != 0 ? why : EIO),
       "standard output", std::nullopt});
}

}  // namespace
}  // namespace aaaconf

int main(int argc, char **argv) {
  FILE *const original = stdout;
  aaaconf::keep_write_errors();
  int status = aaaconf::kFailed;
  try {
    status = aaaconf::run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "aaaconf: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "aaaconf: unexpected failure\n");
  }
  return aaaconf::finish_output(original, status);
}
