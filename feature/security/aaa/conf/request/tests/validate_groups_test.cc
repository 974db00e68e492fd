// validate_groups against the groups a recording daemon reports, with the
// diagnostic lines it writes to standard output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/daemon.h"
#include "aaa_conf/platform/halvo.h"

namespace request_test {
namespace {

constexpr uint32_t kContext = 0x5eed;

class ValidateGroups : public Daemon {
 protected:
  // Runs validate_groups on r with the diagnostics on; returns its result
  // and leaves what it printed in out.
  int32_t validate(aaa_methods_t &r, std::string &out) {
    aaa_norb_debug = 1;
    testing::internal::CaptureStdout();
    const int32_t rc = validate_groups(kContext, &r);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }

  void configure(const std::vector<Configured> &groups) {
    answer(AAA_NORB_OP_GET_GROUPS, 0, groups_reply(groups));
  }
};

TEST_F(ValidateGroups, ListsWithoutGroupEntriesNeedNoRequest) {
  configure({{"A", 2}});
  aaa_methods_t cases[] = {list({}), list({local(), none()}), list({group("A")})};
  cases[2].methods_len = -1;
  for (aaa_methods_t &r : cases) {
    std::string out;
    EXPECT_EQ(validate(r, out), 0);
    EXPECT_EQ(out, "");
  }
  // A group entry beyond the count is never looked at.
  aaa_methods_t beyond = list({local(), group("Z")});
  beyond.methods_len = 1;
  std::string out;
  EXPECT_EQ(validate(beyond, out), 0);
  EXPECT_TRUE(calls().empty());
}

TEST_F(ValidateGroups, CompletesIndexFromNameAndNameFromIndex) {
  configure({{"A", 2}, {"B", 5}});
  aaa_methods_t r = list({group("B", 9, 6), local(), group("", 2, 8)}, 0x01020304);
  std::string out;
  ASSERT_EQ(validate(r, out), 0);
  EXPECT_TRUE(same(r, list({group("B", 5, 6), local(), group("A", 2, 8)}, 0x01020304)));

  ASSERT_EQ(calls().size(), 1u);
  const Call &c = calls()[0];
  EXPECT_EQ(c.opcode, AAA_NORB_OP_GET_GROUPS);
  EXPECT_EQ(c.kind, GET_REQ);
  EXPECT_EQ(c.context, kContext);
  EXPECT_EQ(c.request, vcid_bytes(r));  // memory order

  EXPECT_EQ(out,
            "aaa_norb:B:A:9:2\n"
            "aaa_norb:Validating group name\n"
            "aaa_norb:B:B:9:5\n"
            "aaa_norb:Validating group name\n"
            "aaa_norb:assigned index 5\n"
            "aaa_norb::A:2:2\n"
            "aaa_norb:Validating group index\n");
}

TEST_F(ValidateGroups, DebugSwitchOffPrintsNothing) {
  configure({{"A", 2}});
  aaa_methods_t r = list({group("A")});
  testing::internal::CaptureStdout();
  EXPECT_EQ(validate_groups(kContext, &r), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(r.methods[0].group_index, 2);
}

TEST_F(ValidateGroups, FirstMatchingGroupWins) {
  configure({{"A", 3}, {"A", 4}, {"C", 3}});
  aaa_methods_t r = list({group("A", 1), group("", 3)});
  std::string out;
  ASSERT_EQ(validate(r, out), 0);
  EXPECT_EQ(r.methods[0].group_index, 3);
  EXPECT_STREQ(r.methods[1].group_name, "A");
}

TEST_F(ValidateGroups, AFailingEntryKeepsTheCompletionsBeforeIt) {
  configure({{"A", 2}, {"B", 5}});
  aaa_methods_t r = list({group("", 5), group("a", 2), group("B", 0)});
  std::string out;
  EXPECT_EQ(validate(r, out), -1);
  EXPECT_STREQ(r.methods[0].group_name, "B");  // kept
  EXPECT_EQ(r.methods[1].group_index, 2);      // untouched: "a" is not "A"
  EXPECT_EQ(r.methods[2].group_index, 0);      // never reached
  EXPECT_EQ(out,
            "aaa_norb::A:5:2\n"
            "aaa_norb:Validating group index\n"
            "aaa_norb::B:5:5\n"
            "aaa_norb:Validating group index\n"
            "aaa_norb:a:A:2:2\n"
            "aaa_norb:Validating group name\n"
            "aaa_norb:a:B:2:5\n"
            "aaa_norb:Validating group name\n");
}

// An entry given by index must name 1..10; the check comes on the first
// configured group, before any comparison, even when a group has that index.
TEST_F(ValidateGroups, IndexOutsideOneToTenFails) {
  configure({{"Zero", 0}, {"Eleven", 11}});
  for (int32_t index : {0, 11, -1}) {
    SCOPED_TRACE(index);
    aaa_methods_t r = list({group("", index)});
    std::string out;
    EXPECT_EQ(validate(r, out), -1);
    EXPECT_STREQ(r.methods[0].group_name, "");
    EXPECT_EQ(out,
              "aaa_norb::Zero:" + std::to_string(index) + ":0\naaa_norb:Validating group index\n");
  }
}

TEST_F(ValidateGroups, IndexThatNoGroupHasFailsAfterTryingEveryGroup) {
  configure({{"A", 2}, {"B", 5}});
  aaa_methods_t r = list({group("", 7)});
  std::string out;
  EXPECT_EQ(validate(r, out), -1);
  EXPECT_STREQ(r.methods[0].group_name, "");
  EXPECT_EQ(out,
            "aaa_norb::A:7:2\n"
            "aaa_norb:Validating group index\n"
            "aaa_norb::B:7:5\n"
            "aaa_norb:Validating group index\n");
}

TEST_F(ValidateGroups, ReplyFailuresPrintTheirLine) {
  const uint32_t daemon_error = 0x40490099u;
  const std::string error_text = syserr2str(daemon_error);
  struct Case {
    const char *what;
    uint32_t result;
    std::optional<Bytes> reply;
    std::string out;
  } cases[] = {
      {"daemon fails", daemon_error, std::nullopt,
       "aaa_norb:could not GET configured groups: " + error_text + "\n"},
      {"daemon fails with a reply", daemon_error, groups_reply({{"A", 1}}),
       "aaa_norb:could not GET configured groups: " + error_text + "\n"},
      {"no reply", 0, std::nullopt, "aaa_norb:Response is NULL\n"},
      {"flag clear", 0, groups_reply({{"A", 1}}, 0xef), "aaa_norb:Invalid ZOMA reply"},
      {"no groups", 0, groups_reply({}), "aaa_norb:zero configured groups\n"},
      {"count beyond the names", 0, groups_reply({{"A", 1}}, 0x10, std::nullopt, 2), ""},
      {"names beyond the length", 0, groups_reply({{"A", 1}}, 0x10, 9), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    answer(AAA_NORB_OP_GET_GROUPS, c.result, c.reply);
    aaa_methods_t r = list({group("A", 0)});
    std::string out;
    EXPECT_EQ(validate(r, out), -1);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(r.methods[0].group_index, 0);
  }
  aaa_norb_set_handler(nullptr, nullptr);
  aaa_methods_t r = list({group("A", 0)});
  std::string out;
  EXPECT_EQ(validate(r, out), -1);
  EXPECT_EQ(out, "aaa_norb:could not GET configured groups: " +
                     std::string(syserr2str(AAA_NORB_ERR_UNREACHABLE)) + "\n");
}

// The field holds 64 characters: a longer configured name matches nothing,
// neither by name nor by index, and is never copied.
TEST_F(ValidateGroups, ConfiguredNameLongerThanTheFieldNeverMatches) {
  const std::string longest(AAA_GROUP_NAME_MAX, 'n');
  const std::string too_long(AAA_GROUP_NAME_MAX + 1, 'n');
  configure({{too_long, 3}, {longest, 4}});

  aaa_methods_t by_index = list({group("", 3)});
  std::string out;
  EXPECT_EQ(validate(by_index, out), -1);
  EXPECT_STREQ(by_index.methods[0].group_name, "");

  aaa_methods_t fits = list({group("", 4)});
  EXPECT_EQ(validate(fits, out), 0);
  EXPECT_EQ(fits.methods[0].group_name, longest);

  // An entry name filling all 65 bytes, without NUL, equals the long
  // configured name byte for byte but still must not match.
  aaa_methods_t unterminated = list({group("", 0)});
  std::memset(unterminated.methods[0].group_name, 'n', AAA_GROUP_NAME_LEN);
  EXPECT_EQ(validate(unterminated, out), -1);
  EXPECT_EQ(unterminated.methods[0].group_index, 0);
}

// The record lives on the heap with nothing after it, so any step past the
// tenth entry or past an unterminated last name is caught by the sanitizer.
TEST_F(ValidateGroups, NeverReadsPastTheRecord) {
  configure({{"A", 1}});
  auto r = std::make_unique<aaa_methods_t>();
  for (aaa_method_t &m : r->methods) m = group("A", 0);
  r->methods_len = 1000;
  EXPECT_EQ(validate_groups(kContext, r.get()), 0);
  for (const aaa_method_t &m : r->methods) EXPECT_EQ(m.group_index, 1);

  std::memset(r->methods[9].group_name, 'A', AAA_GROUP_NAME_LEN);
  std::string out;
  EXPECT_EQ(validate(*r, out), -1);
  EXPECT_EQ(validate_groups(kContext, nullptr), -1);
}

}  // namespace
}  // namespace request_test
