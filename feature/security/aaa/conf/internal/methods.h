// The method list record's layout and the stored method-list format: what
// every reader and writer of a stored list in this library (method list GET
// and SET, server group usage, the daemon's reply) takes as a list.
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

inline constexpr bool count_in_range(int32_t methods_len) {
  return methods_len >= 0 && methods_len <= AAA_METHODS_MAX;
}

// Value length of a list of count entries, as SET stores it.
inline constexpr uint32_t list_value_len(int32_t count) {
  return static_cast<uint32_t>(kListHeaderSize + kEntrySize * static_cast<size_t>(count));
}

// Only a group entry carries a name; the name fields of local and none
// entries mean nothing and may hold anything.
inline constexpr bool carries_name(int32_t method_type) { return method_type == AAA_METHOD_GROUP; }

// Whether a group name field holds its NUL. Writers clear the record before
// filling it, so the field's last byte is almost always 0 and the search is
// rarely needed.
inline bool name_terminated(const void *field) {
  const auto *name = static_cast<const unsigned char *>(field);
  return name[AAA_GROUP_NAME_MAX] == '\0' || std::memchr(name, '\0', AAA_GROUP_NAME_MAX) != nullptr;
}

// Whether a host-order record may be stored: a count of 0 to 10, and a NUL in
// the name of every used group entry, so that GET takes the list back.
inline bool storable(const aaa_methods_t &methods) {
  const int32_t count = methods.methods_len;
  if (!count_in_range(count)) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    const aaa_method_t &m = methods.methods[i];
    if (carries_name(m.method_type) && !name_terminated(m.group_name)) {
      return false;
    }
  }
  return true;
}

// The text of a list as aaa_methods_to_str gives it, in buf of
// AAA_METHODS_STR_LEN bytes, of which it may write more than the text and
// its NUL; returns the text's length.
size_t render_methods(const aaa_methods_t &methods, char *buf);

// A stored list value (or a record) in network order, read in place. Its
// length is the stored length: other writers than this library may have
// stored more than the count needs, or less.
class StoredList {
 public:
  StoredList(const void *data, uint32_t len)
      : bytes_(static_cast<const unsigned char *>(data)), len_(data == nullptr ? 0 : len) {}
  // A value as the store returns it; none reads as an empty value.
  explicit StoredList(const vesk_data_t *value)
      : StoredList(value == nullptr ? nullptr : value->data, value == nullptr ? 0 : value->len) {}

  // A value shorter than its count word, or longer than the record, is no
  // list: there is no count to read, or no record to copy it into.
  bool holds_list() const { return len_ >= kListHeaderSize && len_ <= sizeof(aaa_methods_t); }
  bool has_vcid() const { return len_ >= sizeof(int32_t); }
  int32_t vcid() const { return load_i32(bytes_ + offsetof(aaa_methods_t, vcid)); }
  // REQUIRES: holds_list().
  int32_t count() const {
    return static_cast<int32_t>(ntohl(load_u32(bytes_ + offsetof(aaa_methods_t, methods_len))));
  }

  // The entries that lie wholly inside the value, at most ten and at most
  // the count; none without a header.
  int32_t readable() const {
    if (!holds_list()) {
      return 0;
    }
    const int32_t counted = walk_count(count());
    // A value as SET stores it holds its counted entries: no division.
    if (len_ >= list_value_len(counted)) {
      return counted;
    }
    return static_cast<int32_t>((len_ - kListHeaderSize) / kEntrySize);
  }

  // REQUIRES: i < readable().
  int32_t type(int32_t i) const {
    return static_cast<int32_t>(ntohl(load_u32(entry(i) + kEntryTypeOffset)));
  }
  // The 65-byte name field, which need not hold a NUL. REQUIRES: i < readable().
  const char *name(int32_t i) const {
    return reinterpret_cast<const char *>(entry(i) + kEntryNameOffset);
  }

  // The count when the value is a list GET takes back: 8 to 778 bytes, a
  // count of 0 to 10 whose entries all lie inside, and a NUL in the name of
  // every group entry among them. -1 otherwise. Bytes beyond the counted
  // entries are allowed and carry no meaning.
  int32_t well_formed_count() const {
    if (!holds_list()) {
      return -1;
    }
    const int32_t n = count();
    if (!count_in_range(n) || readable() != n) {
      return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
      if (carries_name(type(i)) && !name_terminated(name(i))) {
        return -1;
      }
    }
    return n;
  }

 private:
  const unsigned char *entry(int32_t i) const {
    return bytes_ + kListHeaderSize + kEntrySize * static_cast<size_t>(i);
  }

  const unsigned char *bytes_;
  uint32_t len_;
};

// The entry count of a stored (network order) list value that GET takes
// back, or -1: StoredList::well_formed_count.
inline int32_t stored_list_count(const void *data, uint32_t len) {
  return StoredList(data, len).well_formed_count();
}

}  // namespace aaa::internal
