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
#include "words.h"

namespace settings_test {

// Every message traced so far, formatted.
inline std::vector<std::string> traces() {
  std::vector<std::string> out;
  for (const auto &c : fake_halvo::murvo_calls()) {
    out.push_back(c.message);
  }
  return out;
}

// A call refused before anything: no store call, no trace.
inline void expect_nothing_done() {
  EXPECT_TRUE(fake_vesk::calls().empty());
  EXPECT_TRUE(fake_halvo::murvo_calls().empty());
}

class SettingsOnFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_vesk::reset();
    fake_halvo::reset();
    fake_vesk::make_store(AAA_CONF_LOCATION);
    fake_vesk::make_store(AAA_DEBUG_CONF_LOCATION);
  }
};

}  // namespace settings_test
