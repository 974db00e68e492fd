// Enable flags on the fakes: which store each flag goes to, the calls and
// traces of each request, and every failure path.
#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_fixture.h"
#include "tests/support/isolation.h"

namespace {

using fake_vesk::Op;
using settings_test::traces;
using settings_test::words;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The base SetUp creates both stores empty before each test, so an open finds its store and the
// usual call list is open, one operation, close. A test that needs the create step removes a store
// first.
class EnableInfo : public settings_test::SettingsOnFakes {};

TEST_F(EnableInfo, FlagZeroLivesInTheDebugStoreOnly) {
  int32_t value = 1;
  ASSERT_EQ(aaa_enable_info_config(SET_REQ, 0, &value), 0u);
  // The close comes from the store guard's destructor as the call returns, which is why the
  // function itself has no close statement.
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kStore, Op::kClose));
  const auto &store = fake_vesk::calls()[1];
  EXPECT_EQ(fake_vesk::calls()[0].location, AAA_DEBUG_CONF_LOCATION);
  // The key is three words: the enable-info key number, the flag and a zero. Only the middle word
  // tells flags apart, so values already stored are found again only while this layout stays the
  // same.
  EXPECT_EQ(store.key, words({1, 0, 0}));
  EXPECT_EQ(store.value, words({1}));
  EXPECT_EQ(store.arg, VESK_STORE_REPLACE);
  EXPECT_THAT(traces(), ElementsAre("opening aaa debug configuration\n",
                                    "aaa_enable_info_config: SET_REQ for aaa debug with value:1\n",
                                    "got back the return value of configuration operation:<[0]>\n",
                                    "closing aaa debug configuration\n"));
  EXPECT_THAT(fake_vesk::contents(AAA_CONF_LOCATION), IsEmpty());

  // The variable is overwritten first, so the 1 expected after the GET can only have come from the
  // store.
  value = 0;
  ASSERT_EQ(aaa_enable_info_config(GET_REQ, 0, &value), 0u);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

// Every other number, inside or outside the table, and also in
// caller-supplied mode: the call opens the configuration store itself.
TEST_F(EnableInfo, OtherFlagsLiveInTheConfigurationStoreOnly) {
  // Nothing was opened under this number. The open in each call list below shows that the
  // registered handle is passed over.
  aaa_conf_use_vesk(0x4242);
  // 9 and -1 are in no row. The config call uses the table only for its trace text and stores
  // under any number, while aaa_enable_info_clear refuses such numbers.
  for (int32_t flag : {1, 2, 3, 4, 9, -1}) {
    SCOPED_TRACE(flag);
    // Dropping the earlier calls makes calls()[0] this flag's open and not the first flag's.
    fake_vesk::clear_calls();
    int32_t value = 7;
    ASSERT_EQ(aaa_enable_info_config(SET_REQ, flag, &value), 0u);
    EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kStore, Op::kClose));
    EXPECT_EQ(fake_vesk::calls()[0].location, AAA_CONF_LOCATION);
    EXPECT_EQ(fake_vesk::get(AAA_CONF_LOCATION, words({1, flag, 0})), words({7}));
    value = 0;
    ASSERT_EQ(aaa_enable_info_config(GET_REQ, flag, &value), 0u);
    EXPECT_EQ(value, 7);
  }
  EXPECT_THAT(fake_vesk::contents(AAA_DEBUG_CONF_LOCATION), IsEmpty());
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(EnableInfo, GetOfAFlagNeverSetIsNotFoundAndLeavesTheValue) {
  int32_t value = 55;
  // VESK_ERR_KEY_NOT_FOUND is translated before the result is traced, so the return value and the
  // trace below both carry the enable-info code.
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 2, &value), AAA_ERR_ENABLE_INFO_NOT_FOUND);
  EXPECT_EQ(value, 55);
  EXPECT_THAT(traces(),
              ElementsAre("opening aaa configuration\n",
                          "aaa_enable_info_config: GET_REQ for mschap authentication for login\n",
                          "got back the return value of configuration operation:<[404a0007]>\n",
                          "closing aaa configuration\n"));
}

// A number without a text is traced as "invalid" rather than a null pointer.
TEST_F(EnableInfo, FlagWithoutTextIsTracedAsInvalid) {
  int32_t value = -3;
  ASSERT_EQ(aaa_enable_info_config(SET_REQ, 9, &value), 0u);
  ASSERT_EQ(aaa_enable_info_config(GET_REQ, 9, &value), 0u);
  auto t = traces();
  // Each call traces four texts: open, request, result, close. The SET request is therefore at
  // index 1 and the GET request at 4 + 1 = 5.
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[1], "aaa_enable_info_config: SET_REQ for invalid with value:-3\n");
  EXPECT_EQ(t[5], "aaa_enable_info_config: GET_REQ for invalid\n");
}

TEST_F(EnableInfo, UnknownRequestIsRefusedAfterTheResultTraceWithTheStoreClosed) {
  for (int32_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    // The count of three below is per flag, so what the first pass traced has to be gone before
    // the second.
    fake_halvo::reset();
    fake_vesk::clear_calls();
    int32_t value = 5;
    EXPECT_EQ(aaa_enable_info_config(2, flag, &value), AAA_CONF_ERR_INVALID_ARG);
    EXPECT_EQ(value, 5);
    // The request number is looked at only after the store is open, so even a refused request
    // costs an open and a close.
    EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kClose));
    auto t = traces();
    // Open, result and close: the default branch has no request trace of its own.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], "got back the return value of configuration operation:<[409b000a]>\n");
  }
}

TEST_F(EnableInfo, NullValueIsRefusedBeforeAnyStoreIsOpened) {
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 1, nullptr), AAA_CONF_ERR_INVALID_ARG);
  // One null per store: the pointer check comes before the flag picks a store, and SET would
  // otherwise read through the pointer for its trace.
  EXPECT_EQ(aaa_enable_info_config(SET_REQ, 0, nullptr), AAA_CONF_ERR_INVALID_ARG);
  settings_test::expect_nothing_done();
}

TEST_F(EnableInfo, StoreFaultsReachTheCallerWithTheStoreClosed) {
  struct Case {
    const char *name;
    int32_t req;
    Op op;
    uint32_t code;
    uint32_t result;
  };
  // Only a GET's "not found" is translated; the other store codes pass through unchanged. The
  // cases use flag 3, which does hold a value, so each failure comes from the injected fault.
  const Case cases[] = {
      {"fetch fails", GET_REQ, Op::kFetch, VESK_ERR_IO, VESK_ERR_IO},
      {"fetch not found", GET_REQ, Op::kFetch, VESK_ERR_KEY_NOT_FOUND,
       AAA_ERR_ENABLE_INFO_NOT_FOUND},
      {"store fails", SET_REQ, Op::kStore, VESK_ERR_FULL, VESK_ERR_FULL},
  };
  fake_vesk::put(AAA_CONF_LOCATION, words({1, 3, 0}), words({99}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake_vesk::clear_faults();
    fake_vesk::fail(c.op, c.code);
    int32_t value = 11;
    EXPECT_EQ(aaa_enable_info_config(c.req, 3, &value), c.result);
    // A failed GET must leave the caller's variable alone, and a SET only reads it, so 11 survives
    // every case.
    EXPECT_EQ(value, 11);
    EXPECT_EQ(fake_vesk::open_handles(), 0u);
  }
  EXPECT_EQ(fake_vesk::get(AAA_CONF_LOCATION, words({1, 3, 0})), words({99}));
}

// Clearing removes the flag's key from the flag's own store, so a GET tells
// "not set" apart from every value again; a flag with nothing stored is
// already clear.
TEST_F(EnableInfo, ClearRemovesTheValueFromTheFlagsStore) {
  // One flag for each store: 0 goes to the debug store, 3 to the configuration store.
  for (int32_t flag : {0, 3}) {
    SCOPED_TRACE(flag);
    const char *location = flag == 0 ? AAA_DEBUG_CONF_LOCATION : AAA_CONF_LOCATION;
    // A stored 0 is still a value. After the clear, GET reports "not found", which a flag set to 0
    // would not.
    int32_t value = 0;
    ASSERT_EQ(aaa_enable_info_config(SET_REQ, flag, &value), 0u);
    fake_vesk::clear_calls();
    EXPECT_EQ(aaa_enable_info_clear(flag), 0u);
    EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kDelete, Op::kClose));
    EXPECT_EQ(fake_vesk::calls()[0].location, location);
    EXPECT_EQ(fake_vesk::calls()[1].key, words({1, flag, 0}));
    EXPECT_EQ(aaa_enable_info_config(GET_REQ, flag, &value), AAA_ERR_ENABLE_INFO_NOT_FOUND);
    // The second clear finds no key; the delete's VESK_ERR_KEY_NOT_FOUND is turned into 0.
    EXPECT_EQ(aaa_enable_info_clear(flag), 0u);
  }
  EXPECT_THAT(fake_vesk::contents(AAA_CONF_LOCATION), IsEmpty());
  EXPECT_THAT(fake_vesk::contents(AAA_DEBUG_CONF_LOCATION), IsEmpty());
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

// A number in no row names no flag: refused before any store is opened.
TEST_F(EnableInfo, ClearRefusesAFlagInNoRow) {
  // -1 and 5 lie just outside the rows 0 to 4. The table lookup runs before the store guard is
  // opened, hence the empty call list.
  for (const int32_t flag : {-1, 5, 99, INT32_MIN}) {
    SCOPED_TRACE(flag);
    fake_vesk::clear_calls();
    EXPECT_EQ(aaa_enable_info_clear(flag), AAA_CONF_ERR_INVALID_ARG);
    EXPECT_TRUE(fake_vesk::calls().empty());
  }
}

TEST_F(EnableInfo, ClearReportsTheStoresFailureAndKeepsTheValue) {
  fake_vesk::put(AAA_CONF_LOCATION, words({1, 2, 0}), words({1}));
  fake_vesk::fail(Op::kDelete, VESK_ERR_IO);
  // Only "not found" counts as success for a clear; any other delete failure reaches the caller as
  // it is.
  EXPECT_EQ(aaa_enable_info_clear(2), VESK_ERR_IO);
  EXPECT_EQ(fake_vesk::get(AAA_CONF_LOCATION, words({1, 2, 0})), words({1}));
  fake_vesk::clear_faults();
  fake_vesk::fail(Op::kOpen, VESK_ERR_ACCESS);
  // A failed open is followed by an attempt to create the store, so both steps have to fail for
  // the call to give up.
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS);
  EXPECT_EQ(aaa_enable_info_clear(2), VESK_ERR_ACCESS);
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

TEST_F(EnableInfo, FailedOpenReturnsItsCodeAndClosesNothing) {
  // With the store gone the open fails and the create is tried; its injected failure ends the call
  // before there is a handle to close.
  fake_vesk::remove_store(AAA_DEBUG_CONF_LOCATION);
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS);
  int32_t value = 4;
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 0, &value), VESK_ERR_ACCESS);
  EXPECT_EQ(value, 4);
  EXPECT_THAT(fake_vesk::ops(), ElementsAre(Op::kOpen, Op::kCreate));
  // The request and result traces come after a successful open, so neither may appear here. Traces
  // from the opening itself are allowed.
  for (const auto &t : traces()) {
    EXPECT_EQ(t.find("aaa_enable_info_config"), std::string::npos) << t;
    EXPECT_EQ(t.find("got back"), std::string::npos) << t;
  }
}

// A value that something else stored under a flag key is never read past.
TEST_F(EnableInfo, ShortStoredValueIsRefusedAndLeavesTheValue) {
  // Two bytes cannot fill an int32, so the read is refused instead of giving back a half-filled
  // number.
  fake_vesk::put(AAA_CONF_LOCATION, words({1, 1, 0}), std::string("\x01\x02", 2));
  int32_t value = 8;
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 1, &value), AAA_CONF_ERR_BAD_STORED_VALUE);
  EXPECT_EQ(value, 8);
  // A longer value yields its first four bytes.
  fake_vesk::put(AAA_CONF_LOCATION, words({1, 1, 0}), words({6, 1}));
  // Eight bytes are stored, the words 6 and 1; the first becomes the value and the second is
  // ignored.
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 1, &value), 0u);
  EXPECT_EQ(value, 6);
}

TEST_F(EnableInfo, TracesOffChangeNoResult) {
  aaa_conf_set_debug_flags(1, 0);
  int32_t value = 3;
  EXPECT_EQ(aaa_enable_info_config(SET_REQ, 4, &value), 0u);
  // Flag 1 was never set: the translated code must be the same whether or not it is traced.
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 1, &value), AAA_ERR_ENABLE_INFO_NOT_FOUND);
  EXPECT_THAT(traces(), IsEmpty());
}

// Looking up a text touches no store, so this fixture creates none.
class EnableInfoText : public aaa_test::Isolated {};

TEST_F(EnableInfoText, TableAndLookup) {
  ASSERT_EQ(aaa_enable_info_str_table_size, 5);
  const char *texts[] = {"aaa debug", "aaa login error message", "mschap authentication for login",
                         "tacacs+ server directed request", "radius server directed request"};
  for (int32_t i = 0; i < 5; ++i) {
    // Lookup goes by the value in a row, not by its position; here the two agree for 0 to 4.
    EXPECT_EQ(aaa_enable_info_str_table[i].value, i);
    EXPECT_STREQ(aaa_enable_info_str_table[i].str, texts[i]);
    EXPECT_STREQ(aaa_enable_info_to_str(i), texts[i]);
  }
  EXPECT_EQ(aaa_enable_info_to_str(5), nullptr);
  EXPECT_EQ(aaa_enable_info_to_str(-1), nullptr);
}

// The row count is a writable word: 0 or less finds nothing, and a count
// past the table is held to the table (ASan would catch a read beyond it).
TEST_F(EnableInfoText, RowCountWordIsHonouredAndBounded) {
  aaa_enable_info_str_table_size = 0;
  EXPECT_EQ(aaa_enable_info_to_str(0), nullptr);
  aaa_enable_info_str_table_size = -4;
  EXPECT_EQ(aaa_enable_info_to_str(0), nullptr);
  // Rows 0 to 2 stay visible; flag 3 still has its row but is hidden by the count.
  aaa_enable_info_str_table_size = 3;
  EXPECT_STREQ(aaa_enable_info_to_str(2), "mschap authentication for login");
  EXPECT_EQ(aaa_enable_info_to_str(3), nullptr);
  aaa_enable_info_str_table_size = 1000;
  EXPECT_STREQ(aaa_enable_info_to_str(4), "radius server directed request");
  EXPECT_EQ(aaa_enable_info_to_str(9), nullptr);
}

}  // namespace
