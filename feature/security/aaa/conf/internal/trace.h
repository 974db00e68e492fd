// Tracing that costs one test when switched off: arguments (error texts,
// list renderings) are only evaluated once the switch has been read.
#pragma once

#include "aaa_conf/aaa_conf.h"

#define AAA_TRACE(...)             \
  do {                             \
    if (halvo_aaa_debug != 0) {    \
      aaa_conf_trace(__VA_ARGS__); \
    }                              \
  } while (0)

namespace aaa::internal {

inline bool tracing() { return halvo_aaa_debug != 0; }

// What traces print for a value whose table has no row.
inline const char *text_or_invalid(const char *s) { return s != nullptr ? s : "invalid"; }

}  // namespace aaa::internal
