// Shared fixture of the store-access unit tests: fresh fakes, tracing to the
// recording debug print, and helpers to read what was traced.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_vesk.h"
#include "tests/support/isolation.h"
#include "tests/support/traces.h"

namespace store_test {

inline mode_t current_mask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

using aaa_test::traces;

// How aaa_conf_err_to_str renders code, without touching its buffer.
inline std::string rendered(uint32_t code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "<[%x]>", code);
  return buf;
}

inline std::string u32_bytes(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char *>(&w), sizeof w);
  return out;
}

class StoreTest : public aaa_test::Isolated {
 protected:
  static constexpr mode_t kMask = 027;

  void SetUp() override {
    aaa_conf_set_debug_flags(1, 1);
    umask(kMask);
  }
};

}  // namespace store_test
