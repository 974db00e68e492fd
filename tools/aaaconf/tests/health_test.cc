// aaaconf check and repair as a process, on stores this program damages
// through the store's own calls and on disk: a creation cut short after
// each of its steps, entries the library cannot read, foreign keys, a
// truncated data file, a folder others may write into.

#include <arpa/inet.h>
#include <fcntl.h>
#include <lmdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/vesk.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "tests/support/isolation.h"
#include "tests/support/store.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int status = -1;
  std::string out;
};

// What the tool's run is cut short by: no file may grow past file_limit
// bytes (as on a full disk), or a SIGKILL comes after kill_after_us.
struct Cut {
  rlim_t file_limit = RLIM_INFINITY;
  int kill_after_us = -1;
};

// aaaconf --root root args..., its standard output and exit status (128 +
// the signal when one ended it).
Outcome tool(const std::string &root, const std::vector<std::string> &args, const Cut &cut = {}) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (cut.file_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
      const rlimit limit{cut.file_limit, cut.file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<std::string> words = {AAACONF_BIN, "--root", root};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  if (cut.kill_after_us >= 0) {
    usleep(static_cast<useconds_t>(cut.kill_after_us));
    kill(pid, SIGKILL);  // not yet reaped, so still this child
  }
  Outcome o;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    o.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

std::string words(std::initializer_list<uint32_t> ws) {
  std::string s;
  for (uint32_t w : ws) s.append(reinterpret_cast<const char *>(&w), sizeof w);
  return s;
}

class Health : public aaa_test::Isolated {
 protected:
  void SetUp() override { aaa_conf_set_debug_flags(1, 0); }

  Outcome run(const std::vector<std::string> &args, const Cut &cut = {}) {
    return tool(root_.path(), args, cut);
  }

  // The configuration store as the library makes it, with one list.
  void make_store() {
    aaa_methods_t m{};
    m.methods_len = 1;
    m.methods[0].method_type = AAA_METHOD_LOCAL;
    ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, "login", "console", &m), 0u);
  }

  // Writes raw bytes under key in the configuration store.
  void put_raw(const std::string &key, const std::string &value) {
    uint32_t err = 0;
    const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
    ASSERT_NE(h, 0u) << err;
    const vesk_data_t k = vesk_test::D(key), v = vesk_test::D(value);
    EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, &k, &v), 0u);
    vesk_close(h);
  }

  // A check that finds the configuration store refused by the store itself.
  void expect_not_usable() {
    const Outcome check = run({"check"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_THAT(check.out, HasSubstr("configuration store: not usable:"));
  }

  std::string store_dir() const { return root_.dir("dev/shm/aaa"); }
  std::string data_file() const { return store_dir() + "/data.mdb"; }

  // Calls damage for each page of the data file past its meta pages, on a
  // store that fill makes anew before each.
  void for_each_page(const std::function<void()> &fill, const std::function<void(off_t)> &damage) {
    fill();
    const off_t pages = static_cast<off_t>(std::filesystem::file_size(data_file())) / 4096;
    for (off_t page = 2; page < pages; ++page) {
      SCOPED_TRACE("page " + std::to_string(page));
      fill();
      damage(page);
    }
  }

  // The folders a repair kept beside the configuration store, and any it
  // left behind while making a new one.
  std::vector<std::string> damaged_copies() const { return beside("aaa.damaged."); }
  std::vector<std::string> beside(const std::string &prefix) const {
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(root_.dir("dev/shm"))) {
      if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
    }
    return found;
  }

  vesk_test::TempRoot root_;
};

// A SIGKILL during the first creation stops aaa_conf_open after any of its
// steps; the store is then used as found, never prepared again.
TEST_F(Health, CreationCutShortAfterEachStepIsFoundAndPrepared) {
  struct Case {
    int steps;  // how many preparation steps ran before the kill
    std::vector<const char *> missing;
  };
  const Case cases[] = {
      {0, {"no key limit", "no value limit", "no version stamp", "no accounting log size"}},
      {1, {"no value limit", "no version stamp", "no accounting log size"}},
      {2, {"no version stamp", "no accounting log size"}},
      {3, {"no accounting log size"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.steps);
    std::filesystem::remove_all(root_.dir("dev"));
    uint32_t err = 0;
    const vesk_handle_t h = vesk_create(AAA_CONF_LOCATION, &err);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(c.steps >= 1 ? vesk_max_key(h, AAA_CONF_MAX_KEY) : 0u, 0u);
    EXPECT_EQ(c.steps >= 2 ? vesk_max_value(h, AAA_CONF_MAX_VALUE) : 0u, 0u);
    EXPECT_EQ(c.steps >= 3 ? set_vesk_version(h) : 0, 0);
    vesk_close(h);

    const Outcome check = run({"check"});
    EXPECT_EQ(check.status, 1) << check.out;
    for (const char *m : c.missing) {
      EXPECT_THAT(check.out, HasSubstr(std::string("configuration store: not prepared: ") + m));
    }
    EXPECT_THAT(check.out, HasSubstr("not healthy"));

    const Outcome repair = run({"repair"});
    EXPECT_EQ(repair.status, 0) << repair.out;
    EXPECT_THAT(repair.out, HasSubstr("configuration store: healthy"));
    EXPECT_EQ(run({"check"}).status, 0);
    EXPECT_EQ(run({"logsize", "get"}).out, "15000\n");
    const vesk_handle_t again = vesk_open(AAA_CONF_LOCATION, &err);
    ASSERT_NE(again, 0u);
    uint32_t settings[4] = {};
    ASSERT_EQ(vesk_settings(again, &settings[0], &settings[1], &settings[2], &settings[3]), 0u);
    vesk_close(again);
    EXPECT_EQ(std::vector<uint32_t>(settings, settings + 4),
              (std::vector<uint32_t>{AAA_CONF_MAX_KEY, AAA_CONF_MAX_VALUE, AAA_CONF_VERSION_MAJOR,
                                     AAA_CONF_VERSION_MINOR}));
  }
}

TEST_F(Health, HealthyAndAbsentStoresPassAndRepairChangesNothing) {
  Outcome check = run({"check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_THAT(check.out, HasSubstr("configuration store: not created yet"));
  EXPECT_FALSE(std::filesystem::exists(store_dir())) << "a check creates nothing";

  make_store();
  put_raw(words({7, 1}), "another program's");
  check = run({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_THAT(check.out,
              HasSubstr("3 keys read: 1 method list, 0 enable flags, the accounting log size"));
  EXPECT_THAT(check.out, HasSubstr("note: key 0700000001000000 is of type 7"));
  EXPECT_THAT(check.out, HasSubstr("\nhealthy\n"));
  const Outcome repair = run({"repair"});
  EXPECT_EQ(repair.status, 0);
  EXPECT_THAT(repair.out, HasSubstr("configuration store: healthy: nothing to repair"));
  EXPECT_EQ(run({"check"}).out, check.out) << "the foreign key is left alone";
}

TEST_F(Health, EntriesTheLibraryCannotReadAreNamedAndRemovedAlone) {
  make_store();
  const std::string short_list = words({0, 1, 0}) + "loginbroken";
  put_raw(short_list, words({0, 0x05000000}));  // a count of 5 with no entries
  aaa_methods_t other{};
  other.vcid = 3;
  other.methods_len = 1;
  other.methods[0].method_type = AAA_METHOD_NONE;
  ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_ACCOUNTING, "iscsi", "default", &other), 0u);
  put_raw(words({0, 3, 3}) + "iscsidefault",
          words({4, htonl(1), htonl(AAA_METHOD_NONE), 0, 0}) + std::string(65, '\0'));
  put_raw(words({1, 2, 0}), "\1");                                            // a flag of one byte
  put_raw(words({2, 0}), "\1");                                               // a log size too
  put_raw(words({4, 0}) + "bob" + std::string(5, '\0'), "bob x a b roles:");  // no NUL

  const Outcome check = run({"check"});
  EXPECT_EQ(check.status, 1) << check.out;
  for (const char *damage : {"list authentication loginbroken vcid 0: the stored value (8 bytes)",
                             "flag \"mschap authentication for login\": the stored value (1 bytes)",
                             "accounting log size: the stored value (1 bytes)",
                             "SNMP cache entry of bob: the stored text (16 bytes)"}) {
    EXPECT_THAT(check.out, HasSubstr(std::string("configuration store: damaged: ") + damage));
  }
  // The library reads a list whose value names another vcid than its key:
  // worth a note, and the switch keeps using it.
  EXPECT_THAT(check.out, HasSubstr("note: list accounting iscsidefault vcid 3: its value names "
                                   "vcid 4"));
  EXPECT_THAT(check.out, HasSubstr("not healthy: 4 problems"));
  // The same verdict as JSON, with each damaged key's bytes.
  const Outcome as_json = run({"--json", "check"});
  EXPECT_EQ(as_json.status, 1);
  const auto doc = nlohmann::json::parse(as_json.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << as_json.out;
  EXPECT_EQ(doc["problems"], 4);
  EXPECT_EQ(doc["healthy"], false);
  EXPECT_EQ(doc["stores"][0]["store"], "configuration");
  ASSERT_EQ(doc["stores"][0]["damaged"].size(), 4u);
  EXPECT_EQ(doc["stores"][0]["damaged"][0]["key_hex"],
            "000000000100000000000000" + std::string("6c6f67696e62726f6b656e"));

  // One run removes what cannot be read, then prepares what that left
  // missing, and says by its status that something was lost.
  const Outcome repair = run({"repair"});
  EXPECT_EQ(repair.status, 5) << repair.out;
  EXPECT_THAT(repair.out, HasSubstr("lost: list authentication loginbroken vcid 0"));
  EXPECT_THAT(repair.out, HasSubstr("lost: accounting log size: the stored value (1 bytes)"));
  EXPECT_THAT(repair.out, HasSubstr("prepared: the default accounting log size"));
  EXPECT_THAT(repair.out, HasSubstr("configuration store: healthy, after the losses named above"));
  EXPECT_EQ(run({"check"}).status, 0);
  EXPECT_EQ(run({"logsize", "get"}).out, "15000\n");
  aaa_methods_t kept{};
  EXPECT_EQ(aaa_method_config(GET_REQ, AAA_TYPE_AUTHENTICATION, "login", "console", &kept), 0u);
  EXPECT_EQ(kept.methods_len, 1);
  aaa_methods_t foreign_vcid{};
  foreign_vcid.vcid = 3;
  EXPECT_EQ(aaa_method_config(GET_REQ, AAA_TYPE_ACCOUNTING, "iscsi", "default", &foreign_vcid), 0u);
  EXPECT_EQ(run({"repair"}).status, 0) << "nothing more to mend or lose";
}

TEST_F(Health, AFolderOthersMayWriteIntoIsNotHealthyAndLeftAsItIs) {
  make_store();
  ASSERT_EQ(chmod(store_dir().c_str(), 0777), 0);
  expect_not_usable();
  const Outcome repair = run({"repair"});
  EXPECT_EQ(repair.status, 1) << repair.out;
  EXPECT_THAT(repair.out, HasSubstr("configuration store: cannot be repaired here"));
  struct stat st {};
  ASSERT_EQ(stat(store_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u) << "modes are the operator's to mend";
}

// A data file cut short (to nothing included), or with any one page zeroed
// or its nodes sent past the file's end (a page cut short or overwritten
// inside a file of the right length, which the store's own checks cannot
// see): the readers, writes that keep what the store holds, and the check
// answer with a status, never a signal, and the repair leaves a healthy
// store holding
// only what the file held, says what it lost, and keeps the damaged folder
// as it was.
TEST_F(Health, ADamagedDataFileIsRebuiltFromWhatItStillHolds) {
  constexpr int kLists = 60;
  const std::string data_file = store_dir() + "/data.mdb";
  const auto fill = [this] {
    std::filesystem::remove_all(root_.dir("dev"));
    for (int i = 0; i < kLists; ++i) {
      aaa_methods_t m{};
      m.methods_len = 2;
      m.methods[0].method_type = AAA_METHOD_GROUP;
      std::snprintf(m.methods[0].group_name, sizeof m.methods[0].group_name, "radius%d", i);
      m.methods[1].method_type = AAA_METHOD_LOCAL;
      const std::string service = "svc" + std::to_string(i);
      ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, service.c_str(), "default", &m),
                0u);
    }
    int32_t size = 777;
    ASSERT_EQ(accounting_logsize_config(SET_REQ, &size), 0u);
  };
  fill();
  const off_t whole = static_cast<off_t>(std::filesystem::file_size(data_file));
  const std::string shown_whole = run({"show"}).out;
  struct Damage {
    std::string name;
    std::function<void()> apply;
    bool always_seen = false;  // else the page may be one no key lies on
  };
  std::vector<Damage> damages;
  for (const off_t cut : {off_t{0}, off_t{8192}, whole / 2, whole - 4096}) {
    damages.push_back({"cut to " + std::to_string(cut),
                       [&, cut] { ASSERT_EQ(truncate(data_file.c_str(), cut), 0); }, true});
  }
  // Pages 0 and 1 are the meta pages, which the store's checks judge.
  for (off_t page = 2; page < whole / 4096; ++page) {
    damages.push_back({"page " + std::to_string(page) + " zeroed", [&, page] {
                         const int fd = open(data_file.c_str(), O_WRONLY);
                         ASSERT_GE(fd, 0);
                         const std::string zeros(4096, '\0');
                         EXPECT_EQ(pwrite(fd, zeros.data(), zeros.size(), page * 4096), 4096);
                         close(fd);
                       }});
    // Every node of a branch or leaf 64 KiB on, past the file's end, where
    // LMDB would fault.
    damages.push_back({"page " + std::to_string(page) + "'s nodes past the end", [&, page] {
                         const int fd = open(data_file.c_str(), O_RDWR);
                         ASSERT_GE(fd, 0);
                         uint16_t lower = 0;  // the page's mp_lower: where its node offsets end
                         EXPECT_EQ(pread(fd, &lower, sizeof lower, page * 4096 + 12), 2);
                         if (lower > 16 && lower <= 4096) {
                           const std::string far(lower - 16u, '\xff');
                           EXPECT_EQ(pwrite(fd, far.data(), far.size(), page * 4096 + 16),
                                     static_cast<ssize_t>(far.size()));
                         }
                         close(fd);
                       }});
  }
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    fill();
    d.apply();
    // The writes put a list back as it is and clear one that is not there.
    for (const std::vector<std::string> &call :
         {std::vector<std::string>{"show"},
          {"where-used", "radius7"},
          {"export"},
          {"set", "authentication", "svc7", "default", "group", "radius7", "local"},
          {"clear", "authentication", "nosuch", "default"}}) {
      const Outcome done = run(call);
      EXPECT_TRUE(done.status == 0 || done.status == 1) << call[0] << ": " << done.status;
    }
    const off_t damaged_size = static_cast<off_t>(std::filesystem::file_size(data_file));
    const Outcome check = run({"check"});
    if (d.always_seen) {
      EXPECT_EQ(check.status, 1) << check.out;
      EXPECT_THAT(check.out, HasSubstr("configuration store: not usable: "));
    } else {
      EXPECT_TRUE(check.status == 0 || check.status == 1) << check.status << "\n" << check.out;
    }

    // Exit 5 says that something was lost, and every loss is named.
    const Outcome repair = run({"repair"});
    const bool lost = repair.out.find("configuration store: lost: ") != std::string::npos;
    EXPECT_EQ(repair.status, lost ? 5 : 0) << repair.out;
    EXPECT_EQ(run({"check"}).status, 0);
    // Nothing invented: every line shown now was shown before the damage,
    // and a store read to its end, or left alone, lost nothing.
    const std::string shown = run({"show"}).out;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("aaa authentication", 0) == 0) {
        EXPECT_THAT(shown_whole, HasSubstr(line));
      }
    }
    const bool rebuilt = repair.out.find("the damaged store is kept at ") != std::string::npos;
    if (!rebuilt || repair.out.find("to its end") != std::string::npos) {
      EXPECT_EQ(shown, shown_whole) << repair.out;
    } else {
      EXPECT_THAT(repair.out, HasSubstr("the reading stopped early ("));
      EXPECT_THAT(repair.out, HasSubstr("lost: whatever the damaged data file held beyond the "));
    }
    const std::vector<std::string> kept = damaged_copies();
    ASSERT_EQ(kept.size(), rebuilt ? 1u : 0u);
    if (rebuilt) {
      EXPECT_EQ(std::filesystem::file_size(kept[0] + "/data.mdb"),
                static_cast<uintmax_t>(damaged_size));
      std::filesystem::remove_all(kept[0]);
    }
  }
}

// A leaf whose kind is written over to LMDB's kind for pages of fixed-size
// keys still reads as whole to a walk, which then yields keys of the data
// database's fixed size: none. No store can hold such a key; the rebuild
// loses those alone and keeps every key the other pages hold.
TEST_F(Health, KeysNoStoreCanHoldAreLostAloneInARebuild) {
  const auto fill = [this] {
    std::filesystem::remove_all(root_.dir("dev"));
    for (int i = 0; i < 80; ++i) {
      aaa_methods_t m{};
      m.methods_len = i % 3 != 0 ? 2 : 3;
      m.methods[0].method_type = AAA_METHOD_GROUP;
      std::snprintf(m.methods[0].group_name, sizeof m.methods[0].group_name, "grp-%d-%040d", i, i);
      m.methods[1].method_type = AAA_METHOD_LOCAL;
      m.methods[2].method_type = AAA_METHOD_NONE;
      char service[16];
      std::snprintf(service, sizeof service, "svc%03d", i);
      ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, service, "default", &m), 0u);
    }
  };
  fill();
  const std::string shown_whole = run({"show"}).out;
  int seen = 0;
  for_each_page(fill, [&](off_t page) {
    const int fd = open(data_file().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    constexpr uint16_t kLeaf = 0x02, kFixedSizeLeaf = 0x22;
    uint16_t flags = 0;  // the page's mp_flags
    EXPECT_EQ(pread(fd, &flags, sizeof flags, page * 4096 + 10), 2);
    if ((flags & kLeaf) != 0) {
      EXPECT_EQ(pwrite(fd, &kFixedSizeLeaf, sizeof kFixedSizeLeaf, page * 4096 + 10), 2);
    }
    close(fd);
    if ((flags & kLeaf) == 0) return;
    const Outcome repair = run({"repair"});
    if (repair.out.find(", which no store can hold") == std::string::npos) return;
    ++seen;
    EXPECT_EQ(repair.status, 5) << repair.out;
    EXPECT_THAT(repair.out, HasSubstr("lost: a key of 0 bytes, which no store can hold"));
    EXPECT_EQ(run({"check"}).status, 0);
    // What the other pages hold is back, and nothing was invented.
    const std::string shown = run({"show"}).out;
    std::istringstream lines(shown);
    int lists = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("aaa authentication", 0) != 0) continue;
      ++lists;
      EXPECT_THAT(shown_whole, HasSubstr(line));
    }
    EXPECT_GT(lists, 40) << repair.out;
    for (const std::string &kept : damaged_copies()) std::filesystem::remove_all(kept);
  });
  EXPECT_GT(seen, 0);
}

// A store's limits may have been lifted to hold a longer key or value than
// preparation allows; a rebuild makes the store anew with those limits, and
// names each pair it can no longer hold as lost instead of failing.
TEST_F(Health, PairsBeyondTheNewStoresLimitsAreLostAloneInARebuild) {
  const std::string long_key = words({99}) + std::string(505, 'k'), long_value(3000, 'v');
  const auto fill = [&] {
    std::filesystem::remove_all(root_.dir("dev"));
    for (int i = 0; i < 30; ++i) {
      aaa_methods_t m{};
      m.methods_len = 1;
      m.methods[0].method_type = AAA_METHOD_LOCAL;
      const std::string service = "svc" + std::to_string(i);
      ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, service.c_str(), "default", &m),
                0u);
    }
    uint32_t err = 0;
    const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
    ASSERT_NE(h, 0u) << err;
    ASSERT_EQ(vesk_max_key(h, 0), 0u);
    ASSERT_EQ(vesk_max_value(h, 0), 0u);
    vesk_close(h);
    put_raw(long_key, "v");
    put_raw(words({100}) + "z", long_value);
  };
  int seen = 0;
  for_each_page(fill, [&](off_t page) {
    // Another page's number, which LMDB's reads do not look at: the check
    // refuses the file, and the walk of a rebuild still reads every key.
    const int fd = open(data_file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const uint64_t other = static_cast<uint64_t>(page) + 1000;
    EXPECT_EQ(pwrite(fd, &other, sizeof other, page * 4096), 8);
    close(fd);
    const Outcome repair = run({"repair"});
    if (repair.out.find(" keys from the damaged data file to its end") == std::string::npos) {
      return;
    }
    ++seen;
    EXPECT_EQ(repair.status, 5) << repair.out;
    EXPECT_THAT(repair.out, HasSubstr("lost: 2 items read from the damaged file"));
    EXPECT_THAT(repair.out, HasSubstr(", which the new store cannot hold: error 0x40480006"));
    EXPECT_THAT(repair.out, HasSubstr("lost: key 640000007a, which the new store cannot hold: "
                                      "error 0x40480007"));
    EXPECT_EQ(run({"check"}).status, 0);
    EXPECT_THAT(run({"get", "authentication", "svc29", "default"}).out, HasSubstr("local"));
    for (const std::string &kept : damaged_copies()) std::filesystem::remove_all(kept);
  });
  EXPECT_GT(seen, 0);
}

}  // namespace

namespace {

std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RepairCut : public Health {
 protected:
  // A configuration store of 30 lists whose data file lost its last page.
  void SetUp() override {
    Health::SetUp();
    for (int i = 0; i < 30; ++i) {
      aaa_methods_t m{};
      m.methods_len = 1;
      m.methods[0].method_type = AAA_METHOD_LOCAL;
      const std::string service = "svc" + std::to_string(i);
      ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, service.c_str(), "default", &m),
                0u);
    }
    const std::string data = store_dir() + "/data.mdb";
    ASSERT_EQ(truncate(data.c_str(), static_cast<off_t>(std::filesystem::file_size(data)) - 4096),
              0);
    damaged_ = contents(data);
    backup_ = root_.dir("backup");
    std::filesystem::copy(root_.dir("dev"), backup_, std::filesystem::copy_options::recursive);
    // What a repair left alone makes of it.
    const Outcome repair = run({"repair"});
    ASSERT_THAT(repair.out, HasSubstr("the damaged store is kept at ")) << repair.status;
    rebuilt_ = run({"show"}).out;
    restore();
  }

  void restore() {
    std::filesystem::remove_all(root_.dir("dev"));
    std::filesystem::copy(backup_, root_.dir("dev"), std::filesystem::copy_options::recursive);
  }

  // After a repair cut short: the damaged store is still in place, or a
  // healthy new one is with the damaged one kept beside it; never neither.
  // Then a repair left alone finishes the work.
  void expect_damaged_or_rebuilt(const Outcome &cut) {
    const bool in_place = contents(store_dir() + "/data.mdb") == damaged_;
    if (in_place) {
      EXPECT_THAT(cut.out, Not(HasSubstr("configuration store: healthy")));
      expect_not_usable();
    } else {
      EXPECT_EQ(run({"check"}).status, 0) << cut.out;
      EXPECT_EQ(run({"show"}).out, rebuilt_) << cut.out;
    }
    bool kept = false;
    for (const std::string &copy : damaged_copies()) {
      kept = kept || contents(copy + "/data.mdb") == damaged_;
    }
    EXPECT_TRUE(in_place || kept) << cut.out;
    const Outcome again = run({"repair"});
    EXPECT_TRUE(again.status == 0 || again.status == 5) << again.out;
    EXPECT_EQ(run({"check"}).status, 0) << again.out;
  }

  std::string damaged_, backup_, rebuilt_;
};

// A repair that cannot write all it needs, anywhere on its way (copying
// the damaged file, the scratch store, the new store): it says it did not
// repair, exits 1 and leaves the damaged store where it was, with nothing
// beside it.
TEST_F(RepairCut, AFullDiskAnywhereLeavesTheDamagedStoreInPlace) {
  bool failed = false, repaired = false;
  for (rlim_t limit = 4096; limit <= 3 * damaged_.size(); limit += 8192) {
    SCOPED_TRACE(limit);
    restore();
    const Outcome repair = run({"repair"}, {.file_limit = limit});
    if (repair.status == 1) {
      failed = true;
      EXPECT_THAT(repair.out, HasSubstr("configuration store: not repaired: "));
      EXPECT_EQ(contents(store_dir() + "/data.mdb"), damaged_);
      EXPECT_EQ(beside("aaa.").size(), 0u) << "no copy, no half-made store left beside";
    } else {
      repaired = true;
      EXPECT_TRUE(repair.status == 0 || repair.status == 5) << repair.out;
    }
    expect_damaged_or_rebuilt(repair);
  }
  EXPECT_TRUE(failed && repaired) << "the limits reach both ends";
}

TEST_F(RepairCut, SigKillAnywhereLeavesTheDamagedStoreOrTheNewOne) {
  for (int us = 0; us <= 120000; us += 4000) {
    SCOPED_TRACE(us);
    restore();
    expect_damaged_or_rebuilt(run({"repair"}, {.kill_after_us = us}));
  }
}

// A first creation killed after LMDB wrote the data file's meta pages but
// before the store's databases were made: the library's own open makes
// them on first use, and so does a repair. Made by the tool, so that no
// process keeps the lock file, which names the commits of the data file
// made here first.
TEST_F(Health, ACreationKilledBeforeItsDatabasesIsFinished) {
  ASSERT_EQ(run({"flag", "set", "debug", "off"}).status, 0);
  const std::string dir = root_.dir("dev/shm/aaa_debug");
  ASSERT_EQ(unlink((dir + "/data.mdb").c_str()), 0);
  MDB_env *env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_open(env, dir.c_str(), MDB_NOLOCK, 0600), 0);  // its lock file stays
  mdb_env_close(env);

  const Outcome check = run({"check"});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_THAT(check.out, HasSubstr("debug store: creation cut short: "));
  const Outcome repair = run({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out;
  EXPECT_THAT(repair.out, HasSubstr("debug store: healthy"));
  EXPECT_EQ(run({"check"}).status, 0);
  EXPECT_EQ(run({"flag", "set", "debug", "on"}).status, 0);
}

}  // namespace

// LMDB's lock table written over in place while a process keeps the store
// open (here this one): its writer's mutex marked as held by a thread that
// does not exist. The check names it and the tool's writes answer at once
// instead of waiting for ever; a repair puts a new store in place, which
// the keeper moves to at its next call.
TEST_F(Health, ALockTableWrittenOverUnderAKeeperIsNamedAndRepaired) {
  make_store();
  // Written by another process: closing a descriptor of the lock file here
  // would drop this process's hold on it.
  const std::string lock = store_dir() + "/lock.mdb";
  ASSERT_EQ(vesk_test::in_child([&] {
              const uint32_t no_thread = 0x3ffffff0;
              const int fd = open(lock.c_str(), O_WRONLY | O_CLOEXEC);
              return fd >= 0 && pwrite(fd, &no_thread, sizeof no_thread, 64) == 4 ? 0 : 1;
            }),
            0);
  alarm(60);  // a wait for ever ends the run
  const Outcome check = run({"check"});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_THAT(check.out, HasSubstr("configuration store: not usable: lock file: the writer's "
                                   "mutex is damaged or held by a thread that cannot free it"));
  EXPECT_EQ(run({"set", "authentication", "login", "default", "local"}).status, 1);
  EXPECT_EQ(run({"show"}).status, 0) << "reads go on";

  const Outcome repair = run({"repair"});
  EXPECT_EQ(repair.status, 0) << repair.out;
  EXPECT_THAT(repair.out, HasSubstr("configuration store: healthy"));
  aaa_methods_t m{};
  m.methods_len = 1;
  m.methods[0].method_type = AAA_METHOD_NONE;
  EXPECT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, "login", "default", &m), 0u);
  EXPECT_THAT(run({"get", "authentication", "login", "default"}).out, HasSubstr("none"));
  EXPECT_THAT(run({"get", "authentication", "login", "console"}).out, HasSubstr("local"));
  alarm(0);
}

// A database's record whose flags were written over makes LMDB search that
// database in another order (or take its keys for duplicates): the check
// names it, and a repair rebuilds the store with every list. The main
// database's record, in the newer meta page, would make LMDB miss the data
// database's very name, so the rebuild reads the file past it.
TEST_F(Health, ADatabaseRecordsFlagsWrittenOverAreRebuiltWithNothingLost) {
  struct Case {
    const char *what;
    bool main_record;  // else the data database's, in the main database's leaf
    uint16_t flags;
  };
  for (const Case &c :
       {Case{"main, integer keys", true, 0x08}, Case{"main, duplicates", true, 0x04},
        Case{"data, reverse keys", false, 0x02}, Case{"data, duplicates", false, 0x04}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root_.dir("dev"));
    for (int i = 0; i < 60; ++i) {
      aaa_methods_t m{};
      m.methods_len = 1;
      m.methods[0].method_type = AAA_METHOD_LOCAL;
      char service[16];
      std::snprintf(service, sizeof service, "svc%03d", i);
      ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHORIZATION, service, "default", &m), 0u);
    }
    const std::string shown_whole = run({"show"}).out;
    // The flags of the newer meta page's main database record (at 92), or
    // of the data database's record.
    const std::string bytes = contents(data_file());
    const size_t record =
        c.main_record ? vesk_test::newer_meta(bytes) + 88 : vesk_test::data_record(bytes);
    ASSERT_GT(record, 0u);
    const off_t flags_at = static_cast<off_t>(record + 4);
    const int fd = open(data_file().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, &c.flags, sizeof c.flags, flags_at), 2);
    close(fd);

    const Outcome check = run({"check"});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_THAT(check.out, HasSubstr("where the store makes it with 0x0"));
    const Outcome repair = run({"repair"});
    EXPECT_EQ(repair.status, 0) << repair.out;
    EXPECT_EQ(run({"check"}).status, 0);
    EXPECT_EQ(run({"show"}).out, shown_whole);
    for (const std::string &kept : damaged_copies()) std::filesystem::remove_all(kept);
  }
}
