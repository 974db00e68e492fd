// What only the fake does: recording and fault injection. The store
// behaviour it shares with the LMDB store is covered by the contract suite.
#include "platform/fakes/fake_vesk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/isolation.h"

namespace {

using fake_vesk::Op;
using ::testing::ElementsAre;

// Calls the vesk API on the fake, then reads back through the fake_vesk helpers what was recorded,
// stored or made to fail. Faults are armed before the calls they should hit, and the log is read
// by position, so adding or moving a vesk call in a test shifts the indices and fault counts below
// it. The tests share this one location.
constexpr const char *kLoc = "volatile:/dev/shm/fake_test";

class FakeVesk : public aaa_test::Isolated {
 protected:
  // The result borrows the bytes of s, so s must be a named string that outlives each call using
  // it; a temporary would leave the pointer dangling.
  static vesk_data_t data(const std::string &s) {
    return {const_cast<char *>(s.data()), static_cast<uint32_t>(s.size())};
  }
};

TEST_F(FakeVesk, RecordsEveryCallWithItsArgumentsAndResult) {
  uint32_t err = 1;
  vesk_handle_t h = vesk_create(kLoc, &err);
  ASSERT_NE(h, 0u);
  std::string k = "key", v = "value";
  vesk_data_t key = data(k), value = data(v);
  EXPECT_EQ(vesk_max_key(h, 500), 0u);
  EXPECT_EQ(vesk_version_set(h, 1, 2), 0u);
  EXPECT_EQ(vesk_store(h, VESK_STORE_CREATE_ONLY, &key, &value), 0u);
  EXPECT_EQ(vesk_store(h, VESK_STORE_CREATE_ONLY, &key, &value), VESK_ERR_EXISTS);
  EXPECT_NE(vesk_move2location(h, VESK_POS_FIRST, &err), nullptr);
  EXPECT_EQ(vesk_close(h), 0u);

  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kCreate, Op::kMaxKey, Op::kVersionSet, Op::kStore,
                                            Op::kStore, Op::kMove2Location, Op::kClose));
  const auto &c = fake_vesk::calls();
  EXPECT_EQ(c[0].location, kLoc);
  EXPECT_EQ(c[0].handle, h);
  EXPECT_EQ(c[1].arg, 500);
  // Both version numbers share one field: 1 and 2 are recorded as 1002.
  EXPECT_EQ(c[2].arg, 1002);
  EXPECT_EQ(c[3].key, "key");
  EXPECT_EQ(c[3].value, "value");
  EXPECT_EQ(c[3].arg, VESK_STORE_CREATE_ONLY);
  EXPECT_EQ(c[4].result, VESK_ERR_EXISTS);
  // The move was given no key; the log holds the one it landed on.
  EXPECT_EQ(c[5].key, "key");
  EXPECT_EQ(fake_vesk::get(kLoc, "key"), "value");
  EXPECT_EQ(fake_vesk::max_key_of(kLoc), 500u);
  EXPECT_EQ(fake_vesk::version_of(kLoc), 1002u);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(FakeVesk, FaultOnNthCallOfOneOpFiresOnceWithoutTouchingTheStore) {
  fake_vesk::make_store(kLoc);
  // The 2 counts stores alone, so the open below does not use it up: "a" succeeds, "b" fails, "c"
  // succeeds.
  fake_vesk::fail(Op::kStore, VESK_ERR_IO, 2);
  uint32_t err;
  vesk_handle_t h = vesk_open(kLoc, &err);
  std::string k1 = "a", k2 = "b", k3 = "c";
  vesk_data_t a = data(k1), b = data(k2), c = data(k3);
  EXPECT_EQ(vesk_store(h, 1, &a, &a), 0u);
  EXPECT_FALSE(fake_vesk::fault_fired());
  EXPECT_EQ(vesk_store(h, 1, &b, &b), VESK_ERR_IO);
  EXPECT_TRUE(fake_vesk::fault_fired());
  EXPECT_EQ(vesk_store(h, 1, &c, &c), 0u);
  EXPECT_EQ(fake_vesk::contents(kLoc),
            (std::map<std::string, std::string>{{"a", "a"}, {"c", "c"}}));
  // Index 2 is the second store, after the open and the first; make_store leaves no entry.
  EXPECT_EQ(fake_vesk::calls()[2].result, VESK_ERR_IO);
  vesk_close(h);
}

TEST_F(FakeVesk, PersistentFaultOnAnyCallFailsEveryCallFromTheNth) {
  fake_vesk::make_store(kLoc);
  // Here the count spans all operations: the open is call 1, the fetch is call 2, and the final
  // true keeps later calls failing as well.
  fake_vesk::fail_nth_call(2, VESK_ERR_FULL, true);
  uint32_t err = 0;
  vesk_handle_t h = vesk_open(kLoc, &err);
  ASSERT_NE(h, 0u);
  std::string k = "k";
  vesk_data_t key = data(k);
  EXPECT_EQ(vesk_fetch(h, &key, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_FULL);
  EXPECT_EQ(vesk_open(kLoc, &err), 0u);
  EXPECT_EQ(err, VESK_ERR_FULL);
  // A faulted close still releases the handle.
  EXPECT_EQ(vesk_close(h), VESK_ERR_FULL);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
  // Without this, the last close would report VESK_ERR_FULL again and hide that the handle is
  // already gone.
  fake_vesk::clear_faults();
  EXPECT_FALSE(fake_vesk::fault_fired());
  EXPECT_EQ(vesk_close(h), VESK_ERR_BAD_HANDLE);
}

TEST_F(FakeVesk, HandlesAreNeverReusedAcrossReset) {
  uint32_t err;
  vesk_handle_t h = vesk_create(kLoc, &err);
  fake_vesk::reset();
  vesk_handle_t h2 = vesk_create(kLoc, &err);
  EXPECT_NE(h, h2);
  // The stale handle goes first, so that closing h2 afterwards shows its store was left alone.
  EXPECT_EQ(vesk_close(h), VESK_ERR_BAD_HANDLE);
  EXPECT_EQ(vesk_close(h2), 0u);
}

TEST_F(FakeVesk, RemovedStoreLivesOnForItsOpenHandles) {
  // Makes the store as well as the record, so no make_store is needed.
  fake_vesk::put(kLoc, "k", "v");
  uint32_t err;
  vesk_handle_t h = vesk_open(kLoc, &err);
  fake_vesk::remove_store(kLoc);
  EXPECT_FALSE(fake_vesk::exists(kLoc));
  EXPECT_EQ(vesk_open(kLoc, &err), 0u);
  EXPECT_EQ(err, VESK_ERR_NO_STORE);
  std::string k = "k";
  vesk_data_t key = data(k);
  EXPECT_NE(vesk_fetch(h, &key, &err), nullptr);
  vesk_close(h);
}

}  // namespace
