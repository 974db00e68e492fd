/* Persistent key/value store: the interface the AAA configuration library
 * calls. Keys and values are byte strings; keys sort in memcmp order.
 *
 * Descriptors returned by vesk_fetch, vesk_move2key, vesk_move2location and
 * vesk_getvalue belong to the store: they stay valid until the next call on
 * the same handle and must never be freed or written through.
 *
 * Every out-code pointer may be NULL. Keys are 1 to VESK_KEY_MAX_BYTES bytes.
 * A handle is used by one thread at a time; different handles may be used
 * from different threads. A walk (vesk_move2location, vesk_move2key,
 * vesk_getvalue) reads one snapshot until it ends or another call is made on
 * its handle; its position is a key, so a walk continues after writes.
 *
 * An open or create refuses with VESK_ERR_ACCESS a location reached through
 * a symlink below the root (VESK_ROOT, itself the caller's choice), any
 * folder from "/" to the store that belongs to neither the caller nor root
 * or that others may write into without the sticky bit, a store folder that
 * is not the caller's or that others may write into, and data or lock files
 * that are not the caller's regular files or whose mode goes beyond 0600.
 * It answers VESK_ERR_DAMAGED, before the store maps anything, for a data
 * file whose meta pages are unreadable or shorter than the last page they
 * name, or that is empty beside a lock file that shows commits (an empty
 * data file beside none is a store whose creator has not written it yet),
 * and for a lock table, kept by another process, whose count of readers
 * runs past the table (LMDB would read past the lock file);
 * VESK_ERR_FULL when the file system has no room for the lock file's reader
 * table, which is allocated at the first open so that taking a reader slot
 * later never meets a full disk; VESK_ERR_BUSY when the data
 * file is still in use by a process whose lock file was since removed or
 * renamed over (a second lock table would let two writers in), until that
 * process has closed its handles on the old one and opened again. Folders
 * are made 0700 and files 0600 whatever the umask; no descriptor of the
 * store outlives an exec. A key or value whose stored size reaches beyond
 * the data file is VESK_ERR_DAMAGED from every call that would hand it out
 * or read it, never a signal; so is a read (a fetch, the settings, a walk's
 * step) that meets a page of the tree that is not what its place says (a
 * page zeroed inside the file, say) or that LMDB would fault on (a node
 * pointing past the file's end, a node flag naming a structure the store
 * does not keep), which also ends the walk's position. For that the first
 * open installs handlers of SIGSEGV and SIGBUS, which take only a fault
 * inside one of the store's LMDB reads, in the thread that reads; every
 * other fault, and each of those signals another process sends, goes on to
 * what the process had for it before (its handler, SIG_IGN, or the default,
 * of which the process dies as it would have). A caller's key the process
 * cannot read is the caller's fault, not damage. A write (vesk_store,
 * vesk_delete, the settings) first judges, in the map, every page it will
 * copy or follow as vesk_check judges a page, but for its keys' order: the
 * free pages' list, the main and "meta" databases whole, the path to its
 * key with that key's overflow run, and for a delete the neighbours and
 * leftmost paths its rebalancing may take; and that no list of free pages
 * names one of those pages, or a page another list names. A write that
 * would meet damage (LMDB would copy past the page, fault, or abort on
 * being given a page it copies) is VESK_ERR_DAMAGED, and nothing is
 * written.
 *
 * LMDB's lock table, which lives as long as any process has the store
 * open, is looked at before LMDB trusts it. A call that would take one of
 * its mutexes (a handle's first read, which claims a reader slot, and every
 * write) is VESK_ERR_DAMAGED where LMDB would wait for ever or glibc abort:
 * a mutex of another kind than LMDB made, or one held by a thread that can
 * never free it (none with its id, or one of a process that does not map
 * the lock file; every process of a store must share one pid namespace).
 * A read is VESK_ERR_DAMAGED where the table's number of the last commit,
 * which LMDB takes the snapshot from, is neither the data file's newest
 * commit nor the one before (the read would be of an older tree, whose
 * pages may have been reused), after a few dozen milliseconds of looks, as
 * a commit between two reads looks so for a moment. A handle whose reader
 * slot was given to another process takes a new one. vesk_check judges the
 * same of a table that some process keeps, and nothing in one that none
 * does, as the next open makes it anew.
 *
 * A repeated open in one process refuses exactly what a fresh open would:
 * the folders and files an open has checked are watched (inotify), and a
 * change to any of them, or a write to the data file, makes the next open
 * check again before the store is read. The kernel tells of a change in
 * memory shared with the process (an io_uring polling the watch, set up
 * once the process has opened stores a few hundred times), so an open that
 * has heard of none makes no system call; before that, and where the
 * kernel gives no ring (an older kernel, rings disabled or filtered), each
 * open asks the watch instead, one system call. A process that writes
 * judges the data file at each open instead of hearing its writes, until
 * it has opened a while without writing. Where the kernel gives no watch
 * (no instance or watch left for the user, no /proc, a root reached through
 * symlinks) every open checks the whole path.
 *
 * Still not caught:
 * - damage inside data pages that keeps their layout whole (both meta
 *   pages, the file's length, every size within the file and every node
 *   where LMDB would have put it; there are no page checksums): content
 *   silently wrong (a key out of order, or outside the range the branch
 *   above leads to its page, which no search then finds; a page two places
 *   name; a list of free pages naming a page in use, which a write then
 *   misplaces or reuses: vesk_check finds all four, a write only the last,
 *   and only where the page is one it reaches; a database's flags written
 *   over, which make LMDB search it in another order: vesk_check and every
 *   write find it, a read does not), and
 *   damage a write meets outside the pages it judged, which LMDB ends with
 *   abort() or a fault;
 *   and without /proc, a size beyond the file (without /proc a write judges
 *   its pages through reads of the file, one a page);
 * - a fault in a read after the process replaced the store's SIGSEGV or
 *   SIGBUS handler with one that does not pass such faults on;
 * - damage or truncation while a handle is in use: handles opened before
 *   the change read the map until they are closed (a walk's bytes, handed
 *   out in the map, and a txn's meta pages are read outside LMDB's reads);
 * - a mount made over a folder on the way, a change of the process's own
 *   effective user between opens, a write to the data file through a shared
 *   mapping of it (the kernel reports none) heard only by fresh opens;
 * - a lock table damaged in place where it still looks whole: a mutex
 *   marked as held by a live thread of a process that maps the lock file,
 *   or of one whose mappings the caller may not read (LMDB waits for it, as
 *   ever), a number of the last commit one behind the data file's (reads
 *   are of the commit before), another reader's slot (its snapshot's number,
 *   which writers trust to keep that snapshot's pages);
 * - a process that holds an old lock file and makes no further open keeps
 *   others at VESK_ERR_BUSY until it exits;
 * - a descriptor LMDB opens while another thread of the process forks and
 *   execs, before the open sets it close-on-exec;
 * - on a file system that cannot allocate ahead, the lock file stays sparse.
 *
 * What a call commits is seen by every later open of the location, in any
 * process, until the system restarts; it need not survive a restart. A
 * process killed in the middle of a call leaves every key at its old or its
 * new value.
 */
#ifndef AAA_PLATFORM_VESK_H
#define AAA_PLATFORM_VESK_H

#include <stddef.h>
#include <stdint.h>

#include "aaa_conf/export.h"

AAA_BEGIN_DECLS

/* Opaque handle of an open store; 0 means none. */
typedef uintptr_t vesk_handle_t;

typedef struct vesk_data_s {
    void *data;
    uint32_t len;
} vesk_data_t;

/* Result codes. 0 is success. */
#define VESK_ERR_BAD_HANDLE 0x40480001u     /* handle unknown or closed */
#define VESK_ERR_INVALID_ARG 0x40480002u    /* null pointer, bad position, bad flag */
#define VESK_ERR_KEY_NOT_FOUND 0x40480003u  /* no entry under the key; end of a walk */
#define VESK_ERR_NO_STORE 0x40480004u       /* vesk_open: the location holds no store */
#define VESK_ERR_EXISTS 0x40480005u         /* vesk_store flag 0: the key exists */
#define VESK_ERR_KEY_TOO_LONG 0x40480006u   /* longer than the vesk_max_key limit */
#define VESK_ERR_VALUE_TOO_LONG 0x40480007u /* longer than the vesk_max_value limit */
#define VESK_ERR_FULL 0x40480008u           /* the store has no room left */
#define VESK_ERR_IO 0x40480009u             /* the backing files failed */
#define VESK_ERR_ACCESS 0x4048000au         /* symlink, foreign owner or writer, no permission */
#define VESK_ERR_BAD_LOCATION 0x4048000bu   /* location text is not "volatile:/..." */
#define VESK_ERR_NO_MEMORY 0x4048000cu
#define VESK_ERR_DAMAGED 0x4048000du        /* the data file or a node in it is not whole */
#define VESK_ERR_BUSY 0x4048000eu           /* another process still uses a lock file since replaced */

/* The longest key any store accepts, whatever vesk_max_key says. */
#define VESK_KEY_MAX_BYTES 511u

/* vesk_store flags */
#define VESK_STORE_CREATE_ONLY 0
#define VESK_STORE_REPLACE 1

/* vesk_move2location positions */
#define VESK_POS_FIRST 1
#define VESK_POS_NEXT 3

/* Returns, for every call below besides its own codes: VESK_ERR_BAD_HANDLE
 * for a handle the store does not know (closed, never opened, or opened
 * before a fork), VESK_ERR_INVALID_ARG for a NULL key or value, a bad flag or
 * position, VESK_ERR_IO when the backing files fail, VESK_ERR_NO_MEMORY. */

/* Returns a handle, or 0 with *err: VESK_ERR_NO_STORE (vesk_open: the
 * location holds no store), VESK_ERR_BAD_LOCATION (not "volatile:/..."),
 * VESK_ERR_ACCESS, VESK_ERR_DAMAGED, VESK_ERR_FULL and VESK_ERR_BUSY (see
 * above), VESK_ERR_INVALID_ARG (NULL location), VESK_ERR_IO,
 * VESK_ERR_NO_MEMORY. vesk_create makes the store first when there is none.
 * REQUIRES: one vesk_close per handle. */
AAA_EXPORT vesk_handle_t vesk_open(const char *location, uint32_t *err);
AAA_EXPORT vesk_handle_t vesk_create(const char *location, uint32_t *err);
/* Limits are kept with the store and enforced by vesk_store (0 lifts one);
 * keys beyond VESK_KEY_MAX_BYTES are refused whatever the limit. These three
 * return 0 or one of the codes every call may give. */
AAA_EXPORT uint32_t vesk_max_key(vesk_handle_t h, uint32_t max_key);
AAA_EXPORT uint32_t vesk_max_value(vesk_handle_t h, uint16_t max_value);
AAA_EXPORT uint32_t vesk_version_set(vesk_handle_t h, uint32_t major, uint32_t minor);
/* Stand-in only: what vesk_max_key, vesk_max_value and vesk_version_set
 * keep with the store, read in one snapshot; a setting never made reads 0.
 * Any out pointer may be NULL; on failure none is written. Returns 0, or
 * one of the codes every call may give. */
AAA_EXPORT uint32_t vesk_settings(vesk_handle_t h, uint32_t *max_key, uint32_t *max_value,
                                  uint32_t *major, uint32_t *minor);
/* Returns 0, or VESK_ERR_BAD_HANDLE for a handle the store does not know. */
AAA_EXPORT uint32_t vesk_close(vesk_handle_t h);

/* Returns the value under key, or NULL with *err set (VESK_ERR_KEY_NOT_FOUND
 * when there is no entry). */
AAA_EXPORT vesk_data_t *vesk_fetch(vesk_handle_t h, const vesk_data_t *key, uint32_t *err);
/* flag VESK_STORE_REPLACE creates or replaces; VESK_STORE_CREATE_ONLY refuses
 * an existing key with VESK_ERR_EXISTS. Also VESK_ERR_KEY_TOO_LONG,
 * VESK_ERR_VALUE_TOO_LONG (the limits) and VESK_ERR_FULL. */
AAA_EXPORT uint32_t vesk_store(vesk_handle_t h, int flag, const vesk_data_t *key,
                               const vesk_data_t *value);
/* 0, or VESK_ERR_KEY_NOT_FOUND when there is no entry under key. */
AAA_EXPORT uint32_t vesk_delete(vesk_handle_t h, const vesk_data_t *key);
/* Positions the handle's cursor on key; *err is 0 if it exists, else
 * VESK_ERR_KEY_NOT_FOUND. Returns the key's descriptor or NULL. */
AAA_EXPORT vesk_data_t *vesk_move2key(vesk_handle_t h, const vesk_data_t *key, uint32_t *err);
/* where = VESK_POS_FIRST or VESK_POS_NEXT; returns the key at the new
 * position. An empty store, a step past the last key, or a next step with
 * no position, returns NULL with VESK_ERR_KEY_NOT_FOUND. An absent key given
 * to vesk_move2key is a position: the next step goes to the key after it. */
AAA_EXPORT vesk_data_t *vesk_move2location(vesk_handle_t h, int where, uint32_t *err);
/* The value under the cursor's key; VESK_ERR_KEY_NOT_FOUND when there is no
 * position or no entry under it. */
AAA_EXPORT vesk_data_t *vesk_getvalue(vesk_handle_t h, uint32_t *err);

/* Stand-in only: judges the store at location as an open does before it
 * maps anything, without opening it: the folder and files an open would
 * accept, both meta pages of the data file readable and of this format, and
 * the file as long as the last page they name; then, as no open does, every
 * page of the trees the newer meta page names, as LMDB will trust it (each
 * database's flags those the store makes it with; each page's own number,
 * the kind its place needs, a layout and nodes within the page, packed
 * without a gap or an overlap, keys in order and within the range the
 * branch above leads to the page, children and overflow runs within the
 * file, each page reached once, the lists of free pages whole and naming
 * no page in use, none twice), so that damage no read meets but a write
 * would is found before a write meets it. Other
 * processes may write meanwhile: damage met where their commits may have
 * reused pages under the walk is judged again from a later state, for
 * about a second at most. Reads only, through pread: changes nothing on
 * disk. When why is not NULL it receives
 * a line saying what was found wrong, NUL-terminated within why_len bytes
 * (left empty for a whole store).
 * Returns:
 *   0                   a whole store.
 *   VESK_ERR_DAMAGED    the data file is not, or it is empty though the
 *                       lock file beside it shows the store was written.
 *   VESK_ERR_NO_STORE   nothing there, or a data file that is still empty.
 *   the code an open would give otherwise (VESK_ERR_ACCESS, ...). */
AAA_EXPORT uint32_t vesk_check(const char *location, char *why, size_t why_len);

AAA_END_DECLS

#endif
