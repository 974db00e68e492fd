// The public walk over stored method lists and the group-usage count, on the
// recording fake store: what each entry carries, the context filter, lists
// that are not well formed, stopping, store failures and the store mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "fake_fixture.h"
#include "methods_util.h"

namespace {

using namespace methods_test;
using fake_vesk::Op;

// What one callback saw, copied out of the entry while it was valid.
struct Seen {
  int32_t type;
  int32_t vcid;
  std::string names;
  uint32_t status;
  uint32_t value_len;
  aaa_methods_t methods;
};

struct Recorder {
  std::vector<Seen> seen;
  size_t stop_after = SIZE_MAX;

  static int cb(const aaa_method_list_entry_t *e, void *user) {
    auto *self = static_cast<Recorder *>(user);
    self->seen.push_back({e->aaa_type, e->vcid, std::string(e->names, e->names_len), e->status,
                          e->value_len, *e->methods});
    return self->seen.size() >= self->stop_after ? 1 : 0;
  }
};

class Walk : public FakeStoreTest {
 protected:
  static void put_list(int32_t type, const std::string &names, const aaa_methods_t &l) {
    fake_vesk::put(AAA_CONF_LOCATION, list_key(type, l.vcid, names, ""), list_value(l));
  }

  // A store with lists of two contexts, one value that is not a list, a
  // method-list key too short for its words, and other settings after them.
  void SetUp() override {
    FakeStoreTest::SetUp();
    put_list(1, "loginconsole", a_);
    put_list(1, "login\xff\x01 x default", b_);
    put_list(3, "defaultdefault", c_);
    fake_vesk::put(AAA_CONF_LOCATION, list_key(2, 1, "bad", "default"), "\x01\x02\x03");
    fake_vesk::put(AAA_CONF_LOCATION, host32(0) + host32(9), list_value(a_));
    fake_vesk::put(AAA_CONF_LOCATION, host32(AAA_VESK_KEY_ACCOUNTING_LOGSIZE) + host32(0),
                   host32(15000));
    clear();
  }

  const aaa_methods_t a_ = list({group("tac", 2, 7), local()}, 0);
  const aaa_methods_t b_ = list({group("tac"), group("tac"), none()}, 1);
  const aaa_methods_t c_ = list({group(std::string(64, 'g'), 10, -1)}, 1);
};

TEST_F(Walk, EveryListOfEveryContextInKeyOrderWithItsStatus) {
  Recorder r;
  ASSERT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, Recorder::cb, &r), 0u);
  ASSERT_EQ(r.seen.size(), 5u);
  EXPECT_EQ(r.seen[0].status, 0u);
  EXPECT_EQ(r.seen[0].type, 1);
  EXPECT_EQ(r.seen[0].vcid, 0);
  EXPECT_EQ(r.seen[0].names, "loginconsole");
  EXPECT_TRUE(same(r.seen[0].methods, a_));
  EXPECT_EQ(r.seen[0].value_len, 8u + 2 * 77);

  EXPECT_EQ(r.seen[1].names, "login\xff\x01 x default");
  EXPECT_TRUE(same(r.seen[1].methods, b_));

  EXPECT_EQ(r.seen[2].type, 2);
  EXPECT_EQ(r.seen[2].vcid, 1);
  EXPECT_EQ(r.seen[2].names, "baddefault");
  EXPECT_EQ(r.seen[2].status, AAA_CONF_ERR_BAD_STORED_VALUE);
  EXPECT_EQ(r.seen[2].value_len, 3u);
  EXPECT_TRUE(same(r.seen[2].methods, list({}, 1)));

  EXPECT_TRUE(same(r.seen[3].methods, c_));

  // Its second word, 9, sorts it after the lists of types 1 to 3.
  EXPECT_EQ(r.seen[4].status, AAA_CONF_ERR_BAD_STORED_KEY);
  EXPECT_EQ(r.seen[4].names, host32(0) + host32(9));
  EXPECT_EQ(r.seen[4].type, 0);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
  // One pass, from the first key, ending at the first other setting.
  const std::vector<Op> ops = fake_vesk::ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::kMove2Location), 6);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::kGetValue), 4);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::kFetch), 0);
}

TEST_F(Walk, OneContextHandsOverItsListsOnlyAndReadsNoOtherValue) {
  Recorder r;
  ASSERT_EQ(aaa_method_lists_walk(0, 1, Recorder::cb, &r), 0u);
  // The key too short for a vcid may be any context's: every context's walk
  // hands it over.
  ASSERT_EQ(r.seen.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.seen[i].vcid, 1);
  EXPECT_EQ(r.seen[3].status, AAA_CONF_ERR_BAD_STORED_KEY);
  const std::vector<Op> ops = fake_vesk::ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::kGetValue), 3);

  r.seen.clear();
  ASSERT_EQ(aaa_method_lists_walk(0, 7, Recorder::cb, &r), 0u);
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].status, AAA_CONF_ERR_BAD_STORED_KEY);
}

TEST_F(Walk, TheCallbackStopsTheWalk) {
  Recorder r;
  r.stop_after = 2;
  EXPECT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, Recorder::cb, &r),
            AAA_CONF_ERR_WALK_STOPPED);
  EXPECT_EQ(r.seen.size(), 2u);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(Walk, AnEmptyStoreIsAWholeWalkOfNothing) {
  fake_vesk::reset();
  fake_vesk::make_store(AAA_CONF_LOCATION);
  Recorder r;
  EXPECT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, Recorder::cb, &r), 0u);
  EXPECT_TRUE(r.seen.empty());
}

// Whichever store call fails, the walk either returns the failure's code or
// is whole: a walk the store broke off never reads as complete, and the lists
// handed over before a failure are a prefix of the whole walk.
TEST_F(Walk, EveryStoreFailureIsReturnedAsItsCode) {
  Recorder whole;
  ASSERT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, Recorder::cb, &whole), 0u);
  const size_t calls = fake_vesk::calls().size();
  // A failed open makes the library create the store, whose created handle
  // stays with the store by design; every other handle is closed.
  size_t created = 0;
  for (unsigned n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(n);
    fake_vesk::clear_faults();
    fake_vesk::fail_nth_call(n, VESK_ERR_IO);
    fake_vesk::clear_calls();
    Recorder r;
    const uint32_t rc = aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, Recorder::cb, &r);
    if (rc == 0) {
      ASSERT_EQ(r.seen.size(), whole.seen.size());
    } else {
      EXPECT_EQ(rc, VESK_ERR_IO);
      EXPECT_TRUE(fake_vesk::fault_fired());
    }
    ASSERT_LE(r.seen.size(), whole.seen.size());
    for (size_t i = 0; i < r.seen.size(); ++i) EXPECT_EQ(r.seen[i].names, whole.seen[i].names);
    for (const auto &c : fake_vesk::calls()) created += c.op == Op::kCreate && c.result == 0;
    EXPECT_EQ(fake_vesk::open_handles(), created);
  }
}

TEST_F(Walk, CallerSuppliedModeWalksTheRegisteredHandle) {
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(h, 0u);
  aaa_conf_use_vesk(h);
  clear();
  Recorder r;
  EXPECT_EQ(aaa_method_lists_walk(0, 0, Recorder::cb, &r), 0u);
  EXPECT_EQ(r.seen.size(), 2u);  // vcid 0's list and the key without a vcid
  for (const auto &c : fake_vesk::calls()) {
    EXPECT_NE(c.op, Op::kOpen);
    EXPECT_NE(c.op, Op::kClose);
    EXPECT_EQ(c.handle, h);
  }
  aaa_conf_use_runtime_vesk();
  vesk_close(h);
}

// In caller-supplied mode a callback that reads a list through the library
// uses the walk's own handle: the walk goes on from the key it had reached,
// and every list is handed over once, with the names it had.
TEST_F(Walk, ACallbackThatCallsTheLibraryOnTheSameHandleDoesNotDerailTheWalk) {
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(h, 0u);
  aaa_conf_use_vesk(h);
  Recorder whole;
  ASSERT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, Recorder::cb, &whole), 0u);
  const auto reading = [](const aaa_method_list_entry_t *e, void *user) {
    const std::string names(e->names, e->names_len);
    aaa_methods_t m{};
    m.vcid = 1;
    aaa_method_config(GET_REQ, 3, "default", "default", &m);
    // The entry still holds what it held before the call.
    if (std::string(e->names, e->names_len) != names) return 1;
    return Recorder::cb(e, user);
  };
  Recorder r;
  EXPECT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, reading, &r), 0u);
  ASSERT_EQ(r.seen.size(), whole.seen.size());
  for (size_t i = 0; i < r.seen.size(); ++i) {
    EXPECT_EQ(r.seen[i].names, whole.seen[i].names);
    EXPECT_TRUE(same(r.seen[i].methods, whole.seen[i].methods));
  }
  aaa_conf_use_runtime_vesk();
  vesk_close(h);
}

TEST_F(Walk, RefusedArgumentsTouchNothing) {
  Recorder r;
  EXPECT_EQ(aaa_method_lists_walk(0, 0, nullptr, &r), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_method_lists_walk(2, 0, Recorder::cb, &r), AAA_CONF_ERR_INVALID_ARG);
  uint32_t count = 5;
  EXPECT_EQ(aaa_group_use_count(nullptr, 0, 0, &count), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_group_use_count("tac", 0, 0, nullptr), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_group_use_count("tac", 4, 0, &count), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(count, 5u);
  EXPECT_TRUE(fake_vesk::calls().empty());
}

TEST_F(Walk, GroupUseCountCountsListsExactly) {
  // The store holds a value that is not a list (vcid 1) and a key too short
  // for its vcid (every vcid's): where no readable list names the group,
  // they leave the answer unknown.
  constexpr uint32_t kUnknown = AAA_CONF_ERR_BAD_STORED_VALUE;
  const std::string longest(64, 'g'), too_long(65, 'g');
  struct Case {
    std::string group;
    uint32_t flags;
    int32_t vcid;
    uint32_t rc;
    uint32_t count;  // when rc is 0; else *count stays 99
  };
  const Case cases[] = {
      {"tac", AAA_WALK_ALL_VCIDS, 0, 0, 2},  // a list naming it twice counts once
      {"tac", 0, 0, 0, 1},
      {"tac", 0, 1, 0, 1},
      {longest, 0, 1, 0, 1},
      {"tac", 0, 2, kUnknown, 99},
      {"TAC", AAA_WALK_ALL_VCIDS, 0, kUnknown, 99},
      {"ta", 0, 0, kUnknown, 99},
      {"", AAA_WALK_ALL_VCIDS, 0, kUnknown, 99},
      {too_long, AAA_WALK_ALL_VCIDS, 0, kUnknown, 99},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.group + " vcid " + std::to_string(c.vcid));
    uint32_t count = 99;
    EXPECT_EQ(aaa_group_use_count(c.group.c_str(), c.flags, c.vcid, &count), c.rc);
    EXPECT_EQ(count, c.count);
  }
  // Without the unreadable entries, a group named nowhere is a count of 0.
  fake_vesk::reset();
  fake_vesk::make_store(AAA_CONF_LOCATION);
  put_list(1, "loginconsole", a_);
  uint32_t count = 99;
  ASSERT_EQ(aaa_group_use_count("other", AAA_WALK_ALL_VCIDS, 0, &count), 0u);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(aaa_group_use_count(too_long.c_str(), AAA_WALK_ALL_VCIDS, 0, &count), 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(Walk, GroupUseCountOfAStoreThatFailsIsNoAnswer) {
  for (const Op op : {Op::kMove2Location, Op::kGetValue}) {
    fake_vesk::clear_faults();
    fake_vesk::fail(op, VESK_ERR_IO, 2);
    uint32_t count = 77;
    EXPECT_EQ(aaa_group_use_count("tac", AAA_WALK_ALL_VCIDS, 0, &count), VESK_ERR_IO);
    EXPECT_EQ(count, 77u);
  }
  fake_vesk::clear_faults();
  fake_vesk::fail(Op::kOpen, VESK_ERR_ACCESS);
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS);
  uint32_t count = 77;
  EXPECT_EQ(aaa_group_use_count("tac", AAA_WALK_ALL_VCIDS, 0, &count), VESK_ERR_ACCESS);
  EXPECT_EQ(count, 77u);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

}  // namespace
