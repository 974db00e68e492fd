// Opening, creating, preparing and closing the two stores, on the recording
// fake store: call order, traces, results, the out-parameter, the file-mode
// mask and the store mode.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "store_test_util.h"

namespace {

using fake_vesk::Op;
using store_test::current_mask;
using store_test::rendered;
using store_test::traces;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Follows both stores through open, create, prepare, reopen and close by reading back the calls
// the fake store recorded. Tests plant a state first, either an existing store, a missing one or
// an injected failure, then make one library call and compare the operations in order, the traces,
// the returned code, the handle left behind and the process mask. The mask count inside the
// library lives as long as the process, so each successful open here needs its matching close.
constexpr uint32_t kCode = 0x40480009;  // any store failure
const std::string kConf = AAA_CONF_LOCATION;
const std::string kDebug = AAA_DEBUG_CONF_LOCATION;

class StoreAccess : public store_test::StoreTest {
 protected:
  // The handle an open or create call of the recorded calls returned.
  static vesk_handle_t returned_by(Op op, int nth) {
    // nth counts from 1 and goes down only on calls of the wanted kind, because the && stops
    // before the decrement otherwise. With fewer than nth such calls the result is 0.
    for (const auto &c : fake_vesk::calls()) {
      if (c.op == op && --nth == 0) return c.handle;
    }
    return 0;
  }
};

TEST_F(StoreAccess, ExistingStoreOpensAtFirstTryWithOneTrace) {
  fake_vesk::make_store(kConf);
  vesk_handle_t h = 0;
  EXPECT_EQ(aaa_conf_open(&h), 0u);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(h, returned_by(Op::kOpen, 1));
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen));
  EXPECT_EQ(fake_vesk::calls()[0].location, kConf);
  EXPECT_THAT(traces(), ElementsAre("opening aaa configuration\n"));
  // Besides freeing the handle, this takes the library's open count back to zero. A leftover count
  // would keep the mask at 0 for later tests in the same process.
  aaa_conf_close(h);
}

TEST_F(StoreAccess, MissingConfigurationStoreIsCreatedPreparedAndDefaulted) {
  vesk_handle_t h = 0;
  EXPECT_EQ(aaa_conf_open(&h), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kCreate, Op::kMaxKey, Op::kMaxValue,
                                            Op::kVersionSet, Op::kOpen, Op::kMove2Key, Op::kStore));
  const auto &calls = fake_vesk::calls();
  for (const auto &c : calls) {
    if (c.op == Op::kOpen || c.op == Op::kCreate) {
      EXPECT_EQ(c.location, kConf);
    }
  }
  // The limits and the version go through the handle the create returned, before the store is
  // opened again; the caller receives the handle of the second open instead.
  vesk_handle_t created = returned_by(Op::kCreate, 1);
  EXPECT_EQ(calls[2].handle, created);
  EXPECT_EQ(calls[2].arg, 500);
  EXPECT_EQ(calls[3].handle, created);
  EXPECT_EQ(calls[3].arg, 2000);
  EXPECT_EQ(calls[4].handle, created);
  EXPECT_EQ(calls[4].arg, 1001);  // version 1, 1
  EXPECT_EQ(h, returned_by(Op::kOpen, 2));
  EXPECT_EQ(calls[6].handle, h);  // the default goes through the reopened handle
  // The code of the failed first open is taken from the recorded call, so the test does not depend
  // on which code the store gives for a missing store. Successful preparation steps leave no trace
  // of their own.
  EXPECT_THAT(traces(), ElementsAre("opening aaa configuration\n",
                                    "open failed:" + rendered(calls[0].result) +
                                        " will create the configuration file\n",
                                    "setting default values in aaa configuration"));
  EXPECT_EQ(fake_vesk::max_key_of(kConf), 500u);
  EXPECT_EQ(fake_vesk::max_value_of(kConf), 2000u);
  EXPECT_EQ(fake_vesk::version_of(kConf), 1001u);
  aaa_conf_close(h);
}

TEST_F(StoreAccess, MissingDebugStoreIsCreatedWithoutKeyLimitOrDefault) {
  vesk_handle_t h = 0;
  EXPECT_EQ(aaa_debug_conf_open(&h), 0u);
  // The expected order lacks the key limit and the default's lookup and write, since the debug
  // profile turns both off. That is why the value limit sits at index 2 here and at 3 for the
  // configuration store.
  EXPECT_THAT(fake_vesk::ops(),
              ElementsAre(Op::kOpen, Op::kCreate, Op::kMaxValue, Op::kVersionSet, Op::kOpen));
  EXPECT_EQ(fake_vesk::calls()[0].location, kDebug);
  EXPECT_EQ(fake_vesk::calls()[2].arg, 2048);  // twice the wrapper's 1024
  EXPECT_EQ(h, returned_by(Op::kOpen, 2));
  EXPECT_THAT(traces(), ElementsAre("opening aaa debug configuration\n",
                                    "open failed:" + rendered(fake_vesk::calls()[0].result) +
                                        " will create the configuration file\n"));
  EXPECT_EQ(fake_vesk::version_of(kDebug), 1001u);
  aaa_debug_conf_close(h);
}

TEST_F(StoreAccess, DebugValueLimitIsTwiceTheWrapperValueModulo65536) {
  struct Case {
    int wrapper;
    int64_t limit;
  };
  // The limit is 16 bits wide: 32767 doubles to 65534 and still fits, 32768 gives 65536 and wraps
  // to 0, and 40000 gives 80000 - 65536 = 14464.
  for (Case c : {Case{100, 200}, Case{32767, 65534}, Case{32768, 0}, Case{40000, 14464}}) {
    SCOPED_TRACE(c.wrapper);
    // Removes the store left by the previous round. If it still existed, the open would succeed at
    // once and no value limit would be set.
    fake_vesk::reset();
    halvo_set_max_veskvalue(c.wrapper);
    vesk_handle_t h = 0;
    ASSERT_EQ(aaa_debug_conf_open(&h), 0u);
    EXPECT_EQ(fake_vesk::calls()[2].op, Op::kMaxValue);
    EXPECT_EQ(fake_vesk::calls()[2].arg, c.limit);
    aaa_debug_conf_close(h);
  }
}

// What the caller's handle holds after a failed open. It is zero when a create or the reopen
// failed, the created handle when a preparation step failed before the reopen, and the reopened
// handle when only the default check failed.
enum class Left { kZero, kCreated, kReopened };

// One injected failure: the nth call of op fails with kCode. The trace is a printf format whose
// single %s takes the rendered result.
struct FailCase {
  const char *name;
  bool debug;
  Op op;
  unsigned nth;
  uint32_t result;  // kCode stands for the injected code
  const char *trace;
  Left left;
};

// Every failing step of both opens: the result, the last trace and what stays
// in the out-parameter.
const FailCase kFailCases[] = {
    {"conf create", false, Op::kCreate, 1, kCode, "create failed:%s\n", Left::kZero},
    {"conf max key", false, Op::kMaxKey, 1, kCode, "setting max key failed:%s\n", Left::kCreated},
    {"conf max value", false, Op::kMaxValue, 1, kCode, "setting max value failed:%s\n",
     Left::kCreated},
    {"conf reopen", false, Op::kOpen, 2, kCode, "could not open vesk:%s\n", Left::kZero},
    {"conf default", false, Op::kStore, 1, kCode, "error in storing to vesk:%s", Left::kReopened},
    {"debug create", true, Op::kCreate, 1, kCode, "create failed:%s\n", Left::kZero},
    {"debug max value", true, Op::kMaxValue, 1, kCode, "setting max value failed:%s\n",
     Left::kCreated},
    {"debug version", true, Op::kVersionSet, 1, 0xffffffff, "setting vesk version failed:%s\n",
     Left::kCreated},
    {"debug reopen", true, Op::kOpen, 2, kCode, "could not open vesk:%s\n", Left::kZero},
};

TEST_F(StoreAccess, EveryFailingStepIsTracedAndReturned) {
  for (const FailCase &c : kFailCases) {
    SCOPED_TRACE(c.name);
    fake_vesk::reset();
    fake_halvo::reset();
    // The reset removed the store, so the first open fails without help. This is why the reopen
    // rows inject into open number 2, while the other steps run once and use 1.
    fake_vesk::fail(c.op, kCode, c.nth);
    // A nonzero start value shows that the open really overwrites the handle, even in the cases
    // that leave zero.
    vesk_handle_t h = 0x5555;
    uint32_t rc = c.debug ? aaa_debug_conf_open(&h) : aaa_conf_open(&h);
    EXPECT_EQ(rc, c.result);
    char want[128];
    // The result doubles as the traced code. In the debug version row both are 0xffffffff, because
    // set_vesk_version reduces the store's code to -1 before the caller traces it.
    std::snprintf(want, sizeof want, c.trace, rendered(c.result).c_str());
    ASSERT_FALSE(traces().empty());
    EXPECT_EQ(traces().back(), want);
    // Both open and create write their result straight into the caller's handle, so the last of
    // them to run decides what is left there.
    vesk_handle_t expected = c.left == Left::kZero      ? 0
                             : c.left == Left::kCreated ? returned_by(Op::kCreate, 1)
                                                        : returned_by(Op::kOpen, 2);
    EXPECT_EQ(h, expected);
    if (c.left != Left::kZero) {
      EXPECT_NE(h, 0u);
    }
    const std::vector<Op> ops = fake_vesk::ops();
    EXPECT_EQ(ops.back(), c.op) << "nothing runs after the failing step";
    // A failed open closes nothing and removes nothing.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), Op::kClose), 0);
    EXPECT_EQ(current_mask(), kMask) << "a failed open with nothing open restores the mask";
  }
}

TEST_F(StoreAccess, FailedConfigurationVersionStampIsOnlyTraced) {
  fake_vesk::fail(Op::kVersionSet, kCode);
  vesk_handle_t h = 0;
  EXPECT_EQ(aaa_conf_open(&h), 0u);
  EXPECT_EQ(h, returned_by(Op::kOpen, 2));
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kCreate, Op::kMaxKey, Op::kMaxValue,
                                            Op::kVersionSet, Op::kOpen, Op::kMove2Key, Op::kStore));
  // Index 2 follows the opening trace and the failed first open. The text shows -1 as unsigned
  // rather than kCode, which set_vesk_version does not pass on.
  EXPECT_EQ(traces()[2], "setting vesk version failed:<[ffffffff]>\n");
  aaa_conf_close(h);
}

TEST_F(StoreAccess, FailedConfigurationVersionStampStillReturnsTheDefaultCheck) {
  fake_vesk::fail(Op::kVersionSet, kCode);
  // With both steps failing, the returned code must be that of the default's write, because the
  // version failure does not end the configuration open.
  fake_vesk::fail(Op::kStore, VESK_ERR_FULL);
  vesk_handle_t h = 0;
  EXPECT_EQ(aaa_conf_open(&h), VESK_ERR_FULL);
}

TEST_F(StoreAccess, StoreWhosePreparationFailedIsUsedAsFoundByTheNextOpen) {
  // The create before this step succeeded, so the store exists from now on even though the open
  // reports failure.
  fake_vesk::fail(Op::kMaxKey, kCode);
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), kCode);
  fake_vesk::clear_calls();
  fake_halvo::reset();
  EXPECT_EQ(aaa_conf_open(&h), 0u);
  // A store that opens at the first try is never prepared, so this open sets no limit and writes
  // no default.
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen));
  EXPECT_THAT(traces(), ElementsAre("opening aaa configuration\n"));
  aaa_conf_close(h);
}

TEST_F(StoreAccess, CloseTracesClosesAndReturnsTheStoreCode) {
  struct Case {
    bool debug;
    const char *trace;
  };
  for (Case c : {Case{false, "closing aaa configuration\n"},
                 Case{true, "closing aaa debug configuration\n"}}) {
    SCOPED_TRACE(c.trace);
    fake_vesk::reset();
    fake_halvo::reset();
    vesk_handle_t h = 0;
    ASSERT_EQ(c.debug ? aaa_debug_conf_open(&h) : aaa_conf_open(&h), 0u);
    // The open above went through creation and left many calls and traces; only those of the close
    // may remain for the checks below.
    fake_vesk::clear_calls();
    fake_halvo::reset();
    EXPECT_EQ(c.debug ? aaa_debug_conf_close(h) : aaa_conf_close(h), 0u);
    EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kClose));
    EXPECT_EQ(fake_vesk::calls()[0].handle, h);
    EXPECT_THAT(traces(), ElementsAre(c.trace));
    // A second close of the same handle gets the store's refusal back.
    EXPECT_EQ(c.debug ? aaa_debug_conf_close(h) : aaa_conf_close(h), VESK_ERR_BAD_HANDLE);
  }
}

enum class Step {
  kOpenConf,
  kOpenDebug,
  kFailedOpenConf,
  kFailedOpenDebug,
  kCloseConf,
  kCloseDebug
};

// A scenario played step by step, with the expected mask compared after each step and not only at
// the end.
struct MaskCase {
  const char *name;
  std::vector<std::pair<Step, mode_t>> steps;  // each step and the mask after it
};

// The mask is 0 while any store is open and comes back, as it was before the
// outermost open, when the last one closes or an open fails with none open.
TEST_F(StoreAccess, MaskIsZeroWhileAnyStoreIsOpen) {
  // In the mixed case the counts for configuration and debug run 1/0, 1/1, 0/1, 0/0, and only the
  // last brings the mask back. The final case needs separate counts: a debug close with one
  // configuration store open must leave that store's count at 1, where a shared count would drop
  // to 0 and restore the mask too early.
  const MaskCase cases[] = {
      {"one open", {{Step::kOpenConf, 0}, {Step::kCloseConf, kMask}}},
      {"nested opens",
       {{Step::kOpenConf, 0},
        {Step::kOpenConf, 0},
        {Step::kCloseConf, 0},
        {Step::kCloseConf, kMask}}},
      {"both stores mixed",
       {{Step::kOpenConf, 0},
        {Step::kOpenDebug, 0},
        {Step::kCloseConf, 0},
        {Step::kCloseDebug, kMask}}},
      {"failed open, nothing open",
       {{Step::kFailedOpenConf, kMask}, {Step::kFailedOpenDebug, kMask}}},
      {"failed open while open",
       {{Step::kOpenConf, 0}, {Step::kFailedOpenDebug, 0}, {Step::kCloseConf, kMask}}},
      {"close without open", {{Step::kCloseConf, kMask}, {Step::kCloseDebug, kMask}}},
      {"debug close matching no open",
       {{Step::kOpenConf, 0}, {Step::kCloseDebug, 0}, {Step::kCloseConf, kMask}}},
  };
  for (const MaskCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with both stores present, so an open succeeds at the first try. The
    // library's mask counts are not reset here; the cases work in sequence because each one ends
    // with nothing open.
    fake_vesk::reset();
    fake_vesk::make_store(kConf);
    fake_vesk::make_store(kDebug);
    std::vector<vesk_handle_t> conf, debug;  // open handles, innermost last
    // Closes the newest handle in the given list. With an empty list it still calls the close
    // function, which is how the cases without a matching open reach the mask logic; the returned
    // code is ignored on purpose, as only the mask matters here.
    auto close = [](std::vector<vesk_handle_t> &open, uint32_t (*fn)(vesk_handle_t)) {
      vesk_handle_t h = 0x1234;  // unknown to the store when nothing is open
      if (!open.empty()) {
        h = open.back();
        open.pop_back();
      }
      fn(h);
    };
    int n = 0;
    for (const auto &[step, mask] : c.steps) {
      SCOPED_TRACE(++n);
      vesk_handle_t h = 0;
      switch (step) {
        case Step::kOpenConf:
          ASSERT_EQ(aaa_conf_open(&h), 0u);
          conf.push_back(h);
          break;
        case Step::kOpenDebug:
          ASSERT_EQ(aaa_debug_conf_open(&h), 0u);
          debug.push_back(h);
          break;
        case Step::kFailedOpenConf:
        case Step::kFailedOpenDebug:
          // Both failures are needed: with only the open failing, the library would go on to
          // create the store, and with only the create failing, the existing store would open at
          // once. The handle is not added to a list, so later closes still match real opens.
          fake_vesk::fail(Op::kOpen, kCode);
          fake_vesk::fail(Op::kCreate, kCode);
          ASSERT_EQ(step == Step::kFailedOpenConf ? aaa_conf_open(&h) : aaa_debug_conf_open(&h),
                    kCode);
          break;
        case Step::kCloseConf:
          close(conf, aaa_conf_close);
          break;
        case Step::kCloseDebug:
          close(debug, aaa_debug_conf_close);
          break;
      }
      EXPECT_EQ(current_mask(), mask);
    }
  }
}

TEST_F(StoreAccess, NullOutParameterIsRefusedBeforeAnything) {
  EXPECT_EQ(aaa_conf_open(nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_debug_conf_open(nullptr), VESK_ERR_INVALID_ARG);
  // The null check comes before the mask change, the opening trace and the first store call, so
  // none of the three may show.
  EXPECT_TRUE(fake_vesk::calls().empty());
  EXPECT_TRUE(traces().empty());
  EXPECT_EQ(current_mask(), kMask);
}

TEST_F(StoreAccess, StoreModeWordsFollowTheSetters) {
  EXPECT_EQ(aaa_conf_do_not_use_runtime_vesk, 0);
  EXPECT_EQ(aaa_conf_cfg_service, 0u);
  // The setter only records the value and does not ask the store about it, so an invented handle
  // will do.
  aaa_conf_use_vesk(0x11);
  EXPECT_EQ(aaa_conf_do_not_use_runtime_vesk, 1);
  aaa_conf_use_vesk(0x22);
  // Going back to the runtime store clears the flag alone and leaves the handle word untouched.
  aaa_conf_use_runtime_vesk();
  EXPECT_EQ(aaa_conf_do_not_use_runtime_vesk, 0);
  EXPECT_EQ(aaa_conf_cfg_service, 0x22u) << "the handle registered last stays";
  EXPECT_TRUE(fake_vesk::calls().empty()) << "the library never closes the registered handle";
}

TEST_F(StoreAccess, SetVeskVersionStampsOneOneAndFlattensFailures) {
  fake_vesk::make_store(kConf);
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  EXPECT_EQ(set_vesk_version(h), 0);
  EXPECT_EQ(fake_vesk::calls().back().arg, 1001);
  fake_vesk::fail(Op::kVersionSet, VESK_ERR_IO);
  // Every nonzero store code becomes -1, so a caller cannot tell this I/O failure from the unknown
  // handle below.
  EXPECT_EQ(set_vesk_version(h), -1);
  EXPECT_EQ(set_vesk_version(0), -1);  // refused by the store as an unknown handle
  aaa_conf_close(h);
}

}  // namespace
