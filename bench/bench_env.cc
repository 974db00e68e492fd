/*
 * Sets up a throwaway directory tree, builds keys and values in the stored byte layout, and writes
 * them to a plain LMDB environment. The first call of root() makes the directory and exports its
 * path, so child processes reuse it. use_vesk_root and RawEnv create their folders below it, so a
 * path given to RawEnv must start with root().
 */
#include "bench_env.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace bench {

namespace {

constexpr const char kRootVar[] = "AAA_BENCH_ROOT";

std::string make_root() {
  if (const char *inherited = std::getenv(kRootVar)) {
    return inherited;
  }
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/confbench.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  // Exported so that a child process takes the inherited branch above and shares this directory.
  setenv(kRootVar, tmpl.c_str(), 1);
  return tmpl;
}

// Makes every missing folder of dir below root() 0700, whatever the umask:
// the library holds the mask at 0 while a store is open (the caller-mode
// benchmarks keep one open), and the store refuses a folder others may
// write into.
void make_private_dirs(const std::string &dir) {
  // Starts at the slash that ends the root: for root /tmp/x and dir /tmp/x/a/b it makes /tmp/x/a,
  // then the whole path once find returns npos.
  for (size_t at = root().size(); at != std::string::npos;) {
    at = dir.find('/', at + 1);
    const std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) == 0) {
      chmod(part.c_str(), 0700);
    } else if (errno != EEXIST) {
      std::perror(part.c_str());
      std::exit(1);
    }
  }
}

// Appends the word in host byte order; callers that need network order apply htonl first.
void put_word(std::string &out, uint32_t word) {
  out.append(reinterpret_cast<const char *>(&word), sizeof word);
}

}  // namespace

const std::string &root() {
  static const std::string path = make_root();
  return path;
}

std::string use_vesk_root(const std::string &name) {
  std::string dir = root() + "/" + name;
  make_private_dirs(dir);
  setenv("VESK_ROOT", dir.c_str(), 1);
  return dir;
}

void remove_root() {
  // With an error code, remove_all reports failure here instead of throwing, and the result is
  // ignored.
  std::error_code ec;
  std::filesystem::remove_all(root(), ec);
}

std::string method_key(int32_t aaa_type, int32_t vcid, std::string_view service,
                       std::string_view sub_service) {
  std::string key;
  put_word(key, 0);
  put_word(key, static_cast<uint32_t>(aaa_type));
  put_word(key, static_cast<uint32_t>(vcid));
  key.append(service);
  key.append(sub_service);
  return key;
}

// The vcid stays in host order while the other words are in network order. Each entry is three
// words and a 65-byte zero-padded name, 12 + 65 = 77 bytes; longer names are cut to 64 characters.
std::string method_value(int methods, int32_t vcid, const std::string &group_prefix) {
  std::string value;
  put_word(value, static_cast<uint32_t>(vcid));
  put_word(value, htonl(static_cast<uint32_t>(methods)));
  for (int i = 0; i < methods; ++i) {
    put_word(value, htonl(3));
    put_word(value, htonl(static_cast<uint32_t>(i + 1)));
    put_word(value, htonl(0));
    char name[65] = {};
    std::snprintf(name, sizeof name, "%s%d", group_prefix.c_str(), i);
    value.append(name, sizeof name);
  }
  return value;
}

RawEnv::RawEnv(const std::string &dir) : dir_(dir) {
  make_private_dirs(dir);
  auto check = [&](int rc, const char *what) {
    if (rc != 0) {
      throw std::runtime_error(std::string(what) + ": " + mdb_strerror(rc));
    }
  };
  check(mdb_env_create(&env_), "mdb_env_create");
  // Must precede mdb_env_open; without it the named database below could not be opened.
  check(mdb_env_set_maxdbs(env_, 2), "mdb_env_set_maxdbs");
  check(mdb_env_set_mapsize(env_, size_t{256} << 20), "mdb_env_set_mapsize");
  // The store commits without fsync (it is volatile by contract); so does
  // the floor.
  check(mdb_env_open(env_, dir.c_str(), MDB_NOTLS | MDB_NOSYNC, 0600), "mdb_env_open");
  MDB_txn *txn = nullptr;
  check(mdb_txn_begin(env_, nullptr, 0, &txn), "mdb_txn_begin");
  check(mdb_dbi_open(txn, "data", MDB_CREATE, &dbi_), "mdb_dbi_open");
  // Committing keeps the database handle valid for later transactions.
  check(mdb_txn_commit(txn), "mdb_txn_commit");
}

RawEnv::~RawEnv() {
  if (env_ != nullptr) {
    mdb_env_close(env_);
  }
}

bool RawEnv::put_all(const std::vector<std::pair<std::string, std::string>> &pairs,
                     bool commit_each) {
  MDB_txn *txn = nullptr;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (txn == nullptr && mdb_txn_begin(env_, nullptr, 0, &txn) != 0) {
      return false;
    }
    const auto &[k, v] = pairs[i];
    MDB_val key{k.size(), const_cast<char *>(k.data())};
    MDB_val val{v.size(), const_cast<char *>(v.data())};
    if (mdb_put(txn, dbi_, &key, &val, 0) != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    if (commit_each || i + 1 == pairs.size()) {
      // A commit frees the transaction even when it fails, so no abort follows. With commit_each,
      // pairs committed earlier stay stored.
      if (mdb_txn_commit(txn) != 0) {
        return false;
      }
      txn = nullptr;
    }
  }
  return true;
}

}  // namespace bench
