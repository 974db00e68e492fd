// Endurance on the real store, bounded in time:
//   - eight processes, each 10,000 mixed operations on one store (method
//     lists on keys of their own and on shared keys, flags, the log size,
//     SNMP put/pop of their own users, group queries), then a check of what
//     the store holds;
//   - a writer killed with SIGKILL at random points, 50 times, the store
//     checked after each kill.
// AAA_ENDURANCE_OPS and AAA_ENDURANCE_KILLS scale the two down (or up).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "tests/support/isolation.h"
#include "tests/support/methods.h"

namespace {

constexpr int kProcs = 8;
constexpr int kOwnKeys = 4;
constexpr int kSharedKeys = 3;
constexpr int kFlags = 5;  // flag 0 lives in the debug store
constexpr int32_t kValueBase = 1000000;

unsigned env_count(const char *name, unsigned fallback) {
  const char *v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<unsigned>(std::strtoul(v, nullptr, 10));
}

// A private store root on tmpfs (a disk would measure the disk).
class PrivateRoot {
 public:
  PrivateRoot() {
    std::string tmpl =
        std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/endur.XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    setenv("VESK_ROOT", path_.c_str(), 1);
    aaa_conf_set_debug_flags(1, 0);
  }
  ~PrivateRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// ---- What writer w writes at step s -----------------------------------------

// A list that names its writer and step in every entry, with a length that
// varies with the step, so a torn or mixed value cannot pass for a real one.
aaa_methods_t list_for(int w, int s) {
  std::vector<aaa_method_t> entries;
  for (int j = 0; j < 1 + s % AAA_METHODS_MAX; ++j) {
    const std::string name =
        "w" + std::to_string(w) + "s" + std::to_string(s) + "e" + std::to_string(j);
    entries.push_back(aaa_test::group(name, 1 + j, s));
  }
  return aaa_test::list(entries);
}

// The writer and step a list names; nullopt for a list no writer writes.
std::optional<std::pair<int, int>> writer_of(const aaa_methods_t &m) {
  int w, s, e;
  if (m.methods_len < 1 || std::sscanf(m.methods[0].group_name, "w%ds%de%d", &w, &s, &e) != 3) {
    return std::nullopt;
  }
  aaa_methods_t want = list_for(w, s);
  if (std::memcmp(&m, &want, sizeof m) != 0) return std::nullopt;
  return std::make_pair(w, s);
}

bool same_list(const aaa_methods_t &a, const aaa_methods_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

enum class Kind {
  kSetOwn,
  kGetOwn,
  kSetShared,
  kGetShared,
  kSetFlag,
  kGetFlag,
  kSetLog,
  kGetLog,
  kSnmp,
  kGroupQuery
};

struct Op {
  Kind kind;
  int slot;  // own or shared key, or flag number
};

// Stateless, so the parent can replay every process's writes.
Op op_of(int w, int s) {
  uint64_t h = mix((static_cast<uint64_t>(w) << 32) | static_cast<uint32_t>(s));
  int pick = static_cast<int>(h % 100);
  int slot = static_cast<int>((h / 100) % 60);
  if (pick < 30) return {Kind::kSetOwn, slot % kOwnKeys};
  if (pick < 45) return {Kind::kGetOwn, slot % kOwnKeys};
  if (pick < 60) return {Kind::kSetShared, slot % kSharedKeys};
  if (pick < 70) return {Kind::kGetShared, slot % kSharedKeys};
  if (pick < 75) return {Kind::kSetFlag, slot % kFlags};
  if (pick < 78) return {Kind::kGetFlag, slot % kFlags};
  if (pick < 81) return {Kind::kSetLog, 0};
  if (pick < 83) return {Kind::kGetLog, 0};
  if (pick < 98) return {Kind::kSnmp, 0};
  return {Kind::kGroupQuery, slot % kOwnKeys};
}

int32_t word_for(int w, int s) { return w * kValueBase + s; }

// Whether v is a word that writer w' wrote at step s' with an op of kind
// (and slot) given, for some w' and s' < ops.
bool written_word(int32_t v, Kind kind, int slot, int ops) {
  if (v < 0) return false;
  int w = v / kValueBase, s = v % kValueBase;
  if (w >= kProcs || s >= ops) return false;
  Op op = op_of(w, s);
  return op.kind == kind && op.slot == slot;
}

// Whether any process writes with an op of this kind and slot.
bool any_write(Kind kind, int slot, int ops) {
  for (int w = 0; w < kProcs; ++w) {
    for (int s = 0; s < ops; ++s) {
      Op op = op_of(w, s);
      if (op.kind == kind && op.slot == slot) return true;
    }
  }
  return false;
}

std::string own_service(int w) { return "own" + std::to_string(w); }
std::string sub(int slot) { return "k" + std::to_string(slot); }

// ---- SNMP entries of one process ---------------------------------------------

struct SnmpEntry {
  std::string user, third, fourth;
  std::vector<std::string> roles;
};

SnmpEntry snmp_entry(int w, int n) {
  SnmpEntry e{"u" + std::to_string(w) + "n" + std::to_string(n),
              "a" + std::to_string(n),
              "b" + std::to_string(w),
              {}};
  for (int r = 0; r <= n % 3; ++r)
    e.roles.push_back("r" + std::to_string(r) + "n" + std::to_string(n));
  return e;
}

uint32_t put_entry(const SnmpEntry &e) {
  aaa_snmp_roles_t roles{};
  roles.roles_len = static_cast<int32_t>(e.roles.size());
  for (size_t i = 0; i < e.roles.size(); ++i) {
    std::snprintf(roles.roles[i], sizeof roles.roles[i], "%s", e.roles[i].c_str());
  }
  return put_aaa_snmp_cache_entry(e.user.c_str(), "unused", e.third.c_str(), e.fourth.c_str(),
                                  &roles);
}

// 0 when the entry came back exactly; else a code or 1 for a wrong entry.
uint32_t pop_entry(const SnmpEntry &e) {
  char user[AAA_SNMP_FIELD_LEN], second[AAA_SNMP_FIELD_LEN], third[AAA_SNMP_FIELD_LEN],
      fourth[AAA_SNMP_FIELD_LEN];
  std::snprintf(user, sizeof user, "%s", e.user.c_str());
  aaa_snmp_roles_t roles{};
  uint32_t rc = pop_aaa_snmp_cache_entry(user, second, third, fourth, &roles);
  if (rc != 0) return rc;
  bool same = e.user == user && std::string("x") == second && e.third == third &&
              e.fourth == fourth && roles.roles_len == static_cast<int32_t>(e.roles.size());
  for (size_t i = 0; same && i < e.roles.size(); ++i) same = e.roles[i] == roles.roles[i];
  return same ? 0 : 1;
}

// ---- One worker process -------------------------------------------------------

[[noreturn]] void fail_child(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  _exit(1);
}

[[noreturn]] void worker(int w, int ops) {
  std::optional<aaa_methods_t> own[kOwnKeys];
  std::vector<int> outstanding;  // SNMP entries put and not yet popped
  int next_entry = 0;
  for (int s = 0; s < ops; ++s) {
    const Op op = op_of(w, s);
    uint32_t rc = 0;
    switch (op.kind) {
      case Kind::kSetOwn:
      case Kind::kSetShared: {
        aaa_methods_t m = list_for(w, s);
        std::string service = op.kind == Kind::kSetOwn ? own_service(w) : "shared";
        rc = aaa_method_config(SET_REQ, 1, service.c_str(), sub(op.slot).c_str(), &m);
        if (rc == 0 && op.kind == Kind::kSetOwn) own[op.slot] = list_for(w, s);
        break;
      }
      case Kind::kGetOwn: {
        aaa_methods_t m;
        std::memset(&m, 0, sizeof m);
        rc = aaa_method_config(GET_REQ, 1, own_service(w).c_str(), sub(op.slot).c_str(), &m);
        if (!own[op.slot] && rc == AAA_CONF_ERR_NOT_CONFIGURED)
          rc = 0;
        else if (rc == 0 && (!own[op.slot] || !same_list(m, *own[op.slot])))
          fail_child("process %d step %d: own list %d is not the last written", w, s, op.slot);
        break;
      }
      case Kind::kGetShared: {
        aaa_methods_t m;
        std::memset(&m, 0, sizeof m);
        rc = aaa_method_config(GET_REQ, 1, "shared", sub(op.slot).c_str(), &m);
        if (rc == AAA_CONF_ERR_NOT_CONFIGURED)
          rc = 0;
        else if (rc == 0 && !writer_of(m))
          fail_child("process %d step %d: shared list %d holds no written list", w, s, op.slot);
        break;
      }
      case Kind::kSetFlag: {
        int32_t v = word_for(w, s);
        rc = aaa_enable_info_config(SET_REQ, op.slot, &v);
        break;
      }
      case Kind::kGetFlag: {
        int32_t v = -1;
        rc = aaa_enable_info_config(GET_REQ, op.slot, &v);
        if (rc == AAA_ERR_ENABLE_INFO_NOT_FOUND)
          rc = 0;
        else if (rc == 0 && !written_word(v, Kind::kSetFlag, op.slot, ops))
          fail_child("process %d step %d: flag %d holds %d", w, s, op.slot, v);
        break;
      }
      case Kind::kSetLog: {
        int32_t v = word_for(w, s);
        rc = accounting_logsize_config(SET_REQ, &v);
        break;
      }
      case Kind::kGetLog: {
        int32_t v = -1;
        rc = accounting_logsize_config(GET_REQ, &v);
        if (rc == 0 && v != 15000 && !written_word(v, Kind::kSetLog, 0, ops))
          fail_child("process %d step %d: log size %d", w, s, v);
        break;
      }
      case Kind::kSnmp:
        if (outstanding.size() < 4 && (s & 1) == 0) {
          rc = put_entry(snmp_entry(w, next_entry));
          if (rc == 0) outstanding.push_back(next_entry++);
        } else if (!outstanding.empty()) {
          rc = pop_entry(snmp_entry(w, outstanding.front()));
          outstanding.erase(outstanding.begin());
        }
        break;
      case Kind::kGroupQuery:
        if (own[op.slot]) {
          int32_t used = aaa_is_group_used_in_methods(own[op.slot]->methods[0].group_name, 0);
          if (used != 1) fail_child("process %d step %d: group query gave %d", w, s, used);
        }
        break;
    }
    if (rc != 0)
      fail_child("process %d step %d: op %d failed with %x", w, s, static_cast<int>(op.kind), rc);
  }
  for (int n : outstanding) {
    if (uint32_t rc = pop_entry(snmp_entry(w, n)); rc != 0) fail_child("final pop: %x", rc);
  }
  // Each entry is taken once: a second pop finds nothing.
  for (int n = 0; n < next_entry; n += 7) {
    if (pop_entry(snmp_entry(w, n)) != VESK_ERR_KEY_NOT_FOUND) {
      fail_child("process %d: entry %d popped twice", w, n);
    }
  }
  _exit(0);
}

// ---- Reading the whole store --------------------------------------------------

// Every key and value of a store location, read with the store's own walk.
// nullopt when the store cannot be opened or the walk fails before its end.
std::optional<std::map<std::string, std::string>> dump(const char *location) {
  uint32_t err = 0;
  vesk_handle_t h = vesk_open(location, &err);
  if (h == 0) return std::nullopt;
  std::map<std::string, std::string> out;
  const vesk_data_t *key = vesk_move2location(h, VESK_POS_FIRST, &err);
  while (key != nullptr && err == 0) {
    std::string k(static_cast<const char *>(key->data), key->len);
    const vesk_data_t *value = vesk_getvalue(h, &err);
    if (value == nullptr || err != 0) break;
    out[k] = std::string(static_cast<const char *>(value->data), value->len);
    key = vesk_move2location(h, VESK_POS_NEXT, &err);
  }
  vesk_close(h);
  if (err != VESK_ERR_KEY_NOT_FOUND) return std::nullopt;
  return out;
}

uint32_t key_type(const std::string &key) {
  uint32_t t = 0xffffffffu;
  if (key.size() >= sizeof t) std::memcpy(&t, key.data(), sizeof t);
  return t;
}

// The stores open through the library, as every later caller opens them.
void expect_stores_open() {
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  aaa_conf_close(h);
  ASSERT_EQ(aaa_debug_conf_open(&h), 0u);
  aaa_debug_conf_close(h);
}

class Endurance : public aaa_test::Isolated {};

TEST_F(Endurance, EightProcessesOfMixedOperations) {
  PrivateRoot root;
  ASSERT_TRUE(root.ok());
  const int ops = static_cast<int>(env_count("AAA_ENDURANCE_OPS", 10000));
  ASSERT_LT(ops, kValueBase);

  // The stores exist before the workers start (the parent's cached
  // environment then also crosses fork() into every worker); all workers
  // start together.
  expect_stores_open();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kProcs; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(2);
      worker(w, ops);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a worker failed (status " << status << ")";
  }

  expect_stores_open();

  // Own keys: the last write of their process.
  for (int w = 0; w < kProcs; ++w) {
    for (int slot = 0; slot < kOwnKeys; ++slot) {
      int last = -1;
      for (int s = 0; s < ops; ++s) {
        Op op = op_of(w, s);
        if (op.kind == Kind::kSetOwn && op.slot == slot) last = s;
      }
      aaa_methods_t m;
      std::memset(&m, 0, sizeof m);
      uint32_t rc = aaa_method_config(GET_REQ, 1, own_service(w).c_str(), sub(slot).c_str(), &m);
      if (last < 0) {
        EXPECT_EQ(rc, AAA_CONF_ERR_NOT_CONFIGURED);
      } else {
        ASSERT_EQ(rc, 0u);
        aaa_methods_t want = list_for(w, last);
        EXPECT_TRUE(same_list(m, want)) << "process " << w << " own key " << slot;
      }
    }
  }
  // Shared keys: one of the values written to them.
  for (int slot = 0; slot < kSharedKeys; ++slot) {
    aaa_methods_t m;
    std::memset(&m, 0, sizeof m);
    uint32_t rc = aaa_method_config(GET_REQ, 1, "shared", sub(slot).c_str(), &m);
    if (!any_write(Kind::kSetShared, slot, ops)) {
      EXPECT_EQ(rc, AAA_CONF_ERR_NOT_CONFIGURED);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    auto ws = writer_of(m);
    ASSERT_TRUE(ws.has_value()) << "shared key " << slot;
    Op op = op_of(ws->first, ws->second);
    EXPECT_TRUE(op.kind == Kind::kSetShared && op.slot == slot && ws->second < ops);
  }
  for (int flag = 0; flag < kFlags; ++flag) {
    int32_t v = -1;
    uint32_t rc = aaa_enable_info_config(GET_REQ, flag, &v);
    if (!any_write(Kind::kSetFlag, flag, ops)) {
      EXPECT_EQ(rc, AAA_ERR_ENABLE_INFO_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(written_word(v, Kind::kSetFlag, flag, ops)) << "flag " << flag << " holds " << v;
  }
  int32_t log = -1;
  ASSERT_EQ(accounting_logsize_config(GET_REQ, &log), 0u);
  EXPECT_TRUE(any_write(Kind::kSetLog, 0, ops) ? written_word(log, Kind::kSetLog, 0, ops)
                                               : log == 15000)
      << log;

  // Every SNMP entry was popped: none is left. Every key is of a known type.
  auto conf = dump(AAA_CONF_LOCATION);
  ASSERT_TRUE(conf.has_value()) << "the configuration store does not walk to its end";
  size_t lists = 0;
  for (const auto &[k, v] : *conf) {
    uint32_t t = key_type(k);
    EXPECT_NE(t, static_cast<uint32_t>(AAA_VESK_KEY_SNMP_CACHE))
        << "an SNMP entry was never popped";
    EXPECT_TRUE(t == AAA_VESK_KEY_METHOD_INFO || t == AAA_VESK_KEY_ENABLE_INFO ||
                t == AAA_VESK_KEY_ACCOUNTING_LOGSIZE || t == AAA_VESK_KEY_SNMP_CACHE);
    lists += t == AAA_VESK_KEY_METHOD_INFO;
  }
  EXPECT_LE(lists, static_cast<size_t>(kProcs * kOwnKeys + kSharedKeys));
  ASSERT_TRUE(dump(AAA_DEBUG_CONF_LOCATION).has_value());
}

// ---- SIGKILL ------------------------------------------------------------------

// What the killed writer had reached, in memory shared with the parent.
struct Progress {
  std::atomic<int64_t> started{-1};  // the step whose call is under way or done
  std::atomic<int64_t> done{-1};     // the last step whose call returned
};

constexpr int kKillKeys = 8;

struct Write {
  std::string location, key, value;
};

std::string words(std::initializer_list<uint32_t> ws) {
  std::string s;
  for (uint32_t w : ws) s.append(reinterpret_cast<const char *>(&w), sizeof w);
  return s;
}

// Step s of the writer of round r: the key it writes and the exact bytes the
// store must then hold there.
Write kill_write(int r, int s) {
  const int slot = s % kKillKeys;
  switch (s % 4) {
    case 0:
    case 1: {
      aaa_methods_t m = list_for(r, s);
      const size_t len = 8 + 77 * static_cast<size_t>(m.methods_len);
      aaa_methods_byteorder_convert_hton(&m);
      std::string key = words({0, 1, 0}) + "svc" + sub(slot);
      return {AAA_CONF_LOCATION, key, std::string(reinterpret_cast<const char *>(&m), len)};
    }
    case 2: {
      int32_t v = word_for(r, s);
      return {slot % kFlags == 0 ? AAA_DEBUG_CONF_LOCATION : AAA_CONF_LOCATION,
              words({1, static_cast<uint32_t>(slot % kFlags), 0}),
              std::string(reinterpret_cast<const char *>(&v), sizeof v)};
    }
    default: {
      SnmpEntry e = snmp_entry(r, s);
      std::string key = words({4, 0}) + e.user.substr(0, 2) + "k" + std::to_string(slot);
      std::string user = key.substr(8);
      key.push_back('\0');
      key += std::string(4, '\0');
      std::string text = user + " x " + e.third + " " + e.fourth + " roles:";
      for (const auto &role : e.roles) text += " " + role;
      text.push_back('\0');
      return {AAA_CONF_LOCATION, key, text};
    }
  }
}

[[noreturn]] void kill_writer(int r, Progress *p) {
  for (int s = 0;; ++s) {
    p->started.store(s);
    const int slot = s % kKillKeys;
    uint32_t rc = 0;
    switch (s % 4) {
      case 0:
      case 1: {
        aaa_methods_t m = list_for(r, s);
        rc = aaa_method_config(SET_REQ, 1, "svc", sub(slot).c_str(), &m);
        break;
      }
      case 2: {
        int32_t v = word_for(r, s);
        rc = aaa_enable_info_config(SET_REQ, slot % kFlags, &v);
        break;
      }
      default: {
        SnmpEntry e = snmp_entry(r, s);
        e.user = e.user.substr(0, 2) + "k" + std::to_string(slot);
        rc = put_entry(e);
        break;
      }
    }
    if (rc != 0) fail_child("writer round %d step %d failed with %x", r, s, rc);
    p->done.store(s);
  }
}

TEST_F(Endurance, WriterKilledWithSigKillLeavesOldOrNewValues) {
  PrivateRoot root;
  ASSERT_TRUE(root.ok());
  const unsigned rounds = env_count("AAA_ENDURANCE_KILLS", 50);
  void *mem =
      mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Progress *progress = new (mem) Progress;

  expect_stores_open();  // both stores exist, with their defaults
  // What each key may hold: its current value, and the value of a write
  // that a killed writer had under way. LMDB makes such a commit visible
  // only when the next writer takes the write lock and finds its owner
  // dead, so it may show up in a later round.
  struct Allowed {
    std::optional<std::string> current, pending;
  };
  std::map<std::string, std::map<std::string, Allowed>> model;  // location -> key
  for (const char *loc : {AAA_CONF_LOCATION, AAA_DEBUG_CONF_LOCATION}) {
    auto d = dump(loc);
    ASSERT_TRUE(d.has_value());
    for (const auto &[k, v] : *d) model[loc][k].current = v;
  }

  std::mt19937 rng(20240611);
  for (unsigned r = 0; r < rounds; ++r) {
    SCOPED_TRACE(testing::Message() << "round " << r);
    progress->started.store(-1);
    progress->done.store(-1);
    const int64_t kill_at = std::uniform_int_distribution<int64_t>(0, 400)(rng);
    const unsigned linger_us = std::uniform_int_distribution<unsigned>(0, 300)(rng);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) kill_writer(static_cast<int>(r), progress);
    while (progress->started.load() < kill_at) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the writer ended by itself: " << status;
    }
    usleep(linger_us);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before the kill: " << status;

    const int64_t started = progress->started.load(), done = progress->done.load();
    for (int64_t s = 0; s <= done; ++s) {
      Write wr = kill_write(static_cast<int>(r), static_cast<int>(s));
      model[wr.location][wr.key] = {wr.value, std::nullopt};
    }
    if (started > done) {
      Write wr = kill_write(static_cast<int>(r), static_cast<int>(started));
      model[wr.location][wr.key].pending = wr.value;
    }

    expect_stores_open();
    for (auto &[loc, keys] : model) {
      auto got = dump(loc.c_str());
      ASSERT_TRUE(got.has_value()) << loc << " does not walk to its end";
      for (const auto &[k, v] : *got) {
        EXPECT_TRUE(keys.contains(k)) << loc << ": a key no write made, type " << key_type(k);
      }
      for (auto &[k, allowed] : keys) {
        auto it = got->find(k);
        const std::optional<std::string> now =
            it == got->end() ? std::nullopt : std::optional<std::string>(it->second);
        EXPECT_TRUE(now == allowed.current || (allowed.pending && now == allowed.pending))
            << loc << ": a key of type " << key_type(k) << " and " << k.size()
            << " bytes holds neither its old nor its new value";
        if (allowed.pending && now == allowed.pending) {
          allowed = {now, std::nullopt};
        }
      }
    }
    if (testing::Test::HasFailure()) break;
  }
  munmap(mem, sizeof(Progress));
}

}  // namespace
