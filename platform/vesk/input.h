// What the store stand-ins accept as a location, a key and the arguments of
// a store, shared by the LMDB store and the fake so that both refuse exactly
// the same input with the same codes.
#pragma once

#include <limits.h>

#include <cstdint>
#include <string_view>

#include "aaa_conf/platform/vesk.h"

namespace vesk {

inline constexpr std::string_view kLocationPrefix = "volatile:/";

// The path P of "volatile:/P", or an empty view when the text is not a
// location: P must be one or more components separated by single slashes,
// none of them empty, "." or "..", and short enough to be a path. Refusing
// "//", "." and a trailing slash keeps one store to one text, which the fake
// (keyed by text) relies on; refusing ".." keeps every store under its root.
inline std::string_view location_path(const char *location) {
  if (location == nullptr) return {};
  std::string_view text(location);
  if (!text.starts_with(kLocationPrefix)) return {};
  std::string_view path = text.substr(kLocationPrefix.size());
  if (path.empty() || path.size() >= PATH_MAX) return {};
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return {};
    start = end + 1;
  }
  return path;
}

// 0 for a key any store could hold, else the code that refuses it.
inline uint32_t check_key(const vesk_data_t *key) {
  if (key == nullptr || key->len == 0 || key->data == nullptr) return VESK_ERR_INVALID_ARG;
  if (key->len > VESK_KEY_MAX_BYTES) return VESK_ERR_KEY_TOO_LONG;
  return 0;
}

// 0 for arguments that vesk_store takes, else the code that refuses them. An
// empty value may come without bytes.
inline uint32_t check_store(int flag, const vesk_data_t *key, const vesk_data_t *value) {
  if (uint32_t rc = check_key(key)) return rc;
  bool known_flag = flag == VESK_STORE_REPLACE || flag == VESK_STORE_CREATE_ONLY;
  if (!known_flag || value == nullptr || (value->data == nullptr && value->len != 0)) {
    return VESK_ERR_INVALID_ARG;
  }
  return 0;
}

}  // namespace vesk
