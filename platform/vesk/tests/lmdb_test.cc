// What only the LMDB store can show: processes, files on disk, LMDB's own
// caveats. Children report through their exit status (0 = every step held,
// else the number of the step that failed).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "aaa_conf/platform/vesk.h"
#include "platform/vesk/vesk_testing.h"
#include "tests/support/isolation.h"
#include "tests/support/store.h"

namespace vesk_test {
namespace {

constexpr const char *kLoc = "volatile:/dev/shm/lmdb";

// The value under k, or "<absent>" for any failure.
std::string get(vesk_handle_t h, const std::string &k) {
  vesk_data_t key = D(k);
  uint32_t err = 0;
  vesk_data_t *v = vesk_fetch(h, &key, &err);
  return v == nullptr ? "<absent>" : S(v);
}

vesk_handle_t open_or_create(const char *loc, uint32_t *err) {
  vesk_handle_t h = vesk_open(loc, err);
  if (h == 0 && *err == VESK_ERR_NO_STORE) h = vesk_create(loc, err);
  return h;
}

class VeskLmdb : public aaa_test::Isolated {
 protected:
  static vesk_handle_t create(const char *loc = kLoc) { return create_store(loc); }
  uint32_t open_code(const char *loc) {
    uint32_t err = 0;
    vesk_handle_t h = vesk_open(loc, &err);
    if (h != 0) vesk_close(h);
    return err;
  }

  TempRoot root_;
};

TEST_F(VeskLmdb, ChildWritesParentReadsAndForkLeavesParentHandlesWorking) {
  vesk_handle_t h = create();
  ASSERT_EQ(put(h, "parent", "p"), 0u);
  uint32_t err = 0;
  ASSERT_NE(vesk_move2location(h, VESK_POS_FIRST, &err), nullptr);  // a walk in flight
  uint64_t envs = vesk::testing::env_opens();

  int rc = in_child([&] {
    // The parent's handle is not usable here, and closing it touches nothing.
    uint32_t e = 0;
    std::string k = "parent";
    vesk_data_t key = D(k);
    if (vesk_fetch(h, &key, &e) != nullptr || e != VESK_ERR_BAD_HANDLE) return 1;
    // Nor are the steps of its walk, the parent's last.
    if (vesk_move2location(h, VESK_POS_NEXT, &e) != nullptr || e != VESK_ERR_BAD_HANDLE) return 7;
    if (vesk_getvalue(h, &e) != nullptr || e != VESK_ERR_BAD_HANDLE) return 8;
    if (vesk_close(h) != VESK_ERR_BAD_HANDLE) return 2;
    // The store's env is opened afresh, not taken over from the parent.
    uint64_t inherited_envs = vesk::testing::env_opens();
    vesk_handle_t c = vesk_open(kLoc, &e);
    if (c == 0 || vesk::testing::env_opens() != inherited_envs + 1) return 3;
    if (get(c, "parent") != "p") return 4;
    if (put(c, "child", "c") != 0) return 5;
    return vesk_close(c) == 0 ? 0 : 6;
  });
  EXPECT_EQ(rc, 0);

  EXPECT_EQ(get(h, "child"), "c");
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_FIRST, &err)), "child");
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_NEXT, &err)), "parent");
  EXPECT_EQ(vesk_close(h), 0u);
  vesk_handle_t again = vesk_open(kLoc, &err);
  EXPECT_EQ(get(again, "child"), "c");
  EXPECT_EQ(vesk_close(again), 0u);
  EXPECT_EQ(vesk::testing::env_opens(), envs);  // the child's env was its own
}

// Value of generation g: the generation in every byte, so a torn write shows.
std::string value_of(int g) { return std::string(2000, static_cast<char>('A' + g % 50)); }

TEST_F(VeskLmdb, WriterKilledMidLoopLeavesEveryKeyAtItsOldOrNewValue) {
  constexpr int kKeys = 300;
  auto key = [](int i) { return "key" + std::to_string(1000 + i); };
  vesk_handle_t h = create();
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(put(h, key(i), value_of(0)), 0u);
  ASSERT_EQ(vesk_close(h), 0u);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = fork();
  if (writer == 0) {
    uint32_t e = 0;
    vesk_handle_t w = vesk_open(kLoc, &e);
    for (int g = 1;; ++g) {
      for (int i = 0; i < kKeys; ++i) {
        if (put(w, key(i), value_of(g)) != 0) _exit(1);
      }
      if (g == 2 && write(ready[1], "x", 1) != 1) _exit(2);
    }
  }
  ASSERT_GT(writer, 0);
  // Only the writer holds the write end: if it fails early, the read ends.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  usleep(20'000);
  kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status));
  close(ready[0]);

  // Keys are written in order, so the generations read back, key by key,
  // never rise and span at most two neighbours; every value is whole.
  auto check = [&]() -> int {
    uint32_t e = 0;
    vesk_handle_t r = vesk_open(kLoc, &e);
    if (r == 0) return 1;
    int first = -1, last = -1;
    for (int i = 0; i < kKeys; ++i) {
      std::string v = get(r, key(i));
      if (v.size() != 2000 || v.find_first_not_of(v[0]) != std::string::npos) return 2;
      int g = v[0] - 'A';
      if (first < 0) first = g;
      if (last >= 0 && g != last && (g + 1) % 50 != last) return 3;
      if (g != first && (g + 1) % 50 != first) return 4;
      last = g;
    }
    // The killed writer's lock is recovered: writing works again.
    if (put(r, "after", value_of(7)) != 0) return 5;
    return vesk_close(r) == 0 ? 0 : 6;
  };
  EXPECT_EQ(in_child(check), 0);  // a fresh process opening the store
  EXPECT_EQ(check(), 0);
}

TEST_F(VeskLmdb, ProcessesFindingTheStoreMissingAtOnceAllGetWorkingHandles) {
  constexpr int kChildren = 8;
  for (int round = 0; round < 4; ++round) {
    std::string loc = "volatile:/race/store" + std::to_string(round);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < kChildren; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(gate[1]);
        char c;
        if (read(gate[0], &c, 1) != 0) _exit(1);  // released when the gate closes
        uint32_t e = 0;
        vesk_handle_t h = open_or_create(loc.c_str(), &e);
        if (h == 0) _exit(10 + (e & 0xf));
        if (put(h, "child" + std::to_string(i), "v") != 0) _exit(3);
        _exit(vesk_close(h) == 0 ? 0 : 4);
      }
      kids.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "round " << round << " status " << status;
    }
    uint32_t e = 0;
    vesk_handle_t h = vesk_open(loc.c_str(), &e);
    ASSERT_NE(h, 0u);
    for (int i = 0; i < kChildren; ++i) EXPECT_EQ(get(h, "child" + std::to_string(i)), "v");
    vesk_close(h);
  }
}

TEST_F(VeskLmdb, SymlinksAnywhereUnderTheRootAreRefused) {
  vesk_close(create("volatile:/real"));
  vesk_close(create("volatile:/dir/store"));
  ASSERT_EQ(symlink(root_.dir("real").c_str(), root_.dir("link").c_str()), 0);
  ASSERT_EQ(symlink(root_.dir("dir").c_str(), root_.dir("ldir").c_str()), 0);
  ASSERT_EQ(mkdir(root_.dir("files").c_str(), 0700), 0);
  ASSERT_EQ(symlink(root_.dir("real/data.mdb").c_str(), root_.dir("files/data.mdb").c_str()), 0);

  for (const char *loc : {"volatile:/link", "volatile:/ldir/store", "volatile:/files"}) {
    EXPECT_EQ(open_code(loc), VESK_ERR_ACCESS) << loc;
    uint32_t err = 0;
    EXPECT_EQ(vesk_create(loc, &err), 0u) << loc;
    EXPECT_EQ(err, VESK_ERR_ACCESS) << loc;
  }
  EXPECT_EQ(open_code("volatile:/real"), 0u);
}

TEST_F(VeskLmdb, StoreFoldersOthersMayWriteIntoAreRefused) {
  // Stores made in a child, so this process has no env cached for them.
  ASSERT_EQ(in_child([&] {
              for (const char *loc : {"volatile:/g", "volatile:/o", "volatile:/r"}) {
                if (vesk_close(create(loc)) != 0) return 1;
              }
              return 0;
            }),
            0);
  ASSERT_EQ(mkdir(root_.dir("empty").c_str(), 0700), 0);
  struct {
    const char *dir;
    mode_t mode;
    uint32_t code;
  } cases[] = {
      {"g", 0770, VESK_ERR_ACCESS},
      {"o", 0703, VESK_ERR_ACCESS},
      {"empty", 0777, VESK_ERR_ACCESS},
      {"r", 0755, 0},  // reading and listing are harmless
  };
  for (const auto &c : cases) {
    ASSERT_EQ(chmod(root_.dir(c.dir).c_str(), c.mode), 0);
    std::string loc = std::string("volatile:/") + c.dir;
    uint32_t err = 1;
    vesk_handle_t h = vesk_create(loc.c_str(), &err);
    EXPECT_EQ(err, c.code) << c.dir;
    EXPECT_EQ(h != 0, c.code == 0) << c.dir;
    if (h != 0) vesk_close(h);
  }
  EXPECT_EQ(open_code("volatile:/g"), VESK_ERR_ACCESS);
}

TEST_F(VeskLmdb, StoresOfAnotherOwnerAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  constexpr uid_t kNobody = 65534;
  // Made in a child, so this process has no env cached for it.
  ASSERT_EQ(in_child([&] { return vesk_close(create("volatile:/theirs")) == 0 ? 0 : 1; }), 0);
  ASSERT_EQ(chown(root_.dir("theirs").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(open_code("volatile:/theirs"), VESK_ERR_ACCESS);

  // A store this process has open, given away afterwards: refused on the
  // next open, which checks the data file's owner.
  vesk_close(create("volatile:/mine"));
  for (const char *f : {"mine/data.mdb", "mine/lock.mdb", "mine"}) {
    ASSERT_EQ(chown(root_.dir(f).c_str(), kNobody, kNobody), 0);
  }
  EXPECT_EQ(open_code("volatile:/mine"), VESK_ERR_ACCESS);

  // Nor is a store made inside an empty folder of another owner.
  ASSERT_EQ(mkdir(root_.dir("empty").c_str(), 0700), 0);
  ASSERT_EQ(chown(root_.dir("empty").c_str(), kNobody, kNobody), 0);
  uint32_t err = 0;
  EXPECT_EQ(vesk_create("volatile:/empty", &err), 0u);
  EXPECT_EQ(err, VESK_ERR_ACCESS);
}

TEST_F(VeskLmdb, SettingsReadBackWhatWasSetAndZeroForWhatWasNot) {
  vesk_handle_t h = create();
  ASSERT_NE(h, 0u);
  uint32_t words[4] = {9, 9, 9, 9};
  ASSERT_EQ(vesk_settings(h, &words[0], &words[1], &words[2], &words[3]), 0u);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
  ASSERT_EQ(vesk_max_value(h, 2000), 0u);
  ASSERT_EQ(vesk_version_set(h, 1, 2), 0u);
  // Another handle of the store sees them; NULL outs are skipped.
  uint32_t err = 0;
  vesk_handle_t other = vesk_open(kLoc, &err);
  ASSERT_NE(other, 0u);
  ASSERT_EQ(vesk_settings(other, &words[0], &words[1], nullptr, &words[3]), 0u);
  EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{0, 2000, 0, 2}));
  vesk_close(other);
  vesk_close(h);
  EXPECT_EQ(vesk_settings(h, &words[0], nullptr, nullptr, nullptr), VESK_ERR_BAD_HANDLE);
  EXPECT_EQ(words[0], 0u);
}

TEST_F(VeskLmdb, HandlesOfOneStoreShareOneEnvironment) {
  uint64_t before = vesk::testing::env_opens();
  vesk_handle_t a = create();
  uint32_t err = 0;
  vesk_handle_t b = vesk_open(kLoc, &err);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(put(a, "k", "v"), 0u);
  EXPECT_EQ(vesk_close(a), 0u);
  // Closing one handle must not have closed the env under the other.
  EXPECT_EQ(get(b, "k"), "v");
  EXPECT_EQ(put(b, "k2", "v2"), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(vesk_close(vesk_open(kLoc, &err)), 0u);
  EXPECT_EQ(vesk::testing::env_opens(), before + 1);
  EXPECT_EQ(vesk_close(b), 0u);

  // The same store reached through another spelling of the root is still
  // one env: the registry goes by the directory, not by the text.
  std::string slashed = root_.path() + "/";
  setenv("VESK_ROOT", slashed.c_str(), 1);
  vesk_handle_t c = vesk_open(kLoc, &err);
  EXPECT_EQ(get(c, "k2"), "v2");
  vesk_close(c);
  EXPECT_EQ(vesk::testing::env_opens(), before + 1);
  setenv("VESK_ROOT", root_.path().c_str(), 1);

  vesk_close(create("volatile:/dev/shm/other"));
  EXPECT_EQ(vesk::testing::env_opens(), before + 2);
}

// A closed handle's read txn is kept for the next handle: whatever snapshot
// or walk the old handle held must not show through in the new one.
TEST_F(VeskLmdb, HandleOpenedAfterACloseMidWalkSeesTheStoreAsItIsNow) {
  vesk_handle_t writer = create();
  ASSERT_EQ(put(writer, "b", "1"), 0u);
  for (int round = 0; round < 3; ++round) {
    uint32_t err = 0;
    vesk_handle_t walker = vesk_open(kLoc, &err);
    ASSERT_EQ(S(vesk_move2location(walker, VESK_POS_FIRST, &err)), round == 0 ? "b" : "a");
    EXPECT_EQ(vesk_close(walker), 0u);
    ASSERT_EQ(put(writer, "a", std::to_string(round)), 0u);

    vesk_handle_t next = vesk_open(kLoc, &err);
    EXPECT_EQ(get(next, "a"), std::to_string(round));
    EXPECT_EQ(vesk_move2location(next, VESK_POS_NEXT, &err), nullptr);  // no position yet
    EXPECT_EQ(S(vesk_move2location(next, VESK_POS_FIRST, &err)), "a");
    EXPECT_EQ(S(vesk_getvalue(next, &err)), std::to_string(round));
    EXPECT_EQ(vesk_close(next), 0u);
  }
  EXPECT_EQ(vesk_close(writer), 0u);
}

TEST_F(VeskLmdb, DirectoryRemovedAndRecreatedBetweenOpens) {
  vesk_handle_t kept = create();
  ASSERT_EQ(put(kept, "old", "1"), 0u);
  ASSERT_EQ(std::system(("rm -rf " + root_.dir("dev/shm/lmdb")).c_str()), 0);

  EXPECT_EQ(open_code(kLoc), VESK_ERR_NO_STORE);
  vesk_handle_t fresh = create();
  ASSERT_NE(fresh, 0u);
  EXPECT_EQ(get(fresh, "old"), "<absent>");
  EXPECT_EQ(put(fresh, "new", "2"), 0u);
  uint32_t err = 0;
  vesk_handle_t again = vesk_open(kLoc, &err);
  EXPECT_EQ(get(again, "new"), "2");
  // A handle from before the removal still works on what it had.
  EXPECT_EQ(get(kept, "old"), "1");
  for (vesk_handle_t h : {kept, fresh, again}) EXPECT_EQ(vesk_close(h), 0u);
}

// A data file that is not whole yet, as another process's first open may
// show it for a moment: the open tries again for a while, then gives up with
// a code.
TEST_F(VeskLmdb, EnvOpenOfAFileNotYetWholeIsTriedAgainForAWhile) {
  ASSERT_EQ(in_child([&] { return vesk_close(create("volatile:/whole")) == 0 ? 0 : 1; }), 0);
  ASSERT_EQ(mkdir(root_.dir("half").c_str(), 0700), 0);
  auto write_half = [&] {
    FILE *f = fopen(root_.dir("half/data.mdb").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not yet a whole meta page", f);
    fclose(f);
    ASSERT_EQ(chmod(root_.dir("half/data.mdb").c_str(), 0600), 0);
  };
  write_half();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_code("volatile:/half"), VESK_ERR_DAMAGED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  write_half();
  std::thread completes([&] {
    usleep(5'000);
    EXPECT_EQ(rename(root_.dir("whole/data.mdb").c_str(), root_.dir("half/data.mdb").c_str()), 0);
  });
  uint32_t err = 0;
  vesk_handle_t h = vesk_open("volatile:/half", &err);
  completes.join();
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(put(h, "k", "v"), 0u);
  EXPECT_EQ(vesk_close(h), 0u);
}

TEST_F(VeskLmdb, FullMapIsAnErrorCodeAndKeepsWhatWasStored) {
  setenv("VESK_MAP_SIZE", "1048576", 1);
  vesk_handle_t h = create();
  unsetenv("VESK_MAP_SIZE");
  uint32_t rc = 0;
  int stored = 0;
  while (stored < 10000 && (rc = put(h, "k" + std::to_string(stored), value_of(1))) == 0) ++stored;
  EXPECT_EQ(rc, VESK_ERR_FULL);
  EXPECT_GT(stored, 100);
  EXPECT_EQ(get(h, "k0"), value_of(1));
  EXPECT_EQ(get(h, "k" + std::to_string(stored - 1)), value_of(1));
  EXPECT_EQ(get(h, "k" + std::to_string(stored)), "<absent>");
  EXPECT_EQ(vesk_close(h), 0u);
}

TEST_F(VeskLmdb, DefaultMapHoldsTenThousandLargestValues) {
  vesk_handle_t h = create();
  ASSERT_EQ(vesk_max_value(h, 2000), 0u);
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(put(h, "key-of-some-length-" + std::to_string(i), value_of(i)), 0u) << i;
  }
  EXPECT_EQ(get(h, "key-of-some-length-9999"), value_of(9999));
  EXPECT_EQ(vesk_close(h), 0u);
}

TEST_F(VeskLmdb, MapGrownByAnotherProcessIsAdopted) {
  setenv("VESK_MAP_SIZE", "1048576", 1);
  vesk_handle_t walker = create();
  vesk_handle_t reader = create();
  unsetenv("VESK_MAP_SIZE");
  ASSERT_EQ(put(walker, "a", "1"), 0u);
  ASSERT_EQ(put(walker, "b", "2"), 0u);
  uint32_t err = 0;
  ASSERT_EQ(S(vesk_move2location(walker, VESK_POS_FIRST, &err)), "a");

  // The child's env has the default map and fills far beyond 1 MiB.
  ASSERT_EQ(in_child([] {
              uint32_t e = 0;
              vesk_handle_t h = vesk_open(kLoc, &e);
              for (int i = 0; i < 2000; ++i) {
                if (put(h, "big" + std::to_string(i), value_of(i)) != 0) return 1;
              }
              return vesk_close(h) == 0 ? 0 : 2;
            }),
            0);

  // The map is remapped only while no walk of this process holds a snapshot
  // (its descriptors point into the map): until the walk ends, a read that
  // needs the grown map fails cleanly.
  std::string big = "big1999";
  vesk_data_t key = D(big);
  EXPECT_EQ(vesk_fetch(reader, &key, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_IO);
  EXPECT_EQ(S(vesk_move2location(walker, VESK_POS_NEXT, &err)), "b");
  EXPECT_EQ(S(vesk_getvalue(walker, &err)), "2");
  EXPECT_EQ(vesk_move2location(walker, VESK_POS_NEXT, &err), nullptr);  // its snapshot's end

  EXPECT_EQ(get(reader, "big1999"), value_of(1999));
  EXPECT_EQ(put(reader, "after", "x"), 0u);
  EXPECT_EQ(S(vesk_move2location(walker, VESK_POS_FIRST, &err)), "a");
  EXPECT_EQ(S(vesk_move2location(walker, VESK_POS_NEXT, &err)), "after");
  vesk_close(walker);
  vesk_close(reader);
}

// A process killed inside a read leaves its reader slot behind. Envs stay
// open for the process's life, so the check at env open cannot be all: a
// begin that finds the reader table full, and a write that finds the map
// full, clear the dead readers and try again.
class DeadReaders : public VeskLmdb {
 protected:
  // A child that takes `reads` reader slots (one per handle that reads, as
  // each holds its slot until closed), then is killed.
  static void killed_reader(int reads) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < reads; ++i) {
        uint32_t e = 0;
        vesk_handle_t h = vesk_open(kLoc, &e);
        if (h == 0 || vesk_move2location(h, VESK_POS_FIRST, &e) == nullptr) break;
      }
      if (write(ready[1], "x", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(ready[1]);  // as above: a child that fails ends the read
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(ready[0]);
  }
};

TEST_F(DeadReaders, FullReaderTableIsClearedOfThem) {
  vesk_handle_t h = create();
  ASSERT_EQ(put(h, "k", "v"), 0u);
  killed_reader(2000);  // more than the table holds
  uint32_t err = 0;
  vesk_handle_t fresh = vesk_open(kLoc, &err);
  EXPECT_EQ(get(fresh, "k"), "v");
  EXPECT_EQ(vesk_close(fresh), 0u);
  EXPECT_EQ(vesk_close(h), 0u);
}

TEST_F(DeadReaders, MapFullOfPagesTheyPinIsClearedOfThem) {
  setenv("VESK_MAP_SIZE", "1048576", 1);
  vesk_handle_t h = create();
  unsetenv("VESK_MAP_SIZE");
  constexpr int kKeys = 100;  // about 400 KiB of the 1 MiB map
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(put(h, "k" + std::to_string(i), value_of(0)), 0u);
  killed_reader(1);
  // Each round frees what the previous wrote; pinned, the map fills in three.
  for (int round = 1; round <= 10; ++round) {
    for (int i = 0; i < kKeys; ++i) {
      ASSERT_EQ(put(h, "k" + std::to_string(i), value_of(round)), 0u) << round << " " << i;
    }
  }
  EXPECT_EQ(vesk_close(h), 0u);
}

// A map grown by another process is adopted by one thread while another of
// this process begins a write, or renews the read txn of a handle of its
// own, which takes no lock: the remap must wait for the write's begin and
// for the renew, which read the meta pages inside the map.
TEST_F(VeskLmdb, MapAdoptedWhileAnotherThreadBeginsAWriteOrARead) {
  for (int round = 0; round < 80; ++round) {
    const bool writes = round % 2 == 0;
    std::string loc = "volatile:/grow/store" + std::to_string(round);
    setenv("VESK_MAP_SIZE", "1048576", 1);
    vesk_handle_t reader = create(loc.c_str()), writer = create(loc.c_str());
    unsetenv("VESK_MAP_SIZE");
    ASSERT_EQ(put(writer, "w", "0"), 0u);
    // Each handle has read once, so that its next read renews its txn.
    ASSERT_EQ(get(reader, "w"), "0");
    ASSERT_EQ(get(writer, "w"), "0");
    // Grown to 2 MiB by a child whose map has the default size.
    const std::string big(64 << 10, 'b');
    ASSERT_EQ(in_child([&] {
                uint32_t e = 0;
                vesk_handle_t h = vesk_open(loc.c_str(), &e);
                for (int i = 0; i < 32; ++i) {
                  if (put(h, "big" + std::to_string(i), big) != 0) return 1;
                }
                return vesk_close(h) == 0 ? 0 : 2;
              }),
              0);

    // Both threads find the map grown at once. A read that finds the map
    // still in use by the writer's txn fails cleanly and tries again.
    std::latch go(2);
    std::atomic<int> failures{0};
    std::thread reads([&] {
      go.arrive_and_wait();
      for (int i = 0; i < 1000 && get(reader, "big31") != big; ++i) {
      }
    });
    std::thread other([&] {
      go.arrive_and_wait();
      for (int i = 0; i < 20; ++i) {
        if (writes) {
          uint32_t rc = put(writer, "w", std::to_string(i));
          if (rc != 0 && rc != VESK_ERR_IO) ++failures;
          continue;
        }
        const std::string w = "w";
        vesk_data_t key = D(w);
        uint32_t err = 0;
        const vesk_data_t *v = vesk_fetch(writer, &key, &err);
        if (err == 0 ? S(v) != "0" : err != VESK_ERR_IO) ++failures;
      }
    });
    reads.join();
    other.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    EXPECT_EQ(get(reader, "big31"), big) << "round " << round;
    EXPECT_EQ(put(writer, "w", "end"), 0u);
    vesk_close(reader);
    vesk_close(writer);
  }
}

// Threads race to make the store, then each opens, uses and closes handles
// of its own, while also trying its closed ones: a closed handle's slot is
// taken by other threads' new handles and must still be refused.
TEST_F(VeskLmdb, ThreadsWithHandlesOfTheirOwnWorkAtOnce) {
  constexpr int kThreads = 4, kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::string mine = "t" + std::to_string(t) + "-";
      vesk_handle_t closed = 0;
      for (int i = 0; i < kRounds; ++i) {
        uint32_t e = 0;
        vesk_handle_t h = open_or_create(kLoc, &e);
        std::string k = mine + std::to_string(i);
        if (h == 0 || put(h, k, k) != 0 || get(h, k) != k) ++failures;
        int seen = 0;
        for (vesk_data_t *d = vesk_move2location(h, VESK_POS_FIRST, &e); d != nullptr;
             d = vesk_move2location(h, VESK_POS_NEXT, &e)) {
          if (S(d).starts_with(mine)) ++seen;
        }
        if (seen != i + 1 || vesk_close(h) != 0) ++failures;
        if (closed != 0 &&
            (get(closed, k) != "<absent>" || vesk_close(closed) != VESK_ERR_BAD_HANDLE)) {
          ++failures;
        }
        closed = h;
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace vesk_test
