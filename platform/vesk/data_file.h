// Judging an LMDB data file by what its meta pages promise, before LMDB
// reads it through its map: LMDB trusts them, so a file shorter than the
// last page they name, or with a meta page that is not one, ends in SIGBUS
// or a wild read once mapped.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace vesk {

struct DataFileVerdict {
  uint32_t code = 0;       // 0 whole, VESK_ERR_DAMAGED, or VESK_ERR_IO for a failed read
  bool empty = false;      // no byte yet: no store, or one whose creator has not written
  uint64_t size = 0;       // the file's length in bytes
  uint64_t needed = 0;     // the length the meta pages promise (0 when unreadable)
  uint32_t page_size = 0;  // as the first meta page gives it (0 when unreadable)
  uint64_t last_txn = 0;   // the newer meta page's txn: the last commit
};

// Reads the file behind fd from its start; never maps it. When why is not
// null, a damaged or unreadable file gets a line there saying what is wrong
// (NUL-terminated within why_len bytes). page_size, when known from an
// earlier verdict on the file, lets both meta pages come in one read.
DataFileVerdict judge_data_file(int fd, char *why, size_t why_len, uint32_t page_size = 0);

// The same verdict on the file behind fd, its meta pages read where LMDB
// reads them: in map, its first map_len bytes mapped. The length comes from
// fd first, and no byte past it is touched. Moves fd's file offset.
DataFileVerdict judge_mapped_data_file(int fd, const void *map, size_t map_len);

// Whether the LMDB lock file behind fd names a committed txn. Its header
// keeps the number of the last commit, which an env's first open resets
// and then takes from the data file: beside an empty data file, a number
// there means a store was made and written, and has been cut to nothing
// since. Reads through pread alone.
bool lock_file_shows_commits(int fd);

// Where a meta page keeps the number of the commit that wrote it (uint64).
inline constexpr size_t kMetaTxnAt = 144;

// LMDB's two mutexes, which lie in the lock file's header: the readers'
// table's, taken to claim a reader slot, and the writer's, each one's
// first word the kernel's futex word; then where the header keeps the
// number of the last commit (uint64), and the bytes that hold all three.
enum class LockMutex : size_t { kReaders = 8, kWriter = 64 };
inline constexpr size_t kLockTxnAt = 48;
inline constexpr size_t kLockMutexesBytes = 128;

// Reads the 32-bit word at byte `at` of a lock file, from wherever `from`
// says (a map of its header, a descriptor).
using LockWordRead = uint32_t (*)(const void *from, size_t at);

// Whether LMDB would wait for ever for mutex m, or glibc abort the process
// that takes it: its kind is not the one glibc gives a mutex made as LMDB
// makes it, or it is held by a thread that can never free it, without the
// kernel's mark that its owner died holding it (the mark LMDB recovers
// from). Only a lock table written over in place leaves either. The owner
// must be a thread that exists in this process's pid namespace (so every
// process of a store must share one, as LMDB's check of dead readers by
// their pids already requires) and of a process that maps the lock file
// dev:ino; an owner whose mappings this process may not read (another
// user's, or any without /proc) is taken as real. The owner's word is read
// again before an answer of yes, in case its owner freed it and ended in
// between.
bool lock_unusable(LockWordRead read, const void *from, LockMutex m, dev_t dev, ino_t ino);

// The number of the last commit the lock table keeps, which every read
// takes its snapshot from (LMDB reads the meta page of that number's parity
// without asking whether that page names it). A commit writes its meta page
// before the number, so beside a data file whose newer meta page names
// last_txn the number is last_txn or, while a commit is between the two
// writes, or after a writer died there, the one before. Anything else is a
// table written over in place: reads would be served from a tree whose
// pages may since have been reused.
inline bool lock_txn_fits(uint64_t lock_txn, uint64_t last_txn) {
  return lock_txn <= last_txn && lock_txn + 1 >= last_txn;
}

}  // namespace vesk
