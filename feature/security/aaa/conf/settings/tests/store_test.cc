// Stored settings on the LMDB store: the raw keys and values as another
// reader of the stores sees them, the default of a new store, and entries
// passing between processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "tests/support/store.h"
#include "words.h"
#include "tests/support/isolation.h"

namespace {

using settings_test::words;
using ::testing::ElementsAre;

// Drives the settings calls against a real store and checks the outcome from two sides: through
// the library's own getters and pops, and through raw(), which opens the store on a handle of its
// own and looks up exact key bytes. Keys and numeric values are spelled with words(), so the
// layout on disk is pinned as well as the round trip. The SNMP tests put an entry, pop it and
// expect a second pop to fail. The last of them splits put and pop between processes with
// in_child().
class SettingsOnStore : public aaa_test::Isolated {
 protected:
  // The value under key as a separate reader of the store sees it.
  static std::optional<std::string> raw(const char *location, const std::string &key) {
    // A store that cannot be opened and a key that is missing both come back as nullopt. The value
    // is copied into a string before the handle is closed, so the result does not depend on the
    // handle.
    uint32_t err = 0;
    vesk_handle_t h = vesk_open(location, &err);
    if (h == 0) return std::nullopt;
    vesk_data_t k = vesk_test::D(key);
    std::optional<std::string> out;
    if (const vesk_data_t *v = vesk_fetch(h, &k, &err); v != nullptr && err == 0) {
      out = vesk_test::S(v);
    }
    vesk_close(h);
    return out;
  }

  // The test framework builds a new fixture object for each test, so each gets its own root.
  vesk_test::TempRoot root_;
};

TEST_F(SettingsOnStore, FlagZeroInTheDebugStoreAndTheOthersInTheConfigurationStore) {
  // Every flag is written before the first is read back, with a different value each (10 to 14),
  // so a write that landed on another flag's key would show.
  for (int32_t flag = 0; flag <= 4; ++flag) {
    int32_t value = 10 + flag;
    ASSERT_EQ(aaa_enable_info_config(SET_REQ, flag, &value), 0u) << flag;
  }
  for (int32_t flag = 0; flag <= 4; ++flag) {
    SCOPED_TRACE(flag);
    std::string key = words({1, flag, 0});
    std::optional<std::string> in_debug = raw(AAA_DEBUG_CONF_LOCATION, key);
    std::optional<std::string> in_conf = raw(AAA_CONF_LOCATION, key);
    EXPECT_EQ(flag == 0 ? in_debug : in_conf, words({10 + flag}));
    // The same key must be absent from the other store: flag 0 is looked for in the configuration
    // store, flags 1 to 4 in the debug store.
    EXPECT_EQ(flag == 0 ? in_conf : in_debug, std::nullopt);
    int32_t value = 0;
    ASSERT_EQ(aaa_enable_info_config(GET_REQ, flag, &value), 0u);
    EXPECT_EQ(value, 10 + flag);
  }
}

TEST_F(SettingsOnStore, ClearedFlagIsGoneForEveryLaterReader) {
  int32_t value = 1;
  ASSERT_EQ(aaa_enable_info_config(SET_REQ, 4, &value), 0u);
  ASSERT_EQ(aaa_enable_info_clear(4), 0u);
  EXPECT_EQ(raw(AAA_CONF_LOCATION, words({1, 4, 0})), std::nullopt);
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 4, &value), AAA_ERR_ENABLE_INFO_NOT_FOUND);
  // Clearing a flag that is already gone still succeeds.
  EXPECT_EQ(aaa_enable_info_clear(4), 0u);
}

TEST_F(SettingsOnStore, FlagNeverSetIsNotFound) {
  // 21 is a marker: a get that finds nothing must leave the caller's value alone. Flags 0 and 3
  // cover both stores.
  int32_t value = 21;
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 0, &value), AAA_ERR_ENABLE_INFO_NOT_FOUND);
  EXPECT_EQ(aaa_enable_info_config(GET_REQ, 3, &value), AAA_ERR_ENABLE_INFO_NOT_FOUND);
  EXPECT_EQ(value, 21);
}

TEST_F(SettingsOnStore, LogSizeOfANewStoreIs15000AndASetPersists) {
  int32_t size = 0;
  ASSERT_EQ(accounting_logsize_config(GET_REQ, &size), 0u);
  EXPECT_EQ(size, 15000);
  // A negative size must be stored as the same signed word, neither rejected nor clamped.
  size = -8;
  ASSERT_EQ(accounting_logsize_config(SET_REQ, &size), 0u);
  EXPECT_EQ(raw(AAA_CONF_LOCATION, words({2, 0})), words({-8}));
  // Reset so that the -8 below can only have come from the store.
  size = 0;
  ASSERT_EQ(accounting_logsize_config(GET_REQ, &size), 0u);
  EXPECT_EQ(size, -8);
}

TEST_F(SettingsOnStore, SnmpEntryIsStoredByteForByteAndTakenOutOnce) {
  aaa_snmp_roles_t roles{};
  roles.roles_len = 2;
  std::strcpy(roles.roles[0], "r1");
  std::strcpy(roles.roles[1], "r2");
  ASSERT_EQ(put_aaa_snmp_cache_entry("u", "s", "a", "b", &roles), 0u);
  // The explicit length 6 keeps the NULs, at which a plain C string would end. Two words of 4
  // bytes and these 6 make the 14 checked below.
  const std::string key = words({4, 0}) + std::string("u\0\0\0\0\0", 6);
  ASSERT_EQ(key.size(), 14u);
  // The second argument "s" is not stored: an "x" stands in its place, and pop gives that back.
  // The 20 characters of text and the closing NUL make 21 bytes.
  EXPECT_EQ(raw(AAA_CONF_LOCATION, key), std::string("u x a b roles: r1 r2\0", 21));

  char f[4][AAA_SNMP_FIELD_LEN] = {"u"};
  aaa_snmp_roles_t got{};
  ASSERT_EQ(pop_aaa_snmp_cache_entry(f[0], f[1], f[2], f[3], &got), 0u);
  EXPECT_THAT((std::vector<std::string>{f[0], f[1], f[2], f[3]}), ElementsAre("u", "x", "a", "b"));
  // The braces pass a temporary copy, because EXPECT_EQ takes its arguments by reference.
  EXPECT_EQ(int32_t{got.roles_len}, 2);
  EXPECT_STREQ(got.roles[0], "r1");
  EXPECT_STREQ(got.roles[1], "r2");
  EXPECT_EQ(raw(AAA_CONF_LOCATION, key), std::nullopt);
  EXPECT_EQ(pop_aaa_snmp_cache_entry(f[0], f[1], f[2], f[3], &got), VESK_ERR_KEY_NOT_FOUND);
}

// The largest entries the format allows pass through the real store whole.
TEST_F(SettingsOnStore, SnmpEntriesAsLargeAsTheFormatComeBackWhole) {
  struct Case {
    std::string third;
    std::vector<std::string> roles;
  };
  std::vector<std::string> thirty_three, most;
  for (int i = 0; i < 33; ++i) thirty_three.push_back("role" + std::to_string(i));
  // One-letter names that repeat after 26, so i = 26 gives "a" again; repeated roles must come
  // back as separate ones.
  for (int i = 0; i < AAA_SNMP_MAX_ROLES; ++i) most.emplace_back(1, static_cast<char>('a' + i % 26));
  const Case cases[] = {{std::string(600, 't'), {}}, {"a", thirty_three}, {"a", most}};
  // One heap object serves all the cases, so it is cleared before each put, and again before each
  // pop so that nothing put can pass for something popped.
  auto roles = std::make_unique<aaa_snmp_roles_t>();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.roles.size());
    *roles = {};
    roles->roles_len = static_cast<int32_t>(c.roles.size());
    for (size_t i = 0; i < c.roles.size(); ++i) std::strcpy(roles->roles[i], c.roles[i].c_str());
    ASSERT_EQ(put_aaa_snmp_cache_entry("u", "s", c.third.c_str(), "b", roles.get()), 0u);

    char f[4][AAA_SNMP_FIELD_LEN] = {"u"};
    *roles = {};
    ASSERT_EQ(pop_aaa_snmp_cache_entry(f[0], f[1], f[2], f[3], roles.get()), 0u);
    EXPECT_EQ(f[2], c.third);
    // Must hold before the loop below compares role by role.
    ASSERT_EQ(int32_t{roles->roles_len}, static_cast<int32_t>(c.roles.size()));
    for (size_t i = 0; i < c.roles.size(); ++i) EXPECT_EQ(roles->roles[i], c.roles[i]) << i;
  }
}

// A store is full for every write while a reader holds an old snapshot:
// the pages freed since are kept for it. A pop whose delete fails then gives
// nothing out and leaves the entry, which the first pop that can delete it
// gives out, once.
TEST_F(SettingsOnStore, SnmpPopOnAFullStoreGivesNothingOutUntilItCanDelete) {
  // Set only around the first put and removed before its result is asserted, since a failed ASSERT
  // returns at once and would leave the variable to later tests.
  setenv("VESK_MAP_SIZE", "1048576", 1);
  aaa_snmp_roles_t roles{};
  roles.roles_len = 1;
  std::strcpy(roles.roles[0], "admin");
  const uint32_t first = put_aaa_snmp_cache_entry("u", "s", "a", "b", &roles);
  unsetenv("VESK_MAP_SIZE");
  ASSERT_EQ(first, 0u);

  uint32_t err = 0;
  const vesk_handle_t reader = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(reader, 0u);
  ASSERT_NE(vesk_move2location(reader, VESK_POS_FIRST, &err), nullptr);  // pins its snapshot
  const aaa_snmp_roles_t none{};
  // At 1900 bytes each, the third fields alone pass 1048576 bytes by the 552nd entry (552 * 1900 =
  // 1048800), so the limit of 5000 only stops a store that never fills.
  const std::string third(1900, 't');
  uint32_t rc = 0;
  for (int i = 0; rc == 0 && i < 5000; ++i) {
    rc = put_aaa_snmp_cache_entry(("filler" + std::to_string(i)).c_str(), "s", third.c_str(), "b",
                                  &none);
  }
  ASSERT_EQ(rc, VESK_ERR_FULL);

  const std::string key = words({4, 0}) + std::string("u\0\0\0\0\0", 6);
  const std::optional<std::string> entry = raw(AAA_CONF_LOCATION, key);
  ASSERT_NE(entry, std::nullopt);
  // Markers in every output, like the 77 below: the failed pop must leave them as they are. f[0]
  // stays "u", so the later pops look up the same entry.
  char f[4][AAA_SNMP_FIELD_LEN] = {"u", "2", "3", "4"};
  aaa_snmp_roles_t got{};
  got.roles_len = 77;
  EXPECT_EQ(pop_aaa_snmp_cache_entry(f[0], f[1], f[2], f[3], &got), VESK_ERR_FULL);
  EXPECT_THAT((std::vector<std::string>{f[0], f[1], f[2], f[3]}), ElementsAre("u", "2", "3", "4"));
  EXPECT_EQ(int32_t{got.roles_len}, 77);
  EXPECT_EQ(raw(AAA_CONF_LOCATION, key), entry);

  // Ending the reader lets go of its snapshot, so the freed pages can be used again and the delete
  // has room.
  ASSERT_EQ(vesk_close(reader), 0u);
  ASSERT_EQ(pop_aaa_snmp_cache_entry(f[0], f[1], f[2], f[3], &got), 0u);
  EXPECT_THAT((std::vector<std::string>{f[0], f[1], f[2], f[3]}), ElementsAre("u", "x", "a", "b"));
  EXPECT_EQ(int32_t{got.roles_len}, 1);
  EXPECT_STREQ(got.roles[0], "admin");
  EXPECT_EQ(pop_aaa_snmp_cache_entry(f[0], f[1], f[2], f[3], &got), VESK_ERR_KEY_NOT_FOUND);
}

// Runs fn in a child process and returns its exit status.
template <typename Fn>
int in_child(Fn fn) {
  pid_t pid = fork();
  // _exit keeps the child from returning into the remaining tests and from running the parent's
  // exit handlers or flushing its copied output buffers.
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which no exit status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The parent has used the store before each fork, so each child starts
// from a store its parent already holds.
TEST_F(SettingsOnStore, AnEntryPutByOneProcessIsTakenOnceByAnother) {
  int32_t size = 0;
  ASSERT_EQ(accounting_logsize_config(GET_REQ, &size), 0u);

  // The child reports 0 or 1 rather than the result code, because an exit status keeps only the
  // low 8 bits and a code of 256 would read as 0. A failed expectation inside the child would be
  // lost with its memory.
  ASSERT_EQ(in_child([] {
              aaa_snmp_roles_t roles{};
              roles.roles_len = 1;
              std::strcpy(roles.roles[0], "network-admin");
              return put_aaa_snmp_cache_entry("alice", "s", "auth", "priv", &roles) == 0 ? 0 : 1;
            }),
            0);

  char f[4][AAA_SNMP_FIELD_LEN] = {"alice"};
  aaa_snmp_roles_t got{};
  ASSERT_EQ(pop_aaa_snmp_cache_entry(f[0], f[1], f[2], f[3], &got), 0u);
  EXPECT_STREQ(f[2], "auth");
  EXPECT_STREQ(f[3], "priv");
  EXPECT_EQ(int32_t{got.roles_len}, 1);
  EXPECT_STREQ(got.roles[0], "network-admin");

  // This child is forked after the parent's pop, so it must find the entry gone.
  EXPECT_EQ(in_child([] {
              char g[4][AAA_SNMP_FIELD_LEN] = {"alice"};
              aaa_snmp_roles_t r{};
              bool gone =
                  pop_aaa_snmp_cache_entry(g[0], g[1], g[2], g[3], &r) == VESK_ERR_KEY_NOT_FOUND;
              return gone ? 0 : 1;
            }),
            0);
}

}  // namespace
