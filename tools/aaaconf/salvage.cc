#include "salvage.h"

#include <fcntl.h>
#include <lmdb.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>

namespace aaaconf {
namespace {

// The store's own database of keys and values, beside its settings.
constexpr const char kDataDb[] = "data";
// A record of the child's stream: the key's length, the key, the value's
// length, the value. A key length of kEnd closes the stream, followed by the
// walk's LMDB code (0: it reached the last key).
constexpr uint32_t kEnd = 0xffffffffu;
// The walk's code when the copy could not be grown to its promised length
// (a full scratch file system): nothing was read, through no fault of the
// data file. No LMDB code is negative.
constexpr uint32_t kCannotGrow = 0xffffffffu;

bool write_all(int fd, const void *data, size_t len) {
  const auto *p = static_cast<const char *>(data);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void *data, size_t len) {
  auto *p = static_cast<char *>(data);
  while (len > 0) {
    const ssize_t n = read(fd, p, len);
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool send(int fd, const MDB_val &v) {
  const auto len = static_cast<uint32_t>(v.mv_size);
  return write_all(fd, &len, sizeof len) && write_all(fd, v.mv_data, v.mv_size);
}

// The main database's record in both meta pages of the copy at data given
// the flags the store makes it with (none): LMDB takes the database's order
// from them, and a flag damaged there makes it miss the data database's
// name, so nothing would be read. The copy is the salvage's own, and LMDB
// reads its meta pages through a shared map, so the change is seen.
void mend_main_record(const std::string &data, uint32_t page_size) {
  constexpr off_t kMainFlags = 92;
  const uint16_t none = 0;
  if (const int fd = open(data.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
    for (off_t meta : {off_t{0}, static_cast<off_t>(page_size)}) {
      if (pwrite(fd, &none, sizeof none, meta + kMainFlags) != sizeof none) break;
    }
    close(fd);
  }
}

// The child: opens the copy in folder copy, grows it to the length its meta
// pages promise, and streams every pair to fd, from the first key on or
// from the last key back. Never returns.
[[noreturn]] void walk_copy(const std::string &copy, bool backward, int fd) {
  // LMDB reports a page it cannot follow by an assertion on standard error
  // before it aborts; the parent says why the walk ended.
  if (const int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
  MDB_env *env = nullptr;
  int rc = mdb_env_create(&env);
  if (rc == 0) rc = mdb_env_set_maxdbs(env, 2);
  // No lock file: the copy is this process's alone, and read only.
  if (rc == 0) rc = mdb_env_open(env, copy.c_str(), MDB_RDONLY | MDB_NOLOCK, 0600);
  MDB_envinfo info{};
  MDB_stat st{};
  if (rc == 0) rc = mdb_env_info(env, &info);
  if (rc == 0) rc = mdb_env_stat(env, &st);
  if (rc == 0) {
    const auto promised = static_cast<off_t>((info.me_last_pgno + 1) * st.ms_psize);
    struct stat file {};
    const std::string data = copy + "/data.mdb";
    if (stat(data.c_str(), &file) != 0 ||
        (file.st_size < promised && truncate(data.c_str(), promised) != 0)) {
      const uint32_t end[2] = {kEnd, kCannotGrow};
      _exit(write_all(fd, end, sizeof end) ? 0 : 1);
    }
    mend_main_record(data, st.ms_psize);  // both meta pages lie within the file now
  }
  MDB_txn *txn = nullptr;
  MDB_dbi dbi = 0;
  MDB_cursor *cur = nullptr;
  if (rc == 0) rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
  if (rc == 0) rc = mdb_dbi_open(txn, kDataDb, 0, &dbi);
  if (rc == 0) rc = mdb_cursor_open(txn, dbi, &cur);
  if (rc == 0) {
    MDB_val k, v;
    const MDB_cursor_op start = backward ? MDB_LAST : MDB_FIRST;
    const MDB_cursor_op step = backward ? MDB_PREV : MDB_NEXT;
    for (rc = mdb_cursor_get(cur, &k, &v, start); rc == 0; rc = mdb_cursor_get(cur, &k, &v, step)) {
      if (!send(fd, k) || !send(fd, v)) _exit(1);
    }
    if (rc == MDB_NOTFOUND) rc = 0;
  }
  const uint32_t end[2] = {kEnd, static_cast<uint32_t>(rc)};
  _exit(write_all(fd, end, sizeof end) ? 0 : 1);
}

// One walk over the copy in a child process.
Salvaged walk(const std::string &copy, bool backward) {
  Salvaged out;
  int fds[2] = {-1, -1};
  if (pipe(fds) != 0) {
    out.why = std::string("no pipe: ") + std::strerror(errno);
    return out;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    walk_copy(copy, backward, fds[1]);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    out.why = std::string("no reader process: ") + std::strerror(errno);
    return out;
  }
  bool ended = false;
  uint32_t rc = 0;
  for (uint32_t len; read_all(fds[0], &len, sizeof len);) {
    if (len == kEnd) {
      ended = read_all(fds[0], &rc, sizeof rc);
      break;
    }
    std::string key(len, '\0'), value;
    uint32_t vlen = 0;
    if (!read_all(fds[0], key.data(), len) || !read_all(fds[0], &vlen, sizeof vlen)) break;
    value.resize(vlen);
    if (!read_all(fds[0], value.data(), vlen)) break;
    out.pairs.emplace_back(std::move(key), std::move(value));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  out.copied = !(ended && rc == kCannotGrow);
  if (ended && rc == 0) {
    out.complete = true;
  } else if (!out.copied) {
    out.why = "the copy of the data file cannot be grown to the length its meta pages name";
  } else if (ended) {
    out.why = std::string("LMDB: ") + mdb_strerror(static_cast<int>(rc));
  } else if (WIFSIGNALED(status)) {
    out.why = std::string("its reader died: ") + strsignal(WTERMSIG(status));
  } else {
    out.why = "its reader stopped";
  }
  return out;
}

}  // namespace

// A walk from the first key stops at the first page it cannot follow; one
// from the last key back then reaches the keys beyond that page.
Salvaged salvage(const std::string &dir) {
  Salvaged out;
  char scratch[] = "/tmp/aaaconf_salvage.XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    out.why = std::string("no scratch folder: ") + std::strerror(errno);
    return out;
  }
  std::error_code ec;
  std::filesystem::copy_file(dir + "/data.mdb", std::string(scratch) + "/data.mdb", ec);
  if (ec) {
    out.why = "the data file cannot be copied: " + ec.message();
  } else {
    out = walk(scratch, false);
    if (!out.complete) {
      Salvaged back = walk(scratch, true);
      // Both walks stop at the same damage, so the backward one holds only
      // keys the forward one did not reach, unless it too stopped early.
      std::reverse(back.pairs.begin(), back.pairs.end());
      std::map<std::string, std::string> all(out.pairs.begin(), out.pairs.end());
      all.insert(back.pairs.begin(), back.pairs.end());
      out.pairs.assign(all.begin(), all.end());
    }
  }
  std::filesystem::remove_all(scratch, ec);
  return out;
}

}  // namespace aaaconf
