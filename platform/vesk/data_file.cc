#include "platform/vesk/data_file.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "aaa_conf/platform/vesk.h"

namespace vesk {
namespace {

// LMDB's on-disk meta page (data format version 1) as a 64-bit build lays it
// out: a 16-byte page header, then the meta record.
static_assert(sizeof(size_t) == 8, "the offsets below are those of a 64-bit LMDB");
constexpr size_t kPageNo = 0;      // uint64: the page's own number, 0 or 1
constexpr size_t kPageFlags = 10;  // uint16
constexpr size_t kMagic = 16;      // uint32
constexpr size_t kVersion = 20;    // uint32
constexpr size_t kPageSize = 40;   // uint32: the free db's pad word
constexpr size_t kFreeRoot = 80;   // uint64
constexpr size_t kMainRoot = 128;  // uint64
constexpr size_t kLastPage = 136;  // uint64
constexpr size_t kTxnId = kMetaTxnAt;
constexpr size_t kMetaBytes = 152;
constexpr uint16_t kMetaFlag = 0x08;
constexpr uint32_t kMagicWord = 0xBEEFC0DE;
constexpr uint32_t kDataVersion = 1;
constexpr uint64_t kNoRoot = ~uint64_t{0};
constexpr uint32_t kMinPage = 512, kMaxPage = 0x10000;

template <typename T>
T load(const unsigned char *p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

struct Meta {
  uint32_t page_size;
  uint64_t last_page;
  uint64_t txn;
};

// What is wrong with meta page i (at byte offset `at`), or null.
const char *meta_fault(const unsigned char *p, int i, Meta *m) {
  if (load<uint64_t>(p, kPageNo) != static_cast<uint64_t>(i) ||
      (load<uint16_t>(p, kPageFlags) & kMetaFlag) == 0 || load<uint32_t>(p, kMagic) != kMagicWord) {
    return "is not a meta page";
  }
  if (load<uint32_t>(p, kVersion) != kDataVersion) return "has an unknown format version";
  m->page_size = load<uint32_t>(p, kPageSize);
  if (m->page_size < kMinPage || m->page_size > kMaxPage || (m->page_size & (m->page_size - 1))) {
    return "names an impossible page size";
  }
  m->last_page = load<uint64_t>(p, kLastPage);
  m->txn = load<uint64_t>(p, kTxnId);
  // The two meta pages come first; nothing can lie beyond 2^48 pages.
  if (m->last_page < 1 || m->last_page >= (uint64_t{1} << 48))
    return "names an impossible last page";
  for (size_t at : {kFreeRoot, kMainRoot}) {
    uint64_t root = load<uint64_t>(p, at);
    if (root != kNoRoot && (root < 2 || root > m->last_page))
      return "names a root beyond its last page";
  }
  return nullptr;
}

// LMDB's lock file header as a 64-bit glibc build lays it out: magic,
// format, the readers' mutex, then the last committed txn's number (see
// data_file.h).
constexpr size_t kLockMagic = 0;   // uint32
constexpr size_t kLockHeaderBytes = kLockTxnAt + 8;

// The verdict on a file of `size` bytes whose bytes read(at, n, to) gives,
// as many of them as there are.
template <typename Read>
DataFileVerdict judge(uint64_t size, Read &&read, char *why, size_t why_len, uint32_t page_size) {
  DataFileVerdict v;
  auto fail = [&](uint32_t code, const char *fmt, auto... args) {
    v.code = code;
    if (why == nullptr || why_len == 0) return v;
    if constexpr (sizeof...(args) == 0) {
      std::snprintf(why, why_len, "%s", fmt);
    } else {
      std::snprintf(why, why_len, fmt, args...);
    }
    return v;
  };
  v.size = size;
  if (v.size == 0) {
    v.empty = true;
    return v;
  }
  // Both meta pages in one read when the page size is known, else the
  // first one tells where the second begins.
  if (page_size < kMinPage || page_size > kMaxPage) page_size = 0;
  unsigned char pages[kMaxPage + kMetaBytes];
  size_t want = page_size == 0 ? kMetaBytes : page_size + kMetaBytes;
  ssize_t got = read(0, want, pages);
  if (got < 0) return fail(VESK_ERR_IO, "data file: %s", std::strerror(errno));
  Meta metas[2];
  for (int i = 0; i < 2; ++i) {
    size_t at = i == 0 ? 0 : metas[0].page_size;
    if (i == 1 && at != page_size) {
      page_size = 0;  // not the size hinted: read the second page on its own
      got = read(at, kMetaBytes, pages + at);
      if (got < 0) return fail(VESK_ERR_IO, "data file: %s", std::strerror(errno));
      got += static_cast<ssize_t>(at);
    }
    if (static_cast<size_t>(got) < at + kMetaBytes) {
      return fail(VESK_ERR_DAMAGED, "data file: %llu bytes end inside meta page %d",
                  static_cast<unsigned long long>(v.size), i);
    }
    if (const char *fault = meta_fault(pages + at, i, &metas[i])) {
      return fail(VESK_ERR_DAMAGED, "data file: meta page %d %s", i, fault);
    }
    if (i == 0) v.page_size = metas[0].page_size;
  }
  if (metas[1].page_size != metas[0].page_size) {
    return fail(VESK_ERR_DAMAGED, "data file: the meta pages disagree on the page size");
  }
  // Either meta page may be the one LMDB reads from; both must be whole.
  uint64_t last = metas[0].last_page > metas[1].last_page ? metas[0].last_page : metas[1].last_page;
  v.needed = (last + 1) * v.page_size;
  v.last_txn = metas[0].txn > metas[1].txn ? metas[0].txn : metas[1].txn;
  if (v.size < v.needed) {
    return fail(VESK_ERR_DAMAGED, "data file: %llu bytes, its meta pages name %llu",
                static_cast<unsigned long long>(v.size), static_cast<unsigned long long>(v.needed));
  }
  return v;
}

DataFileVerdict unreadable(char *why, size_t why_len) {
  DataFileVerdict v;
  v.code = VESK_ERR_IO;
  if (why != nullptr && why_len > 0)
    std::snprintf(why, why_len, "data file: %s", std::strerror(errno));
  return v;
}

}  // namespace

bool lock_file_shows_commits(int fd) {
  unsigned char header[kLockHeaderBytes];
  return pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
         load<uint32_t>(header, kLockMagic) == kMagicWord &&
         load<uint64_t>(header, kLockTxnAt) != 0;
}

namespace {

// Where glibc keeps a mutex's kind in pthread_mutex_t.
constexpr size_t kMutexKindAt = offsetof(pthread_mutex_t, __data.__kind);

// Whether thread tid belongs to a process that maps the file dev:ino, as
// every process that can hold one of LMDB's mutexes maps its lock file. A
// kernel thread maps nothing. A list this process may not read (another
// user's process), or no /proc at all, counts as mapping it: the owner may
// be real.
bool maps_file(pid_t tid, dev_t dev, ino_t ino) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(tid));
  FILE *maps = std::fopen(path, "re");
  if (maps == nullptr) return errno != ENOENT || access("/proc/self/maps", F_OK) != 0;
  char *line = nullptr;
  size_t cap = 0;
  bool found = false;
  while (!found && getline(&line, &cap, maps) > 0) {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    found = std::sscanf(line, "%*s %*s %*s %x:%x %llu", &major, &minor, &inode) == 3 &&
            inode == ino && makedev(major, minor) == dev;
  }
  std::free(line);
  std::fclose(maps);
  return found;
}

// The kind word glibc gives a mutex made as LMDB makes its two: shared
// between processes, robust, of the default type.
uint32_t lmdb_mutex_kind() {
  static const uint32_t kind = [] {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const char *>(&m) + kMutexKindAt, sizeof word);
    pthread_mutex_destroy(&m);
    pthread_mutexattr_destroy(&attr);
    return word;
  }();
  return kind;
}

}  // namespace

bool lock_unusable(LockWordRead read, const void *from, LockMutex m, dev_t dev, ino_t ino) {
  const auto at = static_cast<size_t>(m);
  if (read(from, at + kMutexKindAt) != lmdb_mutex_kind()) return true;
  // The kernel's robust futex word: the owner's thread id in the low bits,
  // the owner-died mark above them, the waiters' mark (which comes and goes
  // as threads wait) on top.
  constexpr uint32_t kOwner = 0x3fffffff, kOwnerDied = 0x40000000;
  const uint32_t word = read(from, at) & (kOwner | kOwnerDied);
  const auto owner = static_cast<pid_t>(word & kOwner);
  if (owner == 0 || (word & kOwnerDied) != 0) return false;
  const bool gone = kill(owner, 0) != 0 && errno == ESRCH;
  // Asked of a live owner alone: the list costs tens of microseconds, and
  // only a write that waits for another process's pays it.
  if (!gone && maps_file(owner, dev, ino)) return false;
  return (read(from, at) & (kOwner | kOwnerDied)) == word;
}

DataFileVerdict judge_data_file(int fd, char *why, size_t why_len, uint32_t page_size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return unreadable(why, why_len);
  auto read = [fd](size_t at, size_t n, unsigned char *to) {
    return pread(fd, to, n, static_cast<off_t>(at));
  };
  return judge(static_cast<uint64_t>(st.st_size), read, why, why_len, page_size);
}

DataFileVerdict judge_mapped_data_file(int fd, const void *map, size_t map_len) {
  // The length alone, by the cheaper call: fd's offset serves nothing else.
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return unreadable(nullptr, 0);
  // Only bytes the file still holds: a mapped page past its end is SIGBUS.
  uint64_t size = static_cast<uint64_t>(end);
  uint64_t held = size < map_len ? size : map_len;
  auto read = [map, held](size_t at, size_t n, unsigned char *to) -> ssize_t {
    if (at >= held) return 0;
    if (n > held - at) n = static_cast<size_t>(held - at);
    std::memcpy(to, static_cast<const unsigned char *>(map) + at, n);
    return static_cast<ssize_t>(n);
  };
  return judge(size, read, nullptr, 0, 0);
}

}  // namespace vesk
