// Store keys are built on the stack, up to the longest key any store holds
// (VESK_KEY_MAX_BYTES); the configuration store limits its keys to 500.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/vesk.h"

namespace aaa::internal {

inline constexpr uint32_t kConfMaxKey = AAA_CONF_MAX_KEY;
inline constexpr uint32_t kConfMaxValue = AAA_CONF_MAX_VALUE;

class Key {
 public:
  static constexpr uint32_t kCapacity = VESK_KEY_MAX_BYTES;

  Key &u32(uint32_t word) { return bytes(&word, sizeof word); }
  Key &i32(int32_t word) { return bytes(&word, sizeof word); }
  Key &text(std::string_view s) { return bytes(s.data(), s.size()); }
  // Every caller bounds what it appends to kCapacity before building the
  // key (service names, SNMP user names); the check only keeps a caller that
  // failed to inside the buffer.
  Key &bytes(const void *p, size_t n) {
    if (n <= kCapacity - len_) {
      std::memcpy(buf_ + len_, p, n);
      len_ += static_cast<uint32_t>(n);
    }
    return *this;
  }

  // The descriptor the store API takes. The store never writes through it.
  const vesk_data_t *desc() {
    desc_.data = buf_;
    desc_.len = len_;
    return &desc_;
  }

 private:
  // Only the first len_ bytes are ever read, so the buffer is not cleared.
  unsigned char buf_[kCapacity];
  uint32_t len_ = 0;
  vesk_data_t desc_{};
};

}  // namespace aaa::internal
