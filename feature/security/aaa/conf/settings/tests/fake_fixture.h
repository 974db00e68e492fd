// Shared by the stored-settings tests on the fakes: both stores exist and
// are empty, nothing is recorded yet, and traces are read back as texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_vesk.h"
#include "tests/support/traces.h"
#include "words.h"
#include "tests/support/isolation.h"

namespace settings_test {

using aaa_test::traces;

// A call refused before anything: no store call, no trace.
inline void expect_nothing_done() {
  EXPECT_TRUE(fake_vesk::calls().empty());
  EXPECT_TRUE(fake_halvo::murvo_calls().empty());
}

class SettingsOnFakes : public aaa_test::Isolated {
 protected:
  void SetUp() override {
    fake_vesk::make_store(AAA_CONF_LOCATION);
    fake_vesk::make_store(AAA_DEBUG_CONF_LOCATION);
  }
};

}  // namespace settings_test
