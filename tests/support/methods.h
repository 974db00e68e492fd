// The one way the tests build method list records: entries, then the list,
// in host order as a caller holds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

#include "aaa_conf/aaa_conf.h"

namespace aaa_test {

// An entry of any kind, its other fields 0; kinds outside the table too.
inline aaa_method_t kind(int32_t type) {
  aaa_method_t m{};
  m.method_type = type;
  return m;
}
inline aaa_method_t local() { return kind(AAA_METHOD_LOCAL); }
inline aaa_method_t none() { return kind(AAA_METHOD_NONE); }

// A group entry as a caller writes one: by name, index and param 0 unless
// given. A name longer than 64 bytes is cut there; the byte after it stays
// NUL.
inline aaa_method_t group(std::string_view name, int32_t index = 0, int32_t param = 0) {
  aaa_method_t m = kind(AAA_METHOD_GROUP);
  m.group_index = index;
  m.group_param = param;
  std::memcpy(m.group_name, name.data(), std::min(name.size(), size_t{AAA_GROUP_NAME_MAX}));
  return m;
}

// At most AAA_METHODS_MAX entries; entries beyond the count stay zero.
inline aaa_methods_t list(std::span<const aaa_method_t> entries, int32_t vcid = 0) {
  aaa_methods_t l{};
  l.vcid = vcid;
  for (const aaa_method_t &m : entries.first(std::min(entries.size(), size_t{AAA_METHODS_MAX}))) {
    l.methods[l.methods_len++] = m;
  }
  return l;
}
inline aaa_methods_t list(std::initializer_list<aaa_method_t> entries, int32_t vcid = 0) {
  return list(std::span(entries.begin(), entries.size()), vcid);
}

// Byte for byte, the entries beyond the count included.
inline bool same(const aaa_methods_t &a, const aaa_methods_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace aaa_test
