// Judging the trees of an LMDB data file page by page, as LMDB will trust
// them: what the readers and writers of a store meet when they walk it. The
// store's open does not do this (it costs a read of every page); the
// operator's check does, so that damage a write would meet (a page's free
// space, say, which no read uses) is found before a write meets it. Each
// write judges the few pages it will meet itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace vesk {

// 0 when every page of the trees the newest meta page names (the free
// pages' list, the main database and the databases it names, each record
// with the flags the store makes it with) is what its place needs: its own
// number, a branch or leaf where the tree has one, a
// layout within the page, nodes within the page in key order, within the
// range the branch above leads to the page, and packed as LMDB packs them
// (from the free space's end to the page's end, without a gap or an
// overlap: a size or place damaged within the page), children and
// overflow runs within the file, each page reached once, and the lists of
// free pages whole (their count, then page numbers within the file in
// LMDB's descending order), naming no page the trees use and none twice.
// Else
// VESK_ERR_DAMAGED with a line in why saying where, or VESK_ERR_IO for a
// failed read. Reads the file behind fd through pread alone; page_size is
// the one its meta pages give, which they were judged to hold. Damage met
// while other processes commit, which may be a page reused under the walk,
// is judged again from a later state (see pages.cc).
uint32_t judge_pages(int fd, uint32_t page_size, char *why, size_t why_len);

// What one write txn reaches: the database it reads whole (small, and read
// by every write), and the key it puts or deletes in another (none when
// keyed_db is empty).
struct WriteReach {
  std::string_view whole_db;
  std::string_view keyed_db;
  std::string_view key;
  bool deletes = false;
};

// 0 when every page the write of `reach` will copy or follow is what its
// place needs, judged as judge_pages judges a page but for its keys' order
// (a write meeting keys out of order misplaces, but reads and copies
// nothing beyond the page): the free pages' list, the main database and
// whole_db whole, the path to the key with its overflow run, and for a
// delete the neighbours and leftmost paths its rebalancing may take. Else
// VESK_ERR_DAMAGED, with a line in why (when not null) as judge_pages
// gives; when the meta page names pages beyond the `bytes` given, *needed
// says how many bytes it needs (the file may since have grown). Reads the
// first `bytes` bytes of the file where map maps it, in place: the write
// txn of txn_id, which began from the newer meta page, holds the writer's
// lock, so nothing moves under the judgement.
uint32_t judge_write(const void *map, uint64_t bytes, uint32_t page_size, uint64_t txn_id,
                     const WriteReach &reach, uint64_t *needed, char *why = nullptr,
                     size_t why_len = 0);

// The same judgement through pread of the file behind fd, for a process
// that cannot tell where LMDB maps it (no /proc): slower, one read a page.
// VESK_ERR_IO for a failed read.
uint32_t judge_write_read(int fd, uint32_t page_size, uint64_t txn_id, const WriteReach &reach);

}  // namespace vesk
