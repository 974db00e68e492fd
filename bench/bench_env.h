// Shared pieces of the benchmark program: the private store root, the raw
// LMDB environment the floors run on, and method list values of the sizes
// the store keeps (85 bytes for one method, 778 for ten).
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A private folder under /dev/shm (tmpfs, so the numbers measure code, not
// a disk), removed when the program ends. Every store of the program lives
// below it; VESK_ROOT points at a sub-folder of it. Children the program
// starts find it in AAA_BENCH_ROOT and leave it to the parent.
const std::string &root();
// Points VESK_ROOT at root()/name (created if missing) and returns the path.
std::string use_vesk_root(const std::string &name);
void remove_root();

// Value length of a method list with n methods: 8 + 77 n.
constexpr uint32_t list_len(int methods) { return 8 + 77 * static_cast<uint32_t>(methods); }

// The bytes of a method-list key {0, type, vcid, service, sub-service}.
std::string method_key(int32_t aaa_type, int32_t vcid, std::string_view service,
                       std::string_view sub_service);
// A method list of n group entries in its stored (network) form.
std::string method_value(int methods, int32_t vcid, const std::string &group_prefix);

// A raw LMDB environment laid out like the store: a named database of its
// own, NOTLS, no fsync on commit, the store's map size. Opened once.
class RawEnv {
 public:
  explicit RawEnv(const std::string &dir);
  ~RawEnv();
  RawEnv(const RawEnv &) = delete;
  RawEnv &operator=(const RawEnv &) = delete;

  MDB_env *env() const { return env_; }
  MDB_dbi dbi() const { return dbi_; }
  const std::string &dir() const { return dir_; }
  // Writes every pair in one transaction, or each in a transaction of its
  // own (as a store filled one SET at a time, whose pages lie where each
  // commit found room); false on any LMDB error.
  bool put_all(const std::vector<std::pair<std::string, std::string>> &pairs,
               bool commit_each = false);

 private:
  std::string dir_;
  MDB_env *env_ = nullptr;
  MDB_dbi dbi_ = 0;
};

// The SQLite side of a fresh process's first call: the parent stores the
// L-byte value, the child makes its one GET on a connection of its own.
bool sqlite_prepare_get(bool fast, uint32_t len);
bool sqlite_fresh_get(bool fast, uint32_t len);

// A child started by the first-call benchmarks: one timed call of the kind
// named, its nanoseconds on standard output; the exit status says whether
// it succeeded.
int first_call_child(const char *kind);
constexpr const char kFirstCallFlag[] = "--first-call=";

void register_floors();
void register_sqlite();
void register_library();
void register_processes();
void register_config();
void register_tool();

}  // namespace bench
