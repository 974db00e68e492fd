// Server group usage on the recording fake store: the walk, its traces,
// store failures and stored values that are not well-formed lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "fake_fixture.h"
#include "methods_util.h"

namespace {

using namespace methods_test;
using fake_vesk::Op;
using Strings = std::vector<std::string>;
using Ops = std::vector<Op>;

// Expected only when the store has no first key at all. The store failure test checks that this
// line is absent when the first move fails for another reason.
const std::string kNoListKey =
    "No key with type AAA_VESK_KEY_METHOD_INFO in vesk to retrieve the configured aaa methods\n";

// Forms the trace of a failed store call. The error text comes from syserr2str, so the tests do
// not depend on its wording.
std::string err_text(const char *prefix, uint32_t code) {
  return std::string(prefix) + " : " + syserr2str(code) + "\n";
}

// Adds a way to place lists straight into the fake store. The walk is thus tested on bytes the
// test controls, without passing through SET and its checks.
class GroupUsage : public FakeStoreTest {
 protected:
  // The vcid of the list goes into both the key and the value, so the two agree as they would
  // after a SET.
  static void put_list(int32_t type, const std::string &service, const aaa_methods_t &l) {
    fake_vesk::put(AAA_CONF_LOCATION, list_key(type, l.vcid, service, "default"), list_value(l));
  }
};

// A group counts as used only if a list of the same vcid names it, byte for byte. Keys are walked
// in sorted order, so the type 1 list of vcid 2 comes before the type 2 list of vcid 1.
TEST_F(GroupUsage, FindsTheGroupOfTheContextExactly) {
  put_list(2, "login", list({local(), group("tac1")}, 1));
  put_list(1, "login", list({group("other")}, 2));
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 1), 1);
  // Two values are read but only one list is counted: the first belongs to vcid 2 and is passed
  // over without a "methods retrieved" line.
  EXPECT_EQ(traces(), (Strings{"aaa_is_group_used_in_method tac1 vcid 1\n", kOpening,
                               "moved to first key\n", "Got value with the key\n",
                               "Got value with the key\n", "methods retrieved 2\n", kClosing}));
  // The walk ends at the first match. There is no third move, only the close.
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kMove2Location, Op::kGetValue, Op::kMove2Location,
                                   Op::kGetValue, Op::kClose}));

  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 2), 0);
  // Nothing matches, so the walk runs off the end of the store. The last move then fails with key
  // not found, which is traced but answered as 0, not as an error.
  EXPECT_EQ(traces(), (Strings{"aaa_is_group_used_in_method tac1 vcid 2\n", kOpening,
                               "moved to first key\n", "Got value with the key\n",
                               "methods retrieved 1\n", "Got value with the key\n",
                               err_text("vesk_move2location", VESK_ERR_KEY_NOT_FOUND), kClosing}));
  // Different case, a mere prefix and a trailing space are all other names.
  EXPECT_EQ(aaa_is_group_used_in_methods("TAC1", 1), 0);
  EXPECT_EQ(aaa_is_group_used_in_methods("tac", 1), 0);
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1 ", 1), 0);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

// The switch turned mid-walk, before the walk's first value is read (the
// third store call): turned off, the traces stop at once; turned on, the
// walk stays untraced as it began, and the close after it traces again.
TEST_F(GroupUsage, TracingTurnedOnMidWalkWaitsForTheNextWalk) {
  put_list(2, "login", list({local(), group("tac1")}, 1));
  put_list(1, "login", list({group("other")}, 2));
  // The full trace of a walk that finds the group. The runs below are compared with parts of it or
  // with the whole.
  const Strings whole = {"aaa_is_group_used_in_method tac1 vcid 1\n", kOpening,
                         "moved to first key\n", "Got value with the key\n",
                         "Got value with the key\n", "methods retrieved 2\n", kClosing};
  clear();
  // The third store call follows the open and the first move, so exactly three traces have been
  // written by then. Even the closing trace is missing afterwards.
  fake_vesk::before_nth_call(3, [] { aaa_conf_set_debug_flags(1, 0); });
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 1), 1);
  EXPECT_EQ(traces(), Strings(whole.begin(), whole.begin() + 3));

  clear();
  fake_vesk::clear_faults();
  // This walk starts with tracing still off from the run before. Turning it on halfway adds no
  // walk traces, only the one written by the close.
  fake_vesk::before_nth_call(3, [] { aaa_conf_set_debug_flags(1, 1); });
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 1), 1);
  EXPECT_EQ(traces(), (Strings{kClosing}));

  clear();
  fake_vesk::clear_faults();
  // No hook is set this time and tracing is on from the start, so the whole sequence is back.
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 1), 1);
  EXPECT_EQ(traces(), whole);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(GroupUsage, NoListsStored) {
  // An empty store is a valid answer of "not used". The failed first move leaves two traces, the
  // store's error and the line about the missing key, but no error code is returned.
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 0), 0);
  EXPECT_EQ(traces(),
            (Strings{"aaa_is_group_used_in_method g vcid 0\n", kOpening,
                     err_text("vesk_move2key", VESK_ERR_KEY_NOT_FOUND), kNoListKey, kClosing}));

  // Other settings only: the first key already ends the walk.
  fake_vesk::put(AAA_CONF_LOCATION, host32(AAA_VESK_KEY_ENABLE_INFO) + host32(1) + host32(0),
                 host32(1));
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 0), 0);
  // The key type is looked at before the value is read, so a first key of another type ends the
  // walk without a value read.
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kMove2Location, Op::kClose}));
  EXPECT_EQ(traces().at(2), "moved to first key\n");
}

// Lists sit next to each other in key order, so the walk may stop at the first key of another
// type. The test makes sure that it stops neither too early, missing the last list, nor too late,
// reading values that are no lists.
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
  // The group exists, but only in the list of vcid 19.
  EXPECT_EQ(aaa_is_group_used_in_methods("g19", 18), 0);
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("ghost", 0xff), 0);
  const Ops ops = fake_vesk::ops();
  // 20 vcids with two lists each, plus the one that sorts last, make 41 values. One more read
  // would mean that a value beyond the lists had been looked at.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::kGetValue), 41);
}

// If the walk breaks off on an error, the lists not yet seen might name the group, so an answer of
// 0 would be wrong. The store's code is returned instead.
TEST_F(GroupUsage, StoreFailuresAreReportedNotTakenAsUnused) {
  // Walked in this order: another context, the context without the group,
  // the context with it.
  put_list(1, "a", list({local()}));
  put_list(1, "b", list({local()}, 1));
  put_list(1, "c", list({group("g")}, 1));
  // Without a fault the answer is 1, found in the third list. Each fault below strikes before that
  // list is reached.
  ASSERT_EQ(aaa_is_group_used_in_methods("g", 1), 1);
  struct Case {
    const char *name;
    Op op;
    // Counts calls of the given operation only. Move 1 goes to the first key, move 2 follows list
    // "a" of another vcid, and move 3 follows list "b", which has the right vcid but not the
    // group.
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
    // One return value carries both the answer and the error. VESK_ERR_IO is 0x40480009, a
    // positive number, so a caller has to compare with 1 and cannot take any non-zero result as
    // "used".
    EXPECT_EQ(aaa_is_group_used_in_methods("g", 1), static_cast<int32_t>(VESK_ERR_IO)) << c.name;
    const Strings t = traces();
    EXPECT_NE(std::find(t.begin(), t.end(), c.trace), t.end()) << c.name;
    EXPECT_EQ(std::count(t.begin(), t.end(), kNoListKey), 0) << c.name;
    EXPECT_EQ(t.back(), kClosing) << c.name;
    EXPECT_EQ(fake_vesk::open_handles(), 0u) << c.name;
  }
}

TEST_F(GroupUsage, FailedOpenReturnsItsCode) {
  // Without a store the open has to create one, and the injected fault makes that fail. The code
  // comes back as the result, so an unreachable store is not taken for an unused group.
  fake_vesk::remove_store(AAA_CONF_LOCATION);
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS, 1, true);
  const int32_t rc = aaa_is_group_used_in_methods("g", 0);
  EXPECT_EQ(rc, static_cast<int32_t>(VESK_ERR_ACCESS));
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

// Unlike aaa_method_config, the walk ignores the registered handle. It opens and closes a store of
// its own even in caller-supplied mode.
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
  // The remaining handle is the one the test opened. The walk closed its own and left this one
  // alone.
  EXPECT_EQ(fake_vesk::open_handles(), 1u);
  const Strings t = traces();
  EXPECT_EQ(std::count(t.begin(), t.end(), "not using runtime vesk"), 0);
}

// Values another writer may store, one context each: the walk reads every
// list as far as it goes (the entries wholly inside the value, at most ten
// and at most the count), and compares the names of group entries only,
// within their 65 bytes.
TEST_F(GroupUsage, ListsAreReadAsFarAsTheyGo) {
  // 64 characters and the NUL fill the 65-byte name field exactly.
  const std::string longest = repeat('n', 64);
  // Leaves out the vcid word, which is put in front later with the number of each case. Offsets
  // below therefore count from the count word: entry i starts at 4 + 77 * i and its name 12 bytes
  // further on.
  auto value = [](std::initializer_list<aaa_method_t> entries) {
    return list_value(list(entries)).substr(4);  // without the vcid word
  };
  std::string trailing = value({local(), group("g")});
  // Writes just behind the "g" and its NUL, and the next line puts a byte at the very end of the
  // field. The name must still read as "g", and nothing after the NUL may take part in the
  // comparison.
  std::memcpy(trailing.data() + 4 + 77 + 12 + 2, "junk", 4);
  std::memset(trailing.data() + 4 + 77 + 12 + 64, 'j', 1);
  std::string unterminated = value({group("g"), group("h")});
  // The second name fills its field without a NUL. It matches no name, not even 64 times the same
  // letter, but the good entry before it still counts.
  std::memset(unterminated.data() + 4 + 77 + 12, 'h', 65);
  std::string names_in_local_and_none = value({local(), none(), group("other")});
  // Gives the local and none entries a name that would match if the walk compared names without
  // looking at the method type first.
  std::strcpy(names_in_local_and_none.data() + 4 + 12, "x");
  std::strcpy(names_in_local_and_none.data() + 4 + 77 + 12, "x");
  const std::string ten = value({local(), group("a"), group("b"), group("c"), group("d"),
                                 group("e"), group("f"), group("g"), group("h"), group("last")});
  // Where the GET of aaa_method_config refuses a list, this walk still uses what is whole. A count
  // of 10 with one entry present reads that one, a count of 11 reads ten, and a value cut 40 bytes
  // into its second entry yields only the first. A negative count reads as no entries.
  struct Case {
    const char *what;
    std::string value;  // after the vcid word
    std::string name;
    int32_t used;
  } cases[] = {
      {"longest name", value({group(longest)}), longest, 1},
      {"shorter name", value({group(longest)}), repeat('n', 63), 0},
      {"longer name", value({group(longest)}), longest + "n", 0},
      {"bytes after the NUL", trailing, "g", 1},
      {"name with what follows its NUL", trailing, "gj", 0},
      {"before a name without NUL", unterminated, "g", 1},
      {"name without NUL", unterminated, repeat('h', 64), 0},
      {"local and none names", names_in_local_and_none, "x", 0},
      {"group after local and none", names_in_local_and_none, "other", 1},
      {"count above the entries", net32(10) + value({group("g")}).substr(4), "g", 1},
      {"count eleven", net32(11) + ten.substr(4), "last", 1},
      {"entry beyond the count", net32(1) + value({local(), group("g")}).substr(4), "g", 0},
      {"cut second entry", value({group("a"), group("g")}).substr(0, 4 + 77 + 40), "a", 1},
      {"cut entry", value({group("a"), group("g")}).substr(0, 4 + 77 + 40), "g", 0},
      {"negative count", net32(-2) + value({group("g")}).substr(4), "g", 0},
      {"no methods, whole record", net32(0) + value({group("g")}).substr(4) + repeat('\0', 693),
       "g", 0},
  };
  // Each case gets a vcid of its own, counted up from 100, so that its answer depends on its own
  // value alone.
  int32_t vcid = 100;
  for (const Case &c : cases) {
    fake_vesk::put(AAA_CONF_LOCATION, list_key(1, vcid, "login", ""), host32(vcid) + c.value);
    ++vcid;
  }
  // The questions start only after every value is in place. Each walk thus also passes the
  // malformed lists of other vcids and must not be upset by them.
  vcid = 100;
  for (const Case &c : cases) {
    EXPECT_EQ(aaa_is_group_used_in_methods(c.name.c_str(), vcid), c.used) << c.what;
    ++vcid;
  }

  // The trace shows the count as stored.
  clear();
  // vcid 110 belongs to the eleventh case, the one with a count of eleven.
  EXPECT_EQ(aaa_is_group_used_in_methods("none such", 110), 0);
  const Strings t = traces();
  // Only ten entries are read, but the trace shows the stored 11 and not the reduced number.
  EXPECT_EQ(std::count(t.begin(), t.end(), "methods retrieved 11\n"), 1);
}

// A list of the context that cannot be read at all is not answered "not
// used": too short for its count word, longer than the record, or too short
// for the vcid word (whose context is then unknown). A later list naming the
// group still answers 1; a list of another context is passed over.
TEST_F(GroupUsage, UnreadableListsAreNotAnsweredUnused) {
  // The error constant is unsigned while the walk returns a signed number, so it is converted once
  // here for the comparisons.
  const int32_t kBad = static_cast<int32_t>(AAA_CONF_ERR_BAD_STORED_VALUE);
  const std::string g = list_value(list({group("g")}, 1));
  // The answer for an unreadable list depends on whether its vcid can be read. With a whole vcid
  // word the list matters only to that vcid, as in the case asked with 2. With two bytes or none
  // it could belong to anyone, so every vcid asked gets the error. One case is 85 + 694 = 779
  // bytes, one over the record size.
  struct Case {
    const char *what;
    std::string value;
    int32_t vcid_asked;
    int32_t answer;
  } cases[] = {
      {"vcid only", host32(1), 1, kBad},
      {"seven bytes", host32(1) + "\0\0\0", 1, kBad},
      {"longer than the record", g + repeat('\0', 778 - 85 + 1), 1, kBad},
      {"longer than the record, other context", g + repeat('\0', 700), 2, 0},
      {"two bytes", std::string("\0\0", 2), 1, kBad},
      {"two bytes, any context", std::string("\0\0", 2), 7, kBad},
      {"empty", "", 1, kBad},
  };
  for (const Case &c : cases) {
    // Each case needs a fresh store, since the previous one ends with a list that names the group
    // and would turn the answer into 1.
    fake_vesk::reset();
    fake_vesk::make_store(AAA_CONF_LOCATION);
    fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "a", ""), c.value);
    // A readable list without the group follows the bad one. Reading it must not turn the
    // remembered error into a plain 0.
    fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "b", ""), list_value(list({local()}, 1)));
    clear();
    EXPECT_EQ(aaa_is_group_used_in_methods("g", c.vcid_asked), c.answer) << c.what;
    const Strings t = traces();
    EXPECT_EQ(t.back(), kClosing) << c.what;
    EXPECT_EQ(fake_vesk::open_handles(), 0u) << c.what;

    // A later list that does name the group settles the question, so 1 takes precedence over the
    // error. This list has vcid 1, hence the check is made only for the cases that ask about vcid
    // 1.
    fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "c", ""), g);
    if (c.vcid_asked == 1) {
      EXPECT_EQ(aaa_is_group_used_in_methods("g", 1), 1) << c.what;
    }
  }

  // The walk goes on past the unreadable value, trace by trace.
  fake_vesk::reset();
  fake_vesk::make_store(AAA_CONF_LOCATION);
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "a", ""), host32(1));
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "b", ""), list_value(list({local()}, 1)));
  // A key of another type ends the walk, so no failed move appears in the traces below.
  fake_vesk::put(AAA_CONF_LOCATION, host32(AAA_VESK_KEY_ENABLE_INFO) + host32(1) + host32(0),
                 host32(1));
  clear();
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 1), kBad);
  // Both values are read, but only the second gives a "methods retrieved" line. The unreadable one
  // leaves no trace of its own and shows only in the returned code.
  EXPECT_EQ(traces(), (Strings{"aaa_is_group_used_in_method g vcid 1\n", kOpening,
                               "moved to first key\n", "Got value with the key\n",
                               "Got value with the key\n", "methods retrieved 1\n", kClosing}));
}

// A key of fewer than 4 bytes cannot hold a type word. It is skipped and does not end the walk as
// a key of another type would, so the list stored beside it is still found.
TEST_F(GroupUsage, KeysTooShortForATypeWordArePassedOver) {
  // The length is passed explicitly because a string built from the literal alone would stop at
  // the NUL and be empty.
  fake_vesk::put(AAA_CONF_LOCATION, std::string("\0", 1), "junk");
  fake_vesk::put(AAA_CONF_LOCATION, std::string("\0\0\0", 3), "");
  fake_vesk::put(AAA_CONF_LOCATION, list_key(1, 1, "e", ""), list_value(list({group("g")}, 1)));
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 1), 1);
  EXPECT_EQ(aaa_is_group_used_in_methods("h", 1), 0);
}

// A null name is refused before the store is opened and before the first trace, so the call leaves
// no record at all.
TEST_F(GroupUsage, NullNameIsRefused) {
  EXPECT_EQ(aaa_is_group_used_in_methods(nullptr, 0),
            static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG));
  EXPECT_TRUE(fake_vesk::calls().empty());
  EXPECT_TRUE(traces().empty());
}

}  // namespace
