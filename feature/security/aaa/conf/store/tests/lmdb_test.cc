// Store access on the LMDB store with the diagnostics stand-in: the first
// open creates and prepares the store and leaves the default in it as raw
// bytes, later opens find it, the files get private modes, the limits hold,
// and the process mask comes back.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/vesk.h"
#include "tests/support/isolation.h"
#include "tests/support/store.h"

namespace {

class LmdbStore : public aaa_test::Isolated {
 protected:
  void SetUp() override { umask(027); }

  static mode_t current_mask() {
    mode_t m = umask(0);
    umask(m);
    return m;
  }
  static mode_t mode_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // The text of history record i, behind its 4-byte word.
  static std::string hist_text(size_t i) {
    uint32_t len = 0;
    const char *rec = static_cast<const char *>(halvo_hist_get(i, &len));
    return rec != nullptr && len > 4 ? std::string(rec + 4) : std::string();
  }

  static uint32_t store_value(vesk_handle_t h, uint32_t key_len, uint32_t value_len) {
    std::string key(key_len, 'k'), value(value_len, 'v');
    std::memset(key.data(), 0x7f, sizeof(uint32_t));  // a key type no unit uses
    vesk_data_t k = {key.data(), key_len}, v = {value.data(), value_len};
    return vesk_store(h, VESK_STORE_REPLACE, &k, &v);
  }

  vesk_test::TempRoot root_;
};

TEST_F(LmdbStore, FirstOpenCreatesPreparesAndStoresTheDefault) {
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  EXPECT_EQ(current_mask(), 0u);

  uint32_t key[2] = {AAA_VESK_KEY_ACCOUNTING_LOGSIZE, 0};
  vesk_data_t k = {key, sizeof key};
  uint32_t err = 1;
  vesk_data_t *v = vesk_fetch(h, &k, &err);
  ASSERT_EQ(err, 0u);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->len, 4u);
  int32_t logsize = 0;
  std::memcpy(&logsize, v->data, sizeof logsize);
  EXPECT_EQ(logsize, 15000);

  // The limits the open set: keys up to 500 bytes, values up to 2000.
  EXPECT_EQ(store_value(h, 500, 2000), 0u);
  EXPECT_EQ(store_value(h, 501, 4), VESK_ERR_KEY_TOO_LONG);
  EXPECT_EQ(store_value(h, 8, 2001), VESK_ERR_VALUE_TOO_LONG);

  EXPECT_EQ(aaa_conf_close(h), 0u);
  EXPECT_EQ(current_mask(), 027u);

  const std::string dir = root_.path() + "/dev/shm/aaa";
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
  }

  ASSERT_GE(halvo_hist_count(), 3u);
  EXPECT_EQ(hist_text(0), "<Ctx:0>opening aaa configuration\n");
  EXPECT_TRUE(hist_text(1).starts_with("<Ctx:0>open failed:<["));
  EXPECT_EQ(hist_text(2), "<Ctx:0>setting default values in aaa configuration");
}

TEST_F(LmdbStore, LaterOpenFindsTheStoreWithoutPreparingIt) {
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  ASSERT_EQ(aaa_conf_close(h), 0u);
  halvo_hist_clear();

  ASSERT_EQ(aaa_conf_open(&h), 0u);
  ASSERT_EQ(halvo_hist_count(), 1u);
  EXPECT_EQ(hist_text(0), "<Ctx:0>opening aaa configuration\n");
  EXPECT_EQ(aaa_conf_close(h), 0u);
  EXPECT_EQ(current_mask(), 027u);
}

TEST_F(LmdbStore, DebugStoreTakesTwiceTheWrapperValue) {
  halvo_set_max_veskvalue(100);
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_debug_conf_open(&h), 0u);
  EXPECT_EQ(store_value(h, 8, 200), 0u);
  EXPECT_EQ(store_value(h, 8, 201), VESK_ERR_VALUE_TOO_LONG);
  EXPECT_EQ(store_value(h, VESK_KEY_MAX_BYTES, 4), 0u)
      << "the debug store sets no key limit of its own";
  EXPECT_EQ(aaa_debug_conf_close(h), 0u);
  EXPECT_EQ(current_mask(), 027u);
  EXPECT_EQ(mode_of(root_.path() + "/dev/shm/aaa_debug"), 0700u);
}

// Processes that find the store missing at the same moment all create it;
// every one of them must end up with an open store, and the store with its
// default. (A process whose first open finds the store just created uses it
// at once, maybe before its creator has written the default.)
TEST_F(LmdbStore, ProcessesRacingToCreateTheStoreAllOpenIt) {
  constexpr int kProcesses = 8;
  for (int round = 0; round < 5; ++round) {
    std::filesystem::remove_all(root_.path() + "/dev");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pids[kProcesses];
    for (pid_t &pid : pids) {
      pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(go[1]);
        char c;
        (void)!read(go[0], &c, 1);  // released together when the pipe closes
        vesk_handle_t h = 0;
        uint32_t rc = aaa_conf_open(&h);
        if (rc != 0) {
          fprintf(stderr, "open: 0x%x\n", rc);
        }
        _exit(rc == 0 ? 0 : 1);
      }
    }
    close(go[0]);
    close(go[1]);
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    vesk_handle_t h = 0;
    ASSERT_EQ(aaa_conf_open(&h), 0u);
    uint32_t key[2] = {AAA_VESK_KEY_ACCOUNTING_LOGSIZE, 0};
    vesk_data_t k = {key, sizeof key};
    uint32_t err = 1;
    const vesk_data_t *v = vesk_fetch(h, &k, &err);
    ASSERT_EQ(err, 0u) << "round " << round;
    ASSERT_EQ(v->len, 4u);
    int32_t logsize = 0;
    std::memcpy(&logsize, v->data, sizeof logsize);
    EXPECT_EQ(logsize, 15000);
    aaa_conf_close(h);
  }
}

TEST_F(LmdbStore, FailedCreateRestoresTheMask) {
  // A regular file where the store's directory belongs: the store cannot be
  // opened or created there.
  std::filesystem::create_directories(root_.path() + "/dev/shm");
  FILE *f = fopen((root_.path() + "/dev/shm/aaa").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  vesk_handle_t h = 0x77;
  EXPECT_NE(aaa_conf_open(&h), 0u);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(current_mask(), 027u);
}

// A child forked while a store is open gets the mask of 0 and the parent's
// handle, which the store refuses there; closing it ends the child's count
// and brings the mask back, and the child's own open works.
TEST_F(LmdbStore, ChildClosesAnInheritedHandleAndOpensItsOwn) {
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    uint32_t key[2] = {AAA_VESK_KEY_ACCOUNTING_LOGSIZE, 0};
    vesk_data_t k = {key, sizeof key};
    uint32_t err = 0;
    failures += vesk_fetch(h, &k, &err) != nullptr || err != VESK_ERR_BAD_HANDLE;
    failures += current_mask() != 0;
    failures += aaa_conf_close(h) != VESK_ERR_BAD_HANDLE;
    failures += current_mask() != 027;
    vesk_handle_t own = 0;
    failures += aaa_conf_open(&own) != 0;
    failures += vesk_fetch(own, &k, &err) == nullptr || err != 0;
    failures += aaa_conf_close(own) != 0;
    failures += current_mask() != 027;
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed in the child";
  EXPECT_EQ(aaa_conf_close(h), 0u);
  EXPECT_EQ(current_mask(), 027u);
}

}  // namespace
