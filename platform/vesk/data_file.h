// Judging an LMDB data file by what its meta pages promise, before LMDB
// reads it through its map: LMDB trusts them, so a file shorter than the
// last page they name, or with a meta page that is not one, ends in SIGBUS
// or a wild read once mapped.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vesk {

struct DataFileVerdict {
  uint32_t code = 0;       // 0 whole, VESK_ERR_DAMAGED, or VESK_ERR_IO for a failed read
  bool empty = false;      // no byte yet: no store, or one whose creator has not written
  uint64_t size = 0;       // the file's length in bytes
  uint64_t needed = 0;     // the length the meta pages promise (0 when unreadable)
  uint32_t page_size = 0;  // as the first meta page gives it (0 when unreadable)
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

}  // namespace vesk
