// A configuration store that exists in the fake store, with calls and
// traces recorded from a clean start.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_vesk.h"
#include "tests/support/isolation.h"
#include "tests/support/traces.h"

namespace methods_test {

inline const std::string kOpening = "opening aaa configuration\n";
inline const std::string kClosing = "closing aaa configuration\n";

class FakeStoreTest : public aaa_test::Isolated {
 protected:
  void SetUp() override { fake_vesk::make_store(AAA_CONF_LOCATION); }

  // Forgets what setting up a case recorded.
  static void clear() {
    fake_vesk::clear_calls();
    fake_halvo::reset();
  }

  static std::vector<std::string> traces() { return aaa_test::traces(); }

  static std::string stored(const std::string &key) {
    return fake_vesk::get(AAA_CONF_LOCATION, key).value_or("<absent>");
  }
};

}  // namespace methods_test
