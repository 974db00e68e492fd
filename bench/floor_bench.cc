// The floors: what the library's calls cannot go below on this machine.
//   umask_stat    two umask calls and one stat (the cost of a runtime open on
//                 a cached environment)
//   raw_read/L    read txn + get + copy of an L-byte value, environment open
//   raw_put/L     write txn + put + commit of an L-byte value
//   raw_walk/N    one read txn, a cursor over N method-list keys, each value
//                 copied out (time per walk; bench/report divides by N)
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "bench_env.h"

namespace bench {

namespace {

constexpr int kWalkSizes[] = {100, 1000, 10000};

RawEnv &point_env() {
  static RawEnv env(root() + "/floor/point");
  return env;
}

std::string point_key() { return method_key(1, 0, "login", "console"); }

void umask_stat(benchmark::State &state) {
  // Same depth as the runtime store's directory below VESK_ROOT.
  static const std::string dir = [] {
    std::string d = root() + "/floor/dev/shm/aaa";
    RawEnv env(d);
    return d;
  }();
  struct stat st;
  for (auto _ : state) {
    mode_t old = umask(0);
    umask(old);
    benchmark::DoNotOptimize(stat(dir.c_str(), &st));
  }
}

void raw_read(benchmark::State &state, uint32_t len) {
  RawEnv &env = point_env();
  std::string key = point_key() + std::to_string(len);
  if (!env.put_all({{key, method_value((len - 8) / 77, 0, "g")}})) {
    state.SkipWithError("raw put failed");
    return;
  }
  unsigned char out[778];
  MDB_val k{key.size(), key.data()};
  for (auto _ : state) {
    MDB_txn *txn = nullptr;
    MDB_val v;
    if (mdb_txn_begin(env.env(), nullptr, MDB_RDONLY, &txn) != 0 ||
        mdb_get(txn, env.dbi(), &k, &v) != 0) {
      state.SkipWithError("raw read failed");
      break;
    }
    std::memcpy(out, v.mv_data, v.mv_size);
    mdb_txn_abort(txn);
    benchmark::DoNotOptimize(out);
  }
}

void raw_put(benchmark::State &state, uint32_t len) {
  RawEnv &env = point_env();
  std::string key = point_key() + "put" + std::to_string(len);
  std::string value = method_value((len - 8) / 77, 0, "g");
  MDB_val k{key.size(), key.data()};
  for (auto _ : state) {
    MDB_txn *txn = nullptr;
    MDB_val v{value.size(), value.data()};
    if (mdb_txn_begin(env.env(), nullptr, 0, &txn) != 0 ||
        mdb_put(txn, env.dbi(), &k, &v, 0) != 0 || mdb_txn_commit(txn) != 0) {
      state.SkipWithError("raw put failed");
      break;
    }
  }
}

void raw_walk(benchmark::State &state, int lists) {
  static std::unique_ptr<RawEnv> envs[std::size(kWalkSizes)];
  size_t slot = 0;
  while (kWalkSizes[slot] != lists) {
    ++slot;
  }
  if (!envs[slot]) {
    envs[slot] = std::make_unique<RawEnv>(root() + "/floor/walk" + std::to_string(lists));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < lists; ++i) {
      char service[16];
      std::snprintf(service, sizeof service, "svc%05d", i);
      pairs.emplace_back(method_key(1, 0, service, "default"), method_value(1, 0, "g"));
    }
    // The keys of other types that follow the lists in a real store.
    pairs.emplace_back(std::string("\2\0\0\0\0\0\0\0", 8), std::string(4, '\0'));
    if (!envs[slot]->put_all(pairs)) {
      state.SkipWithError("raw put failed");
      return;
    }
  }
  RawEnv &env = *envs[slot];
  unsigned char out[778];
  for (auto _ : state) {
    MDB_txn *txn = nullptr;
    MDB_cursor *cur = nullptr;
    if (mdb_txn_begin(env.env(), nullptr, MDB_RDONLY, &txn) != 0 ||
        mdb_cursor_open(txn, env.dbi(), &cur) != 0) {
      state.SkipWithError("raw walk failed");
      break;
    }
    MDB_val k, v;
    int seen = 0;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      uint32_t type;
      std::memcpy(&type, k.mv_data, sizeof type);
      if (type != 0) {
        break;
      }
      std::memcpy(out, v.mv_data, v.mv_size);
      benchmark::DoNotOptimize(out);
      ++seen;
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    if (seen != lists) {
      state.SkipWithError("raw walk saw the wrong number of keys");
      break;
    }
  }
  state.counters["keys"] = lists;
}

}  // namespace

void register_floors() {
  benchmark::RegisterBenchmark("floor/umask_stat", umask_stat);
  for (uint32_t len : {list_len(1), list_len(10)}) {
    std::string n = std::to_string(len);
    benchmark::RegisterBenchmark(("floor/raw_read/" + n).c_str(), raw_read, len);
    benchmark::RegisterBenchmark(("floor/raw_put/" + n).c_str(), raw_put, len);
  }
  for (int lists : kWalkSizes) {
    benchmark::RegisterBenchmark(("floor/raw_walk/" + std::to_string(lists)).c_str(), raw_walk,
                                 lists);
  }
}

}  // namespace bench
