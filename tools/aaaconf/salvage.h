// What a store's damaged data file still holds. The store refuses to map
// such a file, rightly: a page cut off or overwritten would kill the reader.
// Salvage reads it all the same, from a copy and in a child process, so that
// nothing it meets can harm the tool.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace aaaconf {

struct Salvaged {
  // The keys and values of the store's data, in key order, as far as the
  // walk over them went.
  std::vector<std::pair<std::string, std::string>> pairs;
  // Whether the file was copied and grown for reading at all (else
  // nothing was read and a rebuild would start from nothing), and whether
  // the walk reached the last key; else why it ended.
  bool copied = false;
  bool complete = false;
  std::string why;
};

// Reads the data file of the store folder dir (with its data.mdb). The copy
// is made as long as its meta pages say the file is, so pages cut off read
// as zeros, which LMDB refuses as corrupted; a walk that meets one ends
// there.
Salvaged salvage(const std::string &dir);

}  // namespace aaaconf
