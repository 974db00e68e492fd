// Unaligned loads and stores and byte-order helpers. Records and messages are
// packed byte layouts, so every multi-byte field goes through memcpy.
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace aaa::internal {

inline int32_t load_i32(const void *p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t load_u32(const void *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store_i32(void *p, int32_t v) { std::memcpy(p, &v, sizeof v); }
inline void store_u32(void *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Converts the 32-bit word at p between host and network order, in place.
inline void hton_at(void *p) { store_u32(p, htonl(load_u32(p))); }
inline void ntoh_at(void *p) { store_u32(p, ntohl(load_u32(p))); }

}  // namespace aaa::internal
