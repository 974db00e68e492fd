// What the library traced, as the recording debug print received it.
#pragma once

#include <string>
#include <vector>

#include "platform/fakes/fake_halvo.h"

namespace aaa_test {

// The formatted messages, oldest first.
inline std::vector<std::string> traces() {
  std::vector<std::string> out;
  for (const auto &c : fake_halvo::murvo_calls()) {
    out.push_back(c.message);
  }
  return out;
}

}  // namespace aaa_test
