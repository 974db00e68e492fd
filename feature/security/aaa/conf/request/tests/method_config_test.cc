// norb_aaa_method_config and the message byte-order hooks, observed through
// the bytes the registered daemon receives.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/daemon.h"
#include "aaa_conf/platform/gorr.h"
#include "tests/support/isolation.h"

namespace request_test {
namespace {

// Drives method-list requests through a fixture daemon and compares the recorded message bytes,
// the returned code and the caller's record. A SET passes the count check, the feature query for
// dhchap and group validation before it is sent, and the tests tell these stages apart by which
// calls were recorded. Other kinds go straight to the daemon. Replies are then checked for how
// they replace the record or are refused, and the byte-order hooks are exercised on a message
// without any daemon call.
constexpr uint32_t kContext = 0xc0ffee01u;
constexpr int kRecord = AAA_NORB_MSG_RECORD_OFFSET;

class MethodConfig : public Daemon {
 protected:
  // The groups every test's daemon has configured.
  void SetUp() override {
    Daemon::SetUp();
    // Only the group request gets an answer here. Tests that set none for the method request
    // expect result 0 with no reply, so the record they see afterwards is what validation left.
    answer(AAA_NORB_OP_GET_GROUPS, 0, groups_reply({{"tac", 4}, {"rad", 7}}));
  }
};

// The message as the daemon must see it: type byte, two NUL-padded names,
// and the record part given.
Bytes message(uint8_t type, const std::string &service, const std::string &sub,
              const Bytes &record_part) {
  // The zero fill supplies each name's NUL and padding, since only the characters are copied. It
  // also covers the rest of the record when record_part is just the four bytes of vcid.
  Bytes msg(AAA_NORB_METHOD_MSG_LEN, 0);
  msg[AAA_NORB_MSG_TYPE_OFFSET] = type;
  std::memcpy(msg.data() + AAA_NORB_MSG_SERVICE_OFFSET, service.data(), service.size());
  std::memcpy(msg.data() + AAA_NORB_MSG_SUB_SERVICE_OFFSET, sub.data(), sub.size());
  std::memcpy(msg.data() + kRecord, record_part.data(), record_part.size());
  return msg;
}

uint32_t be32(const Bytes &b, size_t at) {
  uint32_t v;
  // Copied rather than read through a pointer: the record starts at offset 65, so its words are
  // not aligned.
  std::memcpy(&v, b.data() + at, sizeof v);
  return ntohl(v);
}

TEST_F(MethodConfig, SetSendsTheCompletedRecordInNetworkOrderAndKeepsHostOrder) {
  // The first entry has a wrong index, 9, which its name corrects to 7. The second has no name,
  // and its index 4 yields "tac". The type 0x101 passed below does not fit the message's single
  // byte and goes out as 0x01.
  aaa_methods_t r = list({group("rad", 9, 2), group("", 4, 0), local()}, 0x01020304);
  ASSERT_EQ(norb_aaa_method_config(kContext, SET_REQ, 0x101, "login", "default", &r), 0u);

  // Validation asks for the groups before the list is sent, so the order of the two calls is
  // fixed.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0].opcode, AAA_NORB_OP_GET_GROUPS);
  const Call &c = calls()[1];
  EXPECT_EQ(c.opcode, AAA_NORB_OP_METHOD_CONFIG);
  EXPECT_EQ(c.kind, SET_REQ);
  EXPECT_EQ(c.context, kContext);

  // The caller's record: completed, still in host order.
  const aaa_methods_t completed =
      list({group("rad", 7, 2), group("tac", 4, 0), local()}, 0x01020304);
  EXPECT_TRUE(same(r, completed));

  // The expected bytes come from a converted copy, so completed stays in host order for the checks
  // after it.
  aaa_methods_t wire = completed;
  aaa_methods_byteorder_convert_hton(&wire);
  EXPECT_EQ(c.request, message(0x01, "login", "default", bytes_of(wire)));
  // Spelled out, independent of the conversion functions.
  EXPECT_EQ(Bytes(c.request.begin() + kRecord, c.request.begin() + kRecord + 4),
            vcid_bytes(completed));
  // The count follows the four bytes of vcid, at message offset 65 + 4 = 69, and the first entry
  // starts at 73.
  EXPECT_EQ(be32(c.request, kRecord + 4), 3u);
  const size_t first = kRecord + 8;
  EXPECT_EQ(be32(c.request, first), 3u);
  // This is the completed index 7, not the caller's 9: the message is filled only after validation
  // has changed the record.
  EXPECT_EQ(be32(c.request, first + 4), 7u);
  EXPECT_EQ(be32(c.request, first + 8), 2u);
  EXPECT_EQ(be32(c.request, first + 2 * sizeof(aaa_method_t)), 1u);
}

// Every kind but SET is built like a read: only vcid travels in the record.
TEST_F(MethodConfig, OtherKindsCarryOnlyVcidAndAreSentUnchanged) {
  for (int32_t kind : {GET_REQ, 0, 2, 7, -1}) {
    SCOPED_TRACE(kind);
    aaa_methods_t r;
    // The fill makes a leak visible: any record byte beyond vcid that was copied into the message
    // would be 0xab where the expected message has zero.
    std::memset(&r, 0xab, sizeof r);
    r.vcid = 0x0a0b0c0d;
    r.methods_len = -5;  // only SET checks the count
    // Recorded calls add up over the loop, so each round compares against the count before it.
    const size_t before = calls().size();
    ASSERT_EQ(norb_aaa_method_config(kContext, kind, AAA_TYPE_ACCOUNTING, "dhchap", "console", &r),
              0u);
    ASSERT_EQ(calls().size(), before + 1);  // no group request
    const Call &c = calls().back();
    EXPECT_EQ(c.kind, kind);
    EXPECT_EQ(c.request, message(AAA_TYPE_ACCOUNTING, "dhchap", "console", vcid_bytes(r)));
  }
  EXPECT_EQ(gorr_last_query(nullptr, nullptr, nullptr, nullptr), 0u);  // dhchap GET: no query
}

TEST_F(MethodConfig, ReplyRecordReplacesTheCallersVcidIncluded) {
  // The vcid 99 differs from the caller's 5, so the comparison fails if the reply's vcid is not
  // taken over too.
  const aaa_methods_t daemon = list({group("tac", 4, 1), none()}, 99);
  answer(AAA_NORB_OP_METHOD_CONFIG, 0, method_reply(daemon));
  for (int32_t kind : {GET_REQ, SET_REQ}) {
    SCOPED_TRACE(kind);
    // A local entry needs no group request, so the SET round also goes directly to the method
    // request.
    aaa_methods_t r = list({local()}, 5);
    ASSERT_EQ(norb_aaa_method_config(kContext, kind, 1, "login", "console", &r), 0u);
    EXPECT_TRUE(same(r, daemon));
  }
}

TEST_F(MethodConfig, SuccessWithoutReplyLeavesTheRecord) {
  aaa_methods_t r = list({group("tac", 0), local()}, 3);
  r.methods[5].group_index = 77;  // beyond the count: must survive too
  ASSERT_EQ(norb_aaa_method_config(kContext, SET_REQ, 1, "login", "console", &r), 0u);
  // Index 0 has become 4 through the name "tac". Validation writes into the caller's own record,
  // so this change stays even though no reply arrived.
  aaa_methods_t expected = list({group("tac", 4), local()}, 3);  // only completed
  expected.methods[5].group_index = 77;
  EXPECT_TRUE(same(r, expected));
}

TEST_F(MethodConfig, SetWithNoMethodsIsSentWithoutGroupRequest) {
  // An empty list holds no group entry, so validation succeeds before it would ask the daemon.
  aaa_methods_t r = list({}, 1);
  ASSERT_EQ(norb_aaa_method_config(kContext, SET_REQ, 1, "login", "console", &r), 0u);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].opcode, AAA_NORB_OP_METHOD_CONFIG);
}

// What each refused call returns, and that nothing reached the daemon and
// the record is as it was.
TEST_F(MethodConfig, RefusedCallsSendNothingAndLeaveTheRecord) {
  // A name field holds 32 bytes including the NUL: 31 characters fit, 32 are refused rather than
  // cut.
  const std::string longest(AAA_NORB_NAME_FIELD_LEN - 1, 's');
  const std::string too_long(AAA_NORB_NAME_FIELD_LEN, 's');
  struct Case {
    const char *what;
    int32_t kind;
    const char *service;
    const char *sub;
    int32_t count;
    uint32_t expected;
  } cases[] = {
      {"negative count", SET_REQ, "login", "console", -1, AAA_CONF_ERR_INVALID_ARG},
      {"count 11", SET_REQ, "login", "console", 11, AAA_CONF_ERR_INVALID_ARG},
      {"count INT32_MIN", SET_REQ, "login", "console", INT32_MIN, AAA_CONF_ERR_INVALID_ARG},
      {"service of 32", SET_REQ, too_long.c_str(), "console", 1, AAA_CONF_ERR_INVALID_ARG},
      {"sub-service of 32", GET_REQ, "login", too_long.c_str(), 1, AAA_CONF_ERR_INVALID_ARG},
      {"null service", GET_REQ, nullptr, "console", 1, AAA_CONF_ERR_INVALID_ARG},
      {"null sub-service", SET_REQ, "login", nullptr, 1, AAA_CONF_ERR_INVALID_ARG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Index 9 is wrong for "tac" on purpose: had validation run before the refusal, it would have
    // become 4 and the comparison would fail.
    aaa_methods_t r = list({group("tac", 9)}, 2);
    r.methods_len = c.count;
    const aaa_methods_t before = r;
    EXPECT_EQ(norb_aaa_method_config(kContext, c.kind, 1, c.service, c.sub, &r), c.expected);
    EXPECT_TRUE(same(r, before));
  }
  // The null record is refused for both kinds, before the SET checks would read its count.
  for (int32_t kind : {GET_REQ, SET_REQ}) {
    EXPECT_EQ(norb_aaa_method_config(kContext, kind, 1, "login", "console", nullptr),
              AAA_CONF_ERR_INVALID_ARG);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(gorr_last_query(nullptr, nullptr, nullptr, nullptr), 0u);

  // The longest names that fit go out whole, each with its NUL.
  aaa_methods_t r = list({});
  ASSERT_EQ(norb_aaa_method_config(kContext, GET_REQ, 1, longest.c_str(), longest.c_str(), &r), 0u);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].request, message(1, longest, longest, Bytes(4, 0)));
}

TEST_F(MethodConfig, DhchapSetAsksTheFeatureManagerFirst) {
  aaa_norb_username = 0x1111;
  aaa_norb_session_id = 0x2222;
  // No configured group is called "nope", so validation would return the invalid-group code.
  // Getting another code shows that the feature query came first.
  aaa_methods_t r = list({group("nope", 0)});  // would fail validation
  const aaa_methods_t before = r;

  gorr_set_feature_status("fcsp", 2);
  EXPECT_EQ(norb_aaa_method_config(kContext, SET_REQ, 1, "dhchap", "default", &r),
            AAA_CONF_ERR_FEATURE_DISABLED);
  EXPECT_TRUE(calls().empty());  // refused before the group request
  EXPECT_TRUE(same(r, before));
  uint32_t context = 0, username = 0, session = 0;
  const char *feature = nullptr;
  ASSERT_EQ(gorr_last_query(&context, &feature, &username, &session), 1u);
  EXPECT_EQ(context, kContext);
  EXPECT_STREQ(feature, "fcsp");
  EXPECT_EQ(username, 0x1111u);
  EXPECT_EQ(session, 0x2222u);

  // The state is still 2, but a failing query is returned as it is before the state is looked at.
  gorr_set_query_result(0x404c0042u);
  EXPECT_EQ(norb_aaa_method_config(kContext, SET_REQ, 1, "dhchap", "default", &r), 0x404c0042u);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(same(r, before));
  gorr_set_query_result(0);

  // Any other state lets the list on to validation; the globals are read
  // anew at each call.
  aaa_norb_username = 0x3333;
  gorr_set_feature_status("fcsp", 3);
  EXPECT_EQ(norb_aaa_method_config(kContext, SET_REQ, 1, "dhchap", "default", &r),
            AAA_CONF_ERR_INVALID_GROUP);
  EXPECT_EQ(calls_of(AAA_NORB_OP_GET_GROUPS), 1u);
  // The third query: one found the feature disabled, one failed, and this one let the list
  // through.
  ASSERT_EQ(gorr_last_query(nullptr, nullptr, &username, nullptr), 3u);
  EXPECT_EQ(username, 0x3333u);
}

TEST_F(MethodConfig, OnlyTheExactNameDhchapIsChecked) {
  // With the feature disabled, a service name wrongly taken for dhchap would make the call fail
  // instead of returning 0.
  gorr_set_feature_status("fcsp", 2);
  for (const char *service : {"dhchapx", "DHCHAP", "dhcha", "login"}) {
    SCOPED_TRACE(service);
    aaa_methods_t r = list({local()});
    EXPECT_EQ(norb_aaa_method_config(kContext, SET_REQ, 1, service, "default", &r), 0u);
  }
  EXPECT_EQ(gorr_last_query(nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(calls_of(AAA_NORB_OP_METHOD_CONFIG), 4u);
}

TEST_F(MethodConfig, FailedValidationKeepsEarlierCompletionsAndSendsNothing) {
  // Entries are completed in order with no rollback: "tac" has already received index 4 when
  // "missing" fails the whole call.
  aaa_methods_t r = list({group("tac", 0), group("missing", 0)});
  EXPECT_EQ(norb_aaa_method_config(kContext, SET_REQ, 1, "login", "console", &r),
            AAA_CONF_ERR_INVALID_GROUP);
  EXPECT_EQ(r.methods[0].group_index, 4);
  EXPECT_EQ(calls_of(AAA_NORB_OP_METHOD_CONFIG), 0u);
}

// A failing daemon, with or without a reply (which must still be freed), and
// an unreachable one leave the record alone and their result comes back.
TEST_F(MethodConfig, DaemonFailureIsReturnedAndTheRecordKept) {
  // Differs from the caller's record in vcid and entry, so a reply copied despite the failure
  // would be noticed.
  const aaa_methods_t daemon = list({none()}, 42);
  struct Case {
    const char *what;
    uint32_t result;
    std::optional<Bytes> reply;
  } cases[] = {
      {"failure with reply", 0x40490077u, method_reply(daemon)},
      {"failure without reply", 0x40490078u, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    answer(AAA_NORB_OP_METHOD_CONFIG, c.result, c.reply);
    aaa_methods_t r = list({local()}, 1);
    const aaa_methods_t before = r;
    EXPECT_EQ(norb_aaa_method_config(kContext, GET_REQ, 1, "login", "console", &r), c.result);
    EXPECT_TRUE(same(r, before));
  }
  aaa_norb_set_handler(nullptr, nullptr);
  aaa_methods_t r = list({local()}, 1);
  EXPECT_EQ(norb_aaa_method_config(kContext, GET_REQ, 1, "login", "console", &r),
            AAA_NORB_ERR_UNREACHABLE);
}

// A reply whose record a caller could not walk safely is refused whole.
TEST_F(MethodConfig, MalformedReplyRecordIsRefused) {
  // Overwrites the reply's count, in network order, and leaves the entries of an empty list behind
  // it.
  auto with_count = [](int32_t count) {
    Bytes b = method_reply(list({}));
    const uint32_t be = htonl(static_cast<uint32_t>(count));
    std::memcpy(b.data() + kRecord + 4, &be, 4);
    return b;
  };
  // Offset of the first entry's name in the message; adding one entry size gives the second
  // entry's.
  const size_t name = kRecord + 8 + offsetof(aaa_method_t, group_name);
  Bytes unterminated_used = method_reply(list({group("x", 1)}));
  std::memset(unterminated_used.data() + name, 'n', AAA_GROUP_NAME_LEN);
  Bytes unterminated_unused = method_reply(list({group("x", 1)}));
  // The count is 1, so this second entry lies outside the list and its missing NUL must not
  // matter.
  std::memset(unterminated_unused.data() + name + sizeof(aaa_method_t), 'n', AAA_GROUP_NAME_LEN);
  // Only a group entry's name carries meaning, as in a stored list.
  Bytes local_name_without_nul = method_reply(list({local(), group("x", 1)}));
  std::memset(local_name_without_nul.data() + name, 'n', AAA_GROUP_NAME_LEN);

  struct Case {
    const char *what;
    Bytes reply;
    uint32_t expected;
  } cases[] = {
      {"count 11", with_count(11), AAA_CONF_ERR_BAD_REPLY},
      {"count -1", with_count(-1), AAA_CONF_ERR_BAD_REPLY},
      {"count 10", with_count(10), 0},
      {"used name without NUL", unterminated_used, AAA_CONF_ERR_BAD_REPLY},
      {"unused name without NUL", unterminated_unused, 0},
      {"local entry's name without NUL", local_name_without_nul, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    answer(AAA_NORB_OP_METHOD_CONFIG, 0, c.reply);
    aaa_methods_t r = list({local()}, 1);
    const aaa_methods_t before = r;
    EXPECT_EQ(norb_aaa_method_config(kContext, GET_REQ, 1, "login", "console", &r), c.expected);
    // Every accepted reply differs from the caller's one local entry with vcid 1, so the record
    // must change exactly when 0 is expected.
    EXPECT_EQ(same(r, before), c.expected != 0);
  }
}

class NorbByteOrderHooks : public aaa_test::Isolated {};

TEST_F(NorbByteOrderHooks, ConvertTheRecordOfMethodMessagesOnly) {
  const aaa_methods_t host = list({group("g", 3, 4), local()}, 0x11223344);
  Bytes msg = message(1, "login", "console", bytes_of(host));
  const Bytes original = msg;

  // Other opcodes carry no method record at this offset, so the hooks must leave their bytes
  // alone.
  aaa_conf_norb_byteorder_convert_hton(AAA_NORB_OP_GET_GROUPS, msg.data());
  aaa_conf_norb_byteorder_convert_ntoh(AAA_NORB_OP_ENABLE_INFO, msg.data());
  EXPECT_EQ(msg, original);

  aaa_conf_norb_byteorder_convert_hton(AAA_NORB_OP_METHOD_CONFIG, msg.data());
  aaa_methods_t wire = host;
  aaa_methods_byteorder_convert_hton(&wire);
  // Type byte and names are compared as well: only the record part may change.
  EXPECT_EQ(msg, message(1, "login", "console", bytes_of(wire)));
  EXPECT_EQ(be32(msg, kRecord + 4), 2u);

  // Converting back must restore every byte, which also shows that neither direction touches
  // anything it cannot undo.
  aaa_conf_norb_byteorder_convert_ntoh(AAA_NORB_OP_METHOD_CONFIG, msg.data());
  EXPECT_EQ(msg, original);

  aaa_conf_norb_byteorder_convert_hton(AAA_NORB_OP_METHOD_CONFIG, nullptr);  // no crash
  aaa_conf_norb_byteorder_convert_ntoh(AAA_NORB_OP_METHOD_CONFIG, nullptr);
}

}  // namespace
}  // namespace request_test
