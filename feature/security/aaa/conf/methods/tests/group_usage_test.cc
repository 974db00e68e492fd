// Server group usage on the recording fake store: the walk, its traces,
// store failures and stored values that are not well-formed lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "fake_fixture.h"
#include "methods_util.h"
#include "aaa_conf/platform/halvo.h"

namespace {

using namespace methods_test;
using fake_vesk::Op;
using Strings = std::vector<std::string>;
using Ops = std::vector<Op>;

const std::string kNoListKey =
    "No key with type AAA_VESK_KEY_METHOD_INFO in vesk to retrieve the configured aaa methods\n";

std::string err_text(const char *prefix, uint32_t code) {
  return std::string(prefix) + " : " + syserr2str(code) + "\n";
}

class GroupUsage : public FakeStoreTest {
 protected:
  static void put_list(int32_t type, const std::string &service, const aaa_methods_t &l) {
    fake_vesk::put(AAA_CONF_LOCATION, list_key(type, l.vcid, service, "default"), list_value(l));
  }
};

TEST_F(GroupUsage, FindsTheGroupOfTheContextExactly) {
  put_list(2, "login", list({local(), group("tac1")}, 1));
  put_list(1, "login", list({group("other")}, 2));
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 1), 1);
  EXPECT_EQ(traces(), (Strings{"aaa_is_group_used_in_method tac1 vcid 1\n", kOpening,
                               "moved to first key\n", "Got value with the key\n",
                               "Got value with the key\n", "methods retrieved 2\n", kClosing}));
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kMove2Location, Op::kGetValue, Op::kMove2Location,
                                   Op::kGetValue, Op::kClose}));

  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 2), 0);
  EXPECT_EQ(traces(), (Strings{"aaa_is_group_used_in_method tac1 vcid 2\n", kOpening,
                               "moved to first key\n", "Got value with the key\n",
                               "methods retrieved 1\n", "Got value with the key\n",
                               err_text("vesk_move2location", VESK_ERR_KEY_NOT_FOUND), kClosing}));
  EXPECT_EQ(aaa_is_group_used_in_methods("TAC1", 1), 0);
  EXPECT_EQ(aaa_is_group_used_in_methods("tac", 1), 0);
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1 ", 1), 0);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(GroupUsage, OnlyGroupEntriesCount) {
  aaa_methods_t l = list({local(), none(), group("other")});
  std::strcpy(l.methods[0].group_name, "x");
  std::strcpy(l.methods[1].group_name, "x");
  put_list(1, "login", l);
  EXPECT_EQ(aaa_is_group_used_in_methods("x", 0), 0);
  EXPECT_EQ(aaa_is_group_used_in_methods("other", 0), 1);
}

TEST_F(GroupUsage, NoListsStored) {
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 0), 0);
  EXPECT_EQ(traces(),
            (Strings{"aaa_is_group_used_in_method g vcid 0\n", kOpening,
                     err_text("vesk_move2key", VESK_ERR_KEY_NOT_FOUND), kNoListKey, kClosing}));

  // Other settings only: the first key already ends the walk.
  fake_vesk::put(AAA_CONF_LOCATION, host32(AAA_VESK_KEY_ENABLE_INFO) + host32(1) + host32(0),
                 host32(1));
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 0), 0);
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kMove2Location, Op::kClose}));
  EXPECT_EQ(traces().at(2), "moved to first key\n");
}

TEST_F(GroupUsage, WalkCoversEveryListAndStopsAtTheFirstOtherKey) {
  for (int32_t vcid = 0; vcid < 20; ++vcid) {
    put_list(1, "login", list({group("g" + std::to_string(vcid))}, vcid));
    put_list(3, "default", list({local()}, vcid));
  }
  // Sorts last among the lists: type 3, and a vcid whose first byte is highest.
  put_list(3, "zzz", list({none(), group("last")}, 0xff));
  // Beyond the lists, list-shaped values under other key types are no lists.
  fake_vesk::put(AAA_CONF_LOCATION, host32(AAA_VESK_KEY_ACCOUNTING_LOGSIZE) + host32(0),
                 list_value(list({group("ghost")}, 0xff)));
  fake_vesk::put(AAA_CONF_LOCATION, host32(AAA_VESK_KEY_SNMP_CACHE) + host32(0),
                 list_value(list({group("ghost")}, 0xff)));
  EXPECT_EQ(aaa_is_group_used_in_methods("last", 0xff), 1);
  EXPECT_EQ(aaa_is_group_used_in_methods("g19", 19), 1);
  EXPECT_EQ(aaa_is_group_used_in_methods("g19", 18), 0);
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("ghost", 0xff), 0);
  const Ops ops = fake_vesk::ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::kGetValue), 41);
}

TEST_F(GroupUsage, StoreFailuresAreReportedNotTakenAsUnused) {
  // Walked in this order: another context, the context without the group,
  // the context with it.
  put_list(1, "a", list({local()}));
  put_list(1, "b", list({local()}, 1));
  put_list(1, "c", list({group("g")}, 1));
  ASSERT_EQ(aaa_is_group_used_in_methods("g", 1), 1);
  struct Case {
    const char *name;
    Op op;
    unsigned nth;
    std::string trace;
  } cases[] = {
      {"first move", Op::kMove2Location, 1, err_text("vesk_move2key", VESK_ERR_IO)},
      {"value read", Op::kGetValue, 1, err_text("vesk_getvalue", VESK_ERR_IO)},
      {"move after a list of another context", Op::kMove2Location, 2,
       err_text("vesk_move2location", VESK_ERR_IO)},
      {"move after a list of the context", Op::kMove2Location, 3,
       err_text("vesk_move2location", VESK_ERR_IO)},
  };
  for (const Case &c : cases) {
    clear();
    fake_vesk::clear_faults();
    fake_vesk::fail(c.op, VESK_ERR_IO, c.nth);
    EXPECT_EQ(aaa_is_group_used_in_methods("g", 1), static_cast<int32_t>(VESK_ERR_IO)) << c.name;
    const Strings t = traces();
    EXPECT_NE(std::find(t.begin(), t.end(), c.trace), t.end()) << c.name;
    EXPECT_EQ(std::count(t.begin(), t.end(), kNoListKey), 0) << c.name;
    EXPECT_EQ(t.back(), kClosing) << c.name;
    EXPECT_EQ(fake_vesk::open_handles(), 0u) << c.name;
  }
}

TEST_F(GroupUsage, FailedOpenReturnsItsCode) {
  fake_vesk::remove_store(AAA_CONF_LOCATION);
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS, 1, true);
  const int32_t rc = aaa_is_group_used_in_methods("g", 0);
  EXPECT_EQ(rc, static_cast<int32_t>(VESK_ERR_ACCESS));
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(GroupUsage, CallerSuppliedModeStillOpensItsOwnStore) {
  put_list(1, "login", list({group("g")}));
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(h, 0u);
  aaa_conf_use_vesk(h);
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 0), 1);
  const auto &calls = fake_vesk::calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front().op, Op::kOpen);
  EXPECT_EQ(calls.back().op, Op::kClose);
  for (const auto &c : calls) {
    EXPECT_NE(c.handle, h) << fake_vesk::op_name(c.op);
  }
  EXPECT_EQ(fake_vesk::open_handles(), 1u);
  const Strings t = traces();
  EXPECT_EQ(std::count(t.begin(), t.end(), "not using runtime vesk"), 0);
}

TEST_F(GroupUsage, MalformedValuesAndShortKeysArePassedOver) {
  std::string unterminated = list_value(list({group("g")}, 1));
  std::memset(unterminated.data() + 8 + 12, 'g', 65);
  const std::string stretched = host32(1) + net32(10) + list_value(list({group("g")}, 1)).substr(8);
  fake_vesk::put(AAA_CONF_LOCATION, std::string("\0", 1), "junk");
  fake_vesk::put(AAA_CONF_LOCATION, std::string("\0\0\0", 3), "");
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "a", ""), std::string("\1\0", 2));
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "b", ""), unterminated);
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "c", ""), stretched);
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "d", ""), host32(1) + net32(-2));
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "d2", ""),
                 list_value(list({group("g")}, 1)) + repeat('\0', 778));
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 1), 0);
  EXPECT_EQ(aaa_is_group_used_in_methods(repeat('g', 65).c_str(), 1), 0);

  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "e", ""), list_value(list({group("g")}, 1)));
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 1), 1);
}

// A name matches up to the stored NUL, whatever follows it in the field; a
// list with any name that lacks its NUL, or with an entry beyond its count,
// is passed over even when an entry matches.
TEST_F(GroupUsage, NamesMatchUpToTheirNulInWellFormedListsOnly) {
  const std::string longest = repeat('n', 64);
  put_list(1, "a", list({group(longest)}, 3));
  std::string trailing = list_value(list({local(), group("g")}, 4));
  std::memcpy(trailing.data() + 8 + 77 + 12 + 2, "junk", 4);
  std::memset(trailing.data() + 8 + 77 + 12 + 64, 'j', 1);
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 4, "b", ""), trailing);
  std::string unterminated_after_match = list_value(list({group("g"), group("h")}, 5));
  std::memset(unterminated_after_match.data() + 8 + 77 + 12, 'h', 65);
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 5, "c", ""), unterminated_after_match);
  // An entry beyond the count: the value is longer than its count allows.
  const std::string beyond = list_value(list({local(), group("g")}, 6));
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 6, "d", ""),
                 beyond.substr(0, 4) + net32(1) + beyond.substr(8));
  struct Case {
    std::string name;
    int32_t vcid;
    int32_t used;
  } cases[] = {
      {longest, 3, 1}, {repeat('n', 63), 3, 0}, {longest + "n", 3, 0}, {"g", 4, 1}, {"gj", 4, 0},
      {"g", 5, 0},     {repeat('h', 64), 5, 0}, {"g", 6, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(aaa_is_group_used_in_methods(c.name.c_str(), c.vcid), c.used)
        << c.name.size() << " characters, vcid " << c.vcid;
  }
}

TEST_F(GroupUsage, NullNameIsRefused) {
  EXPECT_EQ(aaa_is_group_used_in_methods(nullptr, 0),
            static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG));
  EXPECT_TRUE(fake_vesk::calls().empty());
  EXPECT_TRUE(traces().empty());
}

}  // namespace
