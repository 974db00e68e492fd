#include "platform/vesk/pages.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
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
// A database record: its flags at 4, its depth at 6, its root's number at
// 40. The store makes every database with no flags; LMDB makes the free
// pages' list with integer keys.
constexpr size_t kDbBytes = 48, kDbFlags = 4, kDbDepth = 6, kDbRoot = 40;
constexpr uint16_t kIntegerKeys = 0x08;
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

// A judged page's nodes: where each begins, and what it holds.
size_t count(const unsigned char *p) { return (load<uint16_t>(p, kLower) - kHeader) / 2; }
size_t node(const unsigned char *p, size_t i) { return load<uint16_t>(p, kHeader + 2 * i); }
uint16_t flags(const unsigned char *p, size_t at) { return load<uint16_t>(p, at + kNodeFlags); }
uint64_t low(const unsigned char *p, size_t at) {
  return load<uint16_t>(p, at) | uint64_t{load<uint16_t>(p, at + 2)} << 16;
}
size_t data_at(const unsigned char *p, size_t at) {
  return at + kNode + load<uint16_t>(p, at + kKeySize);
}
std::string_view key(const unsigned char *p, size_t at) {
  return {reinterpret_cast<const char *>(p) + at + kNode, load<uint16_t>(p, at + kKeySize)};
}
uint64_t child(const unsigned char *p, size_t i) {
  const size_t at = node(p, i);
  return low(p, at) | uint64_t{flags(p, at)} << 32;
}

// LMDB's own search of a page for k (memcmp order): the index it lands on,
// which is the count when every key is below k, and whether k is there. A
// branch's first key is never compared: it stands for everything before
// the second. Done as LMDB does it, so that it lands where LMDB will even
// in a page whose keys are out of order.
size_t search(const unsigned char *p, bool branch, std::string_view k, bool *exact) {
  const long n = static_cast<long>(count(p));
  long low_i = branch ? 1 : 0, high_i = n - 1, i = 0;
  int rc = 0;
  while (low_i <= high_i) {
    i = (low_i + high_i) >> 1;
    rc = k.compare(key(p, node(p, static_cast<size_t>(i))));
    if (rc == 0) break;
    if (rc > 0) {
      low_i = i + 1;
    } else {
      high_i = i - 1;
    }
  }
  if (rc > 0) ++i;
  *exact = rc == 0 && n > 0;
  return static_cast<size_t>(i);
}

// The free pages' list (keys: txn numbers, compared as such), the main
// database (keys: the names of the databases it holds), one of those.
enum class Tree { kFree, kMain, kNamed };

// The keys a page may hold, as the branch above it (page `parent`) leads a
// search there: from low on, below high; no end where none is set.
struct Range {
  std::optional<std::string_view> low, high;
  uint64_t parent = 0;
};

class PageJudge {
 public:
  // The operator's check: the file behind fd through pread, every page of
  // the trees, each reached once.
  PageJudge(int fd, uint32_t page_size, char *why, size_t why_len)
      : fd_(fd), psize_(page_size), why_(why), why_len_(why_len) {}
  // Before a write: the first `bytes` bytes of the file, mapped at map, or
  // where there is no map, the file behind fd through pread.
  PageJudge(const unsigned char *map, uint64_t bytes, int fd, uint32_t page_size,
            const WriteReach &reach, char *why, size_t why_len)
      : fd_(fd),
        psize_(page_size),
        why_(why),
        why_len_(why_len),
        map_(map),
        bytes_(bytes),
        write_(&reach) {}

  uint32_t every_page() {
    const unsigned char *meta = nullptr;
    uint64_t newer = 0;
    if (uint32_t rc = newer_meta(&meta, &newer)) return rc;
    walked_txn_ = load<uint64_t>(meta, kTxnId);
    last_ = load<uint64_t>(meta, kLastPage);
    seen_.assign(last_ + 1, false);
    if (uint32_t rc = tree(meta + kFreeDb, Tree::kFree, "the free pages' list", newer)) return rc;
    if (uint32_t rc = tree(meta + kMainDb, Tree::kMain, "the main database", newer)) return rc;
    return free_pages_unused();
  }

  // The txn whose trees every_page walked.
  uint64_t walked_txn() const { return walked_txn_; }

  // The txn the newer meta page names now.
  uint32_t newest_txn(uint64_t *txn) {
    const unsigned char *meta = nullptr;
    uint64_t newer = 0;
    if (uint32_t rc = newer_meta(&meta, &newer)) return rc;
    *txn = load<uint64_t>(meta, kTxnId);
    return 0;
  }

  uint32_t before_write(uint64_t txn_id, uint64_t *needed) {
    const unsigned char *meta = nullptr;
    uint64_t newer = 0;
    if (uint32_t rc = newer_meta(&meta, &newer)) return rc;
    // A write txn begins from the newer meta page; a txn that did not is
    // not one these pages describe.
    if (load<uint64_t>(meta, kTxnId) + 1 != txn_id) {
      return fail("meta page %llu is not the one the write began from",
                  static_cast<unsigned long long>(newer));
    }
    last_ = load<uint64_t>(meta, kLastPage);
    if (map_ != nullptr && last_ >= bytes_ / psize_) {
      *needed = last_ < ~uint64_t{0} / psize_ - 1 ? (last_ + 1) * psize_ : ~uint64_t{0};
      return fail("it ends before page %llu, its last", static_cast<unsigned long long>(last_));
    }
    // Trees that share pages can make a walk of them revisit pages without
    // end; none visits more than the file has pages, plus the paths to a
    // key and its neighbours.
    visits_left_ = last_ + 1 + 4 * kMaxDepth * kMaxDepth;
    seen_.assign(last_ + 1, false);
    if (uint32_t rc = tree(meta + kFreeDb, Tree::kFree, "the free pages' list", newer)) return rc;
    if (uint32_t rc = tree(meta + kMainDb, Tree::kMain, "the main database", newer)) return rc;
    for (auto [db, found] :
         {std::pair{write_->whole_db, whole_found_}, std::pair{write_->keyed_db, keyed_found_}}) {
      if (!db.empty() && !found) {
        return fail("the main database holds no database \"%.*s\"", static_cast<int>(db.size()),
                    db.data());
      }
    }
    if (whole_found_) {
      if (uint32_t rc = tree(whole_, Tree::kNamed, "a database", newer)) return rc;
    }
    if (keyed_found_) {
      if (uint32_t rc = path(keyed_, write_->key, write_->deletes)) return rc;
    }
    return free_pages_unused();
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

  // n bytes at byte offset `at`, within page pgno's run: in place in the
  // map, else read into buf.
  uint32_t view(uint64_t at, size_t n, uint64_t pgno, std::vector<unsigned char> &buf,
                const unsigned char **out) {
    if (map_ != nullptr) {
      if (at > bytes_ || n > bytes_ - at) {
        return fail("it ends inside page %llu", static_cast<unsigned long long>(pgno));
      }
      *out = map_ + at;
      return 0;
    }
    buf.resize(n);
    ssize_t got = pread(fd_, buf.data(), n, static_cast<off_t>(at));
    if (got < 0) {
      if (why_ != nullptr && why_len_ > 0)
        std::snprintf(why_, why_len_, "data file: %s", std::strerror(errno));
      return VESK_ERR_IO;
    }
    if (static_cast<size_t>(got) < n) {
      return fail("it ends inside page %llu", static_cast<unsigned long long>(pgno));
    }
    *out = buf.data();
    return 0;
  }

  // The meta page LMDB reads, the newer of the two, and its number.
  uint32_t newer_meta(const unsigned char **meta, uint64_t *newer) {
    const unsigned char *metas[2];
    for (uint64_t i = 0; i < 2; ++i) {
      if (uint32_t rc = view(i * psize_, kMetaEnd, i, meta_bufs_[i], &metas[i])) return rc;
    }
    *newer = load<uint64_t>(metas[1], kTxnId) > load<uint64_t>(metas[0], kTxnId) ? 1 : 0;
    *meta = metas[*newer];
    return 0;
  }

  // Marks page pgno, named by `by`, as reached; refuses one outside the
  // file, a meta page or, in the check, one reached before. Before a write,
  // only the count of visits is kept.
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
    if (write_ != nullptr) {
      seen_[pgno] = true;  // pages may be reached twice: trees that share pages are walked anyway
      return visits_left_-- > 0 ? 0 : fail("its trees name more pages than it holds");
    }
    if (seen_[pgno]) {
      return fail("%s %llu names page %llu, which another place in its trees names too", by_what,
                  static_cast<unsigned long long>(by), static_cast<unsigned long long>(pgno));
    }
    seen_[pgno] = true;
    return 0;
  }

  // The root of the tree under the database record rec (named `what`), and
  // its depth: 0 when it is empty.
  uint32_t root_of(const unsigned char *rec, Tree kind, const char *what, uint64_t in_page,
                   uint64_t *root, int *depth) {
    // LMDB takes a database's order (and whether its keys hold duplicates)
    // from these flags: others than the store made it with make every
    // search miss keys that are there, and a write put them in twice.
    const unsigned made_with = kind == Tree::kFree ? kIntegerKeys : 0;
    if (const unsigned flags = load<uint16_t>(rec, kDbFlags); flags != made_with) {
      return fail("%s (named in page %llu) has flags 0x%x, where the store makes it with 0x%x",
                  what, static_cast<unsigned long long>(in_page), flags, made_with);
    }
    *root = load<uint64_t>(rec, kDbRoot);
    *depth = load<uint16_t>(rec, kDbDepth);
    if (*root == kNoRoot) {
      *depth = 0;
      return 0;
    }
    if (*depth < 1 || *depth > kMaxDepth) {
      return fail("%s (named in page %llu) has an impossible depth %d", what,
                  static_cast<unsigned long long>(in_page), *depth);
    }
    return reach(*root, "the record of a database in page", in_page);
  }

  // The whole tree under the database record rec.
  uint32_t tree(const unsigned char *rec, Tree kind, const char *what, uint64_t in_page) {
    uint64_t root = 0;
    int depth = 0;
    if (uint32_t rc = root_of(rec, kind, what, in_page, &root, &depth)) return rc;
    return depth == 0 ? 0 : walk(root, depth, kind);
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
  // one before (LMDB merges and takes from them trusting both). The pages
  // are kept for free_pages_unused.
  bool free_list(const unsigned char *list, uint64_t n) {
    if (n < 8 || n % 8 != 0 || load<uint64_t>(list, 0) != n / 8 - 1) return false;
    uint64_t above = last_ + 1;
    for (uint64_t at = 8; at < n; at += 8) {
      const uint64_t page = load<uint64_t>(list, at);
      if (page < 2 || page >= above) return false;
      above = page;
      free_pages_.push_back(page);
    }
    return true;
  }

  // After the walk of every tree (before a write, of those it reaches): no
  // page the lists call free is one the trees use, or one two lists name. A
  // write takes its new pages from these lists and would write over the page
  // in use (a record lost, or a tree garbled; LMDB aborts where it is a page
  // the write itself copies) or hand one page out twice.
  uint32_t free_pages_unused() {
    std::vector<bool> named_free(last_ + 1, false);
    for (uint64_t page : free_pages_) {
      const unsigned long long n = page;
      if (seen_[page]) return fail("page %llu is in use and a list of free pages names it", n);
      if (named_free[page]) return fail("page %llu is named by two lists of free pages", n);
      named_free[page] = true;
    }
    return 0;
  }

  // Page pgno, levels_left levels above the leaves of its tree, judged by
  // what it holds alone: its number, its kind, its layout, every node
  // within it, and what each leaf node says it is. Key order is the check's
  // alone: a write meeting keys out of order misplaces, but reads and
  // copies nothing beyond the page. *p: the page's bytes.
  uint32_t judged(uint64_t pgno, int levels_left, Tree kind, const Range &range,
                  std::vector<unsigned char> &buf, const unsigned char **page) {
    if (uint32_t rc = view(pgno * psize_, psize_, pgno, buf, page)) return rc;
    const unsigned char *p = *page;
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
    const size_t nodes = count(p);
    if (nodes == 0) return fail("page %llu holds no node", n);
    std::string_view previous;
    spans_.clear();
    for (size_t i = 0; i < nodes; ++i) {
      const size_t at = node(p, i);
      if (at < upper || at + kNode > psize_ || data_at(p, at) > psize_) {
        return fail("page %llu's node %zu lies outside it", n, i);
      }
      const size_t data = data_at(p, at);
      if (write_ == nullptr) {
        if (i > (branch ? 1u : 0u) && !before(kind, previous, key(p, at))) {
          return fail("page %llu's keys are out of order at node %zu", n, i);
        }
        previous = key(p, at);
      }
      size_t end = data;  // a branch node's child is in its header
      if (!branch) {
        const uint16_t f = flags(p, at);
        if ((f & kDupData) != 0 || ((f & kSubData) != 0) != (kind == Tree::kMain) ||
            (f & (kSubData | kBigData)) == (kSubData | kBigData)) {
          return fail("page %llu's node %zu is not a record its tree holds", n, i);
        }
        end += (f & kBigData) != 0 ? 8 : low(p, at);
        if (end > psize_) return fail("page %llu's node %zu lies outside it", n, i);
        if ((f & kBigData) == 0 && kind == Tree::kFree && !free_list(p + data, low(p, at))) {
          return fail("page %llu's node %zu is not a list of free pages", n, i);
        }
        if ((f & kSubData) != 0 && low(p, at) != kDbBytes) {
          return fail("page %llu's node %zu is not a database's record", n, i);
        }
      }
      spans_.emplace_back(static_cast<uint32_t>(at), static_cast<uint32_t>(end + (end - at) % 2));
    }
    // Keys in order within the page: its first and last compared keys are
    // the ends of its range. A key beyond what the branch above leads to
    // this page is one no search finds, and a delete reports it absent.
    const size_t first = branch ? 1 : 0;
    if (write_ == nullptr && first < nodes) {
      const auto outside = [&](size_t i) {
        return fail("page %llu's key at node %zu lies outside what page %llu leads to it", n, i,
                    static_cast<unsigned long long>(range.parent));
      };
      if (range.low && before(kind, key(p, node(p, first)), *range.low)) return outside(first);
      if (range.high && !before(kind, key(p, node(p, nodes - 1)), *range.high)) {
        return outside(nodes - 1);
      }
    }
    // LMDB packs a page's nodes, each of an even size, from the end of its
    // free space to the end of the page: a node whose size or place was
    // damaged overlaps another or leaves a gap, and a write that moves the
    // nodes by that size would garble the page.
    std::sort(spans_.begin(), spans_.end());
    size_t packed_to = upper;
    for (auto [from, to] : spans_) {
      if (from != packed_to) {
        return fail("page %llu's nodes overlap or leave a gap at byte %zu", n,
                    std::min<size_t>(from, packed_to));
      }
      packed_to = to;
    }
    if (packed_to != psize_) {
      return fail("page %llu's nodes overlap or leave a gap at byte %zu", n,
                  std::min<size_t>(packed_to, psize_));
    }
    return 0;
  }

  // Page pgno and everything under it, its keys within range.
  uint32_t walk(uint64_t pgno, int levels_left, Tree kind, const Range &range = {}) {
    std::vector<unsigned char> buf;
    const unsigned char *p = nullptr;
    if (uint32_t rc = judged(pgno, levels_left, kind, range, buf, &p)) return rc;
    const size_t nodes = count(p);
    for (size_t i = 0; i < nodes; ++i) {
      if (levels_left > 1) {
        const uint64_t c = child(p, i);
        if (uint32_t rc = reach(c, "page", pgno)) return rc;
        // A search takes the last child whose key is not above the one it
        // looks for, so child i holds the keys from its own up to the next.
        Range under{range.low, range.high, pgno};
        if (i > 0) under.low = key(p, node(p, i));
        if (i + 1 < nodes) under.high = key(p, node(p, i + 1));
        if (uint32_t rc = walk(c, levels_left - 1, kind, under)) return rc;
        continue;
      }
      const size_t at = node(p, i);
      if ((flags(p, at) & kBigData) != 0) {
        if (uint32_t rc = overflow(p, at, kind, pgno)) return rc;
      } else if ((flags(p, at) & kSubData) != 0) {
        if (uint32_t rc = named(key(p, at), p + data_at(p, at), pgno)) return rc;
      }
    }
    return 0;
  }

  // The database record rec, named name in main page pgno: its tree in the
  // check; before a write, kept for the trees the write reaches.
  uint32_t named(std::string_view name, const unsigned char *rec, uint64_t pgno) {
    if (write_ == nullptr) return tree(rec, Tree::kNamed, "a database", pgno);
    // Copied: a page read through pread lives only as long as its walk.
    for (auto [db, to, found] : {std::tuple{write_->whole_db, whole_, &whole_found_},
                                 std::tuple{write_->keyed_db, keyed_, &keyed_found_}}) {
      if (!db.empty() && name == db) {
        std::memcpy(to, rec, kDbBytes);
        *found = true;
      }
    }
    return 0;
  }

  // The overflow run that the big node at `at` of leaf p (page pgno) names.
  uint32_t overflow(const unsigned char *p, size_t at, Tree kind, uint64_t pgno) {
    const uint64_t first = load<uint64_t>(p, data_at(p, at)), size = low(p, at);
    if (uint32_t rc = run_of(first, size, pgno)) return rc;
    if (kind != Tree::kFree) return 0;
    std::vector<unsigned char> buf;
    const unsigned char *list = nullptr;
    if (uint32_t rc = view(first * psize_ + kHeader, size, first, buf, &list)) return rc;
    if (!free_list(list, size)) {
      return fail("page %llu's list of free pages is not one",
                  static_cast<unsigned long long>(first));
    }
    return 0;
  }

  // An overflow run of data_size bytes beginning at first, named by a node
  // of page `by`.
  uint32_t run_of(uint64_t first, uint64_t data_size, uint64_t by) {
    if (uint32_t rc = reach(first, "page", by)) return rc;
    std::vector<unsigned char> buf;
    const unsigned char *head = nullptr;
    if (uint32_t rc = view(first * psize_, kHeader, first, buf, &head)) return rc;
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
    if (write_ != nullptr) {
      for (uint64_t p = first + 1; p < first + pages; ++p) seen_[p] = true;
      return 0;
    }
    for (uint64_t p = first + 1; p < first + pages; ++p) {
      if (uint32_t rc = reach(p, "the overflow run at page", first)) return rc;
    }
    return 0;
  }

  // What a put or delete of k under the record rec copies and follows: the
  // pages from the root to k's leaf and k's overflow run. A delete may also
  // rebalance on the way back up, moving nodes from or merging with a
  // neighbour in the same parent at every level, looking up the lowest key
  // below a branch it moves, and stepping to the next leaf; so it also
  // takes each path page's neighbours and the leftmost path under those and
  // under each path page.
  uint32_t path(const unsigned char *rec, std::string_view k, bool deletes) {
    uint64_t pgno = 0;
    int depth = 0;
    if (uint32_t rc = root_of(rec, Tree::kNamed, "a database", 0, &pgno, &depth)) return rc;
    for (int left = depth; left > 0; --left) {
      std::vector<unsigned char> buf;
      const unsigned char *p = nullptr;
      if (uint32_t rc = judged(pgno, left, Tree::kNamed, Range{}, buf, &p)) return rc;
      bool exact;
      size_t i = search(p, left > 1, k, &exact);
      if (left == 1) {
        if (!exact || (flags(p, node(p, i)) & kBigData) == 0) return 0;
        return run_of(load<uint64_t>(p, data_at(p, node(p, i))), low(p, node(p, i)), pgno);
      }
      if (i == count(p)) {
        i = count(p) - 1;
      } else if (!exact) {
        --i;
      }
      if (deletes) {
        // The neighbours, then the leftmost path under this page (where it
        // is not the path itself, nor a neighbour's).
        const size_t n = count(p);
        for (size_t j : {i > 0 ? i - 1 : n, i + 1, i > 1 ? size_t{0} : n}) {
          if (j >= n) continue;
          if (uint32_t rc = leftmost(child(p, j), left - 1, pgno)) return rc;
        }
      }
      const uint64_t next = child(p, i);
      if (uint32_t rc = reach(next, "page", pgno)) return rc;
      pgno = next;
    }
    return 0;
  }

  // Page pgno and the leftmost path under it.
  uint32_t leftmost(uint64_t pgno, int levels_left, uint64_t by) {
    for (;; --levels_left) {
      if (uint32_t rc = reach(pgno, "page", by)) return rc;
      std::vector<unsigned char> buf;
      const unsigned char *p = nullptr;
      if (uint32_t rc = judged(pgno, levels_left, Tree::kNamed, Range{}, buf, &p)) return rc;
      if (levels_left == 1) return 0;
      by = pgno;
      pgno = child(p, 0);
    }
  }

  int fd_ = -1;
  uint32_t psize_;
  char *why_ = nullptr;
  size_t why_len_ = 0;
  const unsigned char *map_ = nullptr;
  uint64_t bytes_ = 0;
  const WriteReach *write_ = nullptr;
  uint64_t last_ = 0;
  uint64_t walked_txn_ = 0;
  std::vector<bool> seen_;            // the pages the trees use (before a write: it reaches)
  std::vector<uint64_t> free_pages_;  // every page a list of free pages names
  uint64_t visits_left_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> spans_;  // a page's nodes: where each begins and ends
  std::vector<unsigned char> meta_bufs_[2];
  // Before a write: the records of the databases it reaches.
  unsigned char whole_[kDbBytes] = {}, keyed_[kDbBytes] = {};
  bool whole_found_ = false, keyed_found_ = false;
};

}  // namespace

// The check reads the file while other processes may write it. LMDB gives
// a page of txn T's trees to a new use only from txn T+3 on (T+1 frees it,
// and the pages a txn frees are reused once no reader can see the txn
// before it), and a txn's pages reach the file before its meta page does:
// a walk of T is of one state as long as the newer meta page still names T
// or T+1 when it ends. Damage met in a walk that ends later may be a page
// reused under it, so the walk runs again, after a pause that doubles each
// time up to 64 ms (about a second in all); damage met again every time is
// answered as found. A writer that never pauses makes each walk a new
// chance of meeting a reused page, and on a loaded host a walk may span
// many commits: the walks, not the pauses, are what a false alarm must
// beat every time.
uint32_t judge_pages(int fd, uint32_t page_size, char *why, size_t why_len) {
  constexpr int kTries = 20;
  constexpr int kLongestPauseMs = 64;
  for (int tried = 1;; ++tried) {
    if (why != nullptr && why_len > 0) *why = '\0';  // a try that finds nothing says nothing
    PageJudge judge(fd, page_size, why, why_len);
    const uint32_t rc = judge.every_page();
    // Judged again only when two commits or more came after the walked
    // one (a damaged txn number may be the largest there is: no overflow).
    uint64_t now = 0;
    if (rc != VESK_ERR_DAMAGED || tried == kTries ||
        PageJudge(fd, page_size, nullptr, 0).newest_txn(&now) != 0 || now <= judge.walked_txn() ||
        now - judge.walked_txn() <= 1) {
      return rc;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min(1 << (tried - 1), kLongestPauseMs)));
  }
}

uint32_t judge_write(const void *map, uint64_t bytes, uint32_t page_size, uint64_t txn_id,
                     const WriteReach &reach, uint64_t *needed, char *why, size_t why_len) {
  *needed = 0;
  return PageJudge(static_cast<const unsigned char *>(map), bytes, -1, page_size, reach, why,
                   why_len)
      .before_write(txn_id, needed);
}

uint32_t judge_write_read(int fd, uint32_t page_size, uint64_t txn_id, const WriteReach &reach) {
  uint64_t needed = 0;
  return PageJudge(nullptr, 0, fd, page_size, reach, nullptr, 0).before_write(txn_id, &needed);
}

}  // namespace vesk
