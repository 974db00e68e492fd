// The message client stand-in, as the request side relies on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/daemon.h"
#include "aaa_conf/platform/norb.h"
#include "tests/support/isolation.h"

namespace request_test {
namespace {

// The handler is process-wide state, so each test that registers one puts null back at its end;
// the unreachable case below counts on finding none.
class NorbStandin : public aaa_test::Isolated {};

TEST_F(NorbStandin, WithoutHandlerTheDaemonIsUnreachable) {
  uint8_t request[4] = {1, 2, 3, 4};
  void *reply = nullptr;
  uint32_t len = sizeof request;
  EXPECT_EQ(aaa_norb(AAA_NORB_OP_GET_GROUPS, GET_REQ, request, &reply, &len, 0),
            AAA_NORB_ERR_UNREACHABLE);
  EXPECT_EQ(reply, nullptr);
}

// The zero defaults double as "never called": a test that passes a nonzero opcode can tell from
// opcode still being 0 that the handler did not run.
struct Seen {
  int opcode = 0, kind = 0;
  const void *request = nullptr;
  uint32_t len = 0, context = 0;
  void *user = nullptr;
};

// Needs user to point to a live Seen. The reply is allocated here and belongs to the caller, who
// must free it.
uint32_t recording_handler(int opcode, int kind, const void *request, uint32_t len, void **reply,
                           uint32_t context, void *user) {
  auto *seen = static_cast<Seen *>(user);
  *seen = {opcode, kind, request, len, context, user};
  *reply = std::malloc(3);
  std::memcpy(*reply, "abc", 3);
  return 0x12345678u;
}

TEST_F(NorbStandin, HandlerGetsTheArgumentsAndItsResultAndReplyComeBackUnchanged) {
  Seen seen;
  aaa_norb_set_handler(&recording_handler, &seen);
  uint8_t request[7] = {};
  void *reply = nullptr;
  uint32_t len = sizeof request;
  EXPECT_EQ(aaa_norb(0x1234, 9, request, &reply, &len, 0xdeadbeefu), 0x12345678u);
  EXPECT_EQ(seen.opcode, 0x1234);
  EXPECT_EQ(seen.kind, 9);
  EXPECT_EQ(seen.request, request);
  EXPECT_EQ(seen.len, 7u);
  EXPECT_EQ(seen.context, 0xdeadbeefu);
  EXPECT_EQ(seen.user, &seen);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::memcmp(reply, "abc", 3), 0);
  std::free(reply);

  aaa_norb_set_handler(nullptr, nullptr);
  // reply still holds the freed address, so it is cleared for the check below to show that the
  // refused call wrote nothing.
  reply = nullptr;
  EXPECT_EQ(aaa_norb(0x1234, 9, request, &reply, &len, 0), AAA_NORB_ERR_UNREACHABLE);
  EXPECT_EQ(reply, nullptr);
}

TEST_F(NorbStandin, RefusesMissingReplyOrLengthAddress) {
  Seen seen;
  // A handler is registered so that a call slipping past the argument check would leave its
  // opcode, 1, in seen.
  aaa_norb_set_handler(&recording_handler, &seen);
  uint8_t request[4] = {};
  void *reply = nullptr;
  uint32_t len = 4;
  EXPECT_EQ(aaa_norb(1, 1, request, nullptr, &len, 0), AAA_NORB_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_norb(1, 1, request, &reply, nullptr, 0), AAA_NORB_ERR_INVALID_ARG);
  EXPECT_EQ(seen.opcode, 0);  // the handler never ran
  aaa_norb_set_handler(nullptr, nullptr);
}

// Extract hands out lists only when every name and index byte lies within
// the reply's recorded length.
TEST_F(NorbStandin, ExtractYieldsListsOnlyWhenTheyFitTheRecordedLength) {
  const std::vector<Configured> two = {{"A", 2}, {"bb", 5}};
  const uint32_t full = static_cast<uint32_t>(groups_reply(two).size());  // 8 + 5 + 2
  // With full at 15, the names start at 8 and end at 13. Length 14 leaves one index byte for two
  // groups, and 13 leaves none. Length 12 ends the search for the second name after "bb", before
  // its NUL. A count of 3 looks for a third name in the index bytes 2 and 5, where there is no
  // NUL.
  struct Case {
    const char *what;
    Bytes reply;
    bool lists;
  } cases[] = {
      {"two groups", groups_reply(two), true},
      {"no groups", groups_reply({}), true},
      {"last index byte outside", groups_reply(two, 0x10, full - 1), false},
      {"indexes outside", groups_reply(two, 0x10, full - 2), false},
      {"name's NUL outside", groups_reply(two, 0x10, full - 3), false},
      {"count beyond the names", groups_reply(two, 0x10, std::nullopt, 3), false},
      {"count 255 in a short reply", groups_reply(two, 0x10, std::nullopt, 255), false},
      {"length below the header", groups_reply({}, 0x10, 7), false},
      {"length zero", groups_reply(two, 0x10, 0), false},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both start as a non-null marker, so a null afterwards proves that the call cleared them.
    char *names = reinterpret_cast<char *>(1);
    uint8_t *indexes = reinterpret_cast<uint8_t *>(1);
    aaa_sg_msg_extract(c.reply.data(), &names, &indexes);
    if (!c.lists) {
      EXPECT_EQ(names, nullptr);
      EXPECT_EQ(indexes, nullptr);
      continue;
    }
    // The names are handed out in place, not copied, so they last only as long as the reply.
    EXPECT_EQ(names, reinterpret_cast<char *>(c.reply.data() + AAA_NORB_GROUPS_NAMES_OFFSET));
    if (c.reply[AAA_NORB_GROUPS_COUNT_OFFSET] == 2) {
      EXPECT_STREQ(names, "A");
      EXPECT_STREQ(names + 2, "bb");
      ASSERT_NE(indexes, nullptr);
      EXPECT_EQ(indexes[0], 2);
      EXPECT_EQ(indexes[1], 5);
    } else {
      // With no groups the index list is empty, yet its pointer is set, just past the header.
      EXPECT_NE(indexes, nullptr);
    }
  }
}

TEST_F(NorbStandin, ExtractOfNoReplyYieldsNoLists) {
  char *names = reinterpret_cast<char *>(1);
  uint8_t *indexes = reinterpret_cast<uint8_t *>(1);
  aaa_sg_msg_extract(nullptr, &names, &indexes);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(indexes, nullptr);
  Bytes reply = groups_reply({{"A", 1}});
  // Set again because the call above nulled it: a usable reply with no place for the names must
  // still clear the indexes.
  indexes = reinterpret_cast<uint8_t *>(1);
  aaa_sg_msg_extract(reply.data(), nullptr, &indexes);  // must not crash
  EXPECT_EQ(indexes, nullptr);
}

}  // namespace
}  // namespace request_test
