// aaaconf: the operator's view of the AAA configuration store.
//
// Exit status: 0 done, 1 the library or the store refused (the code and its
// text on standard error), 2 the command line was refused.

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "args.h"
#include "health.h"
#include "json.h"
#include "lists.h"

namespace aaaconf {
namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int fail(const std::string &what, uint32_t code) {
  std::fprintf(stderr, "aaaconf: %s: error 0x%08x: %s\n", what.c_str(), code, syserr2str(code));
  return kFailed;
}

int usage(const std::string &why) {
  std::fprintf(stderr, "aaaconf: %s\n", why.c_str());
  return kUsage;
}

void print_json(const JsonWriter &json) { std::printf("%s\n", json.text().c_str()); }

// Operator input, filled in by CLI11 and checked by the commands.
struct Input {
  std::string root;
  bool trace = false;
  bool json = false;
  std::optional<int32_t> vcid;
  std::string type, service, sub_service;
  std::vector<std::string> methods;
  std::string group, flag, value, method;
  std::string user, third, fourth;
  std::vector<std::string> roles;
  std::string telnet = "0", console = "0", iscsi = "0";
};

// Store root and traces, before the first store call.
int apply_globals(const Input &in) {
  if (!in.root.empty()) {
    char resolved[PATH_MAX];
    struct stat st {};
    if (realpath(in.root.c_str(), resolved) == nullptr || stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return usage("--root " + in.root + ": not a directory");
    }
    setenv("VESK_ROOT", resolved, 1);
  }
  if (in.trace) setenv("MURVO_DEBUG", "1", 1);
  aaa_conf_set_debug_flags(1, in.trace ? 1 : 0);
  return kOk;
}

bool vcid_matches(const Input &in, const MethodList &list) {
  return !in.vcid || (list.key_ok && list.vcid == *in.vcid);
}

// A flag as a configuration line: "text", "no text", or "text N" for a
// value other than 0 and 1; "! text: not set" when nothing is stored.
std::string flag_line(const char *text, const std::optional<int32_t> &value) {
  if (!value) return std::string("! ") + text + ": not set";
  if (*value == 0) return std::string("no ") + text;
  if (*value == 1) return text;
  return std::string(text) + " " + std::to_string(*value);
}

int cmd_show(const Input &in) {
  std::vector<MethodList> lists;
  if (const uint32_t rc = read_method_lists(lists)) return fail("show: reading method lists", rc);
  std::vector<std::pair<int32_t, std::optional<int32_t>>> flags;
  for (int32_t i = 0; i < aaa_enable_info_str_table_size; ++i) {
    const int32_t flag = aaa_enable_info_str_table[i].value;
    int32_t value = 0;
    const uint32_t rc = aaa_enable_info_config(GET_REQ, flag, &value);
    if (rc != 0 && rc != AAA_ERR_ENABLE_INFO_NOT_FOUND) {
      return fail("show: reading flag " + std::to_string(flag), rc);
    }
    flags.emplace_back(flag, rc == 0 ? std::optional(value) : std::nullopt);
  }
  int32_t logsize = 0;
  const uint32_t lrc = accounting_logsize_config(GET_REQ, &logsize);
  if (lrc != 0 && lrc != VESK_ERR_KEY_NOT_FOUND) return fail("show: reading the log size", lrc);

  if (in.json) {
    JsonWriter json;
    json.begin_object().key("method_lists").begin_array();
    for (const MethodList &list : lists) {
      if (vcid_matches(in, list)) write_json(json, list);
    }
    json.end_array().key("flags").begin_array();
    for (const auto &[flag, value] : flags) {
      json.begin_object().key("number").num(flag).key("name").str(aaa_enable_info_to_str(flag));
      json.key("value");
      value ? json.num(*value) : json.null();
      json.end_object();
    }
    json.end_array().key("accounting_logsize");
    lrc == 0 ? json.num(logsize) : json.null();
    print_json(json.end_object());
    return kOk;
  }
  for (const MethodList &list : lists) {
    if (vcid_matches(in, list)) std::printf("%s\n", config_line(list).c_str());
  }
  for (const auto &[flag, value] : flags) {
    std::printf("%s\n", flag_line(aaa_enable_info_to_str(flag), value).c_str());
  }
  if (lrc == 0) {
    std::printf("aaa accounting logsize %d\n", logsize);
  } else {
    std::printf("! aaa accounting logsize: not set\n");
  }
  return kOk;
}

// Type, service and sub-service of get, set and clear.
int list_address(const Input &in, int32_t *type) {
  const auto t = parse_type(in.type);
  if (!t) {
    return usage("unknown AAA type \"" + in.type +
                 "\": expected authentication, authorization, accounting or 1..3");
  }
  *type = *t;
  if (const std::string why = check_names(in.service, in.sub_service); !why.empty()) {
    return usage(why);
  }
  return kOk;
}

// One list's request to the library, for the context --vcid names (0 when
// not given).
uint32_t list_request(const Input &in, int32_t req, int32_t type, aaa_methods_t &record) {
  record.vcid = in.vcid.value_or(0);
  return aaa_method_config(req, type, in.service.c_str(), in.sub_service.c_str(), &record);
}

int cmd_get(const Input &in) {
  int32_t type = 0;
  if (const int rc = list_address(in, &type)) return rc;
  aaa_methods_t record{};
  if (const uint32_t rc = list_request(in, GET_REQ, type, record)) return fail("get", rc);
  MethodList list;
  list.type = type;
  list.vcid = record.vcid;
  list.key_name = in.service + in.sub_service;
  list.service_len = in.service.size();
  list.value_ok = methods_from_record(record, list.methods);
  if (in.json) {
    JsonWriter json;
    write_json(json, list);
    print_json(json);
  } else {
    std::printf("%s\n", config_line(list).c_str());
  }
  return kOk;
}

void warn_lock_out(const char *list) {
  std::fprintf(stderr,
               "aaaconf: warning: %s names server groups but neither local nor none: when no "
               "server answers, no user can log in\n",
               list);
}

int cmd_set(const Input &in) {
  int32_t type = 0;
  if (const int rc = list_address(in, &type)) return rc;
  aaa_methods_t record{};
  if (const std::string why = parse_methods(in.methods, &record); !why.empty()) return usage(why);
  if (may_lock_out(type, in.service, record)) warn_lock_out("this login list");
  // The key keeps no separator: show can only split it again at "console"
  // or "default".
  const std::string key_name = in.service + in.sub_service;
  if (const auto split = split_key_name(key_name); !split || split->service != in.service) {
    std::fprintf(stderr,
                 "aaaconf: warning: show splits stored names only at the sub-services "
                 "\"console\" and \"default\", so it will not show this list as given\n");
  }
  const uint32_t rc = list_request(in, SET_REQ, type, record);
  return rc == 0 ? kOk : fail("set", rc);
}

int cmd_clear(const Input &in) {
  int32_t type = 0;
  if (const int rc = list_address(in, &type)) return rc;
  aaa_methods_t record{};  // no methods: the library removes the list
  const uint32_t rc = list_request(in, SET_REQ, type, record);
  return rc == 0 ? kOk : fail("clear", rc);
}

int checked_flag(const Input &in, int32_t *flag) {
  const auto f = parse_flag(in.flag);
  if (!f) return usage("unknown flag \"" + in.flag + "\"");
  *flag = *f;
  return kOk;
}

int cmd_flag_get(const Input &in) {
  int32_t flag = 0, value = 0;
  if (const int rc = checked_flag(in, &flag)) return rc;
  if (const uint32_t rc = aaa_enable_info_config(GET_REQ, flag, &value)) {
    return fail("flag get", rc);
  }
  if (in.json) {
    JsonWriter json;
    json.begin_object().key("number").num(flag).key("name").str(aaa_enable_info_to_str(flag));
    print_json(json.key("value").num(value).end_object());
  } else {
    std::printf("%d\n", value);
  }
  return kOk;
}

int cmd_flag_set(const Input &in) {
  int32_t flag = 0;
  if (const int rc = checked_flag(in, &flag)) return rc;
  auto value = parse_value(in.value);
  if (!value) return usage("flag value \"" + in.value + "\": expected on, off or a number");
  const uint32_t rc = aaa_enable_info_config(SET_REQ, flag, &*value);
  return rc == 0 ? kOk : fail("flag set", rc);
}

int cmd_logsize_get(const Input &in) {
  int32_t logsize = 0;
  if (const uint32_t rc = accounting_logsize_config(GET_REQ, &logsize)) {
    return fail("logsize get", rc);
  }
  if (in.json) {
    JsonWriter json;
    print_json(json.begin_object().key("accounting_logsize").num(logsize).end_object());
  } else {
    std::printf("%d\n", logsize);
  }
  return kOk;
}

int cmd_logsize_set(const Input &in) {
  auto logsize = parse_int32(in.value);
  if (!logsize) return usage("log size \"" + in.value + "\": expected a 32-bit number");
  const uint32_t rc = accounting_logsize_config(SET_REQ, &*logsize);
  return rc == 0 ? kOk : fail("logsize set", rc);
}

int cmd_where_used(const Input &in) {
  if (in.group.empty() || in.group.size() > AAA_GROUP_NAME_MAX) {
    return usage("group name must be 1 to " + std::to_string(AAA_GROUP_NAME_MAX) + " characters");
  }
  std::vector<MethodList> lists;
  if (const uint32_t rc = read_method_lists(lists)) return fail("where-used", rc);
  std::vector<const MethodList *> found;
  for (const MethodList &list : lists) {
    if (vcid_matches(in, list) && names_group(list, in.group)) found.push_back(&list);
  }
  // For one context the library's own answer is the verdict; the walk
  // above only adds which lists they are.
  bool used = !found.empty();
  if (in.vcid) {
    const int32_t answer = aaa_is_group_used_in_methods(in.group.c_str(), *in.vcid);
    if (answer != 0 && answer != 1) return fail("where-used", static_cast<uint32_t>(answer));
    used = answer == 1;
  }
  if (in.json) {
    JsonWriter json;
    json.begin_object().put_bytes("group", in.group).key("used").boolean(used);
    json.key("lists").begin_array();
    for (const MethodList *list : found) write_json(json, *list);
    print_json(json.end_array().end_object());
    return kOk;
  }
  for (const MethodList *list : found) std::printf("%s\n", config_line(*list).c_str());
  if (found.empty()) {
    std::printf("group %s is %s\n", escape_text(in.group).c_str(), used ? "used" : "not used");
  }
  return kOk;
}

// Each field of an SNMP entry is one word: the entry text is split at
// white space when it is taken out again.
std::string check_snmp_word(const char *what, const std::string &word) {
  if (word.empty()) return std::string(what) + " must not be empty";
  if (word.find_first_of(" \t\n\v\f\r") != std::string::npos) {
    return std::string(what) + " must not contain white space";
  }
  return "";
}

int cmd_snmp_put(const Input &in) {
  for (const auto &[what, word] : {std::pair<const char *, const std::string &>{"user", in.user},
                                   {"third field", in.third},
                                   {"fourth field", in.fourth}}) {
    if (const std::string why = check_snmp_word(what, word); !why.empty()) return usage(why);
  }
  if (in.roles.size() > AAA_SNMP_MAX_ROLES) {
    return usage("at most " + std::to_string(AAA_SNMP_MAX_ROLES) + " roles");
  }
  aaa_snmp_roles_t roles{};
  int32_t count = 0;
  for (const std::string &role : in.roles) {
    if (const std::string why = check_snmp_word("role", role); !why.empty()) return usage(why);
    if (role.size() > AAA_SNMP_ROLE_NAME_MAX) {
      return usage("role names hold at most " + std::to_string(AAA_SNMP_ROLE_NAME_MAX) +
                   " characters");
    }
    std::memcpy(roles.roles[count++], role.data(), role.size());
  }
  roles.roles_len = count;
  // The library writes "x" in place of the second field whatever it gets.
  const uint32_t rc =
      put_aaa_snmp_cache_entry(in.user.c_str(), "x", in.third.c_str(), in.fourth.c_str(), &roles);
  return rc == 0 ? kOk : fail("snmp put", rc);
}

int cmd_snmp_pop(const Input &in) {
  if (in.user.empty() || in.user.size() >= AAA_SNMP_FIELD_LEN) {
    return usage("user must be 1 to " + std::to_string(AAA_SNMP_FIELD_LEN - 1) + " characters");
  }
  char fields[4][AAA_SNMP_FIELD_LEN] = {};
  std::memcpy(fields[0], in.user.data(), in.user.size());
  aaa_snmp_roles_t roles{};
  const uint32_t rc = pop_aaa_snmp_cache_entry(fields[0], fields[1], fields[2], fields[3], &roles);
  if (rc != 0) return fail("snmp pop", rc);
  const auto field = [&](int i) {
    return std::string_view(fields[i], strnlen(fields[i], AAA_SNMP_FIELD_LEN));
  };
  std::vector<std::string_view> names;
  const int32_t count = roles.roles_len;
  for (int32_t i = 0; i < count && i < AAA_SNMP_MAX_ROLES; ++i) {
    names.emplace_back(roles.roles[i], strnlen(roles.roles[i], AAA_SNMP_ROLE_NAME_LEN));
  }
  if (in.json) {
    JsonWriter json;
    json.begin_object().put_bytes("user", field(0)).put_bytes("second", field(1));
    json.put_bytes("third", field(2)).put_bytes("fourth", field(3)).key("roles").begin_array();
    for (const std::string_view name : names) json.str(name);
    print_json(json.end_array().end_object());
    return kOk;
  }
  std::string line;
  for (int i = 0; i < 4; ++i) line += escape_text(field(i)) + " ";
  line += "roles:";
  for (const std::string_view name : names) line += " " + escape_text(name);
  std::printf("%s\n", line.c_str());
  return kOk;
}

int cmd_upgrade(const Input &) {
  const int32_t rc = aaa_conf_upgrade();
  return rc == 0 ? kOk : fail("upgrade", static_cast<uint32_t>(rc));
}

int checked_legacy_method(const Input &in, int32_t *method) {
  const auto m = parse_legacy_method(in.method);
  if (!m)
    return usage("unknown method \"" + in.method + "\": expected local, radius, none or 1..3");
  *method = *m;
  return kOk;
}

int cmd_legacy_get(const Input &in) {
  int32_t method = 0;
  if (const int rc = checked_legacy_method(in, &method)) return rc;
  auth_method_access_t access{};
  if (const int32_t rc = new_auth_method_config(GET_REQ, method, &access)) {
    return fail("legacy get", static_cast<uint32_t>(rc));
  }
  const int32_t telnet = access.telnet, console = access.console, iscsi = access.iscsi;
  if (in.json) {
    JsonWriter json;
    json.begin_object().key("method").str(legacy_method_name(method));
    json.key("telnet").num(telnet).key("console").num(console).key("iscsi").num(iscsi);
    print_json(json.end_object());
  } else {
    std::printf("%s telnet %d console %d iscsi %d\n", legacy_method_name(method), telnet, console,
                iscsi);
  }
  return kOk;
}

int cmd_legacy_set(const Input &in) {
  int32_t method = 0;
  if (const int rc = checked_legacy_method(in, &method)) return rc;
  const auto telnet = parse_value(in.telnet), console = parse_value(in.console),
             iscsi = parse_value(in.iscsi);
  if (!telnet || !console || !iscsi) return usage("access values: expected on, off or a number");
  auth_method_access_t access{};
  access.telnet = *telnet;
  access.console = *console;
  access.iscsi = *iscsi;
  const int32_t rc = new_auth_method_config(SET_REQ, method, &access);
  if (rc != 0) return fail("legacy set", static_cast<uint32_t>(rc));
  // The previous version's radius on a login access can leave a list of
  // that group alone, as locking as one given to set.
  for (const char *sub_service : {"console", "default"}) {
    aaa_methods_t record{};
    if (aaa_method_config(GET_REQ, AAA_TYPE_AUTHENTICATION, "login", sub_service, &record) == 0 &&
        may_lock_out(AAA_TYPE_AUTHENTICATION, "login", record)) {
      warn_lock_out(std::string("the login ").append(sub_service).append(" list").c_str());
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

int run(int argc, char **argv) {
  Input in;
  int (*action)(const Input &) = nullptr;
  std::function<int()> run_health;
  CLI::App app{"Shows and changes the AAA configuration kept in the switch's store.", "aaaconf"};
  app.require_subcommand(1, 1);
  app.fallthrough();
  app.add_option("--root", in.root, "Store root (default: $VESK_ROOT, else /)");
  app.add_flag("--trace", in.trace, "The library's traces to standard error");

  // Parsing only picks the command; it runs once the globals are applied.
  const auto command = [&action](CLI::App *parent, const char *name, const char *help,
                                 int (*fn)(const Input &)) {
    CLI::App *sub = parent->add_subcommand(name, help);
    sub->callback([&action, fn] { action = fn; });
    return sub;
  };
  const auto with_json = [&](CLI::App *sub) {
    sub->add_flag("--json", in.json, "Print JSON");
    return sub;
  };
  const auto with_vcid = [&](CLI::App *sub) {
    sub->add_option("--vcid", in.vcid, "Context identifier (default 0; show and where-used: all)");
    return sub;
  };
  const auto with_list = [&](CLI::App *sub) {
    sub->add_option("TYPE", in.type, "authentication, authorization, accounting or 1..3")
        ->required();
    sub->add_option("SERVICE", in.service, "e.g. login, iscsi, dhchap, default")->required();
    sub->add_option("SUBSERVICE", in.sub_service, "e.g. console, default")->required();
    return sub;
  };

  with_vcid(with_json(
      command(&app, "show", "Every stored method list, the flags and the log size", cmd_show)));
  with_vcid(with_json(with_list(command(&app, "get", "One method list", cmd_get))));
  with_vcid(with_list(command(&app, "set", "Write one method list", cmd_set)))
      ->add_option("METHOD", in.methods, "local, none, group NAME (up to ten)")
      ->required();
  with_vcid(with_list(command(&app, "clear", "Remove one method list", cmd_clear)));

  CLI::App *flag = app.add_subcommand("flag", "Enable flags");
  flag->require_subcommand(1, 1);
  const char *flag_help =
      "Flag text, its number, or debug, login-error-message, mschap, tacacs-directed-request, "
      "radius-directed-request";
  with_json(command(flag, "get", "Read a flag", cmd_flag_get))
      ->add_option("FLAG", in.flag, flag_help)
      ->required();
  CLI::App *flag_set = command(flag, "set", "Write a flag", cmd_flag_set);
  flag_set->add_option("FLAG", in.flag, flag_help)->required();
  flag_set->add_option("VALUE", in.value, "on, off or a number")->required();

  CLI::App *logsize = app.add_subcommand("logsize", "Accounting log size");
  logsize->require_subcommand(1, 1);
  with_json(command(logsize, "get", "Read the log size", cmd_logsize_get));
  command(logsize, "set", "Write the log size", cmd_logsize_set)
      ->add_option("N", in.value, "The log size")
      ->required();

  with_vcid(with_json(command(&app, "where-used", "The method lists that name a server group",
                              cmd_where_used)))
      ->add_option("GROUP", in.group, "Server group name")
      ->required();

  CLI::App *snmp = app.add_subcommand("snmp", "SNMP user cache");
  snmp->require_subcommand(1, 1);
  CLI::App *put = command(snmp, "put", "Store a user's entry", cmd_snmp_put);
  put->add_option("USER", in.user, "User name")->required();
  put->add_option("THIRD", in.third, "Third field")->required();
  put->add_option("FOURTH", in.fourth, "Fourth field")->required();
  put->add_option("ROLE", in.roles, "Role names");
  with_json(command(snmp, "pop", "Take a user's entry out (once)", cmd_snmp_pop))
      ->add_option("USER", in.user, "User name")
      ->required();

  command(&app, "upgrade", "Carry the previous version's settings over into method lists",
          cmd_upgrade);

  CLI::App *legacy = app.add_subcommand("legacy", "The previous version's authentication call");
  legacy->require_subcommand(1, 1);
  const char *method_help = "local, radius, none or 1..3";
  with_json(command(legacy, "get", "Where a method is in force", cmd_legacy_get))
      ->add_option("METHOD", in.method, method_help)
      ->required();
  CLI::App *legacy_set =
      command(legacy, "set", "State where a method is in force (omitted: off)", cmd_legacy_set);
  legacy_set->add_option("METHOD", in.method, method_help)->required();
  legacy_set->add_option("--telnet", in.telnet, "on, off or a number");
  legacy_set->add_option("--console", in.console, "on, off or a number");
  legacy_set->add_option("--iscsi", in.iscsi, "on, off or a number");

  add_health_commands(app, &run_health);

  try {
    app.parse(argc, argv);
  } catch (const CLI::RequiredError &e) {
    // A mistyped command is reported as a missing one, since the check
    // for a command comes first: name the word that was not understood.
    if (const std::string word = unknown_command(app); !word.empty()) {
      return usage("unknown command \"" + word + "\" (--help lists the commands)");
    }
    return app.exit(e) == 0 ? kOk : kUsage;
  } catch (const CLI::ParseError &e) {
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  if (const int rc = apply_globals(in)) return rc;
  if (run_health) return run_health();
  return action ? action(in) : usage("no command given");
}

}  // namespace
}  // namespace aaaconf

int main(int argc, char **argv) {
  try {
    return aaaconf::run(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "aaaconf: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "aaaconf: unexpected failure\n");
  }
  return 1;
}
