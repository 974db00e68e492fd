// Judging the trees of an LMDB data file page by page, as LMDB will trust
// them: what the readers and writers of a store meet when they walk it. The
// store's open does not do this (it costs a read of every page); the
// operator's check does, so that damage a write would meet (a page's free
// space, say, which no read uses) is found before a write meets it.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vesk {

// 0 when every page of the trees the newest meta page names (the free
// pages' list, the main database and the databases it names) is what its
// place needs: its own number, a branch or leaf where the tree has one, a
// layout within the page, nodes within the page in key order, children and
// overflow runs within the file, each page reached once, and the lists of
// free pages whole (their count, then page numbers within the file in
// LMDB's descending order). Else
// VESK_ERR_DAMAGED with a line in why saying where, or VESK_ERR_IO for a
// failed read. Reads the file behind fd through pread alone; page_size is
// the one its meta pages give, which they were judged to hold.
uint32_t judge_pages(int fd, uint32_t page_size, char *why, size_t why_len);

}  // namespace vesk
