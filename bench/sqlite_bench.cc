// The peer a user might pick instead: one SQLite table of key/value blobs
// on the same tmpfs, with the connection opened per call (as the library's
// runtime mode opens its store per call) and kept open with its statement
// prepared once. Two settings: SQLite's own defaults (rollback journal, full
// sync), as a user would get them, and its fast one (WAL, synchronous off,
// a WITHOUT ROWID table), which a user who tuned it would pick. Opened per
// call, the fast setting pays for its pragma on every connection.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>

#include "bench_env.h"

namespace bench {

namespace {

const char *const kGet = "SELECT v FROM kv WHERE k = ?1";
const char *const kSet = "INSERT OR REPLACE INTO kv (k, v) VALUES (?1, ?2)";

enum class Setting { kDefaults, kFast };

const char *setting_name(Setting s) { return s == Setting::kFast ? "fast" : "default"; }

std::string db_file(Setting s) {
  return root() + (s == Setting::kFast ? "/sqlite_fast.db" : "/sqlite_default.db");
}

std::string make_db(Setting s, const char *schema) {
  std::string path = db_file(s);
  sqlite3 *db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

// The database of a setting, made on first use.
const std::string &db_path(Setting s) {
  static const std::string defaults =
      make_db(Setting::kDefaults, "CREATE TABLE IF NOT EXISTS kv (k BLOB PRIMARY KEY, v BLOB)");
  // WAL is a property of the file and stays; synchronous is per connection
  // (connect() sets it).
  static const std::string fast =
      make_db(Setting::kFast,
              "PRAGMA journal_mode=WAL;"
              "CREATE TABLE IF NOT EXISTS kv (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
  return s == Setting::kFast ? fast : defaults;
}

// A connection as the setting wants it; null on failure. A fresh process
// names the file without making it, so that its first call is its first
// touch of SQLite.
sqlite3 *connect(Setting s, bool fresh = false) {
  sqlite3 *db = nullptr;
  if (sqlite3_open((fresh ? db_file(s) : db_path(s)).c_str(), &db) != SQLITE_OK ||
      (s == Setting::kFast &&
       sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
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

void sqlite_op(benchmark::State &state, Setting setting, bool get, bool per_call, uint32_t len) {
  const std::string key = sql_key(len);
  const std::string value = method_value((len - 8) / 77, 0, "g");
  unsigned char out[778];
  sqlite3 *db = connect(setting);
  if (db == nullptr || !run(db, nullptr, false, key, value, out)) {
    state.SkipWithError("sqlite setup failed");
    sqlite3_close(db);
    return;
  }
  if (per_call) {
    sqlite3_close(db);
    for (auto _ : state) {
      sqlite3 *conn = connect(setting);
      bool ok = conn != nullptr && run(conn, nullptr, get, key, value, out);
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

bool sqlite_prepare_get(bool fast, uint32_t len) {
  const Setting setting = fast ? Setting::kFast : Setting::kDefaults;
  unsigned char out[778];
  sqlite3 *db = connect(setting);
  bool ok = db != nullptr &&
            run(db, nullptr, false, sql_key(len), method_value((len - 8) / 77, 0, "g"), out);
  sqlite3_close(db);
  return ok;
}

bool sqlite_fresh_get(bool fast, uint32_t len) {
  unsigned char out[778];
  sqlite3 *db = connect(fast ? Setting::kFast : Setting::kDefaults, true);
  bool ok = db != nullptr && run(db, nullptr, true, sql_key(len), std::string(), out);
  sqlite3_close(db);
  benchmark::DoNotOptimize(out);
  return ok;
}

void register_sqlite() {
  for (Setting setting : {Setting::kDefaults, Setting::kFast}) {
    for (uint32_t len : {list_len(1), list_len(10)}) {
      for (bool per_call : {true, false}) {
        for (bool get : {true, false}) {
          std::string name = std::string("sqlite/") + setting_name(setting) + "/" +
                             (get ? "get" : "set") + "/" + (per_call ? "per_call" : "kept") + "/" +
                             std::to_string(len);
          benchmark::RegisterBenchmark(name.c_str(), sqlite_op, setting, get, per_call, len);
        }
      }
    }
  }
}

}  // namespace bench
