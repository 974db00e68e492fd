// The LMDB store against what others do to its files: damage, truncation,
// a full file system, files removed, replaced, loosened or given away, and
// descriptors meant to stay in the process. Every failure is a code, never
// a signal; stores are made and opened in children where a fresh process
// must be shown, so that this process has nothing cached for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "aaa_conf/platform/vesk.h"
#include "platform/vesk/vesk_testing.h"
#include "tests/support/isolation.h"
#include "tests/support/store.h"

namespace vesk_test {
namespace {

// Run once, just before the store next asks to watch a data file: what a
// fresh open does between judging the file and watching it.
std::function<void()> before_data_watch;

}  // namespace
}  // namespace vesk_test

// The store's watches, passed on to the kernel; before_data_watch runs
// first when it is set.
extern "C" int inotify_add_watch(int fd, const char *path, uint32_t mask) {
  if (vesk_test::before_data_watch) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path, target, sizeof target - 1);
    const std::string_view name = n > 0 ? std::string_view(target, static_cast<size_t>(n)) : "";
    if (name.ends_with("/data.mdb")) {
      auto hook = std::move(vesk_test::before_data_watch);
      vesk_test::before_data_watch = nullptr;
      hook();
    }
  }
  return static_cast<int>(syscall(SYS_inotify_add_watch, fd, path, mask));
}

namespace vesk_test {
namespace {

// The value under k, or "<code>" for a failure.
std::string get(vesk_handle_t h, const std::string &k) {
  vesk_data_t key = D(k);
  uint32_t err = 0;
  vesk_data_t *v = vesk_fetch(h, &key, &err);
  return v == nullptr ? "<" + std::to_string(err) + ">" : S(v);
}

// The code of an open of loc in this process, closing what it opened.
uint32_t open_code(const char *loc) {
  uint32_t err = 0;
  vesk_handle_t h = vesk_open(loc, &err);
  if (h != 0) vesk_close(h);
  return err;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The code of an open of loc in a fresh process: 200 + a signal if it died.
int fresh_open_code(const char *loc) {
  return in_child([loc] {
    uint32_t err = 0;
    vesk_handle_t h = vesk_open(loc, &err);
    if (h != 0 && (err != 0 || vesk_close(h) != 0)) return 99;
    // Exit statuses are one byte: the code's low byte names it well enough.
    return static_cast<int>(err & 0x7f);
  });
}
constexpr int low(uint32_t code) { return static_cast<int>(code & 0x7f); }

// Overwrites n bytes at offset of file with byte b.
void scribble(const std::string &file, off_t offset, size_t n, unsigned char b) {
  int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file;
  std::string bytes(n, static_cast<char>(b));
  ASSERT_EQ(pwrite(fd, bytes.data(), n, offset), static_cast<ssize_t>(n));
  close(fd);
}

// The kernel's bell of changes is rung from the first open (a process
// otherwise sets it up only once it has opened stores many times).
class VeskFiles : public aaa_test::Isolated {
 protected:
  VeskFiles() { setenv("VESK_NOTIFY", "ring", 1); }

  // A store with some data, made in a child. Its data file is some pages
  // longer than the two meta pages.
  void make_store(const char *loc) {
    ASSERT_EQ(in_child([loc] {
                vesk_handle_t h = create_store(loc);
                for (int i = 0; i < 50; ++i) {
                  if (put(h, "key" + std::to_string(i), std::string(500, 'v')) != 0) return 1;
                }
                return vesk_close(h) == 0 ? 0 : 2;
              }),
              0);
  }
  std::string data_file(const char *rel) const { return root_.dir(rel) + "/data.mdb"; }

  TempRoot root_;
};

TEST_F(VeskFiles, DamagedDataFileIsACodeBeforeAnythingIsMapped) {
  struct Case {
    const char *name;
    void (*damage)(const std::string &file);
  } cases[] = {
      {"truncated after the meta pages",
       [](const std::string &f) { ASSERT_EQ(truncate(f.c_str(), 8192), 0); }},
      {"truncated by one page",
       [](const std::string &f) {
         struct stat st;
         ASSERT_EQ(stat(f.c_str(), &st), 0);
         ASSERT_EQ(truncate(f.c_str(), st.st_size - 4096), 0);
       }},
      {"truncated to nothing beside its lock file",
       [](const std::string &f) { ASSERT_EQ(truncate(f.c_str(), 0), 0); }},
      {"truncated inside the first meta page",
       [](const std::string &f) { ASSERT_EQ(truncate(f.c_str(), 100), 0); }},
      {"first meta page's magic zeroed", [](const std::string &f) { scribble(f, 16, 4, 0); }},
      {"second meta page overwritten", [](const std::string &f) { scribble(f, 4096, 152, 0xa5); }},
      {"last page far beyond the file",
       [](const std::string &f) {
         scribble(f, 136 + 4, 2, 0x01);  // mm_last_pg of meta page 0, grown by 2^32 pages
       }},
      {"a root beyond the last page",
       [](const std::string &f) { scribble(f, 4096 + 128, 4, 0x7f); }},
      {"page size not a power of two", [](const std::string &f) { scribble(f, 41, 1, 0x11); }},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string rel = "s" + std::to_string(n++);
    std::string loc = "volatile:/" + rel;
    make_store(loc.c_str());
    c.damage(data_file(rel.c_str()));
    EXPECT_EQ(fresh_open_code(loc.c_str()), low(VESK_ERR_DAMAGED)) << c.name;
    // Nor does a create take the damaged file for a new one.
    EXPECT_EQ(in_child([&] {
                uint32_t err = 0;
                return vesk_create(loc.c_str(), &err) == 0 && err == VESK_ERR_DAMAGED ? 0 : 1;
              }),
              0)
        << c.name;
    char why[128] = "untouched";
    EXPECT_EQ(vesk_check(loc.c_str(), why, sizeof why), VESK_ERR_DAMAGED) << c.name;
    EXPECT_TRUE(std::strncmp(why, "data file: ", 11) == 0) << c.name << ": " << why;
  }
}

TEST_F(VeskFiles, CheckOfAWholeStoreAndOfWhatIsNoStore) {
  make_store("volatile:/whole");
  char why[64] = "untouched";
  EXPECT_EQ(vesk_check("volatile:/whole", why, sizeof why), 0u);
  EXPECT_STREQ(why, "");
  EXPECT_EQ(vesk_check("volatile:/whole", nullptr, 0), 0u);

  // An empty data file is a store its creator has not written yet.
  ASSERT_EQ(mkdir(root_.dir("empty").c_str(), 0700), 0);
  int fd = open(data_file("empty").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(vesk_check("volatile:/empty", why, sizeof why), VESK_ERR_NO_STORE);
  EXPECT_EQ(fresh_open_code("volatile:/empty"), low(VESK_ERR_NO_STORE));

  // A data file removed by hand beside the lock file of its old store is
  // no damage: a create makes the store afresh.
  make_store("volatile:/redo");
  ASSERT_EQ(unlink(data_file("redo").c_str()), 0);
  EXPECT_EQ(in_child([] {
              uint32_t err = 0;
              vesk_handle_t h = vesk_create("volatile:/redo", &err);
              return h != 0 &&
                             get(h, "key0") == "<" + std::to_string(VESK_ERR_KEY_NOT_FOUND) + ">" &&
                             vesk_close(h) == 0
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(vesk_check("volatile:/redo", nullptr, 0), 0u);

  // What an open would refuse is told by its place and cause.
  std::string folder = root_.dir("whole");
  struct {
    std::string path;
    mode_t mode;
    std::string told;
  } refusals[] = {
      {folder, 0777, folder + ": others may write into it (mode 0777)"},
      {folder + "/data.mdb", 0644, folder + "/data.mdb: mode 0644 goes beyond 0600"},
      {folder + "/lock.mdb", 0660, folder + "/lock.mdb: mode 0660 goes beyond 0600"},
      {root_.path(), 0757, root_.path() + ": others may write into it (mode 0757)"},
  };
  for (const auto &r : refusals) {
    mode_t was = mode_of(r.path);
    ASSERT_EQ(chmod(r.path.c_str(), r.mode), 0);
    char told[256] = "";
    EXPECT_EQ(vesk_check("volatile:/whole", told, sizeof told), VESK_ERR_ACCESS) << r.path;
    EXPECT_EQ(told, r.told);
    ASSERT_EQ(chmod(r.path.c_str(), was), 0);
  }
  char told[256] = "";
  EXPECT_EQ(vesk_check("volatile:/gone", told, sizeof told), VESK_ERR_NO_STORE);
  EXPECT_EQ(told, root_.dir("gone") + ": " + std::strerror(ENOENT));

  // A short text buffer is cut, never overrun.
  make_store("volatile:/cut");
  ASSERT_EQ(truncate(data_file("cut").c_str(), 8192), 0);
  char tiny[8];
  std::memset(tiny, 'x', sizeof tiny);
  EXPECT_EQ(vesk_check("volatile:/cut", tiny, 5), VESK_ERR_DAMAGED);
  EXPECT_STREQ(tiny, "data");
  EXPECT_EQ(tiny[5], 'x');
}

// Modes are set, not asked of the umask: under one that masks owner bits a
// folder made 0500 would block every later create below it.
TEST_F(VeskFiles, FoldersAre0700AndFiles0600WhateverTheUmask) {
  for (mode_t mask : {0, 022, 0277, 0777}) {
    std::string top = "u" + std::to_string(mask);
    for (const char *leaf : {"/a/store", "/a/other"}) {
      std::string loc = "volatile:/" + top + leaf;
      mode_t old = umask(mask);
      uint32_t err = 0;
      vesk_handle_t h = vesk_create(loc.c_str(), &err);
      umask(old);
      ASSERT_NE(h, 0u) << loc << " " << err;
      EXPECT_EQ(put(h, "k", "v"), 0u);
      vesk_close(h);
    }
    for (const char *d : {"", "/a", "/a/store", "/a/other"}) {
      EXPECT_EQ(mode_of(root_.dir(top + d)), 0700u) << top << d;
    }
    for (const char *f : {"/a/store/data.mdb", "/a/store/lock.mdb"}) {
      EXPECT_EQ(mode_of(root_.dir(top + f)), 0600u) << top << f;
    }
  }
}

// The offset in file of the one copy of needle, or -1.
std::string contents(const std::string &file) {
  std::string bytes;
  if (FILE *f = std::fopen(file.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

off_t offset_of(const std::string &file, const std::string &needle) {
  const std::string bytes = contents(file);
  size_t at = bytes.find(needle);
  return at == std::string::npos || bytes.find(needle, at + 1) != std::string::npos
             ? -1
             : static_cast<off_t>(at);
}

// A leaf node's key or value size that reaches past the end of the data
// file, where the meta pages and the file's length are whole: every call
// that would hand out or copy those bytes says so, and the rest of the
// store stays readable. The node's header sits just before its key: the
// value size's low and high halves, flags, then the key size.
TEST_F(VeskFiles, SizeReachingPastTheFileIsDamagedNeverASignal) {
  const std::string victim = "\x01victim";  // first in the walk's order
  struct Case {
    const char *rel;
    off_t before_key;  // where the damaged size half lies, counted back from the key
    bool key_damaged;
  } cases[] = {{"value", 6, false}, {"key", 2, true}};
  for (const Case &c : cases) {
    std::string loc = std::string("volatile:/") + c.rel;
    make_store(loc.c_str());
    ASSERT_EQ(in_child([&] {
                vesk_handle_t h = create_store(loc.c_str());
                return put(h, victim, "his value") == 0 && vesk_close(h) == 0 ? 0 : 1;
              }),
              0);
    std::string file = data_file(c.rel);
    off_t key_at = offset_of(file, victim);
    ASSERT_GT(key_at, 8192) << c.rel;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    ASSERT_LT(st.st_size, key_at + 0xff00) << "the damaged size would still fit";
    scribble(file, key_at - c.before_key + 1, 1, 0xff);  // the half's high byte
    int rc = in_child([&] {
      uint32_t err = 0;
      vesk_handle_t h = vesk_open(loc.c_str(), &err);
      if (h == 0) return 1;
      // A key whose size no longer matches is simply not found by a fetch.
      if (!c.key_damaged && get(h, victim) != "<" + std::to_string(VESK_ERR_DAMAGED) + ">")
        return 2;
      if (get(h, "key7") != std::string(500, 'v')) return 3;
      // A walk meets the damage at its first step.
      vesk_data_t *first = vesk_move2location(h, VESK_POS_FIRST, &err);
      if (c.key_damaged) {
        if (first != nullptr || err != VESK_ERR_DAMAGED) return 4;
      } else {
        if (first == nullptr || S(first) != victim) return 5;
        if (vesk_getvalue(h, &err) != nullptr || err != VESK_ERR_DAMAGED) return 6;
        // The key is whole, so the walk goes on past it.
        vesk_data_t *next = vesk_move2location(h, VESK_POS_NEXT, &err);
        if (next == nullptr || S(next) != "key0") return 7;
        vesk_data_t key = D(victim);
        if (vesk_move2key(h, &key, &err) == nullptr) return 8;
        if (vesk_getvalue(h, &err) != nullptr || err != VESK_ERR_DAMAGED) return 9;
      }
      if (put(h, "key7", "new") != 0 || get(h, "key7") != "new") return 10;
      return vesk_close(h) == 0 ? 0 : 11;
    });
    EXPECT_EQ(rc, 0) << c.rel << " (200 + a signal if it died)";
  }
}

// What the reads of a store of make_store whose page holding key25 is
// damaged (key0's page healthy) answer: that fetch damaged, the other page
// readable, and a walk, twice, ended damaged after the keys before the
// damage, with no position left. 0, or the number of the check that failed.
int reads_around_damage(vesk_handle_t h) {
  uint32_t err = 0;
  if (get(h, "key25") != "<" + std::to_string(VESK_ERR_DAMAGED) + ">") return 2;
  if (get(h, "key0") != std::string(500, 'v')) return 3;
  for (int walk = 0; walk < 2; ++walk) {
    int seen = 0;
    for (vesk_data_t *k = vesk_move2location(h, VESK_POS_FIRST, &err); k != nullptr;
         k = vesk_move2location(h, VESK_POS_NEXT, &err)) {
      if (vesk_getvalue(h, &err) == nullptr) return 4;
      ++seen;
    }
    if (err != VESK_ERR_DAMAGED || seen == 0 || seen >= 50) return 5;
    if (vesk_move2location(h, VESK_POS_NEXT, &err) != nullptr || err != VESK_ERR_KEY_NOT_FOUND)
      return 6;
    if (vesk_getvalue(h, &err) != nullptr || err != VESK_ERR_KEY_NOT_FOUND) return 7;
  }
  return get(h, "key0") == std::string(500, 'v') ? 0 : 8;
}

// A leaf page zeroed inside a data file of the right length, which nothing
// before the map can see: LMDB would stop the process on it. A read that
// meets it is damaged and ends its walk; the other leaves stay readable,
// and so does a new walk up to the damage. A write whose key lies there is
// damaged too and leaves the writer lock free for the next write.
TEST_F(VeskFiles, ALeafPageZeroedIsDamagedToItsReadersNeverASignal) {
  const char *loc = "volatile:/leaf";
  make_store(loc);
  const std::string file = data_file("leaf");
  const off_t victim_at = offset_of(file, "key25"), healthy_at = offset_of(file, "key0");
  ASSERT_GT(victim_at, 8191);
  ASSERT_GT(healthy_at, 8191);
  ASSERT_NE(victim_at / 4096, healthy_at / 4096) << "both keys on one page";
  scribble(file, victim_at / 4096 * 4096, 4096, 0);
  int rc = in_child([&] {
    uint32_t err = 0;
    vesk_handle_t h = vesk_open(loc, &err);
    if (h == 0) return 1;
    if (int failed = reads_around_damage(h)) return failed;
    if (put(h, "key25", "new") != VESK_ERR_DAMAGED) return 9;
    std::string k = "key25";
    vesk_data_t key = D(k);
    if (vesk_delete(h, &key) != VESK_ERR_DAMAGED) return 10;
    if (put(h, "key0", "new") != 0 || get(h, "key0") != "new") return 11;
    return vesk_close(h) == 0 ? 0 : 12;
  });
  EXPECT_EQ(rc, 0) << "(200 + a signal if it died)";
}

// A leaf whose nodes point past the end of the file, or whose node names a
// structure this database does not keep (duplicates), with every size in
// the file still whole: LMDB would fault on it (SIGBUS, SIGSEGV). A read
// that meets it is damaged and ends its walk, as for a page LMDB's checks
// refuse; the process and its other pages go on.
TEST_F(VeskFiles, ALeafLMDBWouldFaultOnIsDamagedToItsReadersNeverASignal) {
  struct {
    const char *rel;
    std::function<void(const std::string &file, off_t page, off_t key_at)> damage;
  } cases[] = {
      {"past_the_end",
       [](const std::string &file, off_t page, off_t) {
         uint16_t lower = 0;
         int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(pread(fd, &lower, sizeof lower, page + 12), 2);  // the page's mp_lower
         close(fd);
         ASSERT_GT(lower, 16);
         scribble(file, page + 16, lower - 16u, 0xff);  // every node at 64 KiB on
       }},
      {"duplicates", [](const std::string &file, off_t, off_t key_at) {
         scribble(file, key_at - 4, 1, 0x04);  // the node's flags: F_DUPDATA
       }},
  };
  for (const auto &c : cases) {
    const std::string loc = std::string("volatile:/") + c.rel;
    make_store(loc.c_str());
    const std::string file = data_file(c.rel);
    const off_t key_at = offset_of(file, "key25"), healthy_at = offset_of(file, "key0");
    ASSERT_GT(key_at, 8191) << c.rel;
    ASSERT_NE(key_at / 4096, healthy_at / 4096) << "both keys on one page";
    const off_t page = key_at / 4096 * 4096;
    ASSERT_LT(std::filesystem::file_size(file), static_cast<uintmax_t>(page + 0xffff));
    c.damage(file, page, key_at);
    int rc = in_child([&] {
      uint32_t err = 0;
      vesk_handle_t h = vesk_open(loc.c_str(), &err);
      if (h == 0) return 1;
      if (int failed = reads_around_damage(h)) return failed;
      if (put(h, "key0", "new") != 0 || get(h, "key0") != "new") return 11;
      return vesk_close(h) == 0 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0) << c.rel << " (200 + a signal if it died)";
  }
}

// The operator's check judges every page of the store's trees as LMDB will
// trust it, so that damage no read notices (a page's free space) but a
// write would meet is found first: each damage below, done to a store of
// two levels with an overflow value, is named; the store as made is whole.
// Each write judges the pages it will meet itself: putting and deleting
// every key, one process answers damaged where a write meets the damage
// (LMDB would copy past the page, or fault), and nothing kills it. Keys
// out of order are the check's alone: a write meeting them misplaces, but
// reads and copies nothing beyond its page.
TEST_F(VeskFiles, TheCheckJudgesEveryPageOfTheTreesAndEachWriteThoseItMeets) {
  const auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
  // The byte offsets of the pages whose flags word is `flags`: the live
  // one among them, and the copies earlier commits left in free pages.
  const auto pages_with = [](const std::string &file, uint16_t flags) {
    const std::string bytes = contents(file);
    std::vector<off_t> found;
    for (size_t at = 2 * 4096; at + 4096 <= bytes.size(); at += 4096) {
      uint64_t number;
      uint16_t f;
      std::memcpy(&number, bytes.data() + at, sizeof number);
      std::memcpy(&f, bytes.data() + at + 10, sizeof f);
      if (number == at / 4096 && f == flags) found.push_back(static_cast<off_t>(at));
    }
    return found;
  };
  const auto write_at = [](const std::string &file, off_t at, const std::string &bytes) {
    const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  // Where the first list of free pages begins: the free pages' list is the
  // tree of the newer meta page's first record, and its first node's data
  // is the list's count, then its page numbers.
  const auto first_free_list = [](const std::string &bytes) -> off_t {
    uint64_t root;
    std::memcpy(&root, bytes.data() + newer_meta(bytes) + 80, 8);
    if (root * 4096 >= bytes.size()) return -1;
    uint16_t node;
    std::memcpy(&node, bytes.data() + root * 4096 + 16, 2);
    return static_cast<off_t>(root * 4096 + node + 8 + 8);  // past the node's header and 8-byte key
  };
  // Page `page` put into the first list of free pages in its descending
  // place, in place of the first page below it (or the last).
  const auto name_free = [&](const std::string &f, uint64_t page) {
    const std::string bytes = contents(f);
    const off_t list = first_free_list(bytes);
    ASSERT_GE(list, 0);
    uint64_t count;
    std::memcpy(&count, bytes.data() + list, 8);
    ASSERT_GE(count, 1u);
    uint64_t j = 0, listed = 0;
    for (; j + 1 < count; ++j) {
      std::memcpy(&listed, bytes.data() + list + 8 + 8 * j, 8);
      if (listed < page) break;
    }
    write_at(f, list + 8 + 8 * static_cast<off_t>(j),
             std::string(reinterpret_cast<const char *>(&page), 8));
  };
  struct Case {
    const char *rel;
    const char *named;  // what the check's line says; null: whole
    std::function<void(const std::string &file, off_t leaf, off_t key_at)> damage;
    bool writes_meet_it = true;
    // Whether the writes are tried: not where LMDB would silently write
    // over a page in use, with no answer a test could rely on.
    bool writes_tried = true;
  };
  const Case cases[] = {
      {"whole", nullptr, [](const std::string &, off_t, off_t) {}, false},
      {"free_space", "layout is impossible",
       [&](const std::string &f, off_t leaf, off_t) { write_at(f, leaf + 14, u16(0xfff0)); }},
      {"node_in_free_space", "lies outside it",
       [&](const std::string &f, off_t leaf, off_t) { write_at(f, leaf + 16, u16(20)); }},
      {"number", "holds another page's number",
       [&](const std::string &f, off_t leaf, off_t) { write_at(f, leaf, u16(1)); }},
      {"kind", "is not the leaf",
       [&](const std::string &f, off_t leaf, off_t) { write_at(f, leaf + 10, u16(0x01)); }},
      // A value's size two bytes short: the node no longer reaches the one
      // after it, and a delete would move the others by the wrong amount.
      {"node_size", "overlap or leave a gap",
       [&](const std::string &f, off_t, off_t key_at) { write_at(f, key_at - 8, u16(498)); }},
      {"order", "out of order",
       [&](const std::string &f, off_t, off_t key_at) { write_at(f, key_at + 3, "99"); }, false},
      // The first key of the last leaf made to sort before every key: in
      // order within its page, but below what its branch leads there, so
      // no search for it can find it (a delete of it reports it absent).
      {"range", "lies outside what page",
       [&](const std::string &f, off_t, off_t) {
         const off_t last_key_at = offset_of(f, "key9");  // the greatest key
         ASSERT_GT(last_key_at, 8191);
         const off_t leaf = last_key_at / 4096 * 4096;
         uint16_t first = 0;
         const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(pread(fd, &first, 2, leaf + 16), 2);
         close(fd);
         write_at(f, leaf + first + 8, "\x01");
       },
       false},
      // The free pages' record in the newer meta page made to say its keys
      // hold duplicates: LMDB's first write to the list aborts on it.
      {"free_flags", "the free pages' list (named in page",
       [&](const std::string &f, off_t, off_t) {
         write_at(f, static_cast<off_t>(newer_meta(contents(f))) + 44, u16(0x0c));
       }},
      // The data database's record made to say its keys sort in reverse:
      // LMDB would search it in that order and miss keys that are there.
      {"db_flags", "where the store makes it with 0x0",
       [&](const std::string &f, off_t, off_t) {
         const size_t record = data_record(contents(f));
         ASSERT_GT(record, 0u) << "no record of the data database";
         write_at(f, static_cast<off_t>(record) + 4, u16(0x02));
       }},
      {"duplicates", "is not a record its tree holds",
       [&](const std::string &f, off_t, off_t key_at) { write_at(f, key_at - 4, u16(0x04)); }},
      {"child", "beyond its last page",
       [&](const std::string &f, off_t, off_t) {
         const std::vector<off_t> branches = pages_with(f, 0x01);
         ASSERT_FALSE(branches.empty());
         for (off_t branch : branches) {
           uint16_t node = 0;  // the branch's second node: its child's low half
           const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
           EXPECT_EQ(pread(fd, &node, 2, branch + 18), 2);
           close(fd);
           write_at(f, branch + node, u16(0xfff0));
         }
       }},
      {"free_list", "not a list of free pages",
       [&](const std::string &f, off_t, off_t) {
         const off_t list = first_free_list(contents(f));
         ASSERT_GE(list, 0);
         write_at(f, list, u16(0x7fff));
       }},
      // The leaf in use put into the list in its descending place: a list
      // LMDB would take as it is, and hand the leaf out to a write that
      // does not reach it, which writes over it.
      {"free_in_use", "in use and a list of free pages names it",
       [&](const std::string &f, off_t leaf, off_t) {
         name_free(f, static_cast<uint64_t>(leaf / 4096));
       },
       false, false},
      // The data database's root so: every write copies the root, and LMDB
      // aborts when the copy is given the root's own page.
      {"free_on_path", "in use and a list of free pages names it",
       [&](const std::string &f, off_t, off_t) {
         const std::string bytes = contents(f);
         const size_t record = data_record(bytes);
         ASSERT_GT(record, 0u);
         uint64_t root = 0;
         std::memcpy(&root, bytes.data() + record + 40, 8);
         name_free(f, root);
       }},
      {"overflow", "overflow run",
       [&](const std::string &f, off_t, off_t) {
         const std::vector<off_t> runs = pages_with(f, 0x04);
         ASSERT_FALSE(runs.empty());
         for (off_t run : runs) write_at(f, run + 12, u16(0x7fff));  // its length in pages
       }},
  };
  for (const Case &c : cases) {
    const std::string loc = std::string("volatile:/") + c.rel;
    make_store(loc.c_str());
    ASSERT_EQ(in_child([&] {
                uint32_t err = 0;
                vesk_handle_t h = vesk_open(loc.c_str(), &err);
                return h != 0 && put(h, "big", std::string(9000, 'w')) == 0 && vesk_close(h) == 0
                           ? 0
                           : 1;
              }),
              0);
    const std::string file = data_file(c.rel);
    const off_t key_at = offset_of(file, "key25");
    ASSERT_GT(key_at, 8191);
    c.damage(file, key_at / 4096 * 4096, key_at);
    char why[200] = "x";
    const uint32_t rc = vesk_check(loc.c_str(), why, sizeof why);
    if (c.named == nullptr) {
      EXPECT_EQ(rc, 0u) << c.rel << ": " << why;
      EXPECT_STREQ(why, "");
    } else {
      EXPECT_EQ(rc, VESK_ERR_DAMAGED) << c.rel;
      EXPECT_NE(std::string(why).find(c.named), std::string::npos) << c.rel << ": " << why;
    }
    if (!c.writes_tried) continue;
    // 0 when every write answered 0 or damaged, with at least one damaged
    // exactly where the damage lies in a write's way.
    const int writes = in_child([&] {
      uint32_t err = 0;
      vesk_handle_t h = vesk_open(loc.c_str(), &err);
      if (h == 0) return 1;
      int refused = 0;
      for (int i = -1; i < 50; ++i) {
        std::string k = i < 0 ? "big" : "key" + std::to_string(i);
        vesk_data_t key = D(k);
        for (uint32_t code :
             {put(h, k, std::string(i < 0 ? 9000 : 500, 'n')), vesk_delete(h, &key)}) {
          if (code == VESK_ERR_DAMAGED) {
            ++refused;
          } else if (code != 0) {
            return 2;
          }
        }
      }
      if ((refused > 0) != c.writes_meet_it) return 3;
      return vesk_close(h) == 0 ? 0 : 4;
    });
    EXPECT_EQ(writes, 0) << c.rel << " (200 + a signal if it died)";
  }
}

// The check is exactly as strict as LMDB's own files are: a store churned by
// puts and deletes of every size, splits, merges, overflow runs and free
// pages held back by a reader's snapshot included, is healthy at every
// point, and so is each write's judgement of it.
TEST_F(VeskFiles, AStoreChurnedEveryWayStaysHealthyToTheCheckAndEveryWrite) {
  const char *loc = "volatile:/churn";
  make_store(loc);
  const int rc = in_child([loc] {
    uint32_t err = 0;
    vesk_handle_t h = vesk_open(loc, &err), snapshot = vesk_open(loc, &err);
    if (h == 0 || snapshot == 0) return 1;
    std::mt19937 random(15);
    constexpr size_t kSizes[] = {1, 90, 500, 1900, 9000, 30000};
    for (int op = 1; op <= 3000; ++op) {
      const std::string k = "churn" + std::to_string(random() % 300);
      const size_t size = kSizes[random() % std::size(kSizes)];
      vesk_data_t key = D(k);
      const uint32_t code =
          random() % 3 == 0 ? vesk_delete(h, &key) : put(h, k, std::string(size, 'c'));
      if (code != 0 && code != VESK_ERR_KEY_NOT_FOUND) return 2;
      // A walk's snapshot, held for a stretch, keeps the pages it reads
      // from reuse, so the lists of free pages grow and split.
      if (op % 700 == 100 && vesk_move2location(snapshot, VESK_POS_FIRST, &err) == nullptr)
        return 3;
      if (op % 700 == 400 && vesk_close(snapshot) == 0) snapshot = vesk_open(loc, &err);
      if (op % 250 == 0) {
        char why[200] = "";
        if (vesk_check(loc, why, sizeof why) != 0) {
          std::fprintf(stderr, "after %d writes: %s\n", op, why);
          return 4;
        }
      }
    }
    return vesk_close(h) == 0 && vesk_close(snapshot) == 0 ? 0 : 5;
  });
  EXPECT_EQ(rc, 0) << "(200 + a signal if it died)";
}

// A check made while another process writes judges one committed state,
// never a mix of two: the store is healthy to it however fast the writes
// come.
TEST_F(VeskFiles, ACheckWhileAnotherProcessWritesFindsTheStoreHealthy) {
  const char *loc = "volatile:/busy";
  make_store(loc);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    uint32_t err = 0;
    vesk_handle_t h = vesk_open(loc, &err);
    std::mt19937 random(3);
    for (int op = 0; h != 0; ++op) {
      const std::string k = "busy" + std::to_string(random() % 200);
      vesk_data_t key = D(k);
      if (random() % 3 == 0) {
        vesk_delete(h, &key);
      } else {
        put(h, k, std::string(random() % 2 == 0 ? 300 : 5000, 'b'));
      }
    }
    _exit(1);
  }
  // The txn the newer meta page names: how many commits the checks met.
  const auto newest_txn = [file = data_file("busy")] {
    const std::string bytes = contents(file);
    uint64_t txn[2];
    std::memcpy(&txn[0], bytes.data() + 144, 8);
    std::memcpy(&txn[1], bytes.data() + 4096 + 144, 8);
    return std::max(txn[0], txn[1]);
  };
  const uint64_t txn_before = newest_txn();
  int damaged = 0;
  std::string first_why;
  for (int i = 0; i < 5000; ++i) {
    char why[200] = "";
    const uint32_t rc = vesk_check(loc, why, sizeof why);
    if (rc != 0 && damaged++ == 0) first_why = why;
  }
  const uint64_t txn_after = newest_txn();
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(damaged, 0) << first_why;
  EXPECT_GT(txn_after, txn_before + 1000) << "the writer hardly wrote";
}

// A process that cannot tell where LMDB maps the data file (no /proc) still
// judges the pages a write will meet, through reads of the file: the write
// into a leaf whose free space runs past the page is damaged, the write
// elsewhere goes ahead.
TEST_F(VeskFiles, WithoutProcWritesStillJudgeThePagesTheyMeet) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc";
  const char *loc = "volatile:/no_proc";
  make_store(loc);
  const std::string file = data_file("no_proc");
  const off_t key_at = offset_of(file, "key25"), healthy_at = offset_of(file, "key0");
  ASSERT_GT(key_at, 8191);
  ASSERT_NE(key_at / 4096, healthy_at / 4096) << "both keys on one page";
  const uint16_t upper = 0xfff0;
  const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(pwrite(fd, &upper, 2, key_at / 4096 * 4096 + 14), 2);
  close(fd);
  const int rc = in_child([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, "size=4k") != 0) {
      return 90;
    }
    uint32_t err = 0;
    vesk_handle_t h = vesk_open(loc, &err);
    if (h == 0) return 1;
    if (put(h, "key25", "new") != VESK_ERR_DAMAGED) return 2;
    if (put(h, "key0", "new") != 0 || get(h, "key0") != "new") return 3;
    return vesk_close(h) == 0 ? 0 : 4;
  });
  if (rc == 90) GTEST_SKIP() << "cannot hide /proc here";
  EXPECT_EQ(rc, 0) << "(200 + a signal if it died)";
}

// A data file cut under a handle held open since, whose length the process
// saw before the cut: the judgement before a write reads the pages it
// names in LMDB's map, and meets the missing ones as LMDB would, with a
// fault. The write is damaged, and the process goes on, the writer's lock
// free again.
TEST_F(VeskFiles, AFileCutUnderAHeldHandleIsDamagedToWritesThatWouldFault) {
  const char *loc = "volatile:/cut_under";
  const std::string file = data_file("cut_under");
  const int rc = in_child([&] {
    vesk_handle_t h = create_store(loc);
    // The newer meta page's roots of the main database and of the free
    // pages' list: the cut keeps the one, which the write reads first, and
    // drops the other, which only the judgement reads next.
    const auto roots = [&](uint64_t *main, uint64_t *free) {
      const std::string bytes = contents(file);
      const size_t meta = newer_meta(bytes);
      std::memcpy(main, bytes.data() + meta + 128, 8);
      std::memcpy(free, bytes.data() + meta + 80, 8);
    };
    for (int i = 0; i < 50; ++i) {
      if (put(h, "key" + std::to_string(i), std::string(500, 'v')) != 0) return 1;
    }
    // Rewrites until the file has stopped growing, so that the length the
    // process saw last is the file's, and the roots lie as the cut needs.
    uint64_t main = 0, free = 0;
    uintmax_t size = 0, size_before = 0;
    for (int i = 0; i < 200 && !(free != ~uint64_t{0} && free > main && size == size_before); ++i) {
      size_before = size;
      if (put(h, "key0", std::string(500, static_cast<char>('a' + i % 2))) != 0) return 1;
      roots(&main, &free);
      size = std::filesystem::file_size(file);
    }
    if (free == ~uint64_t{0} || free <= main || size != size_before) return 2;
    if (truncate(file.c_str(), static_cast<off_t>((main + 1) * 4096)) != 0) return 3;
    if (put(h, "key0", "new") != VESK_ERR_DAMAGED) return 4;
    // A txn left open would keep the writer's lock: this would never return.
    std::string k = "key1";
    vesk_data_t key = D(k);
    if (vesk_delete(h, &key) != VESK_ERR_DAMAGED) return 5;
    return vesk_close(h) == 0 ? 0 : 6;
  });
  EXPECT_EQ(rc, 0) << "(200 + a signal if it died)";
}

// The store's two databases are made together, and the main database holds
// nothing else: a store where one of them, or both, can no longer be found
// beside other records is damaged. Neither an open nor a create may take it
// for a store its creator has not finished, and the create must not make
// what seems missing (which would hide the old records for good).
TEST_F(VeskFiles, AStoreMissingADatabaseBesideOthersIsDamagedAndLeftAsItIs) {
  for (const std::vector<std::string> &renamed :
       {std::vector<std::string>{"meta"}, {"data"}, {"data", "meta"}}) {
    const std::string rel = "lost_" + std::to_string(renamed.size()) + renamed[0];
    const std::string loc = "volatile:/" + rel;
    make_store(loc.c_str());
    const std::string file = data_file(rel.c_str());
    // "metb": the record is there, under another name (in every copy of
    // the main database's page the file still holds).
    for (const std::string &name : renamed) {
      const std::string bytes = contents(file);
      size_t copies = 0;
      for (size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
        scribble(file, static_cast<off_t>(at) + 3, 1, 'b');
        ++copies;
      }
      ASSERT_GT(copies, 0u) << name;
    }
    const std::string before = contents(file);
    EXPECT_EQ(fresh_open_code(loc.c_str()), low(VESK_ERR_DAMAGED)) << rel;
    EXPECT_EQ(in_child([&] {
                uint32_t err = 0;
                vesk_handle_t h = vesk_create(loc.c_str(), &err);
                return h == 0 ? low(err) : 99;
              }),
              low(VESK_ERR_DAMAGED))
        << rel;
    EXPECT_TRUE(contents(file) == before) << rel << ": the create wrote";
  }
}

// What the store does for its reads must leave every other fault, and every
// SIGSEGV or SIGBUS another process sends, to what the process had before
// its first open: the default (the process dies of it), SIG_IGN, or a
// handler of its own. A caller's key the process cannot read is the
// caller's fault, not damage. Each case runs in a fresh process (a death
// test re-runs this binary), set up before anything opens a store.
TEST_F(VeskFiles, FaultsOutsideItsReadsGoToWhatTheProcessHad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static void *unreadable = nullptr;
  const auto after_open = [](int sig, void (*before)(int, siginfo_t *, void *),
                             sighandler_t plain, const std::function<void()> &then) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    if (before != nullptr) {
      sa.sa_sigaction = before;
      sa.sa_flags = SA_SIGINFO;
    } else {
      sa.sa_handler = plain;
    }
    sigaction(sig, &sa, nullptr);
    unreadable = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    uint32_t err = 0;
    vesk_handle_t h = vesk_create("volatile:/faults", &err);
    if (h == 0 || put(h, "k", "v") != 0 || get(h, "k") != "v") _exit(100);
    then();
    _exit(0);
  };
  static const auto fault = [] { (void)*static_cast<volatile char *>(unreadable); };
  const auto on_exit_42 = [](int, siginfo_t *, void *) { _exit(42); };
  const auto on_exit_43 = [](int) { _exit(43); };
  using ::testing::ExitedWithCode;
  using ::testing::KilledBySignal;

  EXPECT_EXIT(after_open(SIGSEGV, nullptr, SIG_DFL, fault), KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(after_open(SIGBUS, nullptr, SIG_DFL, [] { kill(getpid(), SIGBUS); }),
              KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(after_open(SIGBUS, nullptr, SIG_IGN, [] { raise(SIGBUS); }), ExitedWithCode(0), "");
  EXPECT_EXIT(after_open(SIGSEGV, on_exit_42, nullptr, fault), ExitedWithCode(42), "");
  EXPECT_EXIT(after_open(SIGBUS, nullptr, on_exit_43, [] { raise(SIGBUS); }), ExitedWithCode(43),
              "");
  EXPECT_EXIT(after_open(SIGSEGV, nullptr, SIG_DFL,
                         [] {
                           uint32_t err = 0;
                           vesk_handle_t h = vesk_open("volatile:/faults", &err);
                           vesk_data_t key = {unreadable, 4};
                           vesk_fetch(h, &key, &err);
                         }),
              KilledBySignal(SIGSEGV), "");
  // The same key given to a write, which judges the pages on its way.
  EXPECT_EXIT(after_open(SIGSEGV, nullptr, SIG_DFL,
                         [] {
                           uint32_t err = 0;
                           vesk_handle_t h = vesk_open("volatile:/faults", &err);
                           std::string v = "v";
                           vesk_data_t key = {unreadable, 4}, value = D(v);
                           vesk_store(h, VESK_STORE_REPLACE, &key, &value);
                         }),
              KilledBySignal(SIGSEGV), "");
  // After a walk that met a page LMDB's own checks refuse (its assertion,
  // not a fault), a fault is the process's again.
  EXPECT_EXIT(after_open(SIGSEGV, nullptr, SIG_DFL,
                         [&] {
                           make_store("volatile:/zeroed");
                           const std::string file = data_file("zeroed");
                           scribble(file, offset_of(file, "key25") / 4096 * 4096, 4096, 0);
                           uint32_t err = 0;
                           vesk_handle_t h = vesk_open("volatile:/zeroed", &err);
                           vesk_data_t *k = vesk_move2location(h, VESK_POS_FIRST, &err);
                           while (k != nullptr) k = vesk_move2location(h, VESK_POS_NEXT, &err);
                           if (err != VESK_ERR_DAMAGED) _exit(101);
                           fault();
                         }),
              KilledBySignal(SIGSEGV), "");
}

// A process that has the store open hears of damage done meanwhile: its
// next open judges the file again before LMDB reads the map. Its own writes
// tell it nothing about anyone else's: damage right after them is refused,
// and so is damage after many opens without a write, when it hears the
// data file's writes again (damage just before the open that turns them on
// again, 64 opens after the write, was heard by nobody and is judged then).
TEST_F(VeskFiles, DamageWhileAProcessHoldsTheStoreIsNoticedByItsNextOpen) {
  const auto lock_of = [](const std::string &f) {
    return f.substr(0, f.size() - std::strlen("data.mdb")) + "lock.mdb";
  };
  struct {
    const char *rel;
    std::function<void(const std::string &)> damage;
    bool fresh_refused = false;  // a fresh process's open too
  } cases[] = {
      {"cut", [](const std::string &f) { ASSERT_EQ(truncate(f.c_str(), 8192), 0); }},
      {"scribbled", [](const std::string &f) { scribble(f, 16, 8, 0); }},
      {"second meta scribbled", [](const std::string &f) { scribble(f, 4096 + 16, 4, 0); }},
      {"lock cut", [&](const std::string &f) { ASSERT_EQ(truncate(lock_of(f).c_str(), 4096), 0); }},
      // The count of reader slots in use, past the table: LMDB would walk
      // past the lock file's map.
      // Written by another process: closing a descriptor of the lock file
      // here would drop this process's LMDB lock on it.
      {"lock count",
       [&](const std::string &f) {
         ASSERT_EQ(in_child([&] {
                     const uint32_t beyond = 0xffffff;
                     const int fd = open(lock_of(f).c_str(), O_WRONLY | O_CLOEXEC);
                     return fd >= 0 && pwrite(fd, &beyond, sizeof beyond, 56) == 4 ? 0 : 1;
                   }),
                   0);
       },
       true},
  };
  for (int quiet_opens : {0, 1, 63, 64, 500}) {
    for (const auto &c : cases) {
      std::string rel = c.rel + std::to_string(quiet_opens);
      std::string loc = "volatile:/" + rel;
      vesk_handle_t h = create_store(loc.c_str());
      ASSERT_EQ(put(h, "k", std::string(3000, 'v')), 0u);
      for (int i = 0; i < quiet_opens; ++i) ASSERT_EQ(open_code(loc.c_str()), 0u);
      // The write the damage follows, by a handle that stays open.
      ASSERT_EQ(put(h, "k2", "v"), 0u);
      for (int i = 0; i < quiet_opens; ++i) ASSERT_EQ(open_code(loc.c_str()), 0u);
      c.damage(data_file(rel.c_str()));
      EXPECT_EQ(open_code(loc.c_str()), VESK_ERR_DAMAGED) << rel;
      EXPECT_EQ(open_code(loc.c_str()), VESK_ERR_DAMAGED) << rel << ", asked again";
      if (c.fresh_refused) {
        EXPECT_EQ(fresh_open_code(loc.c_str()), low(VESK_ERR_DAMAGED)) << rel;
      }
      ASSERT_EQ(vesk_close(h), 0u);
    }
  }
}

// Damage after a fresh open judged the data file, before it watched it, is
// heard by nobody: the next open judges the file once more.
TEST_F(VeskFiles, DamageBeforeAFreshOpenWatchesTheDataFileIsNoticedByTheNextOpen) {
  make_store("volatile:/unwatched");
  const std::string file = data_file("unwatched");
  before_data_watch = [&file] { ASSERT_EQ(truncate(file.c_str(), 8192), 0); };
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open("volatile:/unwatched", &err);
  ASSERT_NE(h, 0u) << std::hex << err;
  ASSERT_FALSE(before_data_watch) << "the open watched no data file";
  EXPECT_EQ(open_code("volatile:/unwatched"), VESK_ERR_DAMAGED);
  ASSERT_EQ(vesk_close(h), 0u);
}

// LMDB's lock table written over in place while this process keeps the
// store open, so that no first open makes it anew: a mutex held by a thread
// that can never free it (none, or one of a process that does not map the
// lock file), a mutex of a kind glibc aborts on, a number of the last
// commit the data file does not bear out. Each is a code to whoever would
// take that mutex or read through that number, never a wait for ever or an
// abort; the check names it; the rest of the store goes on, and the table
// put back serves again. A reader slot of this process given to another
// pid is left for a new one.
TEST_F(VeskFiles, ALockTableWrittenOverInPlaceIsDamagedNeverAWaitOrAnAbort) {
  // LMDB's header on a 64-bit glibc: the readers' mutex at 8, the last
  // commit's number at 48, the writer's mutex at 64; a mutex's kind 16
  // bytes in.
  constexpr off_t kReaders = 8, kLastTxn = 48, kWriter = 64, kKind = 16;
  constexpr off_t kFirstSlotPid = 128 + 8;
  constexpr uint32_t kNoThread = 0x3ffffff0;  // beyond any pid_max
  constexpr uint32_t kOtherKind = 0x41;       // priority protected, recursive
  pid_t stranger = fork();                    // lives, and maps no store
  if (stranger == 0) {
    execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(stranger, 0);
  const auto word = [](uint64_t v, size_t n) {
    return std::string(reinterpret_cast<char *>(&v), n);
  };
  struct Case {
    const char *name;
    off_t at;
    std::string bytes;
    bool reads, writes, fresh;  // refused: this process's reads, its writes, a fresh process
    bool checked = true;        // and the check finds it
  };
  const Case cases[] = {
      {"readers' mutex held by no thread", kReaders, word(kNoThread, 4), false, false, true},
      {"readers' mutex held by a process without the store", kReaders, word(stranger, 4), false,
       false, true},
      {"readers' mutex of another kind", kReaders + kKind, word(kOtherKind, 4), false, false, true},
      {"writer's mutex held by no thread", kWriter, word(kNoThread, 4), false, true, false},
      {"writer's mutex held by a process without the store", kWriter, word(stranger, 4), false,
       true, false},
      {"writer's mutex of another kind", kWriter + kKind, word(kOtherKind, 4), false, true, false},
      {"last commit's number behind", kLastTxn, word(1, 8), true, true, true},
      {"last commit's number ahead", kLastTxn, word(1000, 8), true, true, true},
      {"this process's reader slot given to another pid", kFirstSlotPid, word(stranger, 4), false,
       false, false, false},
  };
  alarm(120);  // a wait for ever ends the run
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "lt" + std::to_string(n++), loc = "volatile:/" + rel;
    const std::string lock = root_.dir(rel) + "/lock.mdb";
    vesk_handle_t h = create_store(loc.c_str());
    for (int i = 0; i < 4; ++i) ASSERT_EQ(put(h, "k", "v" + std::to_string(i)), 0u);
    ASSERT_EQ(get(h, "k"), "v3");  // the handle has its reader slot, and keeps it
    // Written by another process: closing a descriptor of the lock file
    // here would drop this process's LMDB lock on it. The bytes it held
    // come back through a pipe.
    const auto write_lock = [&](const std::string &bytes) {
      int out[2];
      EXPECT_EQ(pipe(out), 0);
      std::string was(bytes.size(), '\0');
      EXPECT_EQ(in_child([&] {
                  const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
                  const auto n = static_cast<ssize_t>(bytes.size());
                  return fd >= 0 && pread(fd, was.data(), was.size(), c.at) == n &&
                                 pwrite(fd, bytes.data(), bytes.size(), c.at) == n &&
                                 write(out[1], was.data(), was.size()) == n
                             ? 0
                             : 1;
                }),
                0);
      EXPECT_EQ(read(out[0], was.data(), was.size()), static_cast<ssize_t>(was.size()));
      close(out[0]);
      close(out[1]);
      return was;
    };
    const std::string before = write_lock(c.bytes);
    const std::string damaged = "<" + std::to_string(VESK_ERR_DAMAGED) + ">";
    EXPECT_EQ(get(h, "k"), c.reads ? damaged : "v3");
    EXPECT_EQ(put(h, "k2", "w"), c.writes ? VESK_ERR_DAMAGED : 0u);
    EXPECT_EQ(in_child([&] {
                alarm(20);
                uint32_t err = 0;
                vesk_handle_t f = vesk_open(loc.c_str(), &err);
                if (f == 0) return low(err);
                const std::string v = get(f, "k");
                vesk_close(f);
                return v == "v3" ? 0 : v == damaged ? low(VESK_ERR_DAMAGED) : 98;
              }),
              c.fresh ? low(VESK_ERR_DAMAGED) : 0);
    char why[256] = "";
    EXPECT_EQ(vesk_check(loc.c_str(), why, sizeof why), c.checked ? VESK_ERR_DAMAGED : 0u);
    if (c.checked) {
      EXPECT_NE(std::strstr(why, "lock file: "), nullptr) << why;
    }

    write_lock(before);
    EXPECT_EQ(get(h, "k"), "v3");
    EXPECT_EQ(put(h, "k2", "w"), 0u);
    EXPECT_EQ(vesk_check(loc.c_str(), why, sizeof why), 0u) << why;
    ASSERT_EQ(vesk_close(h), 0u);
  }
  alarm(0);
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
}

// LMDB's hold on the lock file is a POSIX record lock, which the kernel drops
// when the process closes any descriptor of the file. An open that checks
// everything again (after a change to the folder was heard) must not open
// and close the lock file an env of this process maps: without the hold, the
// next process would take the lock table for new and reset it under us.
TEST_F(VeskFiles, AnOpenAfterAHeardChangeKeepsTheLockOnTheLockFile) {
  const char *loc = "volatile:/held";
  vesk_handle_t h = create_store(loc);
  ASSERT_EQ(put(h, "k", "v"), 0u);
  const std::string lock = root_.dir("held") + "/lock.mdb";
  const auto held_by_us = [&] {
    return in_child([&] {
      const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
      struct flock probe = {};
      probe.l_type = F_WRLCK;
      probe.l_whence = SEEK_SET;
      probe.l_start = 0;
      probe.l_len = 1;
      if (fd < 0 || fcntl(fd, F_GETLK, &probe) != 0) return 2;
      return probe.l_type != F_UNLCK && probe.l_pid == getppid() ? 0 : 1;
    });
  };
  ASSERT_EQ(held_by_us(), 0);
  for (int change = 0; change < 2; ++change) {
    ASSERT_EQ(chmod(root_.dir("held").c_str(), 0700), 0);  // heard: the next open checks it all
    EXPECT_EQ(open_code(loc), 0u);
    EXPECT_EQ(held_by_us(), 0) << "after change " << change;
  }
  EXPECT_EQ(get(h, "k"), "v");
  ASSERT_EQ(vesk_close(h), 0u);
}

// Writes of another process, heard or not, are no damage.
TEST_F(VeskFiles, WritesOfOtherProcessesAreNoDamage) {
  const char *loc = "volatile:/shared";
  vesk_handle_t h = create_store(loc);
  ASSERT_EQ(put(h, "k", "mine"), 0u);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(open_code(loc), 0u);
    ASSERT_EQ(in_child([loc, round] {
                uint32_t err = 0;
                vesk_handle_t c = vesk_open(loc, &err);
                for (int i = 0; i < 50; ++i) {
                  if (put(c, "c" + std::to_string(i), std::string(500 * round, 'c')) != 0) return 1;
                }
                return vesk_close(c) == 0 ? 0 : 2;
              }),
              0);
    uint32_t err = 0;
    vesk_handle_t o = vesk_open(loc, &err);
    ASSERT_NE(o, 0u) << err;
    EXPECT_EQ(get(o, "c49"), std::string(500 * round, 'c'));
    EXPECT_EQ(vesk_close(o), 0u);
  }
  EXPECT_EQ(vesk_close(h), 0u);
}

// A 1 MiB tmpfs as VESK_ROOT, and a file of its own to fill it with.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::string at) : at_(std::move(at)) {
    mounted_ = mkdir(at_.c_str(), 0700) == 0 &&
               mount("vesk_test", at_.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
    if (mounted_) setenv("VESK_ROOT", at_.c_str(), 1);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the file system to the last byte, then gives `room` bytes back.
  void fill(off_t room = 0) const {
    int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) {
    }
    while (write(fd, "f", 1) == 1) {
    }
    struct stat st;
    if (room > 0 && fstat(fd, &st) == 0) ftruncate(fd, std::max<off_t>(0, st.st_size - room));
    close(fd);
  }
  void empty() const { unlink(filler().c_str()); }

 private:
  std::string filler() const { return at_ + "/filler"; }
  std::string at_;
  bool mounted_ = false;
};

#define SMALL_FILE_SYSTEM(name)                                            \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system"; \
  SmallFileSystem name(root_.dir("fs"));                                   \
  if (!name.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno)

int create_code(const char *loc) {
  return in_child([loc] {
    uint32_t err = 0;
    vesk_handle_t h = vesk_create(loc, &err);
    if (h != 0) return vesk_close(h) == 0 ? 0 : 99;
    return static_cast<int>(err & 0x7f);
  });
}

// A small file system of our own, filled up: every step that needs room is
// a code, and the lock file's reader slots were paid for at creation.
TEST_F(VeskFiles, FullFileSystemIsVeskErrFullNeverASignal) {
  SMALL_FILE_SYSTEM(fs);
  fs.fill();
  EXPECT_EQ(create_code("volatile:/none"), low(VESK_ERR_FULL));
  fs.empty();

  // A store made while there was room; then the disk fills, and a hundred
  // readers take their slots.
  EXPECT_EQ(create_code("volatile:/some"), 0);
  fs.fill();
  EXPECT_EQ(in_child([] {
              for (int i = 0; i < 100; ++i) {
                uint32_t err = 0;
                vesk_handle_t h = vesk_open("volatile:/some", &err);
                if (h == 0 || vesk_move2location(h, VESK_POS_FIRST, &err) != nullptr) return 1;
                if (err != VESK_ERR_KEY_NOT_FOUND) return 2;
              }
              return 0;
            }),
            0);
  fs.empty();
  // Writes that fill the disk fail with the code, however much room the
  // last one found (a write cut short included), and keep what was there.
  for (off_t room : {0, 1, 2048, 6000, 12000, 30000}) {
    fs.fill(room);
    EXPECT_EQ(in_child([] {
                uint32_t err = 0;
                vesk_handle_t h = vesk_open("volatile:/some", &err);
                uint32_t rc = 0;
                for (int i = 0; i < 300 && rc == 0; ++i) {
                  rc = put(h, "k" + std::to_string(i), std::string(10000, 'v'));
                }
                return static_cast<int>(rc & 0x7f);
              }),
              low(VESK_ERR_FULL))
        << room << " bytes of room";
    fs.empty();
    EXPECT_EQ(in_child([] {
                uint32_t err = 0;
                vesk_handle_t h = vesk_open("volatile:/some", &err);
                return h != 0 && put(h, "after", "full") == 0 && get(h, "after") == "full" ? 0 : 1;
              }),
              0)
        << room << " bytes of room";
  }
}

// However far a create got before the space ran out, what it leaves lets
// the next create make a whole store once there is room again.
TEST_F(VeskFiles, CreateThatRanOutOfSpaceLeavesNothingInTheWay) {
  SMALL_FILE_SYSTEM(fs);
  for (off_t kib : {0, 4, 16, 40, 64, 72, 80, 88, 96, 120, 140, 184, 200, 260}) {
    std::string loc = "volatile:/r/store";
    std::filesystem::remove_all(root_.dir("fs") + "/r");
    fs.fill(kib << 10);
    int first = create_code(loc.c_str());
    EXPECT_TRUE(first == 0 || first == low(VESK_ERR_FULL)) << kib << " KiB: " << first;
    fs.empty();
    EXPECT_EQ(create_code(loc.c_str()), 0) << kib << " KiB";
    EXPECT_EQ(in_child([&loc] {
                uint32_t err = 0;
                vesk_handle_t h = vesk_open(loc.c_str(), &err);
                return h != 0 && put(h, "k", "v") == 0 && get(h, "k") == "v" ? 0 : 1;
              }),
              0)
        << kib << " KiB";
  }
}

// LMDB keeps its lock table in lock.mdb: a second table beside a live one
// means two writers. A process that finds the data file without its lock
// file while another still uses the old one is refused; the holders move to
// the new lock file at their next open, and then everyone may.
TEST_F(VeskFiles, LockFileRemovedWhileInUseGivesNoSecondLockTable) {
  const char *loc = "volatile:/held";
  vesk_handle_t held = create_store(loc);
  ASSERT_EQ(put(held, "a", "1"), 0u);
  ASSERT_EQ(unlink((root_.dir("held") + "/lock.mdb").c_str()), 0);

  auto writes_in_child = [loc](const char *key) {
    return in_child([loc, key] {
      uint32_t err = 0;
      vesk_handle_t h = vesk_open(loc, &err);
      if (h == 0) return static_cast<int>(err & 0x7f);
      if (get(h, "a") != "1" || put(h, key, "x") != 0) return 98;
      return vesk_close(h) == 0 ? 0 : 99;
    });
  };
  EXPECT_EQ(writes_in_child("c1"), low(VESK_ERR_BUSY));
  // The handle still open keeps the old table in force, for this process too.
  EXPECT_EQ(open_code(loc), VESK_ERR_BUSY);
  EXPECT_EQ(put(held, "b", "2"), 0u);
  ASSERT_EQ(vesk_close(held), 0u);

  uint64_t envs = vesk::testing::env_opens();
  uint32_t err = 0;
  vesk_handle_t h = vesk_open(loc, &err);
  ASSERT_NE(h, 0u) << err;
  EXPECT_EQ(vesk::testing::env_opens(), envs + 1);
  EXPECT_EQ(get(h, "b"), "2");
  EXPECT_EQ(writes_in_child("c2"), 0);
  EXPECT_EQ(get(h, "c2"), "x");
  EXPECT_EQ(vesk_close(h), 0u);
}

// A file renamed over the one an env holds: the next open uses what is at
// the location now, and its writes reach the processes that open it.
TEST_F(VeskFiles, FilesRenamedOverAreReopened) {
  const char *loc = "volatile:/here";
  vesk_handle_t h = create_store(loc);
  ASSERT_EQ(put(h, "k", "here"), 0u);
  ASSERT_EQ(vesk_close(h), 0u);
  ASSERT_EQ(in_child([] {
              vesk_handle_t o = create_store("volatile:/other");
              return put(o, "k", "other") == 0 && vesk_close(o) == 0 ? 0 : 1;
            }),
            0);

  uint64_t envs = vesk::testing::env_opens();
  ASSERT_EQ(rename(data_file("other").c_str(), data_file("here").c_str()), 0);
  uint32_t err = 0;
  h = vesk_open(loc, &err);
  EXPECT_EQ(get(h, "k"), "other");
  EXPECT_EQ(vesk_close(h), 0u);
  EXPECT_EQ(vesk::testing::env_opens(), envs + 1);

  // A fresh lock file renamed over the one in use.
  std::string fresh = root_.dir("fresh.mdb");
  int fd = open(fresh.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(rename(fresh.c_str(), (root_.dir("here") + "/lock.mdb").c_str()), 0);
  h = vesk_open(loc, &err);
  ASSERT_NE(h, 0u) << err;
  EXPECT_EQ(vesk::testing::env_opens(), envs + 2);
  EXPECT_EQ(put(h, "k", "after"), 0u);
  EXPECT_EQ(in_child([loc] {
              uint32_t e = 0;
              vesk_handle_t c = vesk_open(loc, &e);
              return get(c, "k") == "after" && put(c, "k", "child") == 0 ? 0 : 1;
            }),
            0);
  EXPECT_EQ(get(h, "k"), "child");
  EXPECT_EQ(vesk_close(h), 0u);
}

// Each change is made while this process has the store's env cached; its
// next open must give what a fresh process gives, and once the change is
// undone both open again. With change notification rung in memory, with the
// notification descriptor asked at every open where the kernel gives no
// ring, and with the walk on every open that stands in where it gives no
// notification at all.
struct Notification {
  const char *name;
  const char *setting;  // VESK_NOTIFY
};
void PrintTo(const Notification &n, std::ostream *os) { *os << n.name; }

class RepeatedOpen : public VeskFiles, public ::testing::WithParamInterface<Notification> {
 protected:
  RepeatedOpen() { setenv("VESK_NOTIFY", GetParam().setting, 1); }
};

INSTANTIATE_TEST_SUITE_P(Notification, RepeatedOpen,
                         ::testing::Values(Notification{"Rung", "ring"},
                                           Notification{"Asked", "ask"},
                                           Notification{"Walked", "0"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(RepeatedOpen, RefusesExactlyWhatAFreshOpenRefuses) {
  const char *loc = "volatile:/p/store";
  std::string parent = root_.dir("p"), store = root_.dir("p/store");
  std::string data = store + "/data.mdb", lock = store + "/lock.mdb";
  constexpr uid_t kNobody = 65534;
  bool root = geteuid() == 0;
  // The folder moved aside and a symlink to it put in its place, and back.
  auto to_symlink = [](const std::string &dir) {
    return rename(dir.c_str(), (dir + ".real").c_str()) |
           symlink((dir + ".real").c_str(), dir.c_str());
  };
  auto from_symlink = [](const std::string &dir) {
    return unlink(dir.c_str()) | rename((dir + ".real").c_str(), dir.c_str());
  };
  struct Case {
    const char *what;
    bool needs_root;
    std::function<int()> change, undo;
    uint32_t code;
  } cases[] = {
      {"store folder 0777", false, [&] { return chmod(store.c_str(), 0777); },
       [&] { return chmod(store.c_str(), 0700); }, VESK_ERR_ACCESS},
      {"store folder 0750", false, [&] { return chmod(store.c_str(), 0750); },
       [&] { return chmod(store.c_str(), 0700); }, 0},
      {"parent 0777", false, [&] { return chmod(parent.c_str(), 0777); },
       [&] { return chmod(parent.c_str(), 0700); }, VESK_ERR_ACCESS},
      {"parent 1777", false, [&] { return chmod(parent.c_str(), 01777); },
       [&] { return chmod(parent.c_str(), 0700); }, 0},
      {"the root 0777", false, [&] { return chmod(root_.path().c_str(), 0777); },
       [&] { return chmod(root_.path().c_str(), 0700); }, VESK_ERR_ACCESS},
      {"data file 0666", false, [&] { return chmod(data.c_str(), 0666); },
       [&] { return chmod(data.c_str(), 0600); }, VESK_ERR_ACCESS},
      {"lock file 0640", false, [&] { return chmod(lock.c_str(), 0640); },
       [&] { return chmod(lock.c_str(), 0600); }, VESK_ERR_ACCESS},
      {"store folder swapped for a symlink", false, [&] { return to_symlink(store); },
       [&] { return from_symlink(store); }, VESK_ERR_ACCESS},
      {"parent swapped for a symlink", false, [&] { return to_symlink(parent); },
       [&] { return from_symlink(parent); }, VESK_ERR_ACCESS},
      {"data file given away", true, [&] { return chown(data.c_str(), kNobody, kNobody); },
       [&] { return chown(data.c_str(), 0, 0); }, VESK_ERR_ACCESS},
      {"lock file given away", true, [&] { return chown(lock.c_str(), kNobody, kNobody); },
       [&] { return chown(lock.c_str(), 0, 0); }, VESK_ERR_ACCESS},
      {"parent given away", true, [&] { return chown(parent.c_str(), kNobody, kNobody); },
       [&] { return chown(parent.c_str(), 0, 0); }, VESK_ERR_ACCESS},
  };
  vesk_close(create_store(loc));
  for (const Case &c : cases) {
    if (c.needs_root && !root) continue;
    ASSERT_EQ(open_code(loc), 0u) << c.what << ": before";
    ASSERT_EQ(c.change(), 0) << c.what;
    EXPECT_EQ(open_code(loc), c.code) << c.what;
    EXPECT_EQ(fresh_open_code(loc), low(c.code)) << c.what << ", fresh";
    ASSERT_EQ(c.undo(), 0) << c.what;
    EXPECT_EQ(open_code(loc), 0u) << c.what << ": undone";
  }
}

// A store folder inside another: the outer store's folder is a folder on
// the inner one's way, whose changes the inner one must still hear, in
// whichever order the two are opened.
TEST_P(RepeatedOpen, StoreInsideAnotherHearsItsOwnFolder) {
  for (bool inner_first : {true, false}) {
    std::string outer = inner_first ? "volatile:/a" : "volatile:/b";
    std::string inner = outer + "/in";
    std::string folder = root_.dir(outer.substr(std::strlen("volatile:/")) + "/in");
    vesk_close(create_store(outer.c_str()));
    vesk_close(create_store(inner.c_str()));
    for (const std::string &loc :
         inner_first ? std::vector{inner, outer} : std::vector{outer, inner}) {
      ASSERT_EQ(open_code(loc.c_str()), 0u) << loc;
    }
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(open_code(inner.c_str()), VESK_ERR_ACCESS) << inner;
    EXPECT_EQ(open_code(outer.c_str()), 0u) << outer;
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(open_code(inner.c_str()), 0u) << inner;
  }
}

// The bell is set up by the thread that first reads the notification
// descriptor and only that thread can silence it. Changes made by this
// process and by another are still refused at the next open by whichever
// thread makes it: after the bell's thread has gone, while it is still
// alive and waiting, and after another thread has taken the bell over.
TEST_P(RepeatedOpen, HeardWhicheverThreadOpens) {
  const char *loc = "volatile:/t/store";
  std::string store = root_.dir("t/store");
  vesk_close(create_store(loc));
  auto change = [&](bool by_child, mode_t mode) {
    if (!by_child) return chmod(store.c_str(), mode);
    return in_child([&] { return chmod(store.c_str(), mode); });
  };
  // Forked while another thread runs, a child would leave that thread's
  // state behind, which a leak checker reports: such rounds stay in process.
  auto rounds = [&](const char *when, int n, bool children = true) {
    for (int i = 0; i < n; ++i) {
      bool by_child = children && i % 2 == 1;
      ASSERT_EQ(change(by_child, 0777), 0) << when;
      EXPECT_EQ(open_code(loc), VESK_ERR_ACCESS) << when << ", round " << i;
      ASSERT_EQ(change(by_child, 0700), 0) << when;
      EXPECT_EQ(open_code(loc), 0u) << when << ", round " << i;
    }
  };
  std::thread([&] { EXPECT_EQ(open_code(loc), 0u); }).join();
  rounds("its thread gone", 12);

  std::mutex mu;
  std::condition_variable cv;
  bool opened = false, done = false;
  std::thread owner([&] {
    ASSERT_EQ(open_code(loc), 0u);
    std::unique_lock lock(mu);
    opened = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
    EXPECT_EQ(open_code(loc), 0u);  // and it still opens once back
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return opened; });
  }
  rounds("its thread waiting", 12, false);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  owner.join();
  rounds("taken over", 4);
}

// A process that keeps opening a store gets the bell, and with it opens
// that make no system call; one that opens a few times never pays for it.
TEST_F(VeskFiles, AProcessThatOpensOftenGetsTheBell) {
  const char *loc = "volatile:/often";
  vesk_close(create_store(loc));
  unsetenv("VESK_NOTIFY");
  EXPECT_EQ(in_child([loc] {
              int opens = 0;
              for (; opens < 10; ++opens) {
                if (open_code(loc) != 0) return 1;
              }
              if (vesk::testing::bell_armed()) return 2;
              for (; opens < 1000 && !vesk::testing::bell_armed(); ++opens) {
                if (open_code(loc) != 0) return 3;
              }
              return vesk::testing::bell_armed() ? 0 : 4;
            }),
            0);
}

// Where a filter refuses io_uring (as container runtimes' default filters
// do), a process has no bell and asks the notification descriptor at every
// open: it still refuses a change at its next open.
TEST_F(VeskFiles, WithoutRingsChangesAreStillHeard) {
  const char *loc = "volatile:/noring";
  std::string store = root_.dir("noring");
  vesk_close(create_store(loc));
  EXPECT_EQ(in_child([&] {
              sock_filter code[] = {
                  BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
                  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                  BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
              };
              sock_fprog prog = {static_cast<unsigned short>(std::size(code)), code};
              if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                  prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
                return 1;
              }
              for (int i = 0; i < 3; ++i) {
                if (open_code(loc) != 0) return 2;
              }
              if (vesk::testing::bell_armed()) return 3;
              if (chmod(store.c_str(), 0777) != 0) return 4;
              if (open_code(loc) != VESK_ERR_ACCESS) return 5;
              if (chmod(store.c_str(), 0700) != 0) return 6;
              return open_code(loc) == 0 ? 0 : 7;
            }),
            0);
}

// A root given through a symlink cannot be watched by its name: every open
// walks, and still refuses what a fresh one refuses.
TEST_F(VeskFiles, RootThroughASymlinkIsCheckedOnEveryOpen) {
  std::string real = root_.dir("real"), link = root_.dir("link");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  setenv("VESK_ROOT", link.c_str(), 1);
  vesk_handle_t h = create_store("volatile:/s");
  ASSERT_EQ(put(h, "k", "v"), 0u);
  ASSERT_EQ(vesk_close(h), 0u);
  EXPECT_EQ(open_code("volatile:/s"), 0u);
  ASSERT_EQ(chmod((real + "/s").c_str(), 0777), 0);
  EXPECT_EQ(open_code("volatile:/s"), VESK_ERR_ACCESS);
  ASSERT_EQ(chmod((real + "/s").c_str(), 0700), 0);
  uint32_t err = 0;
  h = vesk_open("volatile:/s", &err);
  EXPECT_EQ(get(h, "k"), "v");
  EXPECT_EQ(vesk_close(h), 0u);
}

// A program this process starts gets none of the store's descriptors.
TEST_F(VeskFiles, NoDescriptorOfTheStoreSurvivesExec) {
  vesk_handle_t h = create_store("volatile:/fds");
  ASSERT_EQ(put(h, "k", "v"), 0u);            // every file open, the writer's too
  ASSERT_EQ(open_code("volatile:/fds"), 0u);  // and the bell rung by the kernel
  ASSERT_TRUE(vesk::testing::bell_armed());
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    execl("/bin/sh", "sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done; exit 0", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string listing;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) listing.append(buf, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;  // the listing itself works
  for (const char *leak : {"data.mdb", "lock.mdb", "inotify", "io_uring", "fds"}) {
    EXPECT_EQ(listing.find(leak), std::string::npos) << leak << " in\n" << listing;
  }
  EXPECT_EQ(vesk_close(h), 0u);
}

}  // namespace
}  // namespace vesk_test
