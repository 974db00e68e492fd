// Accounting log size on the fakes: the store mode it follows, its traces,
// the default of a new store and every failure path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_fixture.h"

namespace {

using fake_vesk::Op;
using settings_test::traces;
using settings_test::words;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two words and no number in between: there is a single log size for the whole store, so every
// test shares this key.
const std::string kKey = words({2, 0});
// Compared byte for byte with the traced text, so it has to change together with the format string
// in accounting_logsize_config. Tests append the code's text to it.
constexpr const char *kResult =
    "got back the return value of accounting log sizeconfiguration operation:";

class Logsize : public settings_test::SettingsOnFakes {};

TEST_F(Logsize, SetInRuntimeModeTracesEachStepAndClosesTheStore) {
  int32_t size = 300;
  ASSERT_EQ(accounting_logsize_config(SET_REQ, &size), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kStore, Op::kClose));
  EXPECT_EQ(fake_vesk::calls()[1].key, kKey);
  EXPECT_EQ(fake_vesk::calls()[1].arg, VESK_STORE_REPLACE);
  EXPECT_EQ(fake_vesk::get(AAA_CONF_LOCATION, kKey), words({300}));
  // The first trace is written before the store is opened, and the closing one after the result,
  // when the guard is destroyed.
  EXPECT_THAT(traces(), ElementsAre("accounting_logsize_config()", "opening aaa configuration\n",
                                    "SET request for accounting logsize:300",
                                    "returning accounting logsize 300",
                                    std::string(kResult) + "<[0]>", "closing aaa configuration\n"));
}

TEST_F(Logsize, AnyNumberIsStoredUnchanged) {
  // No range is checked on the way in or out, so zero, negative numbers and both int32 limits are
  // stored like any other.
  for (int32_t n : {0, -1, INT32_MIN, INT32_MAX, 15000}) {
    SCOPED_TRACE(n);
    int32_t size = n;
    ASSERT_EQ(accounting_logsize_config(SET_REQ, &size), 0u);
    // Overwritten so that a GET which wrote nothing would show up as 77.
    size = 77;
    ASSERT_EQ(accounting_logsize_config(GET_REQ, &size), 0u);
    EXPECT_EQ(size, n);
  }
}

TEST_F(Logsize, StoreCreatedByTheFirstOpenReads15000) {
  // Without a store the open has to create one, and the 15000 comes with that creation. The GET
  // itself has no fallback: an existing store without the key gives "not found".
  fake_vesk::remove_store(AAA_CONF_LOCATION);
  int32_t size = 0;
  ASSERT_EQ(accounting_logsize_config(GET_REQ, &size), 0u);
  EXPECT_EQ(size, 15000);
}

// Caller-supplied mode: the registered handle, nothing opened or closed, and
// no default for a store the caller made.
TEST_F(Logsize, CallerSuppliedModeUsesTheRegisteredHandleOnly) {
  uint32_t err = 0;
  // The test opens the empty store from SetUp directly, so no default size is written into it.
  vesk_handle_t mine = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(mine, 0u);
  aaa_conf_use_vesk(mine);
  fake_vesk::clear_calls();

  int32_t size = 42;
  // The store's own "not found" code comes back untranslated, unlike that of the enable flags.
  EXPECT_EQ(accounting_logsize_config(GET_REQ, &size), VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(size, 42);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kFetch));
  EXPECT_EQ(fake_vesk::calls()[0].handle, mine);
  EXPECT_THAT(traces(),
              ElementsAre("accounting_logsize_config()", "not using runtime vesk",
                          "GET request for accounting logsize", "returning accounting logsize 42",
                          std::string(kResult) + "<[40480003]>"));

  size = 9;
  EXPECT_EQ(accounting_logsize_config(SET_REQ, &size), 0u);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kFetch, Op::kStore));
  // The one handle left is the test's own. Closing it successfully afterwards shows that neither
  // call had closed it.
  EXPECT_EQ(fake_vesk::open_handles(), 1u);
  EXPECT_EQ(vesk_close(mine), 0u);
}

TEST_F(Logsize, UnknownRequestIsRefusedAfterTheResultTrace) {
  int32_t size = 5;
  // 0 and 4 are neither GET_REQ nor SET_REQ. The number is still traced on refusal, so the
  // caller's 5 appears in the texts below.
  EXPECT_EQ(accounting_logsize_config(0, &size), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kClose));
  EXPECT_THAT(traces(),
              ElementsAre("accounting_logsize_config()", "opening aaa configuration\n",
                          "returning accounting logsize 5", std::string(kResult) + "<[409b000a]>",
                          "closing aaa configuration\n"));

  // Caller-supplied mode: refused as well, and nothing to close.
  aaa_conf_use_vesk(0x77);
  // Cleared so that the empty list below speaks for this call alone: the mode opens nothing and
  // the refused request neither fetches nor stores.
  fake_vesk::clear_calls();
  EXPECT_EQ(accounting_logsize_config(4, &size), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_THAT(fake_vesk::ops(), IsEmpty());
  EXPECT_EQ(size, 5);
}

TEST_F(Logsize, NullPointerIsRefusedBeforeAnything) {
  EXPECT_EQ(accounting_logsize_config(GET_REQ, nullptr), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(accounting_logsize_config(SET_REQ, nullptr), AAA_CONF_ERR_INVALID_ARG);
  // The null check comes even before the entry trace; the later traces read through the pointer.
  settings_test::expect_nothing_done();
}

TEST_F(Logsize, FailuresKeepTheCallersNumberAndCloseTheStore) {
  struct Case {
    const char *name;
    int32_t req;
    Op op;
    uint32_t code;
  };
  // The expected result is the injected code itself in each case. The key does hold 1234, so
  // "nothing stored" is simulated by the fault.
  const Case cases[] = {
      {"fetch fails", GET_REQ, Op::kFetch, VESK_ERR_IO},
      {"nothing stored", GET_REQ, Op::kFetch, VESK_ERR_KEY_NOT_FOUND},
      {"store fails", SET_REQ, Op::kStore, VESK_ERR_VALUE_TOO_LONG},
  };
  fake_vesk::put(AAA_CONF_LOCATION, kKey, words({1234}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake_vesk::clear_faults();
    // Traces are dropped between cases because the count of six is per call: entry, open, request,
    // number, result, close.
    fake_halvo::reset();
    fake_vesk::fail(c.op, c.code);
    int32_t size = 66;
    EXPECT_EQ(accounting_logsize_config(c.req, &size), c.code);
    EXPECT_EQ(size, 66);
    EXPECT_EQ(fake_vesk::open_handles(), 0u);
    auto t = traces();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[3], "returning accounting logsize 66");
    EXPECT_EQ(t[4], std::string(kResult) + aaa_conf_err_to_str(c.code));
  }
  EXPECT_EQ(fake_vesk::get(AAA_CONF_LOCATION, kKey), words({1234}));
}

TEST_F(Logsize, FailedOpenReturnsItsCodeWithNothingClosed) {
  fake_vesk::remove_store(AAA_CONF_LOCATION);
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS);
  int32_t size = 12;
  EXPECT_EQ(accounting_logsize_config(SET_REQ, &size), VESK_ERR_ACCESS);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kCreate));
  auto t = traces();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.front(), "accounting_logsize_config()");
  // The searched text has a blank between its words, so the entry trace, which has an underscore
  // there, does not match. The request and number traces would.
  for (const auto &m : t) {
    EXPECT_EQ(m.find("accounting logsize"), std::string::npos) << m;
  }
}

TEST_F(Logsize, ShortStoredValueIsRefusedAndLeavesTheNumber) {
  // A single byte is less than the four an int32 needs, so the read is refused and the 3 stays.
  fake_vesk::put(AAA_CONF_LOCATION, kKey, std::string("\x10", 1));
  int32_t size = 3;
  EXPECT_EQ(accounting_logsize_config(GET_REQ, &size), AAA_CONF_ERR_BAD_STORED_VALUE);
  EXPECT_EQ(size, 3);
}

}  // namespace
