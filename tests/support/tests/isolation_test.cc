// The base fixture's two steps on the fakes: what a case changed comes
// back, and a store left open is found and closed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_vesk.h"
#include "tests/support/isolation.h"

namespace {

// The mask can only be read by setting one, so this sets 0 and puts the old value straight back.
// In between, the whole process runs with mask 0.
mode_t current_mask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

std::optional<std::string> root_now() {
  const char *v = std::getenv("VESK_ROOT");
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// A copy by value, so that the state before and after can be compared once the words themselves
// have changed. The username takes the whole array, bytes past a NUL included, so that a leftover
// anywhere in it shows.
struct Words {
  int32_t runtime_off, debug, used, method_rows, type_rows, flag_rows, context;
  vesk_handle_t registered;
  std::string username;
  std::optional<std::string> root;

  static Words now() {
    return {aaa_conf_do_not_use_runtime_vesk, halvo_aaa_debug,         halvo_used,
            aaa_method_str_table_size,        aaa_type_str_table_size, aaa_enable_info_str_table_size,
            security_context_id,              aaa_conf_cfg_service,
            std::string(security_debug_username, sizeof security_debug_username),
            root_now()};
  }
};

class Isolation : public aaa_test::Isolated {};

TEST_F(Isolation, EveryWordAndFakeComesBack) {
  const Words before = Words::now();
  aaa_conf_use_vesk(0x42);
  // Negated from the snapshot, so that the flags passed differ from the starting ones whatever
  // those were.
  aaa_conf_set_debug_flags(!before.used, !before.debug);
  aaa_method_str_table_size = aaa_type_str_table_size = aaa_enable_info_str_table_size = 1000;
  security_context_id = 7;
  std::memset(security_debug_username, 'x', sizeof security_debug_username);
  setenv("VESK_ROOT", "/nonexistent/isolation", 1);
  fake_vesk::make_store(AAA_CONF_LOCATION);
  aaa_conf_trace("traced\n");

  // Called here rather than left to the fixture's destructor, which runs too late for the case to
  // check the result.
  aaa_test::reset_process();

  const Words after = Words::now();
  EXPECT_EQ(after.runtime_off, before.runtime_off);
  EXPECT_EQ(after.registered, before.registered);
  EXPECT_EQ(after.debug, before.debug);
  EXPECT_EQ(after.used, before.used);
  EXPECT_EQ(after.method_rows, before.method_rows);
  EXPECT_EQ(after.type_rows, before.type_rows);
  EXPECT_EQ(after.flag_rows, before.flag_rows);
  EXPECT_EQ(after.context, before.context);
  EXPECT_EQ(after.username, before.username);
  EXPECT_EQ(after.root, before.root);
  EXPECT_FALSE(fake_vesk::exists(AAA_CONF_LOCATION));
  EXPECT_TRUE(fake_halvo::murvo_calls().empty());
}

TEST_F(Isolation, StoresLeftOpenAreFoundAndClosed) {
  fake_vesk::make_store(AAA_CONF_LOCATION);
  fake_vesk::make_store(AAA_DEBUG_CONF_LOCATION);
  EXPECT_FALSE(aaa_test::close_what_was_left_open()) << "nothing is open yet";
  vesk_handle_t conf1 = 0, conf2 = 0, debug = 0;
  ASSERT_EQ(aaa_conf_open(&conf1), 0u);
  ASSERT_EQ(aaa_conf_open(&conf2), 0u);
  ASSERT_EQ(aaa_debug_conf_open(&debug), 0u);

  // Three opens over two stores take two rounds: the first closes one of each and leaves a conf
  // open with the mask still 0, the second closes that one and the mask comes back.
  EXPECT_TRUE(aaa_test::close_what_was_left_open());
  EXPECT_EQ(current_mask(), aaa_test::kCaseMask);
  EXPECT_FALSE(aaa_test::close_what_was_left_open());

  // The library's count is back at 0: one open and its close bring the
  // mask back again.
  vesk_handle_t h = 0;
  // Had the count stayed above 0, this open would not be the outermost, and its close would leave
  // the mask at 0.
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  EXPECT_EQ(current_mask(), 0u);
  aaa_conf_close(h);
  EXPECT_EQ(current_mask(), aaa_test::kCaseMask);
}

}  // namespace
