// A store is healthy when the library can use it as if it had just made it
// itself: its folder and files pass the store's own checks, both meta pages
// are whole, it carries the limits and version stamp that preparation gives
// (and the configuration store its accounting log size), and every key of a
// type the library reads holds what the library would have written there.
// Keys of other types are another program's business: they are named, left
// alone and do not make a store unhealthy.
//
// The check only reads. The library's own readers judge each value (a
// method list GET, a flag GET, the log size GET); the key itself is judged
// here, since no call of the library hands over a key of every type. Each
// store is judged in a child process, since a data file can be damaged in
// ways that only show when LMDB, reading it, aborts.
//
// The repair does what the library's own open would have done for a store
// whose preparation was cut short, removes what the library cannot read
// (lost already), and rebuilds a store whose data file is damaged from what
// can still be read of it. Folders and files the store refuses for their
// owner or modes are left to the operator: changing them on a guess could
// hand the store to someone else.
#include "health.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/vesk.h"
#include "apply.h"
#include "config.h"
#include "json.h"
#include "lists.h"
#include "report.h"
#include "salvage.h"

namespace aaaconf {
namespace {

constexpr size_t kWord = sizeof(uint32_t);

struct StoreInfo {
  const char *name;
  const char *location;
  bool configuration;  // else the debug store, which holds flag 0 alone
};

constexpr StoreInfo kStores[] = {
    {"configuration store", AAA_CONF_LOCATION, true},
    {"debug store", AAA_DEBUG_CONF_LOCATION, false},
};

// What vesk_settings reads back; 0 is never set.
struct Settings {
  uint32_t max_key = 0, max_value = 0, major = 0, minor = 0;
};

// The settings the library's open gives a store it has just created.
Settings prepared(const StoreInfo &s) {
  if (s.configuration) {
    return {AAA_CONF_MAX_KEY, AAA_CONF_MAX_VALUE, AAA_CONF_VERSION_MAJOR, AAA_CONF_VERSION_MINOR};
  }
  // Twice the wrapper's largest value, modulo 65536, as aaa_debug_conf_open
  // sets it; the debug store gets no key limit.
  const auto max_value =
      static_cast<uint16_t>(2u * static_cast<uint32_t>(halvo_get_max_veskvalue()));
  return {0, max_value, AAA_CONF_VERSION_MAJOR, AAA_CONF_VERSION_MINOR};
}

// The folder of the store at store.location below the store root.
std::string store_dir(const StoreInfo &store) {
  const char *root = std::getenv("VESK_ROOT");
  std::string dir = root != nullptr && *root != '\0' ? root : "/";
  if (dir.back() == '/') dir.pop_back();
  return dir + (store.location + std::strlen("volatile:"));
}

// A key of a type the library reads whose key or value it would not have
// written, with what it holds, so a repair can name what it removes.
struct BadEntry {
  std::string key;
  std::string what;
};

struct Judgement {
  // kCutShort: the files of a first creation killed before it made the
  // store's databases; the library's own open makes them on first use.
  enum State { kWhole, kAbsent, kRefused, kCutShort } state = kWhole;
  std::string why;    // kRefused, kCutShort: what the store said
  uint32_t code = 0;  // kRefused, kCutShort: its code
  Settings settings;
  bool has_logsize = false;
  bool logsize_key = false;  // its key is there, read or not: not missing
  std::vector<std::string> missing;  // preparation steps the store lacks
  std::vector<BadEntry> bad;
  std::vector<std::string> failures;  // reads that failed, so not all was judged
  std::vector<std::string> notes;     // foreign keys, settings that differ
  bool unreadable = false;  // its settings or the walk over its keys could not be read
  size_t keys = 0, lists = 0, flags = 0, snmp = 0;

  bool healthy() const {
    return (state == kWhole || state == kAbsent) && missing.empty() && bad.empty() &&
           failures.empty();
  }
};

// "1 method list", "2 method lists".
std::string count(size_t n, const char *thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

uint32_t word_at(std::string_view bytes, size_t i) {
  uint32_t w;
  std::memcpy(&w, bytes.data() + i * kWord, kWord);
  return w;
}

// What a key stands for, as a loss or a damage is named.
std::string describe(std::string_view key) {
  const size_t words = key.size() / kWord;
  const uint32_t type = words >= 1 ? word_at(key, 0) : ~0u;
  if (type == AAA_VESK_KEY_METHOD_INFO && words >= 3) {
    return "list " + type_text(static_cast<int32_t>(word_at(key, 1))) + " " +
           escape_text(key.substr(3 * kWord)) + " vcid " +
           std::to_string(static_cast<int32_t>(word_at(key, 2)));
  }
  if (type == AAA_VESK_KEY_ENABLE_INFO && key.size() == 3 * kWord) {
    const char *name = aaa_enable_info_to_str(static_cast<int32_t>(word_at(key, 1)));
    return name != nullptr ? std::string("flag \"") + name + "\""
                           : "enable flag " + std::to_string(word_at(key, 1));
  }
  if (type == AAA_VESK_KEY_ACCOUNTING_LOGSIZE && key.size() == 2 * kWord) {
    return "accounting log size";
  }
  if (type == AAA_VESK_KEY_SNMP_CACHE && key.size() > 2 * kWord) {
    const std::string_view user = key.substr(2 * kWord);
    return "SNMP cache entry of " + escape_text(user.substr(0, user.find('\0')));
  }
  return "key " + hex(key);
}

// One key of the walk with its value, copied out of the store.
struct Entry {
  std::string key, value;
};

class Judge {
 public:
  Judge(const StoreInfo &store, Judgement &j) : store_(store), j_(j) {}

  void entry(const Entry &e) {
    ++j_.keys;
    if (e.key.size() < kWord) {
      note("key " + hex(e.key) + " is too short for a type word");
      return;
    }
    switch (word_at(e.key, 0)) {
      case AAA_VESK_KEY_METHOD_INFO:
        list(e);
        return;
      case AAA_VESK_KEY_ENABLE_INFO:
        flag(e);
        return;
      case AAA_VESK_KEY_ACCOUNTING_LOGSIZE:
        logsize(e);
        return;
      case AAA_VESK_KEY_SNMP_CACHE:
        snmp(e);
        return;
      default:
        note("key " + hex(e.key) + " is of type " + std::to_string(word_at(e.key, 0)) +
             ", which the library does not read");
    }
  }

 private:
  void note(std::string what) { j_.notes.push_back(std::move(what)); }
  void bad(const Entry &e, std::string what) { j_.bad.push_back({e.key, std::move(what)}); }
  bool in_configuration_store(const Entry &e, const char *what) {
    if (store_.configuration) return true;
    note(std::string(what) + " under key " + hex(e.key) +
         " lies in the debug store, where the library never reads it");
    return false;
  }

  void list(const Entry &e) {
    if (!in_configuration_store(e, "a method list")) return;
    ++j_.lists;
    if (e.key.size() < 3 * kWord) {
      bad(e, "method list key " + hex(e.key) + " is too short for its AAA type and vcid");
      return;
    }
    const auto type = static_cast<int32_t>(word_at(e.key, 1));
    const auto vcid = static_cast<int32_t>(word_at(e.key, 2));
    const std::string names = e.key.substr(3 * kWord);
    const std::string label = describe(e.key);
    if (names.find('\0') != std::string::npos) {
      bad(e, label + ": its names hold a NUL byte, so no caller can reach it");
      return;
    }
    // The key is the AAA type, vcid and both names run together, so the
    // whole run as the service and an empty sub-service is the same key.
    aaa_methods_t record{};
    record.vcid = vcid;
    const uint32_t rc = aaa_method_config(GET_REQ, type, names.c_str(), "", &record);
    if (rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
      bad(e, label + ": the stored value (" + std::to_string(e.value.size()) +
                 " bytes) is not a well-formed list");
    } else if (rc != 0 && rc != AAA_CONF_ERR_NOT_CONFIGURED) {  // not found: removed meanwhile
      j_.failures.push_back(label + ": " + error_text(rc));
    } else if (rc == 0 && static_cast<int32_t>(word_at(e.value, 0)) != vcid) {
      // The reader goes by the key and serves the list as it is; only the
      // group usage query goes by the value's vcid. Worth knowing, not a
      // reason to drop a list the switch uses.
      note(label + ": its value names vcid " +
           std::to_string(static_cast<int32_t>(word_at(e.value, 0))) +
           " (where-used finds it under that vcid)");
    }
  }

  void flag(const Entry &e) {
    ++j_.flags;
    if (e.key.size() != 3 * kWord || word_at(e.key, 2) != 0) {
      bad(e, "enable flag key " + hex(e.key) + " is not {1, flag, 0}");
      return;
    }
    const auto flag = static_cast<int32_t>(word_at(e.key, 1));
    const bool debug_flag = flag == 0;
    if (aaa_enable_info_to_str(flag) == nullptr || debug_flag == store_.configuration) {
      note("enable flag " + std::to_string(flag) + " lies where the library never reads it");
      return;
    }
    int32_t value = 0;
    const uint32_t rc = aaa_enable_info_config(GET_REQ, flag, &value);
    const std::string label = describe(e.key);
    if (rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
      bad(e, label + ": the stored value (" + std::to_string(e.value.size()) +
                 " bytes) is not a 32-bit word");
    } else if (rc != 0 && rc != AAA_ERR_ENABLE_INFO_NOT_FOUND) {
      j_.failures.push_back(label + ": " + error_text(rc));
    }
  }

  void logsize(const Entry &e) {
    if (!in_configuration_store(e, "an accounting log size")) return;
    if (e.key.size() != 2 * kWord || word_at(e.key, 1) != 0) {
      bad(e, "accounting log size key " + hex(e.key) + " is not {2, 0}");
      return;
    }
    j_.logsize_key = true;
    int32_t size = 0;
    const uint32_t rc = accounting_logsize_config(GET_REQ, &size);
    if (rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
      bad(e, "accounting log size: the stored value (" + std::to_string(e.value.size()) +
                 " bytes) is not a 32-bit word");
    } else if (rc != 0) {
      j_.failures.push_back("accounting log size: " + error_text(rc));
    } else {
      j_.has_logsize = true;
    }
  }

  // {4, 0, user, NUL, four zero bytes}, and a text with its NUL. Taking an
  // entry out is the only read the library offers, so the check judges the
  // bytes as put writes them.
  void snmp(const Entry &e) {
    if (!in_configuration_store(e, "an SNMP cache entry")) return;
    ++j_.snmp;
    const std::string_view key = e.key;
    const size_t tail = kWord + 1;
    const bool key_ok =
        key.size() > 2 * kWord + tail && word_at(key, 1) == 0 &&
        key.substr(key.size() - tail) == std::string_view("\0\0\0\0\0", tail) &&
        key.substr(2 * kWord, key.size() - 2 * kWord - tail).find('\0') == std::string_view::npos;
    if (!key_ok) {
      bad(e, "SNMP cache key " + hex(key) + " is not {4, 0, user, NUL, 0}");
      return;
    }
    const std::string user(key.substr(2 * kWord, key.size() - 2 * kWord - tail));
    if (e.value.empty() || e.value.back() != '\0' || e.value.find('\0') != e.value.size() - 1) {
      bad(e, "SNMP cache entry of " + escape_text(user) + ": the stored text (" +
                 std::to_string(e.value.size()) + " bytes) does not end at its one NUL");
    }
  }

  const StoreInfo &store_;
  Judgement &j_;
};

// Every key and value of the open store, copied: the judges call the
// library, which opens the store on handles of its own.
uint32_t read_all(vesk_handle_t h, std::vector<Entry> &out) {
  uint32_t err = 0;
  for (const vesk_data_t *key = vesk_move2location(h, VESK_POS_FIRST, &err);
       key != nullptr && err == 0; key = vesk_move2location(h, VESK_POS_NEXT, &err)) {
    Entry e;
    e.key.assign(static_cast<const char *>(key->data), key->len);
    const vesk_data_t *value = vesk_getvalue(h, &err);
    if (value == nullptr || err != 0) return err != 0 ? err : VESK_ERR_IO;
    e.value.assign(static_cast<const char *>(value->data), value->len);
    out.push_back(std::move(e));
  }
  return err == VESK_ERR_KEY_NOT_FOUND ? 0 : err;
}

void judge_settings(const StoreInfo &store, Judgement &j) {
  const Settings want = prepared(store);
  const Settings &have = j.settings;
  struct Row {
    const char *what;
    uint32_t have, want;
  };
  for (const Row &r : {Row{"key limit", have.max_key, want.max_key},
                       Row{"value limit", have.max_value, want.max_value}}) {
    if (r.want == 0) continue;
    if (r.have == 0) {
      j.missing.push_back(std::string("no ") + r.what);
    } else if (r.have != r.want) {
      j.notes.push_back(std::string(r.what) + " " + std::to_string(r.have) +
                        ", where the library sets " + std::to_string(r.want));
    }
  }
  if (have.major == 0 && have.minor == 0) {
    j.missing.push_back("no version stamp");
  } else if (have.major != want.major || have.minor != want.minor) {
    j.notes.push_back("version " + std::to_string(have.major) + "." + std::to_string(have.minor) +
                      ", where the library stamps " + std::to_string(want.major) + "." +
                      std::to_string(want.minor));
  }
}

// Reads and judges the store at store.location. Opens nothing that is not
// there: a store never made is absent, never created here.
Judgement judge(const StoreInfo &store) {
  Judgement j;
  char why[256] = "";
  const uint32_t checked = vesk_check(store.location, why, sizeof why);
  if (checked == VESK_ERR_NO_STORE) {
    // An empty data file beside its lock file once held a store: its
    // creator had written it, or the lock file would be alone.
    const std::string dir = store_dir(store);
    struct stat data {}, lock {};
    if (lstat((dir + "/data.mdb").c_str(), &data) == 0 && S_ISREG(data.st_mode) &&
        data.st_size == 0 && lstat((dir + "/lock.mdb").c_str(), &lock) == 0) {
      j.state = Judgement::kRefused;
      j.code = VESK_ERR_DAMAGED;
      j.why = "its data file is empty (0 bytes) beside its lock file (" +
              error_text(VESK_ERR_DAMAGED) + ")";
    } else {
      j.state = Judgement::kAbsent;
    }
    return j;
  }
  if (checked != 0) {
    j.state = Judgement::kRefused;
    j.code = checked;
    j.why =
        (why[0] != '\0' ? std::string(why) + " (" : std::string("(")) + error_text(checked) + ")";
    return j;
  }
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open(store.location, &err);
  if (h == 0) {
    // The files pass the store's checks, so a store not found in them is
    // one whose creator died before making its databases.
    j.state = err == VESK_ERR_NO_STORE ? Judgement::kCutShort : Judgement::kRefused;
    j.code = err;
    j.why = err == VESK_ERR_NO_STORE
                ? "its files hold no store yet; the library makes it afresh on first use"
                : "it cannot be opened (" + error_text(err) + ")";
    return j;
  }
  std::vector<Entry> entries;
  const uint32_t settings_rc = vesk_settings(h, &j.settings.max_key, &j.settings.max_value,
                                             &j.settings.major, &j.settings.minor);
  const uint32_t read_rc = read_all(h, entries);
  vesk_close(h);
  if (settings_rc != 0) {
    // Settings that cannot be read are not settings that are missing: a
    // preparation step would write into the damage that hid them.
    j.unreadable = true;
    j.failures.push_back("its settings cannot be read (" + error_text(settings_rc) + ")");
  } else {
    judge_settings(store, j);
  }
  if (read_rc != 0) {
    j.unreadable = true;
    j.failures.push_back("the walk over its keys broke off after " +
                         std::to_string(entries.size()) + " keys (" + error_text(read_rc) + ")");
  }
  Judge judge(store, j);
  for (const Entry &e : entries) judge.entry(e);
  if (store.configuration && !j.logsize_key && read_rc == 0) {
    j.missing.push_back("no accounting log size");
  }
  return j;
}

constexpr const char *kStateNames[] = {"whole", "absent", "not usable", "creation cut short"};

// The judgement as --json prints it; also how a judging child hands it over.
Json to_json(const Judgement &j) {
  Json damaged = Json::array();
  for (const BadEntry &b : j.bad) damaged.push_back({{"what", b.what}, {"key_hex", hex(b.key)}});
  return {{"state", kStateNames[j.state]},
          {"why", j.why},
          {"code", j.code},
          {"keys", j.keys},
          {"method_lists", j.lists},
          {"enable_flags", j.flags},
          {"accounting_logsize", j.has_logsize},
          {"snmp_entries", j.snmp},
          {"settings",
           {{"max_key", j.settings.max_key},
            {"max_value", j.settings.max_value},
            {"version_major", j.settings.major},
            {"version_minor", j.settings.minor}}},
          {"not_prepared", j.missing},
          {"damaged", damaged},
          {"not_judged", j.failures},
          {"notes", j.notes},
          {"unreadable", j.unreadable},
          {"healthy", j.healthy()}};
}

Judgement from_json(const Json &o) {
  Judgement j;
  const std::string state = o.at("state").get<std::string>();
  for (size_t i = 0; i < std::size(kStateNames); ++i) {
    if (state == kStateNames[i]) j.state = static_cast<Judgement::State>(i);
  }
  j.why = o.at("why").get<std::string>();
  j.code = o.at("code").get<uint32_t>();
  j.keys = o.at("keys").get<size_t>();
  j.lists = o.at("method_lists").get<size_t>();
  j.flags = o.at("enable_flags").get<size_t>();
  j.has_logsize = o.at("accounting_logsize").get<bool>();
  j.snmp = o.at("snmp_entries").get<size_t>();
  const Json &s = o.at("settings");
  j.settings = {s.at("max_key").get<uint32_t>(), s.at("max_value").get<uint32_t>(),
                s.at("version_major").get<uint32_t>(), s.at("version_minor").get<uint32_t>()};
  j.missing = o.at("not_prepared").get<std::vector<std::string>>();
  for (const Json &b : o.at("damaged")) {
    j.bad.push_back(
        {unhex(b.at("key_hex").get<std::string>()).value_or(""), b.at("what").get<std::string>()});
  }
  j.failures = o.at("not_judged").get<std::vector<std::string>>();
  j.notes = o.at("notes").get<std::vector<std::string>>();
  j.unreadable = o.at("unreadable").get<bool>();
  return j;
}

Json store_json(const StoreInfo &store) {
  return {{"store", store.configuration ? "configuration" : "debug"}, {"location", store.location}};
}

// judge() in a child process. The store checks its data file's length and
// meta pages before it maps the file, but a page damaged inside a file of
// the right length makes LMDB abort whoever walks into it: here that is a
// child, and its death is the verdict.
Judgement judge_apart(const StoreInfo &store) {
  Judgement died;
  died.state = Judgement::kRefused;
  died.code = VESK_ERR_DAMAGED;
  int fds[2];
  if (pipe(fds) != 0) {
    died.why = std::string("no pipe to judge it: ") + std::strerror(errno);
    return died;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // LMDB's last words before it aborts; the verdict says it better. Traces
    // asked for still reach standard error.
    if (halvo_aaa_debug == 0) {
      if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
    }
    const std::string text = dump(to_json(judge(store)));
    const bool sent = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    died.why = std::string("no process to judge it: ") + std::strerror(errno);
    return died;
  }
  if (WIFSIGNALED(status)) {
    died.why = std::string("reading it killed the reader (") + strsignal(WTERMSIG(status)) +
               "): a page of its data file is damaged";
    return died;
  }
  const Json parsed = Json::parse(text, nullptr, false);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || parsed.is_discarded()) {
    died.why = "its judge stopped before it had read everything";
    return died;
  }
  return from_json(parsed);
}

void print_judgement(const StoreInfo &store, const Judgement &j) {
  const auto line = [&](const std::string &text) {
    std::printf("%s: %s\n", store.name, text.c_str());
  };
  switch (j.state) {
    case Judgement::kAbsent:
      line("not created yet (the library creates it when it is first used)");
      return;
    case Judgement::kRefused:
      line("not usable: " + j.why);
      return;
    case Judgement::kCutShort:
      line("creation cut short: " + j.why);
      return;
    case Judgement::kWhole:
      break;
  }
  std::string summary = count(j.keys, "key") + " read";
  if (store.configuration) {
    summary += ": " + count(j.lists, "method list") + ", " + count(j.flags, "enable flag") + ", " +
               (j.has_logsize ? "the" : "no") + " accounting log size, " + std::to_string(j.snmp) +
               (j.snmp == 1 ? " SNMP cache entry" : " SNMP cache entries");
  }
  const Settings &s = j.settings;
  summary += "; key limit " + std::to_string(s.max_key) + ", value limit " +
             std::to_string(s.max_value) + ", version " + std::to_string(s.major) + "." +
             std::to_string(s.minor);
  line(summary);
  for (const std::string &m : j.missing) line("not prepared: " + m);
  for (const BadEntry &b : j.bad) line("damaged: " + b.what);
  for (const std::string &f : j.failures) line("not judged: " + f);
  for (const std::string &n : j.notes) line("note: " + n);
}

size_t problems_of(const Judgement &j) {
  return j.missing.size() + j.bad.size() + j.failures.size() +
         (j.state == Judgement::kRefused || j.state == Judgement::kCutShort ? 1 : 0);
}

int cmd_check(bool json) {
  size_t problems = 0;
  Json stores = Json::array();
  for (const StoreInfo &store : kStores) {
    const Judgement j = judge_apart(store);
    problems += problems_of(j);
    if (json) {
      Json entry = store_json(store);
      entry.update(to_json(j));
      stores.push_back(std::move(entry));
    } else {
      print_judgement(store, j);
    }
  }
  if (json) {
    std::printf(
        "%s\n",
        dump({{"stores", stores}, {"problems", problems}, {"healthy", problems == 0}}).c_str());
  } else if (problems == 0) {
    std::printf("healthy\n");
  } else {
    std::printf("not healthy: %zu problem%s; 'aaaconf repair' mends what it can\n", problems,
                problems == 1 ? "" : "s");
  }
  return problems == 0 ? kOk : kNotHealthy;
}

struct Failure {
  std::string what;
  uint32_t code;
};

// The preparation steps the library's open takes after a create, for those
// the store lacks, on the store's own handle. What was done is returned;
// what failed is added to failed.
std::vector<std::string> prepare(const StoreInfo &store, vesk_handle_t h, const Judgement &j,
                                 std::vector<Failure> &failed) {
  const Settings want = prepared(store);
  const Settings &have = j.settings;
  struct Step {
    bool needed;
    std::string what;
    std::function<uint32_t()> run;
  };
  const Step steps[] = {
      {want.max_key != 0 && have.max_key == 0, "key limit " + std::to_string(want.max_key),
       [&] { return vesk_max_key(h, want.max_key); }},
      {want.max_value != 0 && have.max_value == 0, "value limit " + std::to_string(want.max_value),
       [&] { return vesk_max_value(h, static_cast<uint16_t>(want.max_value)); }},
      {have.major == 0 && have.minor == 0,
       "version " + std::to_string(want.major) + "." + std::to_string(want.minor),
       [&] { return static_cast<uint32_t>(set_vesk_version(h)); }},
      {store.configuration && !j.has_logsize, "the default accounting log size",
       [&] { return aaa_conf_default_check(h); }},
  };
  std::vector<std::string> done;
  for (const Step &step : steps) {
    if (!step.needed) continue;
    if (const uint32_t rc = step.run(); rc != 0) {
      failed.push_back({step.what, rc});
    } else {
      done.push_back(step.what);
    }
  }
  return done;
}

using Line = std::function<void(const std::string &)>;

vesk_data_t bytes_of(const std::string &s) {
  return {const_cast<char *>(s.data()), static_cast<uint32_t>(s.size())};
}

// 0 also when the key is gone already.
uint32_t remove_key(vesk_handle_t h, const std::string &key) {
  const vesk_data_t k = bytes_of(key);
  const uint32_t rc = vesk_delete(h, &k);
  return rc == VESK_ERR_KEY_NOT_FOUND ? 0 : rc;
}

// A store whose files are whole: the preparation it lacks, and the entries
// the library cannot read removed. What such an entry held is lost already;
// removing it lets the library write the key afresh.
uint32_t mend(const StoreInfo &store, const Judgement &j, const Line &line, size_t *lost) {
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open(store.location, &err);
  if (h == 0) {
    line("cannot be opened: " + error_text(err));
    return err;
  }
  // Removed first: a preparation step writes only what is absent, so a
  // damaged log size must be gone before the default can take its place.
  std::vector<Failure> failed;
  for (const BadEntry &b : j.bad) {
    if (const uint32_t rc = remove_key(h, b.key); rc != 0) {
      failed.push_back({"removing " + b.what, rc});
    } else {
      line("lost: " + b.what + "; removed");
      ++*lost;
    }
  }
  for (const std::string &done : prepare(store, h, j, failed)) line("prepared: " + done);
  vesk_close(h);
  for (const Failure &f : failed) line("not repaired: " + f.what + ": " + error_text(f.code));
  return failed.empty() ? 0 : failed.front().code;
}

// A private store root made from template tmpl (ending in XXXXXX), the
// library pointed at it for the object's lifetime and back. What is left
// in it is removed at the end.
class ScratchRoot {
 public:
  explicit ScratchRoot(std::string tmpl) {
    if (mkdtemp(tmpl.data()) == nullptr) return;
    path_ = std::move(tmpl);
    const char *before = std::getenv("VESK_ROOT");
    if (before != nullptr) before_ = before;
    setenv("VESK_ROOT", path_.c_str(), 1);
  }
  ~ScratchRoot() {
    if (path_.empty()) return;
    if (before_) {
      setenv("VESK_ROOT", before_->c_str(), 1);
    } else {
      unsetenv("VESK_ROOT");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchRoot(const ScratchRoot &) = delete;
  ScratchRoot &operator=(const ScratchRoot &) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> before_;
};

// Stores the wanted pairs at location. When refused is not null, a pair
// the store refuses for its limits goes there with the code and the rest
// go on: a store whose limits were lifted, or a damaged page, may yield a
// key or value longer than a store made anew, with the limits of its
// preparation, holds. Any other failure ends the call with its code.
uint32_t store_pairs(const char *location, bool create,
                     const std::vector<std::pair<std::string, std::string>> &pairs,
                     const std::function<bool(const std::string &, vesk_handle_t)> &wanted,
                     std::map<std::string, uint32_t> *refused = nullptr) {
  uint32_t err = 0;
  const vesk_handle_t h = create ? vesk_create(location, &err) : vesk_open(location, &err);
  if (h == 0) return err;
  for (const auto &[key, value] : pairs) {
    if (!wanted(key, h)) continue;
    const vesk_data_t k = bytes_of(key), v = bytes_of(value);
    const uint32_t rc = vesk_store(h, VESK_STORE_REPLACE, &k, &v);
    if (rc == 0) continue;
    if (refused != nullptr && (rc == VESK_ERR_KEY_TOO_LONG || rc == VESK_ERR_VALUE_TOO_LONG)) {
      refused->emplace(key, rc);
      continue;
    }
    vesk_close(h);
    return rc;
  }
  return vesk_close(h);
}

bool absent_from(vesk_handle_t h, const std::string &key) {
  const vesk_data_t k = bytes_of(key);
  uint32_t err = 0;
  vesk_fetch(h, &k, &err);
  return err == VESK_ERR_KEY_NOT_FOUND;
}

// Keeps what belongs to the store being rebuilt: an export also reads the
// other store, which stays as it is.
void keep_own_part(const StoreInfo &store, Config &c) {
  if (store.configuration) {
    c.flags[0].reset();
    return;
  }
  c.lists.clear();
  c.aside.clear();
  for (size_t i = 1; i < c.flags.size(); ++i) c.flags[i].reset();
  c.logsize.reset();
}

std::string timestamp() {
  const time_t now = std::time(nullptr);
  struct tm utc {};
  gmtime_r(&now, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
  return buf;
}

// Links every file of the store folder dir into a new folder beside it,
// under a name two repairs cannot both choose, before the swap: a repair
// killed at any point leaves the damaged store at its place or kept there.
// Returns why not, or "" with the folder in aside.
std::string keep_aside(const std::string &dir, std::string &aside) {
  aside = dir + ".damaged." + timestamp() + ".XXXXXX";
  if (mkdtemp(aside.data()) == nullptr) return std::strerror(errno);
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string to = aside + "/" + e.path().filename().string();
    if (link(e.path().c_str(), to.c_str()) != 0) {
      const std::string why = e.path().string() + ": " + std::strerror(errno);
      std::filesystem::remove_all(aside, ec);
      return why;
    }
  }
  if (ec) {
    const std::string why = dir + ": " + ec.message();
    std::filesystem::remove_all(aside, ec);
    return why;
  }
  return "";
}

// How many losses are named one by one; beyond them a count.
constexpr size_t kNamedLosses = 20;

void name_losses(const std::vector<std::string> &lost, const Line &line) {
  if (lost.empty()) return;
  line("lost: " + count(lost.size(), "item") + " read from the damaged file");
  for (size_t i = 0; i < lost.size() && i < kNamedLosses; ++i) line("lost: " + lost[i]);
  if (lost.size() > kNamedLosses) {
    line("lost: " + std::to_string(lost.size() - kNamedLosses) + " more, not named here");
  }
}

// The new store, made under the root staging, holds what was read: the
// target applied through the library, and every kept key the apply did
// not write carried over as it was stored. Returns false, having said why,
// when it could not be made whole. Keys it does not hold are added to lost.
bool fill_new_store(const StoreInfo &store, const Config &target,
                    const std::vector<std::pair<std::string, std::string>> &kept,
                    const Line &line, std::vector<std::string> &lost) {
  vesk_handle_t h = 0;
  const uint32_t opened = store.configuration ? aaa_conf_open(&h) : aaa_debug_conf_open(&h);
  if (opened != 0) {
    line("not repaired: a new store cannot be made: " + error_text(opened));
    return false;
  }
  store.configuration ? aaa_conf_close(h) : aaa_debug_conf_close(h);
  Config current;
  if (const uint32_t rc = read_config(current)) {
    line("not repaired: the new store cannot be read: " + error_text(rc));
    return false;
  }
  const Plan plan = make_plan(current, target, Mode::kMerge);
  const Outcome outcome = execute(plan);
  if (outcome.state != Outcome::kDone) {
    line("not repaired: applying what was read failed: " + outcome.failure);
    return false;
  }
  line("applied " + count(plan.items.size(), "setting") + " read from the damaged file");
  size_t raw = 0;
  std::map<std::string, uint32_t> refused;
  const uint32_t carried = store_pairs(
      store.location, false, kept,
      [&raw](const std::string &key, vesk_handle_t h) {
        const bool absent = absent_from(h, key);
        raw += absent ? 1 : 0;
        return absent;
      },
      &refused);
  if (carried != 0) {
    line("not repaired: carrying keys over as they were failed: " + error_text(carried));
    return false;
  }
  raw -= refused.size();
  if (raw != 0) line("carried " + count(raw, "key") + " over as they were stored");
  uint32_t err = 0;
  h = vesk_open(store.location, &err);
  if (h == 0) {
    line("not repaired: the new store cannot be opened: " + error_text(err));
    return false;
  }
  for (const auto &pair : kept) {
    if (!absent_from(h, pair.first)) continue;
    const auto why = refused.find(pair.first);
    lost.push_back(why == refused.end()
                       ? describe(pair.first)
                       : describe(pair.first) +
                             ", which the new store cannot hold: " + error_text(why->second));
  }
  err = vesk_close(h);
  if (err != 0) {
    line("not repaired: the new store cannot be closed: " + error_text(err));
    return false;
  }
  return true;
}

// A damaged page that still looks whole to LMDB (its kind written over,
// say) yields keys no store holds: none at all, or longer than any key may
// be. Each is a loss, as the library could never have read it either; left
// in, the first one would refuse the whole rebuild.
void drop_unstorable(std::vector<std::pair<std::string, std::string>> &pairs,
                     std::vector<std::string> &lost) {
  std::erase_if(pairs, [&lost](const auto &pair) {
    const size_t len = pair.first.size();
    if (len != 0 && len <= VESK_KEY_MAX_BYTES) return false;
    lost.push_back("a key of " + count(len, "byte") + ", which no store can hold");
    return true;
  });
}

// A store whose data file is damaged gets a new one: what the old file still
// yields is stored in a scratch store, judged there (what the library cannot
// read is lost), exported, and applied to a store the library creates and
// prepares as it does every new store. What an export does not carry (SNMP
// entries, keys of other types, lists apply cannot write) is carried as it
// was stored. The new store is made beside the damaged one and swapped in
// at once when it is whole; until then the damaged store stays where it is,
// so a repair cut short by a full disk or a fault leaves it to the next.
// Returns whether the new store is in place; *losses counts what was lost.
bool rebuild(const StoreInfo &store, bool holds_nothing, const Line &line, size_t *losses) {
  const std::string dir = store_dir(store);
  Salvaged salvaged;
  salvaged.complete = holds_nothing;
  if (!holds_nothing) {
    salvaged = salvage(dir);
    if (!salvaged.copied) {
      line("not repaired: the damaged data file cannot be read: " + salvaged.why);
      return false;
    }
    const std::string read =
        "read " + count(salvaged.pairs.size(), "key") + " from the damaged data file";
    line(salvaged.complete
             ? read + " to its end"
             : read + "; the reading stopped early (" + salvaged.why + ")");
  }
  Config target;
  std::vector<std::pair<std::string, std::string>> kept;
  std::vector<std::string> lost;
  const size_t keys_read = salvaged.pairs.size();
  drop_unstorable(salvaged.pairs, lost);
  {
    ScratchRoot scratch("/tmp/aaaconf_rebuild.XXXXXX");
    if (!scratch.ok()) {
      line("not repaired: no scratch folder for the rebuild: " + std::string(std::strerror(errno)));
      return false;
    }
    if (const uint32_t rc = store_pairs(store.location, true, salvaged.pairs,
                                        [](const std::string &, vesk_handle_t) { return true; })) {
      line("not repaired: the keys read cannot be stored in a scratch store: " + error_text(rc));
      return false;
    }
    const Judgement scratch_judgement = judge(store);
    std::vector<std::string> bad;
    for (const BadEntry &b : scratch_judgement.bad) {
      lost.push_back(b.what);
      bad.push_back(b.key);
    }
    for (const auto &pair : salvaged.pairs) {
      if (std::find(bad.begin(), bad.end(), pair.first) == bad.end()) kept.push_back(pair);
    }
    uint32_t err = 0;
    if (const vesk_handle_t h = vesk_open(store.location, &err); h != 0) {
      for (const std::string &key : bad) remove_key(h, key);
      vesk_close(h);
    }
    if (const uint32_t rc = read_config(target)) {
      line("not repaired: what was read cannot be exported: " + error_text(rc));
      return false;
    }
  }
  keep_own_part(store, target);

  // Beside the store, so that the swap is a rename within one file system.
  ScratchRoot staging(dir + ".rebuild.XXXXXX");
  if (!staging.ok()) {
    line("not repaired: no folder for the new store beside the damaged one: " +
         std::string(std::strerror(errno)));
    return false;
  }
  if (!fill_new_store(store, target, kept, line, lost)) return false;
  std::string aside;
  if (const std::string why = keep_aside(dir, aside); !why.empty()) {
    line("not repaired: the damaged store cannot be kept: " + why);
    return false;
  }
  const std::string staged = staging.path() + (store.location + std::strlen("volatile:"));
  if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
    line("not repaired: the new store cannot be swapped in: " + std::string(std::strerror(errno)));
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
    return false;
  }
  line("a new store was made and prepared, and put in place of the damaged one");
  line("the damaged store is kept at " + aside);
  if (!salvaged.complete) {
    line("lost: whatever the damaged data file held beyond the " + count(keys_read, "key") +
         " read; its copy at " + aside + " may hold more");
    ++*losses;
    if (store.configuration && !target.logsize) {
      line("lost: the accounting log size; the new store's default stands");
      ++*losses;
    }
  }
  name_losses(lost, line);
  *losses += lost.size();
  return true;
}

// Repairs one store, saying each step through line: kOk when it is healthy
// afterwards with nothing lost, kLostSome when healthy after losses it
// named, else kNotHealthy. *after receives the judgement of a store it
// worked on.
int repair_store(const StoreInfo &store, const Line &line, std::optional<Judgement> *after) {
  const Judgement j = judge_apart(store);
  if (j.state == Judgement::kAbsent) {
    line("not created yet: nothing to repair");
    return kOk;
  }
  if (j.state == Judgement::kWhole && j.healthy()) {
    line("healthy: nothing to repair");
    return kOk;
  }
  // Files the store accepts but cannot read or write (an i/o error, or
  // damage met inside) are rebuilt like a data file the store refuses.
  const auto damage = [](uint32_t rc) { return rc == VESK_ERR_DAMAGED || rc == VESK_ERR_IO; };
  const bool damaged = j.state == Judgement::kRefused && damage(j.code);
  if (j.state == Judgement::kRefused && !damaged) {
    line("cannot be repaired here: " + j.why);
    return kNotHealthy;
  }
  size_t losses = 0;
  const bool cut_short = j.state == Judgement::kCutShort;
  bool done = true;
  if (damaged || cut_short || j.unreadable || damage(mend(store, j, line, &losses))) {
    done = rebuild(store, cut_short, line, &losses);
  }
  // Each step has said how it went; the store as it is now is the verdict.
  *after = judge_apart(store);
  if (!done || !(*after)->healthy()) return kNotHealthy;
  if (losses != 0) {
    line("healthy, after the losses named above");
    return kLostSome;
  }
  line("healthy");
  return kOk;
}

// Each store's steps, printed as they are taken, or with --json gathered
// into one object at the end.
int cmd_repair(bool json) {
  int status = kOk;
  Json stores = Json::array();
  for (const StoreInfo &store : kStores) {
    std::vector<std::string> steps;
    const Line line = [&](const std::string &text) {
      if (json) {
        steps.push_back(text);
      } else {
        std::printf("%s: %s\n", store.name, text.c_str());
      }
    };
    std::optional<Judgement> after;
    const int outcome = repair_store(store, line, &after);
    // Not healthy outweighs a loss: the loss is named either way.
    if (status != kNotHealthy && outcome != kOk) status = outcome;
    if (json) {
      Json entry = store_json(store);
      entry["steps"] = steps;
      entry["healthy"] = outcome != kNotHealthy;
      entry["lost_some"] = outcome == kLostSome;
      if (after) entry["after"] = to_json(*after);
      stores.push_back(std::move(entry));
    } else if (after && !after->healthy()) {
      print_judgement(store, *after);
    }
  }
  if (json) {
    std::printf("%s\n", dump({{"stores", stores},
                              {"healthy", status != kNotHealthy},
                              {"lost_some", status == kLostSome}})
                            .c_str());
  }
  return status;
}

}  // namespace

void add_health_commands(CLI::App &app, std::function<int()> *run, const bool *json) {
  const auto command = [&](const char *name, const char *help, int (*fn)(bool)) {
    CLI::App *sub = app.add_subcommand(name, help);
    sub->footer(std::string("Example:\n  aaaconf --root /var/tmp/switch ") + name);
    sub->callback([run, fn, json] { *run = [fn, json] { return fn(*json); }; });
  };
  command("check",
          "Read and judge every file, meta page, key and value of both stores; exit 0 when they "
          "are healthy",
          cmd_check);
  command("repair",
          "Prepare a store whose creation was cut short, remove what the library cannot read, "
          "rebuild a store whose data file is damaged; exit 0 when every store is healthy "
          "afterwards with nothing lost, 5 when healthy after losses it names",
          cmd_repair);
}

}  // namespace aaaconf
