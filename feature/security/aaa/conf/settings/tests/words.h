// Keys and values as the stores hold them, for the stored-settings tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace settings_test {

// 32-bit words in host order, one after another.
inline std::string words(std::initializer_list<int32_t> ws) {
  std::string out;
  for (int32_t w : ws) {
    out.append(reinterpret_cast<const char *>(&w), sizeof w);
  }
  return out;
}

}  // namespace settings_test
