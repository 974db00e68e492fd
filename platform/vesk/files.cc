#include "platform/vesk/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "aaa_conf/platform/vesk.h"

namespace vesk {
namespace {

constexpr mode_t kWrittenByOthers = S_IWGRP | S_IWOTH;

// A folder on the way to a store: whoever may rename or replace entries in
// it could move the store away or put another in its place. A sticky bit
// keeps others from renaming what they do not own.
bool safe_folder(const struct stat &st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) &&
         ((st.st_mode & kWrittenByOthers) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The store folder itself: others writing into it could swap a file for a
// symlink between the checks and LMDB's open, which follows it.
bool safe_store_folder(const struct stat &st) {
  return st.st_uid == geteuid() && (st.st_mode & kWrittenByOthers) == 0;
}

// Opens the next folder of the chain under step `from`, making it first
// when allowed.
uint32_t step_into(Chain *c, std::string_view name, bool create, bool store) {
  std::string part(name);
  int parent = c->steps.back().fd.fd;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd next(openat(parent, part.c_str(), kFlags));
  if (next.fd < 0 && errno == ENOENT && create) {
    // EEXIST: another process made it first, which is as good. The mode is
    // set again because the umask may have taken owner bits away; nobody
    // else can have renamed the new entry, as the parent passed the check.
    if (mkdirat(parent, part.c_str(), 0700) == 0) {
      if (fchmodat(parent, part.c_str(), 0700, 0) != 0) return from_errno(errno);
    } else if (errno != EEXIST) {
      return from_errno(errno);
    }
    next = Fd(openat(parent, part.c_str(), kFlags));
  }
  if (next.fd < 0) return from_errno(errno);
  Step s{std::move(next), std::move(part), {}};
  if (fstat(s.fd.fd, &s.st) != 0) return from_errno(errno);
  if (!(store ? safe_store_folder(s.st) : safe_folder(s.st))) return VESK_ERR_ACCESS;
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
Fd open_or_make(int dirfd, const char *name, int flags, bool make, uint32_t *rc) {
  *rc = 0;
  if (make) {
    Fd made(openat(dirfd, name, flags | O_CREAT | O_EXCL, 0600));
    if (made.fd >= 0) {
      if (fchmod(made.fd, 0600) != 0) *rc = from_errno(errno);
      return made;
    }
    if (errno != EEXIST) {
      *rc = from_errno(errno);
      return Fd();
    }
  }
  Fd fd(openat(dirfd, name, flags));
  if (fd.fd < 0) *rc = from_errno(errno);
  return fd;
}

}  // namespace

Fd::~Fd() {
  if (fd >= 0) close(fd);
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

uint32_t walk_chain(const char *root, std::string_view rel, bool create, Chain *c) {
  c->steps.clear();
  c->exact = true;
  std::string base;
  if (std::strcmp(root, "/") != 0) {
    std::unique_ptr<char, decltype(&free)> real(realpath(root, nullptr), &free);
    if (real == nullptr) return from_errno(errno);
    base = real.get();
    std::string_view given(root);
    while (given.size() > 1 && given.back() == '/') given.remove_suffix(1);
    c->exact = given == base;
  }
  Step top{Fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), std::string(), {}};
  if (top.fd.fd < 0 || fstat(top.fd.fd, &top.st) != 0) return from_errno(errno);
  if (!safe_folder(top.st)) return VESK_ERR_ACCESS;
  c->steps.push_back(std::move(top));
  if (uint32_t rc = for_each_part(
          base, [&](std::string_view part, bool) { return step_into(c, part, false, false); })) {
    return rc;
  }
  return for_each_part(
      rel, [&](std::string_view part, bool last) { return step_into(c, part, create, last); });
}

uint32_t check_store_file(const struct stat &st) {
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return VESK_ERR_ACCESS;
  return (st.st_mode & 07777 & ~mode_t{0600}) == 0 ? 0 : VESK_ERR_ACCESS;
}

uint32_t open_store_files(int dirfd, Access access, StoreFiles *out) {
  // O_NONBLOCK: a FIFO under the name must not hang the open; regular files
  // ignore it.
  constexpr int kRead = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  constexpr int kReadWrite = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  uint32_t rc = 0;
  if (access == Access::kCreate) {
    Fd made = open_or_make(dirfd, kDataFile, kReadWrite, true, &rc);
    if (rc != 0) return rc;
  }
  out->data = open_or_make(dirfd, kDataFile, kRead, false, &rc);
  if (rc != 0) return rc;
  if (fstat(out->data.fd, &out->data_st) != 0) return from_errno(errno);
  if (uint32_t bad = check_store_file(out->data_st)) return bad;
  if (access == Access::kCheck) {
    if (fstatat(dirfd, kLockFile, &out->lock_st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : from_errno(errno);
    }
    return check_store_file(out->lock_st);
  }
  out->lock = open_or_make(dirfd, kLockFile, kReadWrite, true, &rc);
  if (rc != 0) return rc;
  if (fstat(out->lock.fd, &out->lock_st) != 0) return from_errno(errno);
  return check_store_file(out->lock_st);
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
