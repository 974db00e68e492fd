#include "platform/vesk/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aaa_conf/platform/vesk.h"

namespace vesk {
namespace {

constexpr mode_t kWrittenByOthers = S_IWGRP | S_IWOTH;

// A folder on the way to a store: whoever may rename or replace entries in
// it could move the store away or put another in its place. A sticky bit
// keeps others from renaming what they do not own. The store folder itself
// must be the caller's alone: others writing into it could swap a file for
// a symlink between the checks and LMDB's open, which follows it.
uint32_t check_folder(const struct stat &st, bool store, const std::string &path, const Why &why) {
  if (st.st_uid != geteuid() && (store || st.st_uid != 0)) {
    why.say("%s: belongs to uid %u", path.c_str(), static_cast<unsigned>(st.st_uid));
    return VESK_ERR_ACCESS;
  }
  if ((st.st_mode & kWrittenByOthers) != 0 && (store || (st.st_mode & S_ISVTX) == 0)) {
    why.say("%s: others may write into it (mode %04o)", path.c_str(),
            static_cast<unsigned>(st.st_mode & 07777));
    return VESK_ERR_ACCESS;
  }
  return 0;
}

// The code for what errno says went wrong at path, told in words too.
uint32_t failed(const std::string &path, const Why &why) {
  int e = errno;
  why.say("%s: %s", path.c_str(), std::strerror(e));
  return from_errno(e);
}

// Opens the next folder of the chain under its last step, making it first
// when allowed.
uint32_t step_into(Chain *c, std::string_view name, bool create, bool store, const Why &why) {
  std::string part(name);
  if (c->path.back() != '/') c->path += '/';
  c->path += part;
  int parent = c->steps.back().fd.fd;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd next(openat(parent, part.c_str(), kFlags));
  bool made = false;
  if (next.fd < 0 && errno == ENOENT && create) {
    // EEXIST: another process made it first, which is as good. The mode is
    // set again because the umask may have taken owner bits away; nobody
    // else can have renamed the new entry, as the parent passed the check.
    if (mkdirat(parent, part.c_str(), 0700) == 0) {
      made = true;
      if (fchmodat(parent, part.c_str(), 0700, 0) != 0) return failed(c->path, why);
    } else if (errno != EEXIST) {
      return failed(c->path, why);
    }
    next = Fd(openat(parent, part.c_str(), kFlags));
  }
  if (next.fd < 0) return failed(c->path, why);
  Step s{std::move(next), std::move(part), {}, made};
  if (fstat(s.fd.fd, &s.st) != 0) return failed(c->path, why);
  if (uint32_t rc = check_folder(s.st, store, c->path, why)) return rc;
  c->steps.push_back(std::move(s));
  return 0;
}

template <typename Fn>
uint32_t for_each_part(std::string_view path, Fn &&fn) {
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (part.empty()) continue;
    if (uint32_t rc = fn(part, path.empty())) return rc;
  }
  return 0;
}

// A file made here gets its mode set again: the umask may have masked it.
// Unset on failure, with errno telling why.
Fd open_or_make(int dirfd, const char *name, int flags, bool make, bool *made_it = nullptr) {
  if (make) {
    Fd made(openat(dirfd, name, flags | O_CREAT | O_EXCL, 0600));
    if (made.fd >= 0 && made_it != nullptr) *made_it = true;
    if (made.fd >= 0) return fchmod(made.fd, 0600) == 0 ? std::move(made) : Fd();
    if (errno != EEXIST) return Fd();
  }
  return Fd(openat(dirfd, name, flags));
}

}  // namespace

Fd::~Fd() {
  if (fd >= 0) close(fd);
}

void Why::say(const char *fmt, ...) const {
  if (buf == nullptr || len == 0) return;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, len, fmt, args);
  va_end(args);
}

uint32_t from_errno(int e) {
  switch (e) {
    case ENOENT:
      return VESK_ERR_NO_STORE;
    case ELOOP:
    case ENOTDIR:
    case EACCES:
    case EPERM:
      return VESK_ERR_ACCESS;
    case ENOMEM:
      return VESK_ERR_NO_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return VESK_ERR_FULL;
    default:
      return VESK_ERR_IO;
  }
}

uint32_t walk_chain(const char *root, std::string_view rel, bool create, Chain *c, const Why &why) {
  c->steps.clear();
  c->exact = true;
  c->path = "/";
  std::string base;
  if (std::strcmp(root, "/") != 0) {
    std::unique_ptr<char, decltype(&free)> real(realpath(root, nullptr), &free);
    if (real == nullptr) return failed(root, why);
    base = real.get();
    std::string_view given(root);
    while (given.size() > 1 && given.back() == '/') given.remove_suffix(1);
    c->exact = given == base;
  }
  Step top{Fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), std::string(), {}};
  if (top.fd.fd < 0 || fstat(top.fd.fd, &top.st) != 0) return failed(c->path, why);
  if (uint32_t rc = check_folder(top.st, false, c->path, why)) return rc;
  c->steps.push_back(std::move(top));
  if (uint32_t rc = for_each_part(base, [&](std::string_view part, bool) {
        return step_into(c, part, false, false, why);
      })) {
    return rc;
  }
  return for_each_part(
      rel, [&](std::string_view part, bool last) { return step_into(c, part, create, last, why); });
}

uint32_t check_store_file(const struct stat &st, const std::string &path, const Why &why) {
  if (!S_ISREG(st.st_mode)) {
    why.say("%s: not a regular file", path.c_str());
  } else if (st.st_uid != geteuid()) {
    why.say("%s: belongs to uid %u", path.c_str(), static_cast<unsigned>(st.st_uid));
  } else if ((st.st_mode & 07777 & ~mode_t{0600}) != 0) {
    why.say("%s: mode %04o goes beyond 0600", path.c_str(),
            static_cast<unsigned>(st.st_mode & 07777));
  } else {
    return 0;
  }
  return VESK_ERR_ACCESS;
}

uint32_t open_store_files(int dirfd, const std::string &folder, Access access, StoreFiles *out,
                          const Why &why, bool (*held)(const FileId &)) {
  const std::string data = folder + "/" + kDataFile, lock = folder + "/" + kLockFile;
  // O_NONBLOCK: a FIFO under the name must not hang the open; regular files
  // ignore it.
  constexpr int kRead = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  constexpr int kReadWrite = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (access == Access::kCreate) {
    Fd made = open_or_make(dirfd, kDataFile, kReadWrite, true, &out->made_data);
    if (made.fd < 0) return failed(data, why);
  }
  out->data = open_or_make(dirfd, kDataFile, kRead, false);
  if (out->data.fd < 0 || fstat(out->data.fd, &out->data_st) != 0) return failed(data, why);
  if (uint32_t bad = check_store_file(out->data_st, data, why)) return bad;
  if (access == Access::kCheck) {
    if (fstatat(dirfd, kLockFile, &out->lock_st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : failed(lock, why);
    }
    return check_store_file(out->lock_st, lock, why);
  }
  if (held != nullptr && fstatat(dirfd, kLockFile, &out->lock_st, AT_SYMLINK_NOFOLLOW) == 0 &&
      held(id_of(out->lock_st))) {
    return check_store_file(out->lock_st, lock, why);
  }
  out->lock = open_or_make(dirfd, kLockFile, kReadWrite, true, &out->made_lock);
  if (out->lock.fd < 0 || fstat(out->lock.fd, &out->lock_st) != 0) return failed(lock, why);
  return check_store_file(out->lock_st, lock, why);
}

uint32_t reserve(int fd, const struct stat &st, off_t bytes) {
  if (st.st_size > bytes) bytes = st.st_size;
  if (st.st_size >= bytes && st.st_blocks * 512 >= bytes) return 0;
  if (fallocate(fd, 0, 0, bytes) == 0) return 0;
  return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : from_errno(errno);
}

uint32_t mark_data_file(int fd, ino_t lock_ino) {
  // Open file description locks, one byte each at the lock file's inode
  // number: a mark lives exactly as long as the env's descriptor, in
  // whichever process holds it, and one query finds a mark of another.
  const off_t at = static_cast<off_t>(lock_ino & ((uint64_t{1} << 62) - 1));
  struct flock mark = {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = at;
  mark.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &mark) != 0) {
    return errno == EAGAIN || errno == EACCES ? VESK_ERR_BUSY : from_errno(errno);
  }
  // Marked first and asked after, so that of two processes marking with
  // different lock files at once, at least one sees the other.
  const std::pair<off_t, off_t> others[] = {{0, at}, {at + 1, 0}};  // l_len 0: to the end
  for (const auto &[start, len] : others) {
    if (start == 0 && len == 0) continue;
    struct flock q = {};
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    q.l_start = start;
    q.l_len = len;
    if (fcntl(fd, F_OFD_GETLK, &q) != 0) return from_errno(errno);
    if (q.l_type != F_UNLCK) return VESK_ERR_BUSY;
  }
  return 0;
}

void close_on_exec(const std::vector<FileId> &files) {
  struct Closer {
    void operator()(DIR *d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(opendir("/proc/self/fd"));
  if (dir == nullptr) return;
  int own = dirfd(dir.get());
  while (struct dirent *d = readdir(dir.get())) {
    char *end = nullptr;
    long fd = std::strtol(d->d_name, &end, 10);
    struct stat st;
    if (end == d->d_name || *end != '\0' || fd == own || fstat(static_cast<int>(fd), &st) != 0) {
      continue;
    }
    for (const FileId &f : files) {
      if (id_of(st) != f) continue;
      int flags = fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
        fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
  }
}

}  // namespace vesk
