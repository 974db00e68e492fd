// The peer a user might pick instead: one SQLite table of key/value blobs
// on the same tmpfs, with the connection opened per call (as the library's
// runtime mode opens its store per call) and kept open with its statement
// prepared once. SQLite's own defaults (rollback journal, full sync), as a
// user would get them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>

#include "bench_env.h"

namespace bench {

namespace {

const char *const kGet = "SELECT v FROM kv WHERE k = ?1";
const char *const kSet = "INSERT OR REPLACE INTO kv (k, v) VALUES (?1, ?2)";

const std::string &db_path() {
  static const std::string path = [] {
    std::string p = root() + "/sqlite.db";
    sqlite3 *db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS kv (k BLOB PRIMARY KEY, v BLOB)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
    return p;
  }();
  return path;
}

std::string sql_key(uint32_t len) {
  return method_key(1, 0, "login", "console") + std::to_string(len);
}

// One GET or SET on an open connection; the statement is prepared here when
// stmt is null (per-call mode) and finalized again.
bool run(sqlite3 *db, sqlite3_stmt *kept, bool get, const std::string &key,
         const std::string &value, unsigned char *out) {
  sqlite3_stmt *stmt = kept;
  if (stmt == nullptr &&
      sqlite3_prepare_v2(db, get ? kGet : kSet, -1, &stmt, nullptr) != SQLITE_OK) {
    return false;
  }
  sqlite3_bind_blob(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  if (!get) {
    sqlite3_bind_blob(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  int rc = sqlite3_step(stmt);
  bool ok = get ? rc == SQLITE_ROW : rc == SQLITE_DONE;
  if (ok && get) {
    std::memcpy(out, sqlite3_column_blob(stmt, 0),
                static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
  }
  if (kept != nullptr) {
    sqlite3_reset(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
  return ok;
}

void sqlite_op(benchmark::State &state, bool get, bool per_call, uint32_t len) {
  const std::string key = sql_key(len);
  const std::string value = method_value((len - 8) / 77, 0, "g");
  unsigned char out[778];
  sqlite3 *db = nullptr;
  if (sqlite3_open(db_path().c_str(), &db) != SQLITE_OK ||
      !run(db, nullptr, false, key, value, out)) {
    state.SkipWithError("sqlite setup failed");
    sqlite3_close(db);
    return;
  }
  if (per_call) {
    sqlite3_close(db);
    for (auto _ : state) {
      sqlite3 *conn = nullptr;
      bool ok = sqlite3_open(db_path().c_str(), &conn) == SQLITE_OK &&
                run(conn, nullptr, get, key, value, out);
      sqlite3_close(conn);
      if (!ok) {
        state.SkipWithError("sqlite call failed");
        break;
      }
      benchmark::DoNotOptimize(out);
    }
    return;
  }
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, get ? kGet : kSet, -1, &stmt, nullptr);
  for (auto _ : state) {
    if (!run(db, stmt, get, key, value, out)) {
      state.SkipWithError("sqlite call failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace

void register_sqlite() {
  for (uint32_t len : {list_len(1), list_len(10)}) {
    for (bool per_call : {true, false}) {
      for (bool get : {true, false}) {
        std::string name = std::string("sqlite/") + (get ? "get" : "set") + "/" +
                           (per_call ? "per_call" : "kept") + "/" + std::to_string(len);
        benchmark::RegisterBenchmark(name.c_str(), sqlite_op, get, per_call, len);
      }
    }
  }
}

}  // namespace bench
