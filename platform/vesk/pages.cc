#include "platform/vesk/pages.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "aaa_conf/platform/vesk.h"

namespace vesk {
namespace {

// LMDB's on-disk pages (data format version 1) as a 64-bit build lays them
// out. A page: its number (uint64), a pad word, flags, then the ends of the
// node offsets and of the free space (uint16 each), then the node offsets;
// an overflow run's first page keeps its length in pages where a tree page
// keeps those ends.
static_assert(sizeof(size_t) == 8, "the offsets below are those of a 64-bit LMDB");
constexpr size_t kHeader = 16, kFlags = 10, kLower = 12, kUpper = 14, kRunPages = 12;
constexpr uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04;
constexpr uint16_t kKinds = 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x40;  // not the in-memory marks
// A node: the low and high halves of its data's size (a branch: of its
// child's number, whose top 16 bits stand in the flags), its flags, its
// key's size, then the key and the data.
constexpr size_t kNode = 8, kNodeFlags = 4, kKeySize = 6;
constexpr uint16_t kBigData = 0x01, kSubData = 0x02, kDupData = 0x04;
// A database record: its depth at 6, its root's number at 40.
constexpr size_t kDbBytes = 48, kDbDepth = 6, kDbRoot = 40;
// A meta page's records, after its page header.
constexpr size_t kFreeDb = 40, kMainDb = 88, kLastPage = 136, kTxnId = 144, kMetaEnd = 152;
constexpr uint64_t kNoRoot = ~uint64_t{0};
constexpr int kMaxDepth = 32;  // LMDB's cursor stack

template <typename T>
T load(const unsigned char *p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// The free pages' list (keys: txn numbers, compared as such), the main
// database (keys: the names of the databases it holds), one of those.
enum class Tree { kFree, kMain, kNamed };

class PageJudge {
 public:
  PageJudge(int fd, uint32_t page_size, char *why, size_t why_len)
      : fd_(fd), psize_(page_size), why_(why), why_len_(why_len) {}

  uint32_t run() {
    unsigned char metas[2][kMetaEnd];
    for (int i = 0; i < 2; ++i) {
      if (uint32_t rc = read(static_cast<uint64_t>(i), metas[i], kMetaEnd)) return rc;
    }
    // LMDB reads the newer of the two.
    const int newer = load<uint64_t>(metas[1], kTxnId) > load<uint64_t>(metas[0], kTxnId) ? 1 : 0;
    const unsigned char *meta = metas[newer];
    last_ = load<uint64_t>(meta, kLastPage);
    seen_.assign(last_ + 1, false);
    if (uint32_t rc = tree(meta + kFreeDb, Tree::kFree, "the free pages' list", newer)) return rc;
    return tree(meta + kMainDb, Tree::kMain, "the main database", newer);
  }

 private:
  [[gnu::format(printf, 2, 3)]] uint32_t fail(const char *fmt, ...) {
    if (why_ != nullptr && why_len_ > 0) {
      int n = std::snprintf(why_, why_len_, "data file: ");
      va_list args;
      va_start(args, fmt);
      if (n >= 0 && static_cast<size_t>(n) < why_len_) std::vsnprintf(why_ + n, why_len_ - n, fmt, args);
      va_end(args);
    }
    return VESK_ERR_DAMAGED;
  }

  uint32_t read(uint64_t pgno, unsigned char *to, size_t n) {
    return read_at(pgno * psize_, to, n, pgno);
  }

  // n bytes at byte offset `at`, within page pgno's run.
  uint32_t read_at(uint64_t at, unsigned char *to, size_t n, uint64_t pgno) {
    ssize_t got = pread(fd_, to, n, static_cast<off_t>(at));
    if (got < 0) {
      if (why_ != nullptr && why_len_ > 0)
        std::snprintf(why_, why_len_, "data file: %s", std::strerror(errno));
      return VESK_ERR_IO;
    }
    if (static_cast<size_t>(got) < n) {
      return fail("it ends inside page %llu", static_cast<unsigned long long>(pgno));
    }
    return 0;
  }

  // Marks page pgno, named by `by`, as reached; refuses one outside the
  // file, a meta page or one reached before.
  uint32_t reach(uint64_t pgno, const char *by_what, uint64_t by) {
    if (pgno > last_) {
      return fail("%s %llu names page %llu, beyond its last page %llu", by_what,
                  static_cast<unsigned long long>(by), static_cast<unsigned long long>(pgno),
                  static_cast<unsigned long long>(last_));
    }
    if (pgno < 2) {
      return fail("%s %llu names page %llu, a meta page", by_what,
                  static_cast<unsigned long long>(by), static_cast<unsigned long long>(pgno));
    }
    if (seen_[pgno]) {
      return fail("%s %llu names page %llu, which another place in its trees names too", by_what,
                  static_cast<unsigned long long>(by), static_cast<unsigned long long>(pgno));
    }
    seen_[pgno] = true;
    return 0;
  }

  // The tree under the database record rec (named `what`).
  uint32_t tree(const unsigned char *rec, Tree kind, const char *what, uint64_t in_page) {
    const uint64_t root = load<uint64_t>(rec, kDbRoot);
    const int depth = load<uint16_t>(rec, kDbDepth);
    if (root == kNoRoot) return 0;  // empty
    if (depth < 1 || depth > kMaxDepth) {
      return fail("%s (named in page %llu) has an impossible depth %d", what,
                  static_cast<unsigned long long>(in_page), depth);
    }
    if (uint32_t rc = reach(root, "the record of a database in page", in_page)) return rc;
    return page(root, depth, kind);
  }

  // Whether key a sorts before key b in the tree's order.
  static bool before(Tree kind, std::string_view a, std::string_view b) {
    if (kind != Tree::kFree) return a < b;  // memcmp order, a key before those it begins
    uint64_t x, y;
    if (a.size() != sizeof x || b.size() != sizeof y) return false;
    std::memcpy(&x, a.data(), sizeof x);
    std::memcpy(&y, b.data(), sizeof y);
    return x < y;
  }

  // Whether the n bytes at list are a list of free pages as LMDB keeps one:
  // its count, then that many page numbers within the file, each below the
  // one before (LMDB merges and takes from them trusting both).
  bool free_list(const unsigned char *list, uint64_t n) const {
    if (n < 8 || n % 8 != 0 || load<uint64_t>(list, 0) != n / 8 - 1) return false;
    uint64_t above = last_ + 1;
    for (uint64_t at = 8; at < n; at += 8) {
      const uint64_t page = load<uint64_t>(list, at);
      if (page < 2 || page >= above) return false;
      above = page;
    }
    return true;
  }

  // An overflow run of data_size bytes beginning at first, named by a node
  // of page `by`.
  uint32_t run_of(uint64_t first, uint64_t data_size, uint64_t by) {
    if (uint32_t rc = reach(first, "page", by)) return rc;
    unsigned char head[kHeader];
    if (uint32_t rc = read(first, head, kHeader)) return rc;
    const unsigned long long n = first;
    const uint32_t pages = load<uint32_t>(head, kRunPages);
    if (load<uint64_t>(head, 0) != first || (load<uint16_t>(head, kFlags) & kKinds) != kOverflow) {
      return fail("page %llu is not the overflow run page %llu names", n,
                  static_cast<unsigned long long>(by));
    }
    if (pages < 1 || pages > last_ - first + 1 ||
        data_size > static_cast<uint64_t>(pages) * psize_ - kHeader) {
      return fail("page %llu's overflow run of %u pages does not fit", n, pages);
    }
    for (uint64_t p = first + 1; p < first + pages; ++p) {
      if (uint32_t rc = reach(p, "the overflow run at page", first)) return rc;
    }
    return 0;
  }

  // Page pgno, levels_left levels above the leaves of its tree.
  uint32_t page(uint64_t pgno, int levels_left, Tree kind) {
    std::vector<unsigned char> buf(psize_);
    const unsigned char *p = buf.data();
    if (uint32_t rc = read(pgno, buf.data(), psize_)) return rc;
    const unsigned long long n = pgno;
    const bool branch = levels_left > 1;
    if (load<uint64_t>(p, 0) != pgno) return fail("page %llu holds another page's number", n);
    if ((load<uint16_t>(p, kFlags) & kKinds) != (branch ? kBranch : kLeaf)) {
      return fail("page %llu is not the %s its tree needs there", n, branch ? "branch" : "leaf");
    }
    const uint32_t lower = load<uint16_t>(p, kLower), upper = load<uint16_t>(p, kUpper);
    if (lower < kHeader || lower > upper || upper > psize_ || (lower - kHeader) % 2 != 0) {
      return fail("page %llu's layout is impossible (nodes to %u, free space to %u)", n, lower, upper);
    }
    const size_t count = (lower - kHeader) / 2;
    if (count == 0) return fail("page %llu holds no node", n);
    std::vector<uint64_t> children;
    std::vector<size_t> records;  // offsets of the database records a main leaf holds
    std::string_view previous;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = load<uint16_t>(p, kHeader + 2 * i);
      if (at < upper || at + kNode > psize_) return fail("page %llu's node %zu lies outside it", n, i);
      const size_t key_end = at + kNode + load<uint16_t>(p, at + kKeySize);
      if (key_end > psize_) return fail("page %llu's node %zu lies outside it", n, i);
      const std::string_view key(reinterpret_cast<const char *>(p) + at + kNode, key_end - at - kNode);
      // A branch's first key is never compared: it stands for everything
      // before the second.
      if (i > (branch ? 1u : 0u) && !before(kind, previous, key)) {
        return fail("page %llu's keys are out of order at node %zu", n, i);
      }
      previous = key;
      const uint16_t flags = load<uint16_t>(p, at + kNodeFlags);
      const uint64_t low = load<uint16_t>(p, at) | uint64_t{load<uint16_t>(p, at + 2)} << 16;
      if (branch) {
        children.push_back(low | uint64_t{flags} << 32);
        continue;
      }
      if ((flags & kDupData) != 0 || ((flags & kSubData) != 0) != (kind == Tree::kMain) ||
          (flags & (kSubData | kBigData)) == (kSubData | kBigData)) {
        return fail("page %llu's node %zu is not a record its tree holds", n, i);
      }
      if ((flags & kBigData) != 0) {
        if (key_end + 8 > psize_) return fail("page %llu's node %zu lies outside it", n, i);
        const uint64_t first = load<uint64_t>(p, key_end);
        if (uint32_t rc = run_of(first, low, pgno)) return rc;
        if (kind == Tree::kFree) {
          std::vector<unsigned char> list(low);
          if (uint32_t rc = read_at(first * psize_ + kHeader, list.data(), low, first)) return rc;
          if (!free_list(list.data(), low)) {
            return fail("page %llu's list of free pages is not one",
                        static_cast<unsigned long long>(first));
          }
        }
        continue;
      }
      if (key_end + low > psize_) return fail("page %llu's node %zu lies outside it", n, i);
      if (kind == Tree::kFree && !free_list(p + key_end, low)) {
        return fail("page %llu's node %zu is not a list of free pages", n, i);
      }
      if ((flags & kSubData) != 0) {
        if (low != kDbBytes) return fail("page %llu's node %zu is not a database's record", n, i);
        records.push_back(key_end);
      }
    }
    for (uint64_t child : children) {
      if (uint32_t rc = reach(child, "page", pgno)) return rc;
      if (uint32_t rc = page(child, levels_left - 1, kind)) return rc;
    }
    for (size_t at : records) {
      if (uint32_t rc = tree(p + at, Tree::kNamed, "a database", pgno)) return rc;
    }
    return 0;
  }

  int fd_;
  uint32_t psize_;
  char *why_;
  size_t why_len_;
  uint64_t last_ = 0;
  std::vector<bool> seen_;
};

}  // namespace

uint32_t judge_pages(int fd, uint32_t page_size, char *why, size_t why_len) {
  return PageJudge(fd, page_size, why, why_len).run();
}

}  // namespace vesk
