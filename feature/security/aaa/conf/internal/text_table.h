// The {value, text} tables (method kinds, AAA types, enable flags). Each row
// count is an exported word anyone may write, so a count above the table's
// real length is read as that length: a wrong count never walks past the
// last row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "aaa_conf/aaa_conf.h"

namespace aaa::internal {

// The text of value among the first rows rows of table, or NULL.
template <size_t N>
const char *table_text(const aaa_str_table_t (&table)[N], int32_t rows, int32_t value) {
  const int32_t n = rows < static_cast<int32_t>(N) ? rows : static_cast<int32_t>(N);
  for (int32_t i = 0; i < n; ++i) {
    if (table[i].value == value) {
      return table[i].str;
    }
  }
  return nullptr;
}

}  // namespace aaa::internal
