// The feature manager stand-in, as the request side relies on it.
#include <gtest/gtest.h>

#include <cstdint>

#include "aaa_conf/platform/gorr.h"
#include "tests/support/isolation.h"

namespace {

// Checks the feature query from both sides: the state it hands back, by default, once set and
// under a forced result, and the arguments it leaves for gorr_last_query.
class GorrStandin : public aaa_test::Isolated {};

TEST_F(GorrStandin, UnsetFeatureIsState1SetOneReportsItsState) {
  // Neither start value is the expected 1, so the check proves that the call wrote state.
  int state = 0, other = -1;
  EXPECT_EQ(gorr_norb_get_feature_status(7, "fcsp", 1, 2, &state, &other), 0u);
  EXPECT_EQ(state, 1);
  gorr_set_feature_status("fcsp", 2);
  EXPECT_EQ(gorr_norb_get_feature_status(7, "fcsp", 1, 2, &state, nullptr), 0u);
  EXPECT_EQ(state, 2);
  // Names match whole: the state set for fcsp does not carry over to a longer name that begins
  // with it.
  EXPECT_EQ(gorr_norb_get_feature_status(7, "fcspx", 1, 2, &state, nullptr), 0u);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(gorr_norb_get_feature_status(7, nullptr, 1, 2, &state, nullptr), GORR_ERR_INVALID_ARG);
  EXPECT_EQ(gorr_norb_get_feature_status(7, "fcsp", 1, 2, nullptr, nullptr), GORR_ERR_INVALID_ARG);
}

TEST_F(GorrStandin, InjectedResultDeliversNoStateAndQueriesAreRecorded) {
  EXPECT_EQ(gorr_last_query(nullptr, nullptr, nullptr, nullptr), 0u);
  gorr_set_query_result(0x404c00ffu);
  int state = 42;
  EXPECT_EQ(gorr_norb_get_feature_status(3, "fcsp", 11, 12, &state, nullptr), 0x404c00ffu);
  // Still the seed value: a forced result returns before the state is written, though the query
  // has already been counted.
  EXPECT_EQ(state, 42);
  uint32_t context = 0, username = 0, session = 0;
  const char *feature = nullptr;
  EXPECT_EQ(gorr_last_query(&context, &feature, &username, &session), 1u);
  EXPECT_EQ(context, 3u);
  EXPECT_STREQ(feature, "fcsp");
  EXPECT_EQ(username, 11u);
  EXPECT_EQ(session, 12u);
  gorr_set_query_result(0);
  EXPECT_EQ(gorr_norb_get_feature_status(3, "fcsp", 11, 12, &state, nullptr), 0u);
  EXPECT_EQ(state, 1);
}

}  // namespace
