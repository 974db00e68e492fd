// Method list record layout and the checks every reader of a stored list
// shares (method list GET, server group usage).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "bytes.h"

namespace aaa::internal {

inline constexpr size_t kListHeaderSize = offsetof(aaa_methods_t, methods);
inline constexpr size_t kEntrySize = sizeof(aaa_method_t);
inline constexpr size_t kEntryTypeOffset = offsetof(aaa_method_t, method_type);
inline constexpr size_t kEntryNameOffset = offsetof(aaa_method_t, group_name);

static_assert(sizeof(aaa_method_t) == 77);
static_assert(sizeof(aaa_methods_t) == 778);
static_assert(offsetof(aaa_method_t, group_index) == 4);
static_assert(offsetof(aaa_method_t, group_param) == 8);
static_assert(kEntryNameOffset == 12);
static_assert(offsetof(aaa_methods_t, methods_len) == 4);
static_assert(kListHeaderSize == 8);

// The walkers never step past the record: a count above ten is read as ten,
// and a negative count as none.
inline int32_t walk_count(int32_t methods_len) {
  if (methods_len < 0) {
    return 0;
  }
  return methods_len > AAA_METHODS_MAX ? AAA_METHODS_MAX : methods_len;
}

// Stored value length of a list of count entries.
inline constexpr uint32_t list_value_len(int32_t count) {
  return static_cast<uint32_t>(kListHeaderSize + kEntrySize * static_cast<size_t>(count));
}

// Whether a group name field holds its NUL. Writers clear the record before
// filling it, so the field's last byte is almost always 0 and the search is
// rarely needed.
inline bool name_terminated(const void *field) {
  const auto *name = static_cast<const unsigned char *>(field);
  return name[AAA_GROUP_NAME_MAX] == '\0' || std::memchr(name, '\0', AAA_GROUP_NAME_MAX) != nullptr;
}

// The entry count of a stored (network order) list value, or -1 when the
// value is not a well-formed list: its length is not 8 + 77 x count for a
// count of 0 to 10, or a used entry's group name lacks its NUL. A value that
// passes can be copied into a record and read without leaving either.
inline int32_t stored_list_count(const void *data, uint32_t len) {
  if (data == nullptr || len < kListHeaderSize || len > sizeof(aaa_methods_t)) {
    return -1;
  }
  const auto *bytes = static_cast<const unsigned char *>(data);
  const uint32_t raw = ntohl(load_u32(bytes + offsetof(aaa_methods_t, methods_len)));
  if (raw > AAA_METHODS_MAX) {
    return -1;  // also every negative count, read unsigned
  }
  const auto count = static_cast<int32_t>(raw);
  if (len != list_value_len(count)) {
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!name_terminated(bytes + kListHeaderSize + kEntrySize * i + kEntryNameOffset)) {
      return -1;
    }
  }
  return count;
}

}  // namespace aaa::internal
