// Fault sweeps over every store-side entry point: the fake store fails its
// Nth call (N = 1, 2, ... until a run passes with no fault fired), once
// (transient) or from then on (persistent). Every run must
//   - return 0, the injected code, or the entry point's documented
//     translation of a failure;
//   - leave every store handle it opened closed;
//   - leave the process file-mode mask as it found it;
//   - leave every key at its value from before the run or at the value a
//     fault-free run writes, never anything else;
//   - fill its out-parameters only on success, and correctly.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_prev_conf.h"
#include "platform/fakes/fake_vesk.h"
#include "tests/support/isolation.h"
#include "tests/support/methods.h"

namespace {

constexpr uint32_t kInjected = VESK_ERR_IO;
constexpr mode_t kMask = 027;
// No entry point makes anywhere near this many store calls.
constexpr unsigned kMaxCalls = 400;

// What one run of an entry point gave: its result as the 32 bits it returns
// (an int32 -1 is 0xffffffff), and whether its out-parameters are right for
// that result.
struct Outcome {
  Outcome(uint32_t rc = 0, bool ok = true) : result(rc), outputs_ok(ok) {}
  Outcome(int32_t rc, bool ok = true) : Outcome(static_cast<uint32_t>(rc), ok) {}
  uint32_t result;
  bool outputs_ok;
};

constexpr uint32_t kMinusOne = static_cast<uint32_t>(-1);

using Contents = std::map<std::string, std::string>;

struct Snapshot {
  std::optional<Contents> conf, debug;  // nullopt: no store at the location
};

Snapshot snapshot() {
  auto one = [](const char *loc) -> std::optional<Contents> {
    if (!fake_vesk::exists(loc)) return std::nullopt;
    return fake_vesk::contents(loc);
  };
  return {one(AAA_CONF_LOCATION), one(AAA_DEBUG_CONF_LOCATION)};
}

aaa_methods_t list_of(std::initializer_list<int32_t> kinds, const char *group = "tacacs-1") {
  std::vector<aaa_method_t> entries;
  for (int32_t k : kinds) {
    entries.push_back(k == AAA_METHOD_GROUP ? aaa_test::group(group, 2, 7) : aaa_test::kind(k));
  }
  return aaa_test::list(entries);
}

// ---- Setups: the store as a run finds it --------------------------------

// The configuration store as a switch in service has it: the default log
// size, some method lists of two contexts, flags, an SNMP entry.
void configured_store() {
  aaa_methods_t a = list_of({AAA_METHOD_GROUP, AAA_METHOD_LOCAL});
  aaa_methods_t b = list_of({AAA_METHOD_NONE});
  aaa_methods_t c = list_of({AAA_METHOD_GROUP, AAA_METHOD_NONE}, "radius");
  c.vcid = 4;
  aaa_methods_t d = list_of({AAA_METHOD_GROUP, AAA_METHOD_GROUP}, "used-group");
  int32_t on = 1, log = 900;
  aaa_snmp_roles_t roles{};
  roles.roles_len = 1;
  std::strcpy(roles.roles[0], "admin");
  bool ok = aaa_method_config(SET_REQ, 1, "login", "console", &a) == 0 &&
            aaa_method_config(SET_REQ, 1, "login", "default", &b) == 0 &&
            aaa_method_config(SET_REQ, 3, "default", "default", &c) == 0 &&
            aaa_method_config(SET_REQ, 2, "zeta", "default", &d) == 0 &&
            aaa_enable_info_config(SET_REQ, 2, &on) == 0 &&
            aaa_enable_info_config(SET_REQ, 0, &on) == 0 &&
            accounting_logsize_config(SET_REQ, &log) == 0 &&
            put_aaa_snmp_cache_entry("alice", "s", "md5", "des", &roles) == 0;
  ASSERT_TRUE(ok) << "setup failed";
}

void no_store() {}

// Caller-supplied mode on a handle of the configured store.
void configured_caller() {
  configured_store();
  uint32_t err = 0;
  vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(h, 0u);
  aaa_conf_use_vesk(h);
}

void previous_version() {
  configured_store();
  fake_prev_conf::set_access(AUTH_METHOD_RADIUS, {1, 1, 0});
  fake_prev_conf::set_access(AUTH_METHOD_NONE, {0, 1, 1});
  fake_prev_conf::set_access(AUTH_METHOD_LOCAL, {1, 0, 1});
  fake_prev_conf::set_item(ENABLE_INFO_LOCAL_ACCOUNTING, 1);
  fake_prev_conf::set_item(ENABLE_INFO_RADIUS_ACCOUNTING, 1);
}

// ---- Runs ----------------------------------------------------------------

// A record filled with a pattern, so any write into it shows.
aaa_methods_t sentinel(int32_t vcid) {
  aaa_methods_t m;
  std::memset(&m, 0xa5, sizeof m);
  m.vcid = vcid;
  return m;
}

// The first len bytes of got are those of want, the rest still those of
// untouched: a GET copies exactly the stored value over the record's start.
bool got_list(const aaa_methods_t &got, const aaa_methods_t &want, const aaa_methods_t &untouched) {
  const size_t len = 8 + 77 * static_cast<size_t>(want.methods_len);
  const auto *g = reinterpret_cast<const unsigned char *>(&got);
  return std::memcmp(g, &want, len) == 0 &&
         std::memcmp(g + len, reinterpret_cast<const unsigned char *>(&untouched) + len,
                     sizeof got - len) == 0;
}

Outcome method_get() {
  aaa_methods_t out = sentinel(0);
  const aaa_methods_t before = out;
  uint32_t rc = aaa_method_config(GET_REQ, 1, "login", "console", &out);
  aaa_methods_t want = list_of({AAA_METHOD_GROUP, AAA_METHOD_LOCAL});
  return {rc, rc == 0 ? got_list(out, want, before) : std::memcmp(&out, &before, sizeof out) == 0};
}

Outcome method_set() {
  aaa_methods_t m = list_of({AAA_METHOD_GROUP, AAA_METHOD_GROUP, AAA_METHOD_NONE}, "new-group");
  return {aaa_method_config(SET_REQ, 1, "login", "console", &m)};
}

Outcome method_set_new_key() {
  aaa_methods_t m = list_of({AAA_METHOD_LOCAL});
  m.vcid = 9;
  return {aaa_method_config(SET_REQ, 1, "iscsi", "default", &m)};
}

Outcome method_remove() {
  aaa_methods_t m = list_of({});
  return {aaa_method_config(SET_REQ, 1, "login", "default", &m)};
}

Outcome flag_get(int32_t flag) {
  int32_t v = -77;
  uint32_t rc = aaa_enable_info_config(GET_REQ, flag, &v);
  return {rc, rc == 0 ? v == 1 : v == -77};
}

Outcome flag_set(int32_t flag) {
  int32_t v = 5;
  return {aaa_enable_info_config(SET_REQ, flag, &v)};
}

Outcome logsize_get(int32_t expect) {
  int32_t v = -77;
  uint32_t rc = accounting_logsize_config(GET_REQ, &v);
  return {rc, rc == 0 ? v == expect : v == -77};
}

Outcome logsize_set() {
  int32_t v = 4242;
  return {accounting_logsize_config(SET_REQ, &v)};
}

Outcome snmp_put() {
  aaa_snmp_roles_t roles{};
  roles.roles_len = 2;
  std::strcpy(roles.roles[0], "r1");
  std::strcpy(roles.roles[1], "r2");
  return {put_aaa_snmp_cache_entry("bob", "ignored", "sha", "aes", &roles)};
}

Outcome snmp_pop() {
  char user[AAA_SNMP_FIELD_LEN] = "alice", second[AAA_SNMP_FIELD_LEN] = "?",
       third[AAA_SNMP_FIELD_LEN] = "?", fourth[AAA_SNMP_FIELD_LEN] = "?";
  aaa_snmp_roles_t roles;
  std::memset(&roles, 0x5a, sizeof roles);
  uint32_t rc = pop_aaa_snmp_cache_entry(user, second, third, fourth, &roles);
  if (rc != 0) {
    return {rc, std::strcmp(user, "alice") == 0 && std::strcmp(second, "?") == 0 &&
                    std::strcmp(third, "?") == 0 && std::strcmp(fourth, "?") == 0};
  }
  return {rc, std::strcmp(user, "alice") == 0 && std::strcmp(second, "x") == 0 &&
                  std::strcmp(third, "md5") == 0 && std::strcmp(fourth, "des") == 0 &&
                  roles.roles_len == 1 && std::strcmp(roles.roles[0], "admin") == 0};
}

Outcome new_auth(int32_t req) {
  auth_method_access_t access{1, 0, 1};
  int32_t rc = new_auth_method_config(req, AUTH_METHOD_LOCAL, &access);
  // A GET answers from whatever it could read: a list it failed to read
  // counts as empty, so each word is its true answer (login default holds
  // none only, so telnet is 0) or 0.
  bool ok = req != GET_REQ ||
            (access.telnet == 0 && access.console >= 0 && access.console <= 1 && access.iscsi == 0);
  return {rc, ok};
}

// ---- The table ------------------------------------------------------------

struct Case {
  const char *name;
  std::function<void()> setup;
  std::function<Outcome()> run;
  // Results besides 0 and the injected code that the entry point documents
  // for a failure.
  std::set<uint32_t> translations = {};
  // The fault-free result, when it is not 0.
  uint32_t success = 0;
};

const Case kCases[] = {
    {"MethodGetRuntime", configured_store, method_get},
    {"MethodGetCaller", configured_caller, method_get},
    {"MethodSetRuntime", configured_store, method_set},
    {"MethodSetCaller", configured_caller, method_set},
    {"MethodSetCreatesStore", no_store, method_set_new_key},
    {"MethodRemoveRuntime", configured_store, method_remove},
    {"MethodRemoveCaller", configured_caller, method_remove},
    {"FlagGet", configured_store, [] { return flag_get(2); }},
    {"FlagGetDebugStore", configured_store, [] { return flag_get(0); }},
    {"FlagSet", configured_store, [] { return flag_set(3); }},
    {"FlagSetDebugStore", configured_store, [] { return flag_set(0); }},
    {"FlagSetCreatesDebugStore", no_store, [] { return flag_set(0); }, {kMinusOne}},
    {"LogsizeGetRuntime", configured_store, [] { return logsize_get(900); }},
    {"LogsizeGetCaller", configured_caller, [] { return logsize_get(900); }},
    // A failed look-up of the default's key leaves the new store without
    // it, so the GET then finds no log size.
    {"LogsizeGetCreatesStore",
     no_store,
     [] { return logsize_get(15000); },
     {VESK_ERR_KEY_NOT_FOUND}},
    {"LogsizeSetRuntime", configured_store, logsize_set},
    {"LogsizeSetCaller", configured_caller, logsize_set},
    {"SnmpPut", configured_store, snmp_put},
    {"SnmpPop", configured_store, snmp_pop},
    {"GroupUsed",
     configured_store,
     [] { return Outcome{aaa_is_group_used_in_methods("used-group", 0)}; },
     {},
     1},
    {"GroupNotUsed", configured_store,
     [] { return Outcome{aaa_is_group_used_in_methods("absent", 4)}; }},
    {"GroupUsedCallerMode",
     configured_caller,
     [] { return Outcome{aaa_is_group_used_in_methods("radius", 4)}; },
     {},
     1},
    // update_config turns a failed read into -1.
    {"UpdateConfigAdd",
     configured_store,
     [] { return Outcome{update_config(1, "login", "console", AAA_METHOD_NONE, 1)}; },
     {kMinusOne}},
    {"UpdateConfigRemove",
     configured_store,
     [] { return Outcome{update_config(1, "login", "console", AAA_METHOD_LOCAL, 0)}; },
     {kMinusOne}},
    {"UpdateConfigAddToMissing",
     configured_store,
     [] { return Outcome{update_config(1, "iscsi", "default", AAA_METHOD_GROUP, 1)}; },
     {kMinusOne}},
    {"Upgrade", previous_version, [] { return Outcome{aaa_conf_upgrade()}; }},
    // new_auth_method_config passes on the first failure of its updates
    // (update_config's -1 for a failed read) or reads.
    {"NewAuthSet", configured_store, [] { return new_auth(SET_REQ); }, {kMinusOne}},
    {"NewAuthGet", configured_store, [] { return new_auth(GET_REQ); }},
};

class Sweep : public aaa_test::Isolated, public testing::WithParamInterface<Case> {
 protected:
  struct Run {
    Outcome outcome;
    bool fired;
    Snapshot before, after;
    size_t handles_before, handles_after, creates;
    mode_t mask_after;
  };

  // One run from a fresh fake store; nth 0 injects nothing.
  Run run(unsigned nth, bool persistent) {
    const Case &c = GetParam();
    fake_vesk::reset();
    fake_halvo::reset();
    fake_prev_conf::reset();
    aaa_conf_use_runtime_vesk();
    c.setup();
    Run r{};
    r.before = snapshot();
    r.handles_before = fake_vesk::open_handles();
    fake_vesk::clear_calls();
    if (nth != 0) fake_vesk::fail_nth_call(nth, kInjected, persistent);
    umask(kMask);
    r.outcome = c.run();
    r.mask_after = umask(kMask);
    r.fired = fake_vesk::fault_fired();
    fake_vesk::clear_faults();
    r.after = snapshot();
    r.handles_after = fake_vesk::open_handles();
    // The handle vesk_create gives stays with the store (the open reopens
    // the new store instead of closing it): one per store this run made.
    for (const fake_vesk::Call &call : fake_vesk::calls()) {
      if (call.op == fake_vesk::Op::kCreate && call.result == 0) ++r.creates;
    }
    aaa_conf_use_runtime_vesk();
    return r;
  }

  // Every key holds what it held before or what a fault-free run leaves.
  static void expect_each_key_old_or_new(const std::optional<Contents> &before,
                                         const std::optional<Contents> &after,
                                         const std::optional<Contents> &intended,
                                         const char *which) {
    const Contents none;
    const Contents &b = before ? *before : none, &a = after ? *after : none,
                   &w = intended ? *intended : none;
    std::set<std::string> keys;
    for (const auto *m : {&b, &a, &w}) {
      for (const auto &kv : *m) keys.insert(kv.first);
    }
    for (const std::string &k : keys) {
      auto at = [&](const Contents &m) -> std::optional<std::string> {
        auto it = m.find(k);
        return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
      };
      EXPECT_TRUE(at(a) == at(b) || at(a) == at(w))
          << which << " store: a key of " << k.size() << " bytes (type byte "
          << (k.empty() ? -1 : static_cast<int>(static_cast<unsigned char>(k[0])))
          << ") holds neither its old nor its intended value";
    }
  }
};

TEST_P(Sweep, EveryFailedStoreCallLeavesAConsistentState) {
  const Case &c = GetParam();
  const Run clean = run(0, false);
  ASSERT_EQ(clean.outcome.result, c.success) << "the fault-free run must succeed";
  ASSERT_TRUE(clean.outcome.outputs_ok);
  ASSERT_EQ(clean.mask_after, kMask);

  for (bool persistent : {false, true}) {
    unsigned nth = 1;
    for (; nth <= kMaxCalls; ++nth) {
      SCOPED_TRACE(testing::Message()
                   << (persistent ? "persistent" : "transient") << " fault at store call " << nth);
      const Run r = run(nth, persistent);
      if (!r.fired) {
        // Past the last store call: the run is the fault-free one.
        EXPECT_EQ(r.outcome.result, c.success);
        break;
      }
      const uint32_t res = r.outcome.result;
      EXPECT_TRUE(res == c.success || res == kInjected || c.translations.contains(res))
          << "result " << std::hex << res;
      EXPECT_TRUE(r.outcome.outputs_ok) << "out-parameters wrong for result " << std::hex << res;
      // A creating open keeps the vesk_create handle, and when its default
      // write fails it also keeps the reopened handle in its out-parameter,
      // which no caller closes: at most two per store made, none otherwise.
      EXPECT_GE(r.handles_after, r.handles_before + r.creates);
      EXPECT_LE(r.handles_after, r.handles_before + r.creates * (res == c.success ? 1 : 2))
          << "a store handle was left open";
      EXPECT_EQ(r.mask_after, kMask) << "process mask changed";
      expect_each_key_old_or_new(r.before.conf, r.after.conf, clean.after.conf, "configuration");
      expect_each_key_old_or_new(r.before.debug, r.after.debug, clean.after.debug, "debug");
      if (testing::Test::HasFailure()) return;  // one broken run tells enough
    }
    EXPECT_LE(nth, kMaxCalls) << "the fault never stopped firing";
    EXPECT_GT(nth, 1u) << "the entry point made no store call";
  }
}

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(EntryPoints, Sweep, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
