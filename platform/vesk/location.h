// The one form of location text the store stand-ins accept, shared by the
// LMDB store and the fake so that both refuse exactly the same texts.
#pragma once

#include <limits.h>

#include <string_view>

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

}  // namespace vesk
