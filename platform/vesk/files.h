// The store's folders and files as the file system holds them: the secure
// walk from "/" to a store folder, the two files LMDB will open, the lock
// file's space, and the mark each env leaves on the data file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

inline constexpr char kDataFile[] = "data.mdb";
inline constexpr char kLockFile[] = "lock.mdb";

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId &) const = default;
};

inline FileId id_of(const struct stat &st) { return {st.st_dev, st.st_ino}; }

// An owned descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  Fd(Fd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd &operator=(Fd &&o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd();
};

uint32_t from_errno(int e);

// Where a refusal is told in words, for vesk_check; a null buffer takes
// nothing. Every line is NUL-terminated within the buffer.
struct Why {
  char *buf = nullptr;
  size_t len = 0;
  void say(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
};

// One folder on the way from "/" to a store folder, held open.
struct Step {
  Fd fd;
  std::string name;  // its name in the step before; empty for "/"
  struct stat st;
  bool made = false;  // this call made the folder
};

struct Chain {
  std::vector<Step> steps;  // "/" first, the store folder last
  std::string path;         // of the last step, as walked
  // Every step was reached by the name it has: the root was given without
  // symlinks, so watching these folders watches the path itself.
  bool exact = true;
  int store_fd() const { return steps.back().fd.fd; }
  const struct stat &store_st() const { return steps.back().st; }
};

// Walks from "/" to root/rel one folder at a time, never following a
// symlink below the root (the root's own symlinks are resolved first: the
// root is the caller's choice). Every folder must belong to the caller or
// to root and be writable by no one else unless sticky; the store folder
// must be the caller's and writable by no one else. When creating, missing
// folders below the root are made 0700, whatever the umask.
uint32_t walk_chain(const char *root, std::string_view rel, bool create, Chain *out,
                    const Why &why = {});

// 0 for a file LMDB may open: a regular file of the caller's, with no mode
// bits beyond 0600.
uint32_t check_store_file(const struct stat &st, const std::string &path, const Why &why);

enum class Access { kCheck, kOpen, kCreate };

struct StoreFiles {
  Fd data;  // read-only: judged, and carries the env's mark
  Fd lock;  // read-write (kOpen, kCreate); unset for kCheck without a lock file
  struct stat data_st {
  }, lock_st{};
  bool made_data = false;  // this process made the data file (kCreate)
  bool made_lock = false;  // and the lock file, in this very call
};

// The data and lock file in the store folder dirfd, checked. kCheck creates
// nothing; kOpen creates the lock file (as LMDB would) once a data file
// exists; kCreate creates both. Files made here are 0600 whatever the umask.
// folder is the store folder's path, for the words. A lock file that
// held(its id) says an env of this process maps is judged by name and not
// opened (out->lock stays unset): LMDB's lock on it is a POSIX record lock,
// which the kernel drops when the process closes any descriptor of the file,
// and a process without it lets the next one reset the lock table.
uint32_t open_store_files(int dirfd, const std::string &folder, Access access, StoreFiles *out,
                          const Why &why = {}, bool (*held)(const FileId &) = nullptr);

// Allocates the lock file's first `bytes`, so that LMDB's shared mapping of
// it never meets a full file system (a write fault there is SIGBUS).
// VESK_ERR_FULL when there is no room; a file system that cannot allocate
// ahead leaves the file as it is.
uint32_t reserve(int fd, const struct stat &st, off_t bytes);

// Marks the data file as used with the lock file lock_ino, and refuses
// (VESK_ERR_BUSY) when another process still uses it with another lock
// file: LMDB would then keep two lock tables, and two writers, for one data
// file. The mark lasts while fd stays open.
uint32_t mark_data_file(int fd, ino_t lock_ino);

// Sets close-on-exec on every descriptor of this process open on one of the
// files: LMDB opens some without it.
void close_on_exec(const std::vector<FileId> &files);

}  // namespace vesk
