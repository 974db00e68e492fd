// The floors: what each library call cannot go below on this machine, each
// in one loop doing exactly what the call must do, and nothing else.
//   runtime_open    umask twice around an lstat of the data file, at the
//                   depth the runtime store lies below VESK_ROOT
//   runtime_get/L   the same around a renewed read txn, a get and a copy of
//                   an L-byte value
//   runtime_set/L   the same around a write txn, a put and its commit
//   caller_get/L    a renewed read txn, a get and a copy (a registered
//                   handle opens nothing)
//   walk/N          runtime_open around one renewed read txn and a cursor
//                   over N method-list keys (filled as the library's store
//                   is: a commit per list, the keys that follow the lists
//                   there from the start), each list checked as a reader
//                   must (key type, context, well-formed value, each entry
//                   for the group) in place, without a copy
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "aaa_conf/aaa_conf.h"
#include "bench_env.h"
#include "internal/methods.h"

namespace bench {

namespace {

constexpr int kWalkSizes[] = {100, 1000, 10000};

// The runtime store's place below VESK_ROOT, so the floor's lstat walks as
// many path components as the library's.
constexpr const char kStoreBelowRoot[] = "/dev/shm/aaa";

// A raw environment at root()/name/dev/shm/aaa, and the path of its data
// file. Floor roots are named as long as the library's ("store", "walkN").
struct FloorStore {
  explicit FloorStore(const std::string &name)
      : env(root() + "/" + name + kStoreBelowRoot), data_file(env.dir() + "/data.mdb") {}
  RawEnv env;
  std::string data_file;
};

FloorStore &point_store() {
  static FloorStore store("floor");
  return store;
}

std::string point_key(uint32_t len) {
  return method_key(1, 0, "login", "console") + std::to_string(len);
}

// What aaa_conf_open and aaa_conf_close cost at the least: the mask set to 0
// and back, and one look at the data file.
class RuntimeOpen {
 public:
  explicit RuntimeOpen(const std::string &data_file) : old_(umask(0)) {
    struct stat st;
    ok_ = lstat(data_file.c_str(), &st) == 0;
    benchmark::DoNotOptimize(st);
  }
  ~RuntimeOpen() { umask(old_); }
  bool ok() const { return ok_; }

 private:
  mode_t old_;
  bool ok_;
};

// A read txn kept reset between reads, as the store keeps one per handle.
class KeptTxn {
 public:
  explicit KeptTxn(const RawEnv &env) {
    ok_ = mdb_txn_begin(env.env(), nullptr, MDB_RDONLY, &txn_) == 0;
    if (ok_) {
      mdb_txn_reset(txn_);
    }
  }
  ~KeptTxn() {
    if (txn_ != nullptr) {
      mdb_txn_abort(txn_);
    }
  }
  bool ok() const { return ok_; }
  MDB_txn *txn() const { return txn_; }

 private:
  MDB_txn *txn_ = nullptr;
  bool ok_;
};

bool renewed_get(MDB_txn *txn, MDB_dbi dbi, MDB_val *key, unsigned char *out) {
  MDB_val v;
  bool ok = mdb_txn_renew(txn) == 0 && mdb_get(txn, dbi, key, &v) == 0;
  if (ok) {
    std::memcpy(out, v.mv_data, v.mv_size);
  }
  mdb_txn_reset(txn);
  return ok;
}

bool put_point(uint32_t len, std::string *key) {
  *key = point_key(len);
  return point_store().env.put_all({{*key, method_value((len - 8) / 77, 0, "g")}});
}

void runtime_open(benchmark::State &state) {
  const std::string &file = point_store().data_file;
  for (auto _ : state) {
    RuntimeOpen open(file);
    if (!open.ok()) {
      state.SkipWithError("lstat failed");
      break;
    }
  }
}

void get_floor(benchmark::State &state, uint32_t len, bool runtime) {
  FloorStore &store = point_store();
  std::string key;
  KeptTxn kept(store.env);
  if (!put_point(len, &key) || !kept.ok()) {
    state.SkipWithError("floor setup failed");
    return;
  }
  MDB_val k{key.size(), key.data()};
  unsigned char out[sizeof(aaa_methods_t)];
  for (auto _ : state) {
    bool ok;
    if (runtime) {
      RuntimeOpen open(store.data_file);
      ok = open.ok() && renewed_get(kept.txn(), store.env.dbi(), &k, out);
    } else {
      ok = renewed_get(kept.txn(), store.env.dbi(), &k, out);
    }
    if (!ok) {
      state.SkipWithError("floor read failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

void runtime_set(benchmark::State &state, uint32_t len) {
  FloorStore &store = point_store();
  const std::string key = point_key(len) + "set";
  std::string value = method_value((len - 8) / 77, 0, "g");
  MDB_val k{key.size(), const_cast<char *>(key.data())};
  for (auto _ : state) {
    RuntimeOpen open(store.data_file);
    MDB_txn *txn = nullptr;
    MDB_val v{value.size(), value.data()};
    if (!open.ok() || mdb_txn_begin(store.env.env(), nullptr, 0, &txn) != 0 ||
        mdb_put(txn, store.env.dbi(), &k, &v, 0) != 0 || mdb_txn_commit(txn) != 0) {
      state.SkipWithError("floor write failed");
      break;
    }
  }
}

// Whether the stored list names the group, read in place.
bool names_group(const unsigned char *value, int32_t count, const char *group, size_t len) {
  for (int32_t i = 0; i < count; ++i) {
    const unsigned char *entry =
        value + aaa::internal::kListHeaderSize + aaa::internal::kEntrySize * static_cast<size_t>(i);
    if (ntohl(aaa::internal::load_u32(entry + aaa::internal::kEntryTypeOffset)) ==
            AAA_METHOD_GROUP &&
        std::memcmp(entry + aaa::internal::kEntryNameOffset, group, len + 1) == 0) {
      return true;
    }
  }
  return false;
}

void walk(benchmark::State &state, int lists) {
  static std::unique_ptr<FloorStore> stores[std::size(kWalkSizes)];
  size_t slot = 0;
  while (kWalkSizes[slot] != lists) {
    ++slot;
  }
  if (!stores[slot]) {
    // "florN" is as long as the library's "walkN".
    stores[slot] = std::make_unique<FloorStore>("flor" + std::to_string(lists));
    // The keys of other types, which follow the lists, are there first, as
    // the defaults a store is made with are: each list added then goes in
    // ahead of them, not at the end, and LMDB splits its page in the middle.
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.emplace_back(std::string("\2\0\0\0\0\0\0\0", 8), std::string(4, '\0'));
    for (int i = 0; i < lists; ++i) {
      char service[16];
      std::snprintf(service, sizeof service, "svc%05d", i);
      pairs.emplace_back(method_key(1, 0, service, "default"), method_value(1, 0, "g"));
    }
    // A commit per list, as the library's store is filled: one SET each.
    if (!stores[slot]->env.put_all(pairs, true)) {
      state.SkipWithError("floor setup failed");
      return;
    }
  }
  FloorStore &store = *stores[slot];
  KeptTxn kept(store.env);
  MDB_cursor *cur = nullptr;
  if (!kept.ok() || mdb_txn_renew(kept.txn()) != 0 ||
      mdb_cursor_open(kept.txn(), store.env.dbi(), &cur) != 0) {
    state.SkipWithError("floor setup failed");
    return;
  }
  mdb_txn_reset(kept.txn());
  const char group[] = "absent";
  const int32_t vcid = 0;
  for (auto _ : state) {
    RuntimeOpen open(store.data_file);
    if (!open.ok() || mdb_txn_renew(kept.txn()) != 0 || mdb_cursor_renew(kept.txn(), cur) != 0) {
      state.SkipWithError("floor walk failed");
      break;
    }
    MDB_val k, v;
    int seen = 0;
    bool found = false;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0 && !found;
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      if (k.mv_size < sizeof(uint32_t) ||
          aaa::internal::load_u32(k.mv_data) != AAA_VESK_KEY_METHOD_INFO) {
        break;
      }
      ++seen;
      if (v.mv_size < sizeof(int32_t) || aaa::internal::load_i32(v.mv_data) != vcid) {
        continue;
      }
      const int32_t count =
          aaa::internal::stored_list_count(v.mv_data, static_cast<uint32_t>(v.mv_size));
      found = count > 0 && names_group(static_cast<const unsigned char *>(v.mv_data), count, group,
                                       sizeof group - 1);
    }
    mdb_txn_reset(kept.txn());
    if (seen != lists || found) {
      state.SkipWithError("floor walk saw the wrong keys");
      break;
    }
  }
  mdb_cursor_close(cur);
  state.counters["keys"] = lists;
}

}  // namespace

void register_floors() {
  benchmark::RegisterBenchmark("floor/runtime_open", runtime_open);
  for (uint32_t len : {list_len(1), list_len(10)}) {
    const std::string n = std::to_string(len);
    benchmark::RegisterBenchmark(("floor/runtime_get/" + n).c_str(), get_floor, len, true);
    benchmark::RegisterBenchmark(("floor/caller_get/" + n).c_str(), get_floor, len, false);
    benchmark::RegisterBenchmark(("floor/runtime_set/" + n).c_str(), runtime_set, len);
  }
  for (int lists : kWalkSizes) {
    benchmark::RegisterBenchmark(("floor/walk/" + std::to_string(lists)).c_str(), walk, lists);
  }
}

}  // namespace bench
