// norb_aaa_enable_info_config through the registered daemon.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tests/support/daemon.h"

namespace request_test {
namespace {

// Checks that a call sends the flag and the caller's value as two words and takes back the second
// word of the reply. Each test sets the daemon's answer first, makes the call, then compares the
// result, the value and, where one was sent, the recorded request.
constexpr uint32_t kContext = 0xabcd0001u;

Bytes words(int32_t first, int32_t second) {
  Bytes b(8);
  std::memcpy(b.data(), &first, 4);
  std::memcpy(b.data() + 4, &second, 4);
  return b;
}

using EnableInfo = Daemon;

TEST_F(EnableInfo, SendsFlagAndValueAndTakesTheReplysValue) {
  struct Case {
    int32_t kind, flag, value, daemon_value;
  } cases[] = {
      {SET_REQ, 2, 1, 0},    // the daemon's answer wins, even when it differs
      {GET_REQ, 4, -77, 1},  // a read still carries the caller's value
      {9, 123, 5, 6},        // neither kind nor flag is checked here
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flag);
    // The reply's first word, 0x7fffffff, matches no flag sent, so code that read offset 0 instead
    // of offset 4 would show up in the value.
    answer(AAA_NORB_OP_ENABLE_INFO, 0, words(0x7fffffff, c.daemon_value));
    int32_t value = c.value;
    ASSERT_EQ(norb_aaa_enable_info_config(kContext, c.kind, c.flag, &value), 0u);
    EXPECT_EQ(value, c.daemon_value);
    const Call &call = calls().back();
    EXPECT_EQ(call.opcode, AAA_NORB_OP_ENABLE_INFO);
    EXPECT_EQ(call.kind, c.kind);
    EXPECT_EQ(call.context, kContext);
    EXPECT_EQ(call.request, words(c.flag, c.value));
  }
}

TEST_F(EnableInfo, WithoutSuccessAndReplyTheValueStays) {
  struct Case {
    const char *what;
    uint32_t result;
    std::optional<Bytes> reply;
  } cases[] = {
      {"failure with reply", 0x40490055u, words(0, 9)},
      {"failure without reply", 0x40490056u, std::nullopt},
      {"success without reply", 0, std::nullopt},
  };
  // Both conditions must hold before the value is overwritten: result 0 and a reply present. Each
  // row breaks at least one, and the daemon's result comes back unaltered.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    answer(AAA_NORB_OP_ENABLE_INFO, c.result, c.reply);
    int32_t value = 3;
    EXPECT_EQ(norb_aaa_enable_info_config(kContext, GET_REQ, 1, &value), c.result);
    EXPECT_EQ(value, 3);
  }
  aaa_norb_set_handler(nullptr, nullptr);
  int32_t value = 3;
  EXPECT_EQ(norb_aaa_enable_info_config(kContext, GET_REQ, 1, &value), AAA_NORB_ERR_UNREACHABLE);
  EXPECT_EQ(value, 3);
}

TEST_F(EnableInfo, NullValueIsRefusedAndNothingSent) {
  // The pointer has to be tested before the message is built, since building it reads the value.
  EXPECT_EQ(norb_aaa_enable_info_config(kContext, SET_REQ, 1, nullptr), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace request_test
