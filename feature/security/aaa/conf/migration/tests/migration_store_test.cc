// The migration end to end on the real store, with the previous version's
// stand-in keeping its settings in a store of its own: old settings are set
// in one process and upgraded in another.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "list_text.h"
#include "tests/support/store.h"
#include "tests/support/isolation.h"

namespace migration_test {
namespace {

constexpr char kPrevLocation[] = "volatile:/dev/shm/aaa_prev";

class MigrationStore : public aaa_test::Isolated {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on with an empty
  // root path.
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    aaa_conf_set_debug_flags(1, 0);
  }

  // Runs body in a child process; true when it returned true.
  static bool in_child(const std::function<bool()> &body) {
    // The child starts with a copy of the parent's memory, so nothing it changes there reaches the
    // parent; what the parent reads back must have gone through the store. A failed gtest check in
    // the child would be lost the same way, which is why body reports through its return value.
    const pid_t pid = fork();
    if (pid == 0) {
      // _exit ends the child at once, without exit handlers or a return into gtest, where it would
      // carry on with the tests as a second runner.
      _exit(body() ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1, and testing pid first keeps that from reaching waitpid, where -1
    // means any child. A child killed by a signal fails WIFEXITED and counts as false.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }

  vesk_test::TempRoot root_;
};

// The arguments of access() are console, telnet and iscsi. Radius (1, 0, 1) therefore belongs in
// the login console and iscsi lists, none (0, 1, 0) in the login default list, which stands for
// telnet, and local (1, 1, 1) in all three, after the other method. In accounting, radius is on
// and local is off, which gives radius followed by none.
TEST_F(MigrationStore, UpgradeCarriesSettingsSetByAnotherProcess) {
  ASSERT_TRUE(in_child([] {
    auth_method_access_t radius = access(1, 0, 1);
    auth_method_access_t none = access(0, 1, 0);
    auth_method_access_t local = access(1, 1, 1);
    int32_t local_accounting = 0;
    int32_t radius_accounting = 1;
    return auth_method_config(SET_REQ, AUTH_METHOD_RADIUS, &radius) == 0 &&
           auth_method_config(SET_REQ, AUTH_METHOD_NONE, &none) == 0 &&
           auth_method_config(SET_REQ, AUTH_METHOD_LOCAL, &local) == 0 &&
           enable_info_config(SET_REQ, ENABLE_INFO_LOCAL_ACCOUNTING, &local_accounting) == 0 &&
           enable_info_config(SET_REQ, ENABLE_INFO_RADIUS_ACCOUNTING, &radius_accounting) == 0;
  }));

  // The second round starts from lists that are already filled, so an upgrade that appended
  // instead of replacing would show up as repeated entries.
  for (int round = 0; round < 2; ++round) {  // a second upgrade writes the same again
    SCOPED_TRACE(round);
    ASSERT_EQ(aaa_conf_upgrade(), 0);
    EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "console"),
              (List{"group:radius/1/2", "local"}));
    EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "default"), (List{"none", "local"}));
    EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "iscsi", "default"),
              (List{"group:radius/1/2", "local"}));
    EXPECT_EQ(read_list(AAA_TYPE_ACCOUNTING, "default", "default"),
              (List{"group:radius/1/2", "none"}));
  }
}

// With nothing to carry over the upgrade still succeeds. The authentication lists stay absent,
// which read_list reports as nullopt and not as an empty list, while accounting is written as an
// explicit none.
TEST_F(MigrationStore, UpgradeOfANeverConfiguredPreviousVersion) {
  ASSERT_EQ(aaa_conf_upgrade(), 0);
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "console"), std::nullopt);
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "default"), std::nullopt);
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "iscsi", "default"), std::nullopt);
  EXPECT_EQ(read_list(AAA_TYPE_ACCOUNTING, "default", "default"), List{"none"});
}

TEST_F(MigrationStore, PrevCallRoundTripsThroughTheLists) {
  auth_method_access_t set = access(1, 0, 1);
  ASSERT_EQ(new_auth_method_config(SET_REQ, AUTH_METHOD_RADIUS, &set), 0);
  set = access(0, 1, 1);
  ASSERT_EQ(new_auth_method_config(SET_REQ, AUTH_METHOD_NONE, &set), 0);
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "console"), (List{"group:radius/1/2"}));
  // Local is in the telnet list although this test never sets it; the LOCAL query below depends on
  // that.
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "default"), (List{"local", "none"}));
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "iscsi", "default"),
            (List{"group:radius/1/2", "none"}));

  ASSERT_TRUE(in_child([] {
    // Starting from 9, which is neither 0 nor 1, shows that the call filled in all three fields.
    auth_method_access_t got = access(9, 9, 9);
    return new_auth_method_config(GET_REQ, AUTH_METHOD_RADIUS, &got) == 0 && got.console == 1 &&
           got.telnet == 0 && got.iscsi == 1;
  }));
  auth_method_access_t got = access(9, 9, 9);
  // The answer for a method follows from the lists it appears in: local is only in the login
  // default list, so only telnet reads 1.
  ASSERT_EQ(new_auth_method_config(GET_REQ, AUTH_METHOD_LOCAL, &got), 0);
  EXPECT_EQ(got.console, 0);
  EXPECT_EQ(got.telnet, 1);
  EXPECT_EQ(got.iscsi, 0);
}

// ---- The previous version's stand-in ------------------------------------

TEST_F(MigrationStore, StandInReadsZerosForWhatWasNeverSet) {
  auth_method_access_t a = access(5, 5, 5);
  int32_t item = 5;
  EXPECT_EQ(auth_method_config(GET_REQ, AUTH_METHOD_NONE, &a), 0);
  // The OR is zero only when all three fields are zero, so one check covers the record.
  EXPECT_EQ(a.console | a.telnet | a.iscsi, 0);
  EXPECT_EQ(enable_info_config(GET_REQ, ENABLE_INFO_RADIUS_ACCOUNTING, &item), 0);
  EXPECT_EQ(item, 0);

  // The store exists now, the setting still does not.
  int32_t on = 1;
  ASSERT_EQ(enable_info_config(SET_REQ, ENABLE_INFO_LOCAL_ACCOUNTING, &on), 0);
  a = access(5, 5, 5);
  EXPECT_EQ(auth_method_config(GET_REQ, AUTH_METHOD_LOCAL, &a), 0);
  EXPECT_EQ(a.console | a.telnet | a.iscsi, 0);
  item = 5;
  EXPECT_EQ(enable_info_config(GET_REQ, ENABLE_INFO_LOCAL_ACCOUNTING, &item), 0);
  EXPECT_EQ(item, 1);
}

TEST_F(MigrationStore, StandInKeepsEachSettingApart) {
  // All settings are written before the first is read, so two methods sharing a key would show the
  // later one's values. Code 2, for example, stores 2, 20 and -2, which also shows that values
  // other than 0 and 1 come back unchanged.
  for (int32_t method = AUTH_METHOD_LOCAL; method <= AUTH_METHOD_NONE; ++method) {
    auth_method_access_t a = access(method, 10 * method, -method);
    ASSERT_EQ(auth_method_config(SET_REQ, method, &a), 0);
  }
  for (int32_t method = AUTH_METHOD_LOCAL; method <= AUTH_METHOD_NONE; ++method) {
    SCOPED_TRACE(method);
    auth_method_access_t a{};
    ASSERT_EQ(auth_method_config(GET_REQ, method, &a), 0);
    EXPECT_EQ(a.console, method);
    EXPECT_EQ(a.telnet, 10 * method);
    EXPECT_EQ(a.iscsi, -method);
  }
}

TEST_F(MigrationStore, StandInRefusesBadArguments) {
  auth_method_access_t a{};
  int32_t v = 0;
  struct Case {
    const char *name;
    int32_t result;
  };
  // The calls run while this array is being initialised; the loop below only compares their saved
  // results.
  const Case cases[] = {
      {"request 2", auth_method_config(2, AUTH_METHOD_LOCAL, &a)},
      {"method 0", auth_method_config(GET_REQ, 0, &a)},
      {"method 4", auth_method_config(SET_REQ, 4, &a)},
      {"null record", auth_method_config(GET_REQ, AUTH_METHOD_LOCAL, nullptr)},
      {"item request 0", enable_info_config(0, ENABLE_INFO_LOCAL_ACCOUNTING, &v)},
      {"item -1", enable_info_config(GET_REQ, -1, &v)},
      {"item past the last", enable_info_config(SET_REQ, PREV_CONF_ITEM_MAX + 1, &v)},
      {"null value", enable_info_config(GET_REQ, ENABLE_INFO_LOCAL_ACCOUNTING, nullptr)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.result, PREV_CONF_ERR_INVALID_ARG) << c.name;
  }
}

TEST_F(MigrationStore, StandInRefusesAMalformedSetting) {
  int32_t on = 1;
  ASSERT_EQ(enable_info_config(SET_REQ, ENABLE_INFO_LOCAL_ACCOUNTING, &on), 0);
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open(kPrevLocation, &err);
  ASSERT_NE(h, 0u) << err;
  uint32_t key_words[2] = {1, AUTH_METHOD_RADIUS};  // method settings are 12 bytes
  char short_value[5] = {1, 2, 3, 4, 5};
  const vesk_data_t key{key_words, sizeof key_words};
  const vesk_data_t value{short_value, sizeof short_value};
  ASSERT_EQ(vesk_store(h, VESK_STORE_REPLACE, &key, &value), 0u);
  ASSERT_EQ(vesk_close(h), 0u);

  auth_method_access_t a = access(7, 7, 7);
  EXPECT_EQ(auth_method_config(GET_REQ, AUTH_METHOD_RADIUS, &a), PREV_CONF_ERR_BAD_VALUE);
  EXPECT_EQ(a.console, 7);  // untouched
  EXPECT_EQ(aaa_conf_upgrade(), PREV_CONF_ERR_BAD_VALUE);
}

TEST_F(MigrationStore, StandInReportsASettingItCannotKeep) {
  // Where the store's directory would go there is a plain file.
  FILE *blocker = std::fopen(root_.dir("dev").c_str(), "w");
  ASSERT_NE(blocker, nullptr);
  std::fclose(blocker);
  auth_method_access_t a = access(1, 1, 1);
  const int32_t rc = auth_method_config(SET_REQ, AUTH_METHOD_LOCAL, &a);
  // The exact code is left open; it only has to differ from success and from the bad-argument
  // code, since the arguments are valid and the storage is what fails.
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, PREV_CONF_ERR_INVALID_ARG);
}

TEST_F(MigrationStore, StandInNamesEveryMethodCode) {
  EXPECT_STREQ(auth_method_to_str(AUTH_METHOD_LOCAL), "local");
  EXPECT_STREQ(auth_method_to_str(AUTH_METHOD_RADIUS), "radius");
  EXPECT_STREQ(auth_method_to_str(AUTH_METHOD_NONE), "none");
  // Codes without a name still yield a printable string, not null, negative ones included.
  EXPECT_STREQ(auth_method_to_str(0), "unknown method");
  EXPECT_STREQ(auth_method_to_str(-7), "unknown method");
}

}  // namespace
}  // namespace migration_test
