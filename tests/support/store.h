// Helpers for tests that use the store interface: descriptors over strings,
// a checked create, and a private store root per test.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "aaa_conf/platform/vesk.h"

namespace vesk_test {

// A descriptor over a string's bytes; the string must outlive it.
inline vesk_data_t D(const std::string &s) {
  return {const_cast<char *>(s.data()), static_cast<uint32_t>(s.size())};
}

inline std::string S(const vesk_data_t *d) {
  return d == nullptr ? std::string() : std::string(static_cast<const char *>(d->data), d->len);
}

// Stores v under k, replacing what was there; the store's code.
inline uint32_t put(vesk_handle_t h, const std::string &k, const std::string &v) {
  vesk_data_t key = D(k), value = D(v);
  return vesk_store(h, VESK_STORE_REPLACE, &key, &value);
}

// Runs fn in a forked child; its result, or 200 + the signal that ended it.
inline int in_child(const std::function<int()> &fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// A store made by vesk_create, with its code checked.
inline vesk_handle_t create_store(const char *loc) {
  uint32_t err = 1;
  vesk_handle_t h = vesk_create(loc, &err);
  EXPECT_NE(h, 0u) << loc;
  EXPECT_EQ(err, 0u) << loc;
  return h;
}

// A private VESK_ROOT for one test, removed with everything under it.
class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/vesk_test.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) {
      path_ = tmpl;
      setenv("VESK_ROOT", path_.c_str(), 1);
    } else {
      // An empty VESK_ROOT means "/": the test's stores must not land there.
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      setenv("VESK_ROOT", "/nonexistent/vesk_test", 1);
    }
  }
  ~TempRoot() {
    unsetenv("VESK_ROOT");
    if (!path_.empty()) {
      nftw(
          path_.c_str(),
          [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }
  TempRoot(const TempRoot &) = delete;
  TempRoot &operator=(const TempRoot &) = delete;

  const std::string &path() const { return path_; }
  // The directory of location "volatile:/rel".
  std::string dir(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Byte offsets in a data file's bytes (4096-byte pages), for tests that
// damage one in place. The newer meta page, which LMDB reads: 0 or 4096.
inline size_t newer_meta(const std::string &bytes) {
  uint64_t txn[2];
  std::memcpy(&txn[0], bytes.data() + 144, 8);
  std::memcpy(&txn[1], bytes.data() + 4096 + 144, 8);
  return txn[1] > txn[0] ? 4096 : 0;
}

// The data database's record, behind its "data" key in the main database's
// root leaf (named at byte 128 of the newer meta page); 0 where there is
// none.
inline size_t data_record(const std::string &bytes) {
  uint64_t main_root;
  std::memcpy(&main_root, bytes.data() + newer_meta(bytes) + 128, 8);
  if (main_root * 4096 >= bytes.size()) return 0;
  const size_t leaf = main_root * 4096;
  uint16_t lower;
  std::memcpy(&lower, bytes.data() + leaf + 12, 2);
  for (size_t i = 0; 16 + 2 * i < lower; ++i) {
    uint16_t node;
    std::memcpy(&node, bytes.data() + leaf + 16 + 2 * i, 2);
    if (bytes.compare(leaf + node + 8, 4, "data") == 0) return leaf + node + 8 + 4;
  }
  return 0;
}

}  // namespace vesk_test
