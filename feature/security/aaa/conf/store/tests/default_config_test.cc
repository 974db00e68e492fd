// The default written into a new configuration store: the accounting log
// size 15000 under the key {2, 0}, written only when the key is absent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_test_util.h"

namespace {

using fake_vesk::Op;
using store_test::traces;
using store_test::u32_bytes;
using ::testing::ElementsAre;

// Checks the step that fills a configuration store with its default, using the recording fake
// store. The fixture makes the store exist and opens it, then forgets the calls and traces of that
// open, so each body sees only what it causes itself. Most bodies call aaa_conf_default_check
// directly on the open handle, some after planting a value or an injected failure, and then
// compare the operations, contents and traces left behind.
const std::string kConf = AAA_CONF_LOCATION;
const std::string kLogSizeKey = u32_bytes({2, 0});

class DefaultConfig : public store_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // An existing store lets aaa_conf_open finish at its first vesk_open. A missing one would go
    // through create_and_prepare, which runs the default check itself and would leave nothing to
    // test.
    fake_vesk::make_store(kConf);
    ASSERT_EQ(aaa_conf_open(&h_), 0u);
    // Without these two resets the recorded open would shift calls[0] and calls[1] and add its own
    // trace.
    fake_vesk::clear_calls();
    fake_halvo::reset();
  }
  void TearDown() override {
    aaa_conf_close(h_);
    StoreTest::TearDown();
  }
  vesk_handle_t h_ = 0;
};

TEST_F(DefaultConfig, EmptyStoreGetsTheLogSizeWrittenCreateOnly) {
  EXPECT_EQ(aaa_conf_default_check(h_), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kMove2Key, Op::kStore));
  const auto &calls = fake_vesk::calls();
  EXPECT_EQ(calls[0].key, kLogSizeKey);
  EXPECT_EQ(calls[1].handle, h_);
  EXPECT_EQ(calls[1].arg, 0) << "create-only flag";
  EXPECT_EQ(calls[1].key, kLogSizeKey);
  EXPECT_EQ(calls[1].value, u32_bytes({15000}));
  EXPECT_EQ(fake_vesk::contents(kConf),
            (std::map<std::string, std::string>{{kLogSizeKey, u32_bytes({15000})}}));
  EXPECT_THAT(traces(), ElementsAre("setting default values in aaa configuration"));
}

TEST_F(DefaultConfig, PresentLogSizeIsLeftAsItIs) {
  fake_vesk::put(kConf, kLogSizeKey, u32_bytes({777}));
  EXPECT_EQ(aaa_conf_default_check(h_), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kMove2Key));
  EXPECT_EQ(fake_vesk::get(kConf, kLogSizeKey), u32_bytes({777}));
  EXPECT_THAT(traces(), ElementsAre("setting default values in aaa configuration"));
}

TEST_F(DefaultConfig, LookupFailureOtherThanAbsentWritesNothing) {
  // The check gives up quietly here: a lookup error is neither traced nor returned, unlike a
  // failed write.
  fake_vesk::fail(Op::kMove2Key, VESK_ERR_IO);
  EXPECT_EQ(aaa_conf_default_check(h_), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kMove2Key));
  EXPECT_TRUE(fake_vesk::contents(kConf).empty());
  EXPECT_THAT(traces(), ElementsAre("setting default values in aaa configuration"));
}

TEST_F(DefaultConfig, FailedWriteIsTracedAndReturned) {
  fake_vesk::fail(Op::kStore, VESK_ERR_FULL);
  EXPECT_EQ(aaa_conf_default_check(h_), VESK_ERR_FULL);
  EXPECT_THAT(traces(), ElementsAre("setting default values in aaa configuration",
                                    "error in storing to vesk:<[40480008]>"));
}

// Another process that created the store at the same moment wrote the
// default between the lookup and the write: the default is in place.
TEST_F(DefaultConfig, DefaultWrittenMeanwhileByAnotherProcessIsSuccess) {
  // The write is create-only, so a key that appeared after the lookup comes back as this code; the
  // check turns it into 0 and adds no error trace.
  fake_vesk::fail(Op::kStore, VESK_ERR_EXISTS);
  EXPECT_EQ(aaa_conf_default_check(h_), 0u);
  EXPECT_THAT(traces(), ElementsAre("setting default values in aaa configuration"));
}

TEST_F(DefaultConfig, ExistingStoreNeverRunsTheCheckOnOpen) {
  vesk_handle_t again = 0;
  ASSERT_EQ(aaa_conf_open(&again), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen));
  EXPECT_TRUE(fake_vesk::contents(kConf).empty());
  aaa_conf_close(again);
}

}  // namespace
