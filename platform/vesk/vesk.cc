// The store behind platform/vesk.h, on LMDB.
//
// A location "volatile:/P" is the LMDB environment directory $VESK_ROOT/P
// ("/" when VESK_ROOT is unset or empty; the root itself is never created),
// read at every open and create. Keys and values live in the named database
// "data" (memcmp order, LMDB's default); the limits and the version stamp in
// "meta". A fresh open walks from "/" to the store folder one folder at a
// time without following symlinks, with the secure path checks (files.h),
// makes the files itself (0600 whatever the umask), allocates the lock
// file's reader table and judges the data file by its meta pages before
// LMDB maps anything (data_file.h). LMDB opens the directory through
// /proc/self/fd of the one we checked, so a path swapped after the checks
// cannot redirect it.
//
// A repeated open does not walk: the folders and files the fresh open
// checked are watched (notify.h), and an open that has heard of no change
// makes no system call: the kernel rings a bell in memory shared with this
// process when anything is queued on its inotify descriptor, and asking the
// descriptor itself (one ioctl) is left to where the kernel gives no such
// bell. A walk would take every folder's dentry reference, shared with every
// other process walking the same path. A change heard of sends the next open through the
// full checks; a write to the data file only through its judgement, which
// takes the file's length (one lseek) and reads the meta pages where LMDB
// will, in a map.
//
// Hearing writes has a price for whoever writes: the kernel makes an event
// for every write() to a watched file, and LMDB makes several per commit.
// So a process that writes stops hearing the data file's writes, its own
// being all it would hear, and judges the data file at every open instead;
// after some opens without a write of its own it hears them again. Either
// way a truncation or a foreign write before an open is refused by it: no
// event is ever trusted to be this process's own, as nothing tells whose
// write an event reports.
//
// LMDB's caveats shape the design:
// - An environment must never be opened twice in one process: closing the
//   second copy drops the first one's locks, and opening it resets the lock
//   table under every other process. Every handle of a store shares one
//   MDB_env, found by the directory's device and inode, and cached for the
//   process's life. Only an env whose files are no longer at its location
//   is closed, once no handle of ours uses it, before an env is opened on
//   what is there now; the data file carries a mark of the lock file each
//   env uses (mark_data_file), so that no process opens a second lock table
//   for a data file still in use with another.
// - An env must not be used after fork(). A pthread_atfork handler marks the
//   child, which then abandons every env and every handle it inherited,
//   without closing them (closing would release the parent's reader slots
//   and locks), and opens fresh envs. That leaks the inherited mappings and
//   descriptors in the child: a deliberate cost, paid once per forked
//   process that uses the store, and cheaper than a getpid() on every call.
// - MDB_NOTLS, so one thread may hold read transactions of several handles,
//   and a closed handle's reset txn may serve the next handle of any thread.
// - mdb_reader_check clears reader slots of dead processes at env open, and
//   again when the reader table or the map is found full.
//
// Reads: a fetch copies into the handle's buffer and ends its snapshot at
// once. A walk (move2location, move2key, getvalue) keeps its read txn and
// cursor between calls and hands out the bytes in the map itself, which stay
// put until the next call on the handle; the walk's end, any other call and
// the close end the snapshot, the position surviving as a key. So a walk
// step costs about one LMDB cursor step.
//
// The store need only last until the system restarts and lives on tmpfs,
// where fsync has nothing to flush, so commits skip it (MDB_NOSYNC). A killed
// process still leaves every key at its old or its new value: LMDB writes the
// data pages before the one meta page write that commits, and the page cache
// keeps that order. Under a root on a disk, a system crash may undo the last
// commits; LMDB keeps the file whole while the file system keeps write order.
#include "aaa_conf/platform/vesk.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <lmdb.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/vesk/damage.h"
#include "platform/vesk/data_file.h"
#include "platform/vesk/files.h"
#include "platform/vesk/input.h"
#include "platform/vesk/notify.h"
#include "platform/vesk/pages.h"
#include "platform/vesk/vesk_testing.h"

namespace vesk {
namespace {

// 10,000 values of 2,000 bytes take about 40 MiB (a value that size lands on
// an overflow page of its own); copy-on-write and the free list need about as
// much again. The data file is sparse, so the headroom costs no memory.
constexpr size_t kDefaultMapSize = size_t{256} << 20;
// Every handle that has read keeps a reader slot until it closes (MDB_NOTLS
// ties slots to txns), an env keeps up to kIdleTxns more, and the table is
// shared by all processes: room for many handles costs 64 bytes of lock file
// each.
constexpr unsigned kMaxReaders = 1024;
// Reset read txns (each with its cursor and reader slot) that an env keeps
// from closed handles for the next handles opened on it: a runtime read
// opens, fetches and closes, and would otherwise allocate a txn, take a
// reader slot under LMDB's shared mutex and open a cursor every time. A
// reset txn pins no pages, so the only cost is the slot, bounded by this.
constexpr size_t kIdleTxns = 4;
// A concurrent first open or last close in another process can make
// mdb_env_open fail for a moment; a few milliseconds settle it.
constexpr int kEnvOpenAttempts = 20;
constexpr long kEnvOpenRetryNs = 2'000'000;
// Room for both meta pages at the largest page size LMDB knows: what the
// judgement of a data file may read.
constexpr size_t kHeadBytes = size_t{2} << 16;
// Opens without a write of this process after which it hears the data
// file's writes again: a writer tends to write again soon, and each switch
// is one inotify call.
constexpr unsigned kQuietOpens = 64;

constexpr const char kDataDb[] = "data";
constexpr const char kMetaDb[] = "meta";
constexpr std::string_view kMetaMaxKey = "max_key";
constexpr std::string_view kMetaMaxValue = "max_value";
constexpr std::string_view kMetaVersion = "version";

// Bumped in every forked child, so that handles and envs inherited from the
// parent are recognised without a getpid() on every call.
unsigned g_generation = 0;
// Guards the registry: opening, closing, the handle table's free slots.
// Constant-initialised, so usable from any static initialiser; rebuilt in a
// forked child, where a parent's thread may have held it.
std::mutex g_mutex;

struct Env {
  MDB_env *env = nullptr;
  FileId data_file;    // the data file this env maps
  FileId lock_file;    // and the lock file whose table it uses
  bool ready = false;  // both databases exist and dbis are open
  // Our own descriptors of the two files: the data file's is judged when
  // it changes and carries the env's mark (see mark_data_file); the lock
  // file's shows its length. The lock file's is closed only with the env:
  // closing any descriptor of it would drop LMDB's POSIX locks.
  Fd data_fd, lock_fd;
  off_t lock_bytes = 0;
  uint32_t page_size = 0;  // as the data file's first judgement found it
  uint32_t lmdb_page_size = 0;  // as LMDB took it at the env's open: fixed, what writes judge by
  // What a key or value handed out may span (see within_file): the start
  // of the data file's mapping, its end, and the file's length as last
  // seen. Learnt lazily, so an env open pays nothing for them.
  std::atomic<const char *> map_lo{nullptr}, map_hi{nullptr};
  std::atomic<uint64_t> file_bytes{0};
  // The first byte past what may be handed out, kept from the three above
  // so that a walk's every key and value costs two loads and compares.
  std::atomic<const char *> ok_hi{nullptr};
  // Our own map of the data file's first pages, where its meta pages are
  // judged in place as LMDB reads them, without a read call (see kHeadBytes).
  void *head = nullptr;
  // And of the lock file's header, where LMDB's mutexes are looked at
  // before LMDB takes them (see lock_unusable).
  void *lock_head = nullptr;
  ~Env() {
    if (head != nullptr) munmap(head, kHeadBytes);
    if (lock_head != nullptr) munmap(lock_head, kLockMutexesBytes);
  }
  // Change notification, guarded by g_mutex. `watched`: every folder from
  // "/" and both files are watched, so a repeated open that has heard of no
  // change needs no walk. `path_changed` asks for the full walk and checks;
  // a write to a file, by anyone, for that file's judgement.
  std::vector<int> wds;
  bool watched = false;
  bool path_changed = false;
  bool data_changed = false;
  bool lock_changed = false;
  // The data file's watch, and whether it reports writes (see the notes at
  // the top): set under g_mutex, read by writers without it. `wrote`: a
  // commit of this process since the last open; `quiet_opens`, the opens
  // since this process last wrote, count towards hearing writes again.
  int data_wd = -1;
  std::atomic<bool> hears_writes{false};
  std::atomic<bool> wrote{false};
  unsigned quiet_opens = 0;
  int handles = 0;  // open handles of this process; guarded by g_mutex
  MDB_dbi data = 0;
  MDB_dbi meta = 0;
  // Txns of this process live on the env: read snapshots, and writes from
  // before their begin (which reads the meta pages in the map) to their
  // end. A remap happens under `mu` and only while none is live, so it
  // never pulls the pages from under a txn of another thread: a begin counts
  // one up under `mu`, a renew without it (see activate and adopt_map_size).
  std::mutex mu;
  std::atomic<int> live_txns{0};
  std::atomic<bool> remapping{false};  // set while a remap looks whether it may go ahead
  // Reset txns of closed handles, see kIdleTxns. Guarded by g_mutex.
  struct Idle {
    MDB_txn *txn;
    MDB_cursor *cursor;
  };
  Idle idle[kIdleTxns] = {};
  size_t idle_count = 0;
  bool retired = false;  // abandoned: no handle will open on it again
  // LMDB refuses every txn of an env after one failed write of its meta
  // page (MDB_PANIC) until it is closed. After that, or after any commit
  // that failed for the disk's sake, the next open closes the env and opens
  // the store afresh, so that one transient fault does not fail every later
  // call of the process, the ones that would put a change back among them.
  std::atomic<bool> panicked{false};
};

// rc, noting on e an LMDB panic.
int noted(Env &e, int rc) {
  if (rc == MDB_PANIC) e.panicked.store(true, std::memory_order_relaxed);
  return rc;
}

// A commit's rc, noting on e one that may have left it refusing txns: a
// full map leaves the env sound.
int noted_commit(Env &e, int rc) {
  if (rc != MDB_SUCCESS && rc != MDB_MAP_FULL && rc != MDB_TXN_FULL) {
    e.panicked.store(true, std::memory_order_relaxed);
  }
  return rc;
}

// ---- LMDB's locks -------------------------------------------------------------

uint32_t map_word(const void *from, size_t at) {
  return __atomic_load_n(reinterpret_cast<const uint32_t *>(static_cast<const char *>(from) + at),
                         __ATOMIC_RELAXED);
}

uint32_t file_word(const void *from, size_t at) {
  uint32_t word = 0;
  return pread(*static_cast<const int *>(from), &word, sizeof word, static_cast<off_t>(at)) ==
                 sizeof word
             ? word
             : 0;
}

// Whether LMDB would wait for ever for mutex m of the lock table behind fd,
// or the process that takes it be aborted (see lock_unusable), read through
// pread.
bool abandoned(int fd, const FileId &lock, LockMutex m) {
  return lock_unusable(file_word, &fd, m, lock.dev, lock.ino);
}

// The same for e's lock table, read where e maps it: a load or two, as
// every call that takes a mutex looks first. LMDB reads the same header at
// the same moment, so the map is no new way to fault.
bool abandoned(const Env &e, LockMutex m) {
  if (e.lock_head == nullptr) return abandoned(e.lock_fd.fd, e.lock_file, m);
  return lock_unusable(map_word, e.lock_head, m, e.lock_file.dev, e.lock_file.ino);
}

// A watch on a folder or file that one env depends on.
struct Watcher {
  Env *env;
  enum Kind { kFolder, kData, kLock } kind;
  // In a folder of the chain: the name of the next folder, whose own
  // changes it also reports; other names in the folder are of no concern.
  std::string child;
};

// Threads: a handle is used by one thread at a time (as LMDB's own txns and
// cursors are); different handles may be used from different threads.
struct Handle {
  std::atomic<vesk_handle_t> id{0};  // 0 while the slot is free
  Env *env = nullptr;
  unsigned generation = 0;
  MDB_txn *txn = nullptr;  // read txn, reset while idle, renewed for reads
  MDB_cursor *cursor = nullptr;
  bool active = false;  // txn renewed and not yet reset
  // The cursor is bound to the txn as renewed: done at a walk's first step,
  // so that a fetch, which reads without it, does not pay for it.
  bool cursor_bound = false;
  // Walk position. While `live`, the LMDB cursor sits on the position's key
  // and `value` is its value; once the txn is reset only `key` remains, and
  // the next walk step seeks it again.
  enum { kNone, kAt, kEnd } pos = kNone;
  bool live = false;
  std::string key;
  MDB_val value{};
  MDB_val step_key{};  // where a quick step has LMDB put the key, not a stack frame
  std::vector<uint8_t> buf;
  vesk_data_t out{};
};

// The handle table: slots in chunks that are never freed or moved, so a
// call finds its handle without a lock. A handle is its slot number plus a
// serial above kSlotBits, so handle numbers are never reused and a stale one
// finds its slot holding another number.
constexpr unsigned kSlotBits = 20;
constexpr size_t kChunkSlots = 1024;
constexpr size_t kChunks = (size_t{1} << kSlotBits) / kChunkSlots;
std::atomic<Handle *> g_chunks[kChunks];

struct Registry {
  std::map<FileId, Env *> by_dir;
  std::unordered_map<std::string, Env *> by_path;  // fast path of a repeated open
  // Envs inherited across fork, and their handles' read txns and cursors:
  // kept, never closed, see above.
  std::vector<Env *> inherited;
  std::vector<Env::Idle> abandoned_reads;
  // Envs whose files were replaced while handles of ours were open on
  // them: closed with their last handle.
  std::vector<Env *> retired;
  Notifier notifier;
  std::unordered_map<int, std::vector<Watcher>> watchers;  // by watch descriptor
  std::vector<uint32_t> free_slots;
  uint32_t next_slot = 0;
  uint64_t next_serial = 1;
  unsigned generation = 0;  // g_generation when the envs above were opened
  uint64_t env_opens = 0;
  // The store directory of the open in progress; kept, with its capacity,
  // so that a repeated open builds it without allocating.
  std::string path;
};

Registry &registry() {
  static Registry *r = new Registry;  // never destroyed: used until exit
  return *r;
}

// The handle this thread looked up last, so that the calls of a walk (two
// for each key) find theirs with two compares: the slot must still carry
// the number, which its close or its reuse changes (slots are never freed).
// A forked child empties its thread's, so that the full lookup sees the
// inherited handles. Initial-exec, so that reading it is one load and not a
// call into the dynamic linker; its 16 bytes fit the static TLS that glibc
// keeps for libraries that ask for it, also when one is dlopen'ed.
struct LastLookup {
  vesk_handle_t id;
  Handle *h;
};
// What a thread's last lookup is before its first: number 1, which is no
// handle's (every handle's carries a serial above its slot bits), in a slot
// outside the table that stays free (0), so no lookup matches it, not even
// one made before static constructors ran.
Handle g_no_slot;
constexpr LastLookup kNoLookup = {1, &g_no_slot};
constinit thread_local LastLookup t_last [[gnu::tls_model("initial-exec")]] = kNoLookup;

void after_fork_in_child() {
  new (&g_mutex) std::mutex;
  ++g_generation;
  t_last = kNoLookup;
}

void register_fork_handler() {
  static const bool registered = [] {
    return pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
  }();
  (void)registered;
}

uint32_t from_mdb_failure(int rc) {
  switch (rc) {
    case MDB_NOTFOUND:
      return VESK_ERR_KEY_NOT_FOUND;
    case MDB_KEYEXIST:
      return VESK_ERR_EXISTS;
    case MDB_MAP_FULL:
    case MDB_TXN_FULL:
    case MDB_READERS_FULL:
    case ENOSPC:
    case EDQUOT:
      return VESK_ERR_FULL;
    case MDB_BAD_VALSIZE:
      return VESK_ERR_KEY_TOO_LONG;
    case MDB_CORRUPTED:
    case MDB_PAGE_NOTFOUND:
      return VESK_ERR_DAMAGED;
    case ENOMEM:
      return VESK_ERR_NO_MEMORY;
    case EACCES:
    case EPERM:
      return VESK_ERR_ACCESS;
    default:
      return VESK_ERR_IO;
  }
}

// Inline for the success of every walk step.
inline uint32_t from_mdb(int rc) { return rc == MDB_SUCCESS ? 0 : from_mdb_failure(rc); }

// A failed LMDB call that wrote to fd's file system. LMDB reports a write
// the file system cut short as EIO, where the write itself would have
// said ENOSPC had it been tried again: right after one, less than a page
// of room left means the space ran out.
uint32_t from_write(int fd, int rc) {
  struct statvfs st;
  if (rc == EIO && fstatvfs(fd, &st) == 0 &&
      uint64_t{st.f_bavail} * st.f_frsize < static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) {
    return VESK_ERR_FULL;
  }
  return from_mdb(rc);
}

void set_err(uint32_t *err, uint32_t rc) {
  if (err != nullptr) *err = rc;
}

MDB_val val_of(std::string_view s) { return {s.size(), const_cast<char *>(s.data())}; }

// ---- Read transactions and walks ----------------------------------------

// Ends the handle's snapshot so that writers can reuse the pages it pinned;
// the walk position survives as a key.
void release(Handle &h) {
  if (!h.active) return;
  if (h.live) {
    MDB_val k, v;
    int rc;
    try {
      rc = reading_map([&] { return mdb_cursor_get(h.cursor, &k, &v, MDB_GET_CURRENT); });
    } catch (const PageDamaged &) {
      rc = MDB_CORRUPTED;
    }
    if (rc == MDB_SUCCESS) {
      h.key.assign(static_cast<const char *>(k.mv_data), k.mv_size);
    } else {
      h.pos = Handle::kNone;
    }
    h.live = false;
  }
  mdb_txn_reset(h.txn);
  h.active = false;
  h.env->live_txns.fetch_sub(1, std::memory_order_release);
}

// Another process grew the map beyond ours: LMDB answers MDB_MAP_RESIZED
// until we adopt the size. Remapping moves every page, so it is done only
// while no txn of this process is live on the env (walk descriptors point
// into the map); otherwise the call fails with VESK_ERR_IO and a later one,
// after the walks end, adopts the size. Requires e.mu. A renew counts
// itself live without e.mu and only then looks at `remapping` (see
// activate), so of the two, one sees the other.
bool adopt_map_size(Env &e) {
  e.remapping.store(true, std::memory_order_seq_cst);
  const bool adopted =
      e.live_txns.load(std::memory_order_seq_cst) == 0 && mdb_env_set_mapsize(e.env, 0) == 0;
  e.remapping.store(false, std::memory_order_release);
  return adopted;
}

// A process that died inside a read leaves its reader slot taken and the
// pages its snapshot saw pinned. Envs stay open for the process's life, so
// the check at env open is not enough: a begin that finds the reader table
// full, or a write that finds the map full, clears dead readers and, if
// there were any, tries once more.
bool cleared_dead_readers(Env &e) {
  if (abandoned(e, LockMutex::kReaders)) return false;  // clearing takes it
  int dead = 0;
  return mdb_reader_check(e.env, &dead) == MDB_SUCCESS && dead > 0;
}

void pause_before_retry();

// The number of the data file's last commit, from its newer meta page, read
// where our own map of them is (two loads), else by LMDB. LMDB reads the
// same pages at the same moment, so the map is no new way to fault.
uint64_t last_commit(const Env &e) {
  if (e.head != nullptr && e.lmdb_page_size != 0 && e.lmdb_page_size <= kHeadBytes / 2) {
    const auto at = [&e](size_t page) {
      const char *meta = static_cast<const char *>(e.head) + page * e.lmdb_page_size;
      return __atomic_load_n(reinterpret_cast<const uint64_t *>(meta + kMetaTxnAt),
                             __ATOMIC_RELAXED);
    };
    return std::max(at(0), at(1));
  }
  MDB_envinfo info;
  mdb_env_info(e.env, &info);
  return info.me_last_txnid;
}

// A renew that finds its reader slot no longer ours (the lock table written
// over in place, or our slot cleared by another process's check of dead
// readers once its pid was damaged) fails every time: the handle leaves the
// txn, and its next begin claims a slot anew. The txn is kept, never ended,
// as ending it writes to the slot, which may be another reader's now; its
// cursor, which a read txn does not track, is freed alone. Requires e.mu.
bool left_slot(Handle &h) {
  static std::mutex mu;
  static auto *const left = new std::vector<MDB_txn *>;  // a few hundred bytes per damage
  try {
    std::lock_guard lock(mu);
    left->push_back(h.txn);
  } catch (const std::bad_alloc &) {
  }
  if (h.cursor != nullptr) mdb_cursor_close(h.cursor);
  h.txn = nullptr;
  h.cursor = nullptr;
  return !abandoned(*h.env, LockMutex::kReaders);
}

// Whether txn's snapshot is of the last commit (see lock_txn_fits). A look
// that says otherwise may have met a commit between its two reads, or a
// meta page halfway through its write: the snapshot is taken again after a
// pause, and damage is what every look of a few dozen milliseconds says.
// MDB_CORRUPTED, or the code of a renew that failed.
int snapshot_fits(Env &e, MDB_txn *txn) {
  for (int attempt = 1;; ++attempt) {
    if (lock_txn_fits(mdb_txn_id(txn), last_commit(e))) return MDB_SUCCESS;
    mdb_txn_reset(txn);
    if (attempt == kEnvOpenAttempts) return MDB_CORRUPTED;
    pause_before_retry();
    if (int rc = mdb_txn_renew(txn); rc != MDB_SUCCESS) return rc;
  }
}

// The outcome rc of a read txn's activation, counted live on its env.
int counted_live(Handle &h, int rc) {
  if (rc != MDB_SUCCESS) {
    h.env->live_txns.fetch_sub(1, std::memory_order_release);
    return rc;
  }
  h.cursor_bound = false;
  h.active = true;
  return MDB_SUCCESS;
}

// Begins or renews the handle's read txn. A renew, which is every read of
// a handle but its first, takes no lock: counted live first, it keeps a
// remap away, and a remap under way, or a renew that fails, sends it the
// locked way, where what the failure asks for is done.
int activate(Handle &h) {
  Env &e = *h.env;
  if (h.txn != nullptr) {
    e.live_txns.fetch_add(1, std::memory_order_seq_cst);
    if (!e.remapping.load(std::memory_order_seq_cst) && mdb_txn_renew(h.txn) == MDB_SUCCESS) {
      return counted_live(h, snapshot_fits(e, h.txn));
    }
    e.live_txns.fetch_sub(1, std::memory_order_release);
  }
  std::lock_guard lock(e.mu);
  // A begin claims a reader slot under the readers' mutex; a renew keeps
  // the slot it has.
  if (h.txn == nullptr && abandoned(e, LockMutex::kReaders)) return MDB_CORRUPTED;
  int rc;
  for (int attempt = 0;; ++attempt) {
    rc = noted(e, h.txn == nullptr ? mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &h.txn)
                                   : mdb_txn_renew(h.txn));
    if (rc == MDB_SUCCESS || attempt > 0) break;
    bool retry = rc == MDB_MAP_RESIZED    ? adopt_map_size(e)
                 : rc == MDB_READERS_FULL ? cleared_dead_readers(e)
                 : rc == MDB_BAD_RSLOT    ? left_slot(h)
                                          : false;
    if (!retry) break;
  }
  if (rc != MDB_SUCCESS) return rc;
  e.live_txns.fetch_add(1, std::memory_order_relaxed);
  return counted_live(h, snapshot_fits(e, h.txn));
}

// The mapping of e's data file that holds p, from the kernel's list of
// this process's mappings: LMDB does not say where it mapped the file, and
// the map moves when it grows. kNowhere when p lies in no mapping of the
// file; kUnknown without the list (no /proc), where the bytes go unchecked.
enum class Mapping { kFound, kNowhere, kUnknown };
Mapping find_mapping(Env &e, const struct stat &st, const char *p) {
  FILE *maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return Mapping::kUnknown;
  char *line = nullptr;
  size_t cap = 0;
  bool found = false;
  while (!found && getline(&line, &cap, maps) > 0) {
    uintptr_t lo = 0, hi = 0;
    unsigned long long offset = 0, ino = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %llx %x:%x %llu", &lo, &hi, &offset,
                    &major, &minor, &ino) != 6 ||
        ino != st.st_ino || makedev(major, minor) != st.st_dev) {
      continue;
    }
    auto start = reinterpret_cast<const char *>(lo), end = reinterpret_cast<const char *>(hi);
    if (p < start || p >= end || offset > lo) continue;
    e.map_lo.store(start - offset, std::memory_order_relaxed);
    e.map_hi.store(end, std::memory_order_relaxed);
    found = true;
  }
  std::free(line);
  std::fclose(maps);
  return found ? Mapping::kFound : Mapping::kNowhere;
}

// Whether the bytes of v lie wholly within the data file. LMDB takes a
// key's or value's size from its node unchecked, and the map reaches far
// beyond the file: one damaged size would send a copy or a caller's read
// past the file's end, into SIGBUS. The file's length is looked up again
// only when it seems too short, as after another process's commit grew it.
bool within_file_slowly(Env &e, const MDB_val &v) {
  auto p = static_cast<const char *>(v.mv_data);
  for (int look = 0;; ++look) {
    const char *lo = e.map_lo.load(std::memory_order_relaxed);
    const char *hi = e.map_hi.load(std::memory_order_relaxed);
    if (p >= lo && p < hi) {
      uint64_t end = std::min<uint64_t>(e.file_bytes.load(std::memory_order_relaxed), hi - lo);
      e.ok_hi.store(lo + end, std::memory_order_release);
      uint64_t at = static_cast<uint64_t>(p - lo);
      if (at <= end && v.mv_size <= end - at) return true;
    }
    if (look > 0) return false;
    struct stat st;
    if (fstat(e.data_fd.fd, &st) != 0) return false;
    e.ok_hi.store(nullptr, std::memory_order_relaxed);
    e.file_bytes.store(static_cast<uint64_t>(st.st_size), std::memory_order_relaxed);
    if (p < lo || p >= hi) {
      Mapping m = find_mapping(e, st, p);
      if (m != Mapping::kFound) return m == Mapping::kUnknown;
    }
  }
}

// Whether v lies within what the file was last seen to hold; false when
// that alone cannot tell.
inline bool within_file_quickly(const Env &e, const MDB_val &v) {
  const char *ok = e.ok_hi.load(std::memory_order_acquire);
  const char *lo = e.map_lo.load(std::memory_order_relaxed);
  auto p = static_cast<const char *>(v.mv_data);
  return p >= lo && p <= ok && v.mv_size <= static_cast<size_t>(ok - p);
}

inline bool within_file(Env &e, const MDB_val &v) {
  return within_file_quickly(e, v) || within_file_slowly(e, v);
}

// A copy in the handle's buffer, for reads whose snapshot ends at once.
int give_copy(Handle &h, const MDB_val &v, vesk_data_t **out) {
  if (!within_file(*h.env, v)) return MDB_CORRUPTED;
  if (h.buf.size() < v.mv_size + 1) h.buf.resize(v.mv_size + 1);
  std::memcpy(h.buf.data(), v.mv_data, v.mv_size);
  h.out = {h.buf.data(), static_cast<uint32_t>(v.mv_size)};
  *out = &h.out;
  return MDB_SUCCESS;
}

// The bytes in the map itself, for walk steps: their snapshot lives until
// the next call on the handle, which is as long as the descriptor must.
// REQUIRES: v lies within the file.
inline vesk_data_t *mapped(Handle &h, const MDB_val &v) {
  h.out = {v.mv_data, static_cast<uint32_t>(v.mv_size)};
  return &h.out;
}

int give_mapped(Handle &h, const MDB_val &v, vesk_data_t **out) {
  if (!within_file(*h.env, v)) return MDB_CORRUPTED;
  *out = mapped(h, v);
  return MDB_SUCCESS;
}

// A key the cursor sits on, for walk steps. A damaged key is no position
// to go on from, nor one whose bytes the release may copy.
int give_key(Handle &h, const MDB_val &k, vesk_data_t **out) {
  int rc = give_mapped(h, k, out);
  if (rc != MDB_SUCCESS) {
    h.live = false;
    h.pos = Handle::kNone;
  }
  return rc;
}

// What a cursor move's outcome rc makes of the position: live there on
// success; a failure other than "no such key" leaves no trustworthy one.
void note_step(Handle &h, int rc) {
  h.live = rc == MDB_SUCCESS;
  if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) h.pos = Handle::kNone;
}

// Moves the cursor with op, binding it to the active txn first if this is
// the txn's first step. Binding reads the main database's page that names
// the data database, so it is a read of the map too.
int step(Handle &h, MDB_cursor_op op, MDB_val *k) {
  int rc = reading_map([&] {
    if (!h.cursor_bound) {
      const int bound = h.cursor == nullptr ? mdb_cursor_open(h.txn, h.env->data, &h.cursor)
                                            : mdb_cursor_renew(h.txn, h.cursor);
      if (bound != MDB_SUCCESS) return bound;
      h.cursor_bound = true;
    }
    return mdb_cursor_get(h.cursor, k, &h.value, op);
  });
  note_step(h, rc);
  return rc;
}

// ---- Handles --------------------------------------------------------------

// Inline, with lookup: a walk makes two calls for every key, each of which
// must look its handle up, and a call into a function costs as much again.
[[gnu::always_inline]] inline Handle *slot_of(vesk_handle_t id) {
  size_t slot = id & ((size_t{1} << kSlotBits) - 1);
  Handle *chunk = g_chunks[slot / kChunkSlots].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : &chunk[slot % kChunkSlots];
}

// The handle under id if this thread looked it up last, or null. Relaxed:
// this thread's full lookup of it, or whatever handed it to this thread,
// ordered the handle's fields before these loads.
[[gnu::always_inline]] inline Handle *lookup_again(vesk_handle_t id) {
  Handle *h = t_last.h;
  if (h == nullptr) __builtin_unreachable();  // g_no_slot before the first
  return t_last.id == id && h->id.load(std::memory_order_relaxed) == id ? h : nullptr;
}

[[gnu::noinline]] Handle *lookup_slowly(vesk_handle_t id) {
  Handle *h = id == 0 ? nullptr : slot_of(id);
  if (h == nullptr || h->id.load(std::memory_order_acquire) != id) return nullptr;
  if (h->generation != g_generation) return nullptr;
  t_last = {id, h};
  return h;
}

// The handle of this process under id, or null. Lock-free: see Handle.
[[gnu::always_inline]] inline Handle *lookup(vesk_handle_t id) {
  Handle *h = lookup_again(id);
  return h != nullptr ? h : lookup_slowly(id);
}

// A free slot with a fresh number, published once filled. Requires g_mutex.
vesk_handle_t new_handle(Env *e) {
  Registry &r = registry();
  uint32_t slot;
  if (!r.free_slots.empty()) {
    slot = r.free_slots.back();
    r.free_slots.pop_back();
  } else {
    if (r.next_slot == kChunks * kChunkSlots) return 0;
    slot = r.next_slot;
    std::atomic<Handle *> &chunk = g_chunks[slot / kChunkSlots];
    if (chunk.load(std::memory_order_relaxed) == nullptr) {
      chunk.store(new Handle[kChunkSlots], std::memory_order_release);
    }
    ++r.next_slot;
  }
  Handle &h = *slot_of(slot);
  h.env = e;
  h.generation = g_generation;
  h.txn = nullptr;
  h.cursor = nullptr;
  if (e->idle_count > 0) {
    const Env::Idle &idle = e->idle[--e->idle_count];
    h.txn = idle.txn;
    h.cursor = idle.cursor;
  }
  h.active = h.live = false;
  h.pos = Handle::kNone;
  h.out = {};
  ++e->handles;
  vesk_handle_t id = (r.next_serial++ << kSlotBits) | slot;
  h.id.store(id, std::memory_order_release);
  return id;
}

void close_retired(Env *e);

// Requires g_mutex. A handle inherited across fork() is forgotten without
// touching LMDB (that would free the parent's reader slot) and reported as
// bad: it never was usable in this process.
uint32_t drop(vesk_handle_t id) {
  Handle *h = id == 0 ? nullptr : slot_of(id);
  if (h == nullptr || h->id.load(std::memory_order_relaxed) != id) return VESK_ERR_BAD_HANDLE;
  bool inherited = h->generation != g_generation;
  if (!inherited) {
    release(*h);
    Env &e = *h->env;
    if (h->txn != nullptr && !e.retired && e.idle_count < kIdleTxns) {
      e.idle[e.idle_count++] = {h->txn, h->cursor};
    } else {
      if (h->cursor != nullptr) mdb_cursor_close(h->cursor);
      if (h->txn != nullptr) mdb_txn_abort(h->txn);
    }
    if (--e.handles == 0 && e.retired) close_retired(&e);
  } else if (h->txn != nullptr || h->cursor != nullptr) {
    registry().abandoned_reads.push_back({h->txn, h->cursor});
  }
  h->txn = nullptr;
  h->cursor = nullptr;
  h->id.store(0, std::memory_order_release);
  registry().free_slots.push_back(static_cast<uint32_t>(id & ((size_t{1} << kSlotBits) - 1)));
  return inherited ? VESK_ERR_BAD_HANDLE : 0;
}

// ---- Opening ---------------------------------------------------------------

size_t map_size() {
  // Tests shrink the map to reach MDB_MAP_FULL quickly.
  if (const char *s = getenv("VESK_MAP_SIZE"); s != nullptr && *s != '\0') {
    char *end = nullptr;
    unsigned long long n = strtoull(s, &end, 10);
    if (end != nullptr && *end == '\0' && n > 0) return static_cast<size_t>(n);
  }
  return kDefaultMapSize;
}

// The lock file LMDB makes for kMaxReaders slots: a 192-byte header, then a
// 64-byte slot for each reader beyond the first the header holds.
constexpr off_t kLockFileBytes = 192 + (off_t{kMaxReaders} - 1) * 64;

bool transient(int rc) { return rc == EAGAIN || rc == EBUSY || rc == EINTR || rc == MDB_INVALID; }

void pause_before_retry() {
  struct timespec pause = {0, kEnvOpenRetryNs};
  nanosleep(&pause, nullptr);
}

// A data file found damaged is judged again for a while: another process's
// first open may be writing its meta pages, and a writer may be halfway
// through a meta page while we read it. judge() returns the verdict of one
// look.
template <typename Judge>
DataFileVerdict patiently(Judge &&judge) {
  DataFileVerdict v;
  for (int attempt = 1; attempt <= kEnvOpenAttempts; ++attempt) {
    v = judge();
    if (v.code != VESK_ERR_DAMAGED) break;
    if (attempt < kEnvOpenAttempts) pause_before_retry();
  }
  return v;
}

// LMDB walks the lock file's reader table as far as the count in its header
// says, trusting it: a count beyond the table (a lock file written over in
// place while another process keeps it) would send every begin and every
// check of dead readers past the lock file's map.
bool readers_within_table(MDB_env *env) {
  MDB_envinfo info;
  return mdb_env_info(env, &info) == MDB_SUCCESS && info.me_numreaders <= info.me_maxreaders;
}

// Opens the env through the directory descriptor we validated, so a path
// swapped after the checks cannot redirect LMDB.
int open_env(int dirfd, int lock_fd, const FileId &lock, const std::string &path, MDB_env **out) {
  std::string pinned = "/proc/self/fd/" + std::to_string(dirfd);
  struct stat st;
  if (stat(pinned.c_str(), &st) != 0) pinned = path;  // no /proc: the checked path
  guard_reads();
  int rc = 0;
  for (int attempt = 1; attempt <= kEnvOpenAttempts; ++attempt) {
    MDB_env *env = nullptr;
    rc = mdb_env_create(&env);
    if (rc != MDB_SUCCESS) return rc;
    rc = mdb_env_set_assert(env, on_lmdb_assert);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(env, 2);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(env, map_size());
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxreaders(env, kMaxReaders);
    if (rc == MDB_SUCCESS) rc = mdb_env_open(env, pinned.c_str(), MDB_NOTLS | MDB_NOSYNC, 0600);
    if (rc == MDB_SUCCESS && !readers_within_table(env)) rc = MDB_CORRUPTED;
    // The check of dead readers takes the readers' mutex when it finds one,
    // and so does every first read of the env.
    if (rc == MDB_SUCCESS && abandoned(lock_fd, lock, LockMutex::kReaders)) rc = MDB_CORRUPTED;
    if (rc == MDB_SUCCESS) {
      ++registry().env_opens;
      int dead = 0;
      mdb_reader_check(env, &dead);
      *out = env;
      return MDB_SUCCESS;
    }
    // A failed open leaves nothing that another env of this process shares.
    mdb_env_close(env);
    if (!transient(rc)) break;
    pause_before_retry();
  }
  return rc;
}

// Which of the two databases the main one names, in a read txn, as an LMDB
// code: MDB_SUCCESS both, MDB_NOTFOUND neither in an empty main database
// (the store's creator has not committed them yet, or this is no store),
// MDB_CORRUPTED anything else. Both are made in one txn and the main
// database holds nothing else, so a store with one of them, or with neither
// beside other records, is damaged: making what seems missing would write
// into the damage that hid it. Looked up with plain reads (no lock, no
// allocation) so that a damaged page is met here, under reading_map, and not
// in the opens that follow.
int find_dbs(MDB_txn *txn) {
  MDB_dbi main;
  MDB_stat st;
  int rc = mdb_dbi_open(txn, nullptr, 0, &main);  // the main database: reads nothing
  if (rc == MDB_SUCCESS) rc = mdb_stat(txn, main, &st);
  if (rc != MDB_SUCCESS) return rc;
  int found[2];
  for (int i = 0; i < 2; ++i) {
    MDB_val k = val_of(i == 0 ? kDataDb : kMetaDb), v;
    found[i] = reading_map([&] { return mdb_get(txn, main, &k, &v); });
    if (found[i] != MDB_SUCCESS && found[i] != MDB_NOTFOUND) return found[i];
  }
  if (found[0] == MDB_SUCCESS && found[1] == MDB_SUCCESS) return MDB_SUCCESS;
  bool none = found[0] == MDB_NOTFOUND && found[1] == MDB_NOTFOUND && st.ms_entries == 0;
  return none ? MDB_NOTFOUND : MDB_CORRUPTED;
}

// Opens both databases; creates them when asked, which is only ever after a
// find_dbs of MDB_NOTFOUND.
int open_dbs(Env &e, bool create) {
  if (abandoned(e, create ? LockMutex::kWriter : LockMutex::kReaders)) return MDB_CORRUPTED;
  Writing writing(create);
  MDB_txn *txn = nullptr;
  int rc = mdb_txn_begin(e.env, nullptr, create ? 0 : MDB_RDONLY, &txn);
  if (rc != MDB_SUCCESS) return rc;
  const unsigned flags = create ? MDB_CREATE : 0;
  try {
    rc = create ? MDB_SUCCESS : find_dbs(txn);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(txn, kDataDb, flags, &e.data);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(txn, kMetaDb, flags, &e.meta);
    // A record of the main database that is not a database's.
    if (rc == MDB_INCOMPATIBLE) rc = MDB_CORRUPTED;
  } catch (const PageDamaged &) {
    rc = MDB_CORRUPTED;
  }
  if (rc != MDB_SUCCESS) {
    mdb_txn_abort(txn);
    return rc;
  }
  rc = mdb_txn_commit(txn);  // keeps the dbis for the env
  if (rc == MDB_SUCCESS) e.ready = true;
  return rc;
}

// ---- Change notification ---------------------------------------------------

void unwatch(Env &e) {
  Registry &r = registry();
  for (int wd : e.wds) {
    auto it = r.watchers.find(wd);
    if (it == r.watchers.end()) continue;  // gone with its object
    std::erase_if(it->second, [&e](const Watcher &w) { return w.env == &e; });
    if (it->second.empty()) {
      r.notifier.unwatch(wd);
      r.watchers.erase(it);
    }
  }
  e.wds.clear();
  e.watched = false;
  e.data_wd = -1;
  e.hears_writes.store(false, std::memory_order_relaxed);
}

int add_watch(Env &e, int fd, Watcher::Kind kind, uint32_t events, std::string child = {}) {
  Registry &r = registry();
  int wd = r.notifier.watch(fd, events);
  if (wd < 0) return wd;
  r.watchers[wd].push_back({&e, kind, std::move(child)});
  e.wds.push_back(wd);
  return wd;
}

// Starts or stops hearing writes to e's data file, for every env watching
// that file. Requires g_mutex. Stopping cannot fail in a way that matters:
// a watch left hearing writes only costs the writer. A write made while the
// watch did not report writes (another process's, damage) was heard by
// nobody, so each env judges the file once more at its next open.
void hear_writes(Env &e, bool hear) {
  if (e.data_wd < 0 || e.hears_writes.load(std::memory_order_relaxed) == hear) return;
  Registry &r = registry();
  uint32_t events = hear ? Notifier::kFileEvents : Notifier::kFileEvents & ~uint32_t{IN_MODIFY};
  auto it = r.watchers.find(e.data_wd);
  if (it == r.watchers.end() || r.notifier.watch(e.data_fd.fd, events) != e.data_wd) return;
  for (Watcher &w : it->second) {
    if (w.kind != Watcher::kData) continue;
    w.env->hears_writes.store(hear, std::memory_order_relaxed);
    if (hear) w.env->data_changed = true;
  }
  e.quiet_opens = 0;
}

// Still the object checked under its name in the folder parent.
bool still_at(int parent, const char *name, const struct stat &checked) {
  struct stat now;
  return fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && id_of(now) == id_of(checked);
}

// Watches everything a fresh open of e's location has just checked. A
// change between the checks and the watches would go unheard, so the names
// are looked up once more after the watches are in place; if anything
// moved, or cannot be watched, e stays unwatched and every open walks.
void watch(Env &e, const Chain &c, const StoreFiles &f) {
  Registry &r = registry();
  unwatch(e);
  if (!c.exact || !r.notifier.ready()) return;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    bool last = i + 1 == c.steps.size();
    uint32_t events = last && i > 0 ? Notifier::kStoreFolderEvents : Notifier::kFolderEvents;
    std::string child = last ? std::string() : c.steps[i + 1].name;
    if (add_watch(e, c.steps[i].fd.fd, Watcher::kFolder, events, std::move(child)) < 0) {
      return unwatch(e);
    }
  }
  int data_wd = add_watch(e, e.data_fd.fd, Watcher::kData, Notifier::kFileEvents);
  if (data_wd < 0 || add_watch(e, e.lock_fd.fd, Watcher::kLock, Notifier::kFileEvents) < 0) {
    return unwatch(e);
  }
  for (size_t i = 1; i < c.steps.size(); ++i) {
    if (!still_at(c.steps[i - 1].fd.fd, c.steps[i].name.c_str(), c.steps[i].st)) return unwatch(e);
  }
  if (!still_at(c.store_fd(), kDataFile, f.data_st) ||
      !still_at(c.store_fd(), kLockFile, f.lock_st)) {
    return unwatch(e);
  }
  e.watched = true;
  e.path_changed = false;
  // A write between the open's judgement of the files and their watches was
  // heard by nobody: the next open judges them once more.
  e.data_changed = e.lock_changed = true;
  e.data_wd = data_wd;
  e.hears_writes.store(true, std::memory_order_relaxed);
  e.quiet_opens = 0;
}

void on_event(int wd, uint32_t mask, std::string_view name) {
  Registry &r = registry();
  if ((mask & IN_Q_OVERFLOW) != 0) {  // events were lost: anything may have changed
    for (auto &[dir, e] : r.by_dir) e->path_changed = true;
    return;
  }
  auto it = r.watchers.find(wd);
  if (it == r.watchers.end()) return;
  for (Watcher &w : it->second) {
    if (w.kind == Watcher::kFolder) {
      if (name.empty() || name == w.child) w.env->path_changed = true;
    } else {
      if ((mask & IN_MODIFY) != 0)
        (w.kind == Watcher::kData ? w.env->data_changed : w.env->lock_changed) = true;
      if ((mask & ~uint32_t{IN_MODIFY}) != 0) w.env->path_changed = true;
    }
  }
  if ((mask & IN_IGNORED) != 0) {  // the watch is gone with its object
    for (Watcher &w : it->second) {
      std::erase(w.env->wds, wd);
      if (w.env->data_wd == wd) w.env->data_wd = -1;
    }
    r.watchers.erase(it);
  }
}

void hear_changes() {
  Registry &r = registry();
  if (!r.notifier.started()) return;
  if (!r.notifier.drain(on_event)) on_event(-1, IN_Q_OVERFLOW, {});
}

// ---- Envs ------------------------------------------------------------------

void close_env(Env *e) {
  unwatch(*e);
  mdb_env_close(e->env);
  delete e;  // and with it our descriptors of its files, after LMDB's
}

void close_retired(Env *e) {
  std::erase(registry().retired, e);
  close_env(e);
}

// An env whose files are no longer at its location: no handle will open on
// it again. It is closed now, or with the last handle of ours still on it;
// until then its mark on the data file keeps other lock tables away.
void abandon(Env *e) {
  Registry &r = registry();
  e->retired = true;
  for (size_t i = 0; i < e->idle_count; ++i) {
    if (e->idle[i].cursor != nullptr) mdb_cursor_close(e->idle[i].cursor);
    mdb_txn_abort(e->idle[i].txn);
  }
  e->idle_count = 0;
  std::erase_if(r.by_path, [e](const auto &kv) { return kv.second == e; });
  std::erase_if(r.by_dir, [e](const auto &kv) { return kv.second == e; });
  unwatch(*e);
  if (e->handles == 0 && e->live_txns.load(std::memory_order_acquire) == 0) {
    close_env(e);
  } else {
    r.retired.push_back(e);
  }
}

// After fork() every env of the registry belongs to the parent. Our own
// descriptors of their files are the child's copies: closing them leaves
// the parent's marks in place (they go with the parent's copies), and the
// child holds no POSIX lock that a close could drop.
void forget_inherited() {
  Registry &r = registry();
  if (r.generation == g_generation) return;
  r.generation = g_generation;
  auto forget = [&r](Env *e) {
    e->retired = true;  // its idle txns are the parent's: left untouched
    e->data_fd = Fd();
    e->lock_fd = Fd();
    e->wds.clear();
    r.inherited.push_back(e);
  };
  for (auto &[dir, e] : r.by_dir) forget(e);
  for (Env *e : r.retired) forget(e);
  r.by_dir.clear();
  r.by_path.clear();
  r.retired.clear();
  r.watchers.clear();
  r.notifier.forget();
}

// LMDB must never open a lock file that an env of this process holds: the
// second open would take the lock table for new and reset it under every
// process. Envs on it that no handle uses are closed; one still in use
// makes the open wait for its handles (VESK_ERR_BUSY).
uint32_t free_lock_file(const FileId &lock) {
  Registry &r = registry();
  std::vector<Env *> holders;
  for (auto &[dir, e] : r.by_dir) {
    if (e->lock_file == lock) holders.push_back(e);
  }
  for (Env *e : holders) abandon(e);
  for (Env *e : r.retired) {
    if (e->lock_file == lock) return VESK_ERR_BUSY;
  }
  return 0;
}

// A new env on the files checked in f. LMDB opens them again by name, so
// they must still be the ones checked and marked once it has.
uint32_t new_env(const Chain &c, StoreFiles &f, const std::string &path, Env **out) {
  FileId data_id = id_of(f.data_st), lock_id = id_of(f.lock_st);
  if (uint32_t rc = free_lock_file(lock_id)) return rc;
  if (f.lock.fd < 0) {
    // Judged by name while an env of ours held it (open_store_files), which
    // free_lock_file has just closed.
    struct stat st;
    f.lock = Fd(openat(c.store_fd(), kLockFile, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (f.lock.fd < 0 || fstat(f.lock.fd, &st) != 0 || id_of(st) != lock_id) return VESK_ERR_IO;
  }
  if (uint32_t rc = reserve(f.lock.fd, f.lock_st, kLockFileBytes)) return rc;
  if (uint32_t rc = mark_data_file(f.data.fd, lock_id.ino)) return rc;
  MDB_env *env = nullptr;
  if (int rc = open_env(c.store_fd(), f.lock.fd, lock_id, path, &env); rc != MDB_SUCCESS) {
    return from_write(f.data.fd, rc);
  }
  int fd = -1;
  struct stat fst;
  if (mdb_env_get_fd(env, &fd) != MDB_SUCCESS || fstat(fd, &fst) != 0 || id_of(fst) != data_id ||
      !still_at(c.store_fd(), kLockFile, f.lock_st)) {
    mdb_env_close(env);  // no handle has seen it yet
    return VESK_ERR_IO;
  }
  close_on_exec({data_id, lock_id});
  struct stat lst;
  Env *e = new Env;
  e->env = env;
  e->data_file = data_id;
  e->lock_file = lock_id;
  e->data_fd = std::move(f.data);
  e->lock_fd = std::move(f.lock);
  e->lock_bytes = fstat(e->lock_fd.fd, &lst) == 0 ? lst.st_size : kLockFileBytes;
  // Without it the judgement reads the file: slower, as sound.
  void *head = mmap(nullptr, kHeadBytes, PROT_READ, MAP_SHARED, e->data_fd.fd, 0);
  if (head != MAP_FAILED) e->head = head;
  if (MDB_stat st; mdb_env_stat(env, &st) == MDB_SUCCESS) e->lmdb_page_size = st.ms_psize;
  void *lock_head = mmap(nullptr, kLockMutexesBytes, PROT_READ, MAP_SHARED, e->lock_fd.fd, 0);
  if (lock_head != MAP_FAILED) e->lock_head = lock_head;
  *out = e;
  return 0;
}

// ---- Finding a store's env ---------------------------------------------------

// The store's files judged where an env of ours holds them, after someone
// wrote to them: a damaged file is refused before LMDB reads it again.
uint32_t judge_in_place(Env &e) {
  if (e.data_changed || !e.hears_writes.load(std::memory_order_relaxed)) {
    DataFileVerdict v = patiently([&e] {
      return e.head != nullptr ? judge_mapped_data_file(e.data_fd.fd, e.head, kHeadBytes)
                               : judge_data_file(e.data_fd.fd, nullptr, 0, e.page_size);
    });
    if (v.code != 0) return v.code;
    if (v.empty) return VESK_ERR_DAMAGED;
    e.page_size = v.page_size;
    e.data_changed = false;
  }
  if (e.lock_changed) {
    struct stat lst;
    if (fstat(e.lock_fd.fd, &lst) != 0 || lst.st_size < e.lock_bytes) return VESK_ERR_DAMAGED;
    if (!readers_within_table(e.env)) return VESK_ERR_DAMAGED;
    e.lock_changed = false;
  }
  return 0;
}

// The env of this process that maps the lock file id, or null. Requires
// g_mutex.
const Env *env_on_lock(const FileId &id) {
  Registry &r = registry();
  for (const auto &[dir, e] : r.by_dir) {
    if (e->lock_file == id) return e;
  }
  for (const Env *e : r.retired) {
    if (e->lock_file == id) return e;
  }
  return nullptr;
}

bool lock_held_here(const FileId &id) { return env_on_lock(id) != nullptr; }

// A descriptor to read f's lock file through, -1 when it cannot be opened.
// vesk_check opens no lock file of its own otherwise, and an open leaves one
// an env of ours maps unopened: that one is read through the env's own
// descriptor, as closing another would drop LMDB's lock on the file. Any
// other is opened into own. Requires g_mutex.
int lock_fd_to_read(const Chain &c, const StoreFiles &f, Fd *own) {
  if (f.lock.fd >= 0) return f.lock.fd;
  if (const Env *e = env_on_lock(id_of(f.lock_st)); e != nullptr) return e->lock_fd.fd;
  *own = Fd(openat(c.store_fd(), kLockFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  return own->fd;
}

// An empty data file that was a store once, not one being made: its lock
// file shows commits (and this process did not just make the data file
// beside an old lock file). A creator's own LMDB open resets the number
// before it writes the meta pages, so a creation in progress shows none.
bool cut_to_nothing(const Chain &c, const StoreFiles &f) {
  if (f.made_data) return false;
  Fd own;
  const int fd = lock_fd_to_read(c, f, &own);
  return fd >= 0 && lock_file_shows_commits(fd);
}

// Whether a process keeps the store whose lock file fd is open: each env
// holds a read lock on the file's first byte (LMDB's, which tells a first
// open from the rest), and this process's own do not show. A write lock
// there is a first open making the table anew, which no one uses yet.
bool lock_file_in_use(int fd, const FileId &id) {
  if (env_on_lock(id) != nullptr) return true;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type == F_RDLCK;
}

// The lock table of a store that some process keeps open, which would
// otherwise be made anew by the next first open: a mutex LMDB would wait
// for ever for or glibc abort on, or a number of the last commit the data
// file's meta pages do not bear out (see data_file.h). Requires g_mutex.
uint32_t judge_lock_table(const Chain &c, const StoreFiles &f, uint32_t page_size,
                          const Why &words) {
  Fd own;
  const int fd = lock_fd_to_read(c, f, &own);
  if (fd < 0 || !lock_file_in_use(fd, id_of(f.lock_st))) return 0;
  for (auto [m, what] : {std::pair{LockMutex::kReaders, "readers' mutex"},
                         std::pair{LockMutex::kWriter, "writer's mutex"}}) {
    if (abandoned(fd, id_of(f.lock_st), m)) {
      words.say(
          "lock file: the %s is damaged or held by a thread that cannot free it: while a "
          "process keeps the store open, no %s",
          what, m == LockMutex::kReaders ? "other process can read it" : "write can begin");
      return VESK_ERR_DAMAGED;
    }
  }
  uint64_t lock_txn = 0, last_txn = 0;
  bool unfit = false, unread = false;
  DataFileVerdict v = patiently([&] {
    DataFileVerdict look;
    unread = pread(fd, &lock_txn, sizeof lock_txn, kLockTxnAt) != sizeof lock_txn;
    if (unread) {
      look.code = VESK_ERR_IO;
      return look;
    }
    look = judge_data_file(f.data.fd, words.buf, words.len, page_size);
    last_txn = look.last_txn;
    unfit = look.code == 0 && !lock_txn_fits(lock_txn, last_txn);
    if (unfit) look.code = VESK_ERR_DAMAGED;
    return look;
  });
  if (unfit) {
    words.say(
        "lock file: names txn %llu as the last commit, the data file %llu: while a process "
        "keeps the store open, reads are of another state",
        static_cast<unsigned long long>(lock_txn), static_cast<unsigned long long>(last_txn));
  } else if (unread) {
    words.say("lock file: its header cannot be read");
  }
  return v.code;
}

// Everything a fresh open checks: the folders from "/", the files, the data
// file's judgement. On success f holds the files and their descriptors.
uint32_t check_fully(const char *root, std::string_view rel, Access access, Chain *c, StoreFiles *f,
                     uint32_t *page_size, char *why, size_t why_len,
                     bool (*held)(const FileId &) = nullptr) {
  const Why words{why, why_len};
  if (uint32_t rc = walk_chain(root, rel, access == Access::kCreate, c, words)) return rc;
  uint32_t rc = 0;
  // Opened afresh on each look: a creator may rename a whole file in.
  DataFileVerdict v = patiently([&] {
    rc = open_store_files(c->store_fd(), c->path, access, f, words, held);
    if (rc != 0) return DataFileVerdict{};
    DataFileVerdict v = judge_data_file(f->data.fd, why, why_len);
    if (v.empty && cut_to_nothing(*c, *f)) {
      v.code = VESK_ERR_DAMAGED;
      words.say("data file: 0 bytes, though its lock file shows the store was written");
    }
    return v;
  });
  if (rc != 0) return rc;
  if (v.code != 0) return v.code;
  *page_size = v.page_size;
  // An empty data file is a store whose creator has not written it yet.
  return v.empty && access != Access::kCreate ? VESK_ERR_NO_STORE : 0;
}

bool holds_no_store(int fd) {
  DataFileVerdict v = judge_data_file(fd, nullptr, 0);
  return v.empty || v.code == VESK_ERR_DAMAGED;
}

// A create that failed takes back the folders and files this very call
// made, so that nothing half made, such as a data file a full disk cut
// short, is taken for a damaged store once there is room. The files stay
// while another process has marked the data file, or once it holds a whole
// store: another process uses what we made, or a later create finishes it.
// A folder goes only while empty.
void undo_create(Chain &c, StoreFiles &f) {
  if (f.made_data && f.data_st.st_ino != 0) {
    FileId data = id_of(f.data_st);
    for (auto it = registry().by_dir.begin(); it != registry().by_dir.end(); ++it) {
      if (it->second->data_file == data && it->second->handles == 0) {
        abandon(it->second);
        break;
      }
    }
    f.data = Fd();  // our own mark would hide another's
    f.lock = Fd();
    int dirfd = c.store_fd();
    Fd probe(openat(dirfd, kDataFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    struct flock q = {};
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    if (probe.fd >= 0 && fstat(probe.fd, &st) == 0 && id_of(st) == data &&
        fcntl(probe.fd, F_OFD_GETLK, &q) == 0 && q.l_type == F_UNLCK && holds_no_store(probe.fd) &&
        unlinkat(dirfd, kDataFile, 0) == 0 && f.made_lock &&
        still_at(dirfd, kLockFile, f.lock_st)) {
      unlinkat(dirfd, kLockFile, 0);
    }
  }
  for (size_t i = c.steps.size(); i-- > 1;) {
    const Step &s = c.steps[i];
    if (!s.made || !still_at(c.steps[i - 1].fd.fd, s.name.c_str(), s.st)) break;
    if (unlinkat(c.steps[i - 1].fd.fd, s.name.c_str(), AT_REMOVEDIR) != 0) break;
  }
}

// What a fresh open finds at the location, for find_env; c and f are what
// it walked and opened, so that a create that fails can take back what it
// made.
uint32_t fresh_env(const char *root, std::string_view rel, const std::string &path, bool create,
                   Chain *c, StoreFiles *f, Env **out) {
  Registry &r = registry();
  uint32_t page_size = 0;
  Access access = create ? Access::kCreate : Access::kOpen;
  if (uint32_t rc = check_fully(root, rel, access, c, f, &page_size, nullptr, 0, lock_held_here)) {
    return rc;
  }
  FileId dir = id_of(c->store_st());
  Env *e = nullptr;
  if (auto it = r.by_dir.find(dir); it != r.by_dir.end()) {
    e = it->second;
    if (e->data_file != id_of(f->data_st) || e->lock_file != id_of(f->lock_st) ||
        e->panicked.load(std::memory_order_relaxed)) {
      abandon(e);  // removed or renamed over since, or refusing every txn
      e = nullptr;
    } else {
      // The data file was just judged; a lock file cut short meanwhile is
      // seen only where the env holds it.
      e->data_changed = false;
      if (uint32_t rc = judge_in_place(*e)) return rc;
    }
  }
  if (e == nullptr) {
    if (uint32_t rc = new_env(*c, *f, path, &e)) return rc;
    r.by_dir[dir] = e;
  }
  if (page_size != 0) e->page_size = page_size;
  r.by_path[path] = e;
  if (!e->ready) {
    int rc = open_dbs(*e, false);
    if (rc == MDB_NOTFOUND && create) rc = open_dbs(*e, true);
    if (rc == MDB_NOTFOUND) return VESK_ERR_NO_STORE;
    if (rc != MDB_SUCCESS) return from_write(e->data_fd.fd, rc);
  }
  watch(*e, *c, *f);
  *out = e;
  return 0;
}

// The env of the store at path: the cached one while nothing on the way to
// it has changed, else whatever a fresh open finds there.
uint32_t find_env(const char *root, std::string_view rel, std::string &path, bool create,
                  Env **out) {
  Registry &r = registry();
  forget_inherited();
  hear_changes();
  if (auto it = r.by_path.find(path); it != r.by_path.end()) {
    Env &e = *it->second;
    if (e.ready && e.watched && !e.path_changed && !e.panicked.load(std::memory_order_relaxed)) {
      if (e.wrote.exchange(false, std::memory_order_relaxed)) {
        e.quiet_opens = 0;
      } else if (!e.hears_writes.load(std::memory_order_relaxed) &&
                 ++e.quiet_opens >= kQuietOpens) {
        hear_writes(e, true);  // before the judgement, so nothing falls between
      }
      if (uint32_t rc = judge_in_place(e)) return rc;
      *out = &e;
      return 0;
    }
  }
  Chain c;
  StoreFiles f;
  uint32_t rc = fresh_env(root, rel, path, create, &c, &f, out);
  if (rc != 0 && create) undo_create(c, f);
  return rc;
}

const char *store_root() {
  const char *root = getenv("VESK_ROOT");
  return root == nullptr || *root == '\0' ? "/" : root;
}

uint32_t judge_store(const char *location, char *why, size_t why_len) {
  if (why != nullptr && why_len > 0) *why = '\0';
  if (location == nullptr) return VESK_ERR_INVALID_ARG;
  std::string_view rel = location_path(location);
  if (rel.empty()) return VESK_ERR_BAD_LOCATION;
  Chain c;
  StoreFiles f;
  uint32_t page_size = 0;
  {
    std::lock_guard lock(g_mutex);  // cut_to_nothing may look for an env of ours
    uint32_t rc = check_fully(store_root(), rel, Access::kCheck, &c, &f, &page_size, why, why_len);
    if (rc != 0) return rc;
  }
  if (uint32_t rc = judge_pages(f.data.fd, page_size, why, why_len)) return rc;
  std::lock_guard lock(g_mutex);
  return judge_lock_table(c, f, page_size, Why{why, why_len});
}

vesk_handle_t open_store(const char *location, uint32_t *err, bool create) {
  if (location == nullptr) {
    set_err(err, VESK_ERR_INVALID_ARG);
    return 0;
  }
  std::string_view rel = location_path(location);
  if (rel.empty()) {
    set_err(err, VESK_ERR_BAD_LOCATION);
    return 0;
  }
  const char *root = store_root();
  register_fork_handler();
  std::lock_guard lock(g_mutex);
  std::string &path = registry().path;
  path.assign(root);
  if (path.back() != '/') path += '/';
  path += rel;
  Env *e = nullptr;
  if (uint32_t rc = find_env(root, rel, path, create, &e)) {
    set_err(err, rc);
    return 0;
  }
  vesk_handle_t id = new_handle(e);
  set_err(err, id == 0 ? VESK_ERR_NO_MEMORY : 0);
  return id;
}

// ---- Writes ----------------------------------------------------------------

// Reads the caller's key bytes ahead of LMDB and of the judgement before a
// write, which compare them under reading_map: a fault on them is the
// caller's, not the data file's. A key of at most VESK_KEY_MAX_BYTES spans
// at most two pages, both touched here.
void touch(const vesk_data_t *key) {
  const volatile char *bytes = static_cast<const char *>(key->data);
  (void)bytes[0];
  (void)bytes[key->len - 1];
}

// An LMDB call that takes the writer's lock or changes the txn's trees:
// LMDB's abort or the fault ends one that meets damage, never a throw (see
// damage.h). Everything else a write txn does before its put or delete is
// a read, which a throw may leave: the txn is aborted after it.
template <typename Call>
int changing(Call &&call) {
  Writing writing;
  return call();
}

// Counted live from before the begin, but not under e.mu: the begin may wait
// for another process's writer, and this process's reads need not wait too.
int begin_write(Env &e, MDB_txn **txn) {
  if (abandoned(e, LockMutex::kWriter)) return MDB_CORRUPTED;
  for (int attempt = 0;; ++attempt) {
    {
      std::lock_guard lock(e.mu);
      if (attempt > 0 && !adopt_map_size(e)) return MDB_MAP_RESIZED;
      e.live_txns.fetch_add(1, std::memory_order_relaxed);
    }
    int rc = changing([&] { return noted(e, mdb_txn_begin(e.env, nullptr, 0, txn)); });
    if (rc == MDB_SUCCESS) return rc;
    e.live_txns.fetch_sub(1, std::memory_order_release);
    if (rc != MDB_MAP_RESIZED || attempt > 0) return rc;
  }
}

// The first words of the meta record name, or zeros where it is absent or
// shorter. MDB_CORRUPTED: its bytes do not lie within the data file.
int meta_words(MDB_txn *txn, Env &e, std::string_view name, uint32_t *words, size_t n) {
  MDB_val k = val_of(name), v;
  std::memset(words, 0, n * sizeof *words);
  if (reading_map([&] { return mdb_get(txn, e.meta, &k, &v); }) != MDB_SUCCESS ||
      v.mv_size < n * sizeof *words) {
    return MDB_SUCCESS;
  }
  if (!within_file(e, v)) return MDB_CORRUPTED;
  std::memcpy(words, v.mv_data, n * sizeof *words);
  return MDB_SUCCESS;
}

// Judges, in LMDB's own map of the data file, what the write txn ahead will
// copy and follow (see judge_write). LMDB trusts every page a write meets:
// a damaged one sends its copies past the page it copies, into the heap,
// or its reads past the file's end, into SIGBUS. Under reading_map, so that
// a page the file no longer holds (cut since its length was seen) is the
// file's damage too.
uint32_t judge_for_write(Env &e, MDB_txn *txn, const WriteReach &reach) {
  // A pointer into LMDB's map, which within_file places: the data
  // database's record, in the main database's leaf.
  MDB_dbi main;
  MDB_val k = val_of(kDataDb), v;
  int rc = mdb_dbi_open(txn, nullptr, 0, &main);
  if (rc == MDB_SUCCESS) rc = reading_map([&] { return mdb_get(txn, main, &k, &v); });
  if (rc == MDB_NOTFOUND || (rc == MDB_SUCCESS && !within_file(e, v))) return VESK_ERR_DAMAGED;
  if (rc != MDB_SUCCESS) return from_mdb(rc);
  const auto at = static_cast<const char *>(v.mv_data);
  for (bool looked = false;; looked = true) {
    const char *lo = e.map_lo.load(std::memory_order_relaxed);
    const char *hi = e.map_hi.load(std::memory_order_relaxed);
    if (at < lo || at >= hi) {
      // Where LMDB maps the file cannot be told here (no /proc).
      return judge_write_read(e.data_fd.fd, e.lmdb_page_size, mdb_txn_id(txn), reach);
    }
    const auto mapped = static_cast<uint64_t>(hi - lo);
    const uint64_t bytes = std::min<uint64_t>(e.file_bytes.load(std::memory_order_relaxed), mapped);
    uint64_t needed = 0;
    const auto verdict = static_cast<uint32_t>(reading_map([&] {
      return static_cast<int>(
          judge_write(lo, bytes, e.lmdb_page_size, mdb_txn_id(txn), reach, &needed));
    }));
    if (verdict == 0 || looked || needed <= bytes) return verdict;
    // The file may have grown since its length was last seen, and LMDB's
    // map with it.
    struct stat file;
    if (fstat(e.data_fd.fd, &file) != 0) return VESK_ERR_IO;
    e.ok_hi.store(nullptr, std::memory_order_relaxed);
    e.file_bytes.store(static_cast<uint64_t>(file.st_size), std::memory_order_relaxed);
    if (needed > mapped) find_mapping(e, file, at);
  }
}

// One write txn on the handle's store, reaching what `reach` says,
// committed before return. fn writes (its put or delete under changing) and
// returns an LMDB code, or sets `refused` to turn the txn down.
template <typename Fn>
uint32_t write(Handle &h, const WriteReach &reach, Fn &&fn) {
  Env &e = *h.env;
  if (e.hears_writes.load(std::memory_order_relaxed)) {
    std::lock_guard lock(g_mutex);
    hear_writes(e, false);
  }
  for (int attempt = 0;; ++attempt) {
    MDB_txn *txn = nullptr;
    if (int rc = begin_write(e, &txn); rc != MDB_SUCCESS) return from_mdb(rc);
    uint32_t refused = 0;
    int rc = MDB_SUCCESS;
    try {
      refused = judge_for_write(e, txn, reach);
      if (refused == 0) rc = fn(txn, e, &refused);
    } catch (const PageDamaged &) {
      refused = VESK_ERR_DAMAGED;
    }
    if (refused != 0 || rc != MDB_SUCCESS) {
      changing([&] {
        mdb_txn_abort(txn);
        return 0;
      });
    } else {
      rc = changing([&] { return noted_commit(e, mdb_txn_commit(txn)); });
      e.wrote.store(true, std::memory_order_relaxed);
    }
    e.live_txns.fetch_sub(1, std::memory_order_release);
    if (refused != 0) return refused;
    if (rc != MDB_MAP_FULL || attempt > 0 || !cleared_dead_readers(e)) {
      return from_write(e.data_fd.fd, rc);
    }
  }
}

MDB_val val_of(const vesk_data_t *d) { return {d->len, d->data}; }

std::string_view view_of(const vesk_data_t *d) {
  return {static_cast<const char *>(d->data), d->len};
}

uint32_t store(Handle &h, int flag, const vesk_data_t *key, const vesk_data_t *value) {
  touch(key);
  const WriteReach reach{kMetaDb, kDataDb, view_of(key), false};
  return write(h, reach, [&](MDB_txn *txn, Env &e, uint32_t *refused) {
    uint32_t max_key = 0, max_value = 0;
    if (int rc = meta_words(txn, e, kMetaMaxKey, &max_key, 1)) return rc;
    if (int rc = meta_words(txn, e, kMetaMaxValue, &max_value, 1)) return rc;
    if (max_key != 0 && key->len > max_key) {
      *refused = VESK_ERR_KEY_TOO_LONG;
    } else if (max_value != 0 && value->len > max_value) {
      *refused = VESK_ERR_VALUE_TOO_LONG;
    } else {
      MDB_val k = val_of(key), v = val_of(value);
      int rc = changing([&] {
        return mdb_put(txn, e.data, &k, &v, flag == VESK_STORE_CREATE_ONLY ? MDB_NOOVERWRITE : 0);
      });
      if (rc == MDB_KEYEXIST) *refused = VESK_ERR_EXISTS;
      return rc;
    }
    return MDB_SUCCESS;
  });
}

uint32_t remove(Handle &h, const vesk_data_t *key) {
  touch(key);
  const WriteReach reach{kMetaDb, kDataDb, view_of(key), true};
  return write(h, reach, [&](MDB_txn *txn, Env &e, uint32_t *refused) {
    MDB_val k = val_of(key);
    int rc = changing([&] { return mdb_del(txn, e.data, &k, nullptr); });
    if (rc == MDB_NOTFOUND) *refused = VESK_ERR_KEY_NOT_FOUND;
    return rc;
  });
}

uint32_t put_meta(Handle &h, std::string_view name, const void *bytes, size_t len) {
  return write(h, WriteReach{kMetaDb, {}, {}, false}, [&](MDB_txn *txn, Env &e, uint32_t *) {
    MDB_val k = val_of(name), v = {len, const_cast<void *>(bytes)};
    return changing([&] { return mdb_put(txn, e.meta, &k, &v, 0); });
  });
}

// ---- Reads -----------------------------------------------------------------

// The limits and the version stamp, read in the handle's snapshot.
uint32_t settings(Handle &h, uint32_t words[4]) {
  Env &e = *h.env;
  int rc = meta_words(h.txn, e, kMetaMaxKey, words, 1);
  if (rc == MDB_SUCCESS) rc = meta_words(h.txn, e, kMetaMaxValue, words + 1, 1);
  if (rc == MDB_SUCCESS) rc = meta_words(h.txn, e, kMetaVersion, words + 2, 2);
  release(h);
  return from_mdb(rc);
}

uint32_t fetch(Handle &h, const vesk_data_t *key, vesk_data_t **out) {
  touch(key);
  MDB_val k = val_of(key), v;
  int rc = reading_map([&] { return mdb_get(h.txn, h.env->data, &k, &v); });
  if (rc == MDB_SUCCESS) rc = give_copy(h, v, out);
  release(h);
  return from_mdb(rc);
}

uint32_t move2key(Handle &h, const vesk_data_t *key, vesk_data_t **out) {
  // The position is the key even when it is absent: a next step then goes
  // to the first key after it.
  h.pos = Handle::kAt;
  touch(key);
  MDB_val k = val_of(key);
  int rc = step(h, MDB_SET_KEY, &k);
  if (rc == MDB_SUCCESS) {
    rc = give_key(h, k, out);
  } else {
    h.key.assign(static_cast<const char *>(key->data), key->len);
  }
  return from_mdb(rc);
}

// The next step of a walk whose snapshot was released: finds the position
// again by its key. Out of line, as it is rare.
[[gnu::noinline]] int step_past_kept_key(Handle &h, MDB_val *k) {
  *k = val_of(std::string_view(h.key));
  int rc = step(h, MDB_SET_RANGE, k);
  if (rc == MDB_SUCCESS && std::string_view(static_cast<const char *>(k->mv_data), k->mv_size) ==
                               std::string_view(h.key)) {
    rc = step(h, MDB_NEXT, k);
  }
  return rc;
}

// The position after a walk step with outcome rc to key k: at k, or past
// the end when a first step or one from a key found none.
uint32_t settle(Handle &h, int rc, const MDB_val &k, bool first, vesk_data_t **out) {
  if (rc == MDB_SUCCESS) {
    h.pos = Handle::kAt;
    rc = give_key(h, k, out);
  } else if (rc == MDB_NOTFOUND && (first || h.pos == Handle::kAt)) {
    h.pos = Handle::kEnd;
  }
  return from_mdb(rc);
}

// A live position is always kAt (a step that fails leaves it dead), so the
// steps below test `live` first: that is all a walk in progress tests.
uint32_t move2location(Handle &h, int where, vesk_data_t **out) {
  MDB_val k;
  int rc;
  if (where == VESK_POS_FIRST) {
    rc = step(h, MDB_FIRST, &k);
  } else if (h.live) {
    rc = step(h, MDB_NEXT, &k);
  } else if (h.pos != Handle::kAt) {
    rc = MDB_NOTFOUND;  // no position, or already past the end
  } else {
    rc = step_past_kept_key(h, &k);
  }
  return settle(h, rc, k, where == VESK_POS_FIRST, out);
}

uint32_t getvalue(Handle &h, vesk_data_t **out) {
  if (!h.live) {
    if (h.pos != Handle::kAt) return VESK_ERR_KEY_NOT_FOUND;
    MDB_val k = val_of(std::string_view(h.key));
    if (int rc = step(h, MDB_SET_KEY, &k); rc != MDB_SUCCESS) return from_mdb(rc);
  }
  return from_mdb(give_mapped(h, h.value, out));
}

// ---- Call frames -------------------------------------------------------------

// What a read needs before its work, for any read but a walk's step from a
// live position: the handle, the key, the snapshot (kept by walk steps,
// ended by others). Out of line, so that the steps that need none of it are
// not burdened with it.
[[gnu::noinline]] uint32_t prepare(Handle *h, const vesk_data_t *key, bool takes_key, bool walk) {
  if (h == nullptr) return VESK_ERR_BAD_HANDLE;
  if (!walk) release(*h);
  uint32_t rc = takes_key ? check_key(key) : 0;
  if (rc == 0 && !h->active) rc = from_mdb(activate(*h));
  return rc;
}

// A read's outcome rc: a failure that leaves the walk no position ends its
// snapshot.
uint32_t ended(Handle &h, uint32_t rc) {
  if (rc != 0 && h.pos != Handle::kAt) release(h);
  return rc;
}

// A read that met a damaged page: no position is left to go on from.
[[gnu::noinline]] uint32_t lost_to_damage(Handle &h) {
  h.live = false;
  h.pos = Handle::kNone;
  release(h);
  return VESK_ERR_DAMAGED;
}

// Runs a read's body, which gives a code and may leave a descriptor in
// *out, and answers as every read call does.
template <typename Body>
vesk_data_t *answer(uint32_t *err, Body &&body) noexcept {
  vesk_data_t *out = nullptr;
  uint32_t rc;
  try {
    rc = body(&out);
  } catch (const PageDamaged &) {
    rc = VESK_ERR_DAMAGED;
  } catch (...) {
    rc = VESK_ERR_NO_MEMORY;
  }
  set_err(err, rc);
  return rc == 0 ? out : nullptr;
}

// Every read. A walk calls for two things for each key (the step and the
// value), from a live position whose snapshot is active, with no key to
// check: those go straight to fn, through no more than the handle's lookup.
template <typename Fn>
vesk_data_t *read_call(vesk_handle_t id, const vesk_data_t *key, bool takes_key, bool walk,
                       uint32_t *err, Fn &&fn) noexcept {
  return answer(err, [&](vesk_data_t **out) {
    Handle *h = lookup(id);
    if (!walk || takes_key || h == nullptr || !h->live) [[unlikely]] {
      if (uint32_t rc = prepare(h, key, takes_key, walk); rc != 0) return rc;
    }
    try {
      return ended(*h, fn(*h, out));
    } catch (const PageDamaged &) {
      return lost_to_damage(*h);
    }
  });
}

// The two calls a walk makes for each key, from a live position, run
// without a frame of their own beyond what the LMDB step needs: a walk of
// 10,000 lists makes 20,000 of them. Whatever is not that plain case (no
// such handle, no live position, a failed step, a key or value the quick
// bounds check cannot pass) takes the general way.
inline vesk_data_t *hand_out(Handle &h, const MDB_val &v, uint32_t *err) {
  set_err(err, 0);
  return mapped(h, v);
}

[[gnu::noinline]] vesk_data_t *next_settled(Handle &h, int rc, const MDB_val &k,
                                            uint32_t *err) noexcept {
  return answer(err, [&](vesk_data_t **out) {
    note_step(h, rc);
    return ended(h, settle(h, rc, k, false, out));
  });
}

[[gnu::noinline]] vesk_data_t *next_lost_to_damage(Handle &h, uint32_t *err) noexcept {
  set_err(err, lost_to_damage(h));
  return nullptr;
}

inline vesk_data_t *next_from_live(Handle &h, uint32_t *err) {
  int rc;
  try {
    rc = reading_map([&] { return mdb_cursor_get(h.cursor, &h.step_key, &h.value, MDB_NEXT); });
  } catch (const PageDamaged &) {
    return next_lost_to_damage(h, err);
  }
  if (rc == MDB_SUCCESS && within_file_quickly(*h.env, h.step_key)) [[likely]] {
    return hand_out(h, h.step_key, err);
  }
  return next_settled(h, rc, h.step_key, err);
}

[[gnu::noinline]] vesk_data_t *move2location_generally(vesk_handle_t id, int where,
                                                       uint32_t *err) noexcept {
  if (where != VESK_POS_FIRST && where != VESK_POS_NEXT) {
    // No walk step: it ends the snapshot like any other call.
    return read_call(id, nullptr, false, false, err,
                     [](Handle &, vesk_data_t **) { return VESK_ERR_INVALID_ARG; });
  }
  return read_call(id, nullptr, false, true, err, [where](Handle &h, vesk_data_t **out) {
    return move2location(h, where, out);
  });
}

[[gnu::noinline]] vesk_data_t *getvalue_generally(vesk_handle_t id, uint32_t *err) noexcept {
  return read_call(id, nullptr, false, true, err,
                   [](Handle &h, vesk_data_t **out) { return getvalue(h, out); });
}

// Every write: handle, then the arguments' verdict, then the txn.
template <typename Fn>
uint32_t write_call(vesk_handle_t id, uint32_t refused_args, Fn &&fn) noexcept {
  try {
    Handle *h = lookup(id);
    if (h == nullptr) return VESK_ERR_BAD_HANDLE;
    release(*h);
    return refused_args != 0 ? refused_args : fn(*h);
  } catch (const PageDamaged &) {
    return VESK_ERR_DAMAGED;
  } catch (...) {
    return VESK_ERR_NO_MEMORY;
  }
}

uint32_t meta_call(vesk_handle_t id, std::string_view name, const void *bytes, size_t len) {
  return write_call(id, 0, [&](Handle &h) { return put_meta(h, name, bytes, len); });
}

vesk_handle_t open_call(const char *location, uint32_t *err, bool create) noexcept {
  try {
    return open_store(location, err, create);
  } catch (const PageDamaged &) {
    set_err(err, VESK_ERR_DAMAGED);
    return 0;
  } catch (...) {
    set_err(err, VESK_ERR_NO_MEMORY);
    return 0;
  }
}

}  // namespace

namespace testing {
uint64_t env_opens() {
  std::lock_guard lock(g_mutex);
  return registry().env_opens;
}
bool bell_armed() {
  std::lock_guard lock(g_mutex);
  return registry().notifier.bell_armed();
}
}  // namespace testing

}  // namespace vesk

extern "C" {

vesk_handle_t vesk_open(const char *location, uint32_t *err) {
  return vesk::open_call(location, err, false);
}

vesk_handle_t vesk_create(const char *location, uint32_t *err) {
  return vesk::open_call(location, err, true);
}

uint32_t vesk_check(const char *location, char *why, size_t why_len) {
  try {
    return vesk::judge_store(location, why, why_len);
  } catch (...) {
    return VESK_ERR_NO_MEMORY;
  }
}

uint32_t vesk_close(vesk_handle_t h) {
  try {
    std::lock_guard lock(vesk::g_mutex);
    return vesk::drop(h);
  } catch (...) {
    return VESK_ERR_NO_MEMORY;
  }
}

uint32_t vesk_max_key(vesk_handle_t h, uint32_t max_key) {
  return vesk::meta_call(h, vesk::kMetaMaxKey, &max_key, sizeof max_key);
}

uint32_t vesk_max_value(vesk_handle_t h, uint16_t max_value) {
  uint32_t word = max_value;
  return vesk::meta_call(h, vesk::kMetaMaxValue, &word, sizeof word);
}

uint32_t vesk_version_set(vesk_handle_t h, uint32_t major, uint32_t minor) {
  uint32_t words[2] = {major, minor};
  return vesk::meta_call(h, vesk::kMetaVersion, words, sizeof words);
}

uint32_t vesk_settings(vesk_handle_t h, uint32_t *max_key, uint32_t *max_value, uint32_t *major,
                       uint32_t *minor) {
  uint32_t words[4] = {};
  uint32_t rc = 0;
  vesk::read_call(h, nullptr, false, false, &rc,
                  [&](vesk::Handle &hd, vesk_data_t **) { return vesk::settings(hd, words); });
  if (rc == 0) {
    for (auto [out, word] : {std::pair{max_key, words[0]}, std::pair{max_value, words[1]},
                             std::pair{major, words[2]}, std::pair{minor, words[3]}}) {
      if (out != nullptr) *out = word;
    }
  }
  return rc;
}

uint32_t vesk_store(vesk_handle_t h, int flag, const vesk_data_t *key, const vesk_data_t *value) {
  return vesk::write_call(h, vesk::check_store(flag, key, value),
                          [&](vesk::Handle &hd) { return vesk::store(hd, flag, key, value); });
}

uint32_t vesk_delete(vesk_handle_t h, const vesk_data_t *key) {
  return vesk::write_call(h, vesk::check_key(key),
                          [&](vesk::Handle &hd) { return vesk::remove(hd, key); });
}

vesk_data_t *vesk_fetch(vesk_handle_t h, const vesk_data_t *key, uint32_t *err) {
  return vesk::read_call(h, key, true, false, err, [&](vesk::Handle &hd, vesk_data_t **out) {
    return vesk::fetch(hd, key, out);
  });
}

vesk_data_t *vesk_move2key(vesk_handle_t h, const vesk_data_t *key, uint32_t *err) {
  return vesk::read_call(h, key, true, true, err, [&](vesk::Handle &hd, vesk_data_t **out) {
    return vesk::move2key(hd, key, out);
  });
}

vesk_data_t *vesk_move2location(vesk_handle_t h, int where, uint32_t *err) {
  vesk::Handle *hd = where == VESK_POS_NEXT ? vesk::lookup_again(h) : nullptr;
  if (hd != nullptr && hd->live) [[likely]] return vesk::next_from_live(*hd, err);
  return vesk::move2location_generally(h, where, err);
}

vesk_data_t *vesk_getvalue(vesk_handle_t h, uint32_t *err) {
  vesk::Handle *hd = vesk::lookup_again(h);
  if (hd != nullptr && hd->live && vesk::within_file_quickly(*hd->env, hd->value)) [[likely]] {
    return vesk::hand_out(*hd, hd->value, err);
  }
  return vesk::getvalue_generally(h, err);
}

}  // extern "C"
