// Damage inside the data file's pages, which no check before the map can
// see, as LMDB meets it: a page that is not what its place in the tree says
// it must be (LMDB's assertion), or a fault (a node pointing past the file's
// end, where the map has no page; a node flag that sends LMDB to a
// structure this database does not have). For a reader, either becomes a
// PageDamaged thrown from inside LMDB, which the vesk call answers as
// VESK_ERR_DAMAGED. That is safe because the frames between are LMDB's own
// (C, with unwind tables for every instruction, no cleanups) and a read txn
// tracks no cursor of LMDB's stack and holds no lock while it reads pages.
// So are the reads of a write txn before it changes anything (its limits,
// the judgement of the pages it will meet, which the write's txn then
// aborts). LMDB's calls that take the writer's lock or change the trees
// are left to LMDB's abort, or to the fault: their txn tracks cursors on
// the frames a throw would leave, and a dead process is what lets other
// writers recover its lock.
#pragma once

#include <lmdb.h>

#include <atomic>

namespace vesk {

struct PageDamaged {};

// Whether this thread is inside one of LMDB's calls that take the writer's
// lock or change a write txn's trees, or inside a read of the map
// (reading_map).
extern constinit thread_local bool t_writing [[gnu::tls_model("initial-exec")]];
extern constinit thread_local bool t_reading [[gnu::tls_model("initial-exec")]];

// Marks the thread as in such a call for its lifetime, when `writes`.
class Writing {
 public:
  explicit Writing(bool writes = true) : writes_(writes) { t_writing = t_writing || writes; }
  ~Writing() {
    if (writes_) t_writing = false;
  }
  Writing(const Writing &) = delete;
  Writing &operator=(const Writing &) = delete;

 private:
  bool writes_;
};

// LMDB's assertion hook of every env: throws but inside the calls Writing
// marks.
void on_lmdb_assert(MDB_env *, const char *);

// Makes the process's faults inside reading_map throw (SIGSEGV and SIGBUS
// handlers, installed once; every other fault, and each signal another
// process sends, goes on to the handling the process had before).
void guard_reads();

// Runs one read of the map (an LMDB read, or the judgement of the pages a
// write will meet) as the place where a fault is the data file's damage. A
// fault in there comes only from an instruction that reads the map, never
// from inside a lock or the allocator (LMDB's reads take and allocate
// nothing; the judgement allocates only between its reads). The fences
// keep the marks where they are, as the handler reads them.
template <typename Call>
[[gnu::always_inline]] inline int reading_map(Call &&call) {
  t_reading = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  int rc = call();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_reading = false;
  return rc;
}

}  // namespace vesk
