// The stored settings that are one int32 in host order (enable flags,
// accounting log size) are read and written the same way.
#pragma once

#include <cstdint>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/vesk.h"
#include "bytes.h"

namespace aaa::internal {

// The fetch's out code, or AAA_CONF_ERR_BAD_STORED_VALUE for a value shorter
// than its four bytes (written by something else), which is never read
// past. *out is written only when the result is 0.
inline uint32_t fetch_word(vesk_handle_t h, const vesk_data_t *key, int32_t *out) {
  uint32_t err = 0;
  const vesk_data_t *got = vesk_fetch(h, key, &err);
  if (err != 0) {
    return err;
  }
  if (got == nullptr || got->data == nullptr || got->len < sizeof(int32_t)) {
    return AAA_CONF_ERR_BAD_STORED_VALUE;
  }
  *out = load_i32(got->data);
  return 0;
}

// Creates or replaces the four bytes of *value under key; the store's code.
inline uint32_t store_word(vesk_handle_t h, const vesk_data_t *key, int32_t *value) {
  vesk_data_t v{value, sizeof *value};
  return vesk_store(h, VESK_STORE_REPLACE, key, &v);
}

}  // namespace aaa::internal
