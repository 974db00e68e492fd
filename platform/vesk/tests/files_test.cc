// The LMDB store against what others do to its files: damage, truncation,
// a full file system, files removed, replaced, loosened or given away, and
// descriptors meant to stay in the process. Every failure is a code, never
// a signal; stores are made and opened in children where a fresh process
// must be shown, so that this process has nothing cached for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "aaa_conf/platform/vesk.h"
#include "tests/support/store.h"

namespace vesk_test {
namespace {

uint32_t put(vesk_handle_t h, const std::string &k, const std::string &v) {
  vesk_data_t key = D(k), value = D(v);
  return vesk_store(h, VESK_STORE_REPLACE, &key, &value);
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

class VeskFiles : public ::testing::Test {
 protected:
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
  EXPECT_EQ(vesk_check("volatile:/missing", why, sizeof why), VESK_ERR_NO_STORE);
  EXPECT_EQ(vesk_check("whole", why, sizeof why), VESK_ERR_BAD_LOCATION);
  EXPECT_EQ(vesk_check(nullptr, why, sizeof why), VESK_ERR_INVALID_ARG);

  // An empty data file is a store its creator has not written yet.
  ASSERT_EQ(mkdir(root_.dir("empty").c_str(), 0700), 0);
  int fd = open(data_file("empty").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(vesk_check("volatile:/empty", why, sizeof why), VESK_ERR_NO_STORE);
  EXPECT_EQ(fresh_open_code("volatile:/empty"), low(VESK_ERR_NO_STORE));

  // A short text buffer is cut, never overrun.
  make_store("volatile:/cut");
  ASSERT_EQ(truncate(data_file("cut").c_str(), 8192), 0);
  char tiny[8];
  std::memset(tiny, 'x', sizeof tiny);
  EXPECT_EQ(vesk_check("volatile:/cut", tiny, 5), VESK_ERR_DAMAGED);
  EXPECT_STREQ(tiny, "data");
  EXPECT_EQ(tiny[5], 'x');
}

}  // namespace
}  // namespace vesk_test
