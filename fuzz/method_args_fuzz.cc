// Arbitrary records and names given to the method list calls, on the fake
// store. Input: a request byte, an AAA type byte, the lengths of the service
// and sub-service names, the names, then the record (zero-padded to 778
// bytes). Whatever the record holds (any count, unterminated names, unknown
// kinds):
//   - aaa_methods_to_str writes a NUL-terminated text within its
//     AAA_METHODS_STR_LEN bytes;
//   - aaa_reorder_methods keeps vcid and methods_len and, for a list that
//     keeps its precondition, only permutes the entries;
//   - the byte-order conversions undo each other;
//   - aaa_method_config never touches memory outside the record, answers
//     with one of its documented codes, and a list it stored reads back
//     exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_vesk.h"

namespace {

constexpr size_t kGuard = 32;
constexpr unsigned char kFill = 0xa5;

void require(bool ok) {
  if (!ok) std::abort();
}

// Heap bytes with a guard behind them, so that a write past the end shows
// under ASan at once and by the guard check in any build.
class Guarded {
 public:
  explicit Guarded(size_t size) : size_(size), bytes_(new unsigned char[size + kGuard]) {
    std::memset(bytes_.get(), kFill, size + kGuard);
  }
  unsigned char *get() { return bytes_.get(); }
  aaa_methods_t *list() { return reinterpret_cast<aaa_methods_t *>(bytes_.get()); }
  bool guard_intact() const {
    return std::all_of(bytes_.get() + size_, bytes_.get() + size_ + kGuard,
                       [](unsigned char c) { return c == kFill; });
  }

 private:
  size_t size_;
  std::unique_ptr<unsigned char[]> bytes_;
};

int32_t count_of(const aaa_methods_t &m) {
  int32_t n;
  std::memcpy(&n, &m.methods_len, sizeof n);
  return n;
}

// The precondition of the canonical ordering: a count of 0 to 10, kinds 1
// to 3, at most one local and one none.
bool orderable(const aaa_methods_t &m) {
  int32_t n = count_of(m);
  if (n < 0 || n > AAA_METHODS_MAX) return false;
  int local = 0, none = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t t = m.methods[i].method_type;
    if (t < AAA_METHOD_LOCAL || t > AAA_METHOD_GROUP) return false;
    local += t == AAA_METHOD_LOCAL;
    none += t == AAA_METHOD_NONE;
  }
  return local <= 1 && none <= 1;
}

bool names_terminated(const aaa_methods_t &m) {
  for (int32_t i = 0; i < count_of(m); ++i) {
    if (std::memchr(m.methods[i].group_name, '\0', AAA_GROUP_NAME_LEN) == nullptr) return false;
  }
  return true;
}

// Rank of an entry in canonical order; equal ranks keep their order.
int rank(const aaa_method_t &e) {
  return e.method_type == AAA_METHOD_GROUP ? 0 : e.method_type == AAA_METHOD_LOCAL ? 1 : 2;
}

void check_text(const aaa_methods_t &m) {
  Guarded text(AAA_METHODS_STR_LEN);
  aaa_methods_to_str(&m, reinterpret_cast<char *>(text.get()));
  require(text.guard_intact());
  require(std::memchr(text.get(), '\0', AAA_METHODS_STR_LEN) != nullptr);
}

void check_order(const aaa_methods_t &m) {
  Guarded work(sizeof m);
  std::memcpy(work.get(), &m, sizeof m);
  aaa_reorder_methods(work.list());
  require(work.guard_intact());
  const aaa_methods_t &out = *work.list();
  require(out.vcid == m.vcid && count_of(out) == count_of(m));
  if (!orderable(m) || !names_terminated(m)) return;
  // A stable sort by rank of what the caller gave, for the fields that
  // carry meaning (a group's name up to its NUL, index and parameter).
  aaa_method_t want[AAA_METHODS_MAX];
  int32_t n = count_of(m);
  std::memcpy(want, m.methods, sizeof(aaa_method_t) * static_cast<size_t>(n));
  std::stable_sort(want, want + n,
                   [](const aaa_method_t &a, const aaa_method_t &b) { return rank(a) < rank(b); });
  for (int32_t i = 0; i < n; ++i) {
    require(out.methods[i].method_type == want[i].method_type);
    if (want[i].method_type == AAA_METHOD_GROUP) {
      require(out.methods[i].group_index == want[i].group_index);
      require(out.methods[i].group_param == want[i].group_param);
      require(strncmp(out.methods[i].group_name, want[i].group_name, AAA_GROUP_NAME_LEN) == 0);
    }
  }
}

void check_byte_order(const aaa_methods_t &m) {
  Guarded work(sizeof m);
  std::memcpy(work.get(), &m, sizeof m);
  aaa_methods_byteorder_convert_hton(work.list());
  aaa_methods_byteorder_convert_ntoh(work.list());
  require(work.guard_intact());
  require(std::memcmp(work.get(), &m, sizeof m) == 0);
  for (int32_t kind = 0; kind <= 4; ++kind) {
    int32_t set = is_aaa_method_set(&m, kind);
    require(set == 0 || set == 1);
  }
}

void check_config(int32_t req, int32_t type, const std::string &service, const std::string &sub,
                  const aaa_methods_t &m) {
  Guarded rec(sizeof m);
  std::memcpy(rec.get(), &m, sizeof m);
  const uint32_t rc = aaa_method_config(req, type, service.c_str(), sub.c_str(), rec.list());
  require(rec.guard_intact());
  const int32_t n = count_of(m);
  switch (req) {
    case GET_REQ:
      // Nothing was stored under this store's only key but the log size.
      require(rc == AAA_CONF_ERR_NOT_CONFIGURED || rc == AAA_CONF_ERR_INVALID_ARG);
      require(std::memcmp(rec.get(), &m, sizeof m) == 0);
      return;
    case SET_REQ:
      if (n < 0 || n > AAA_METHODS_MAX) {
        require(rc == AAA_CONF_ERR_INVALID_ARG);
        return;
      }
      // Empty: a removal of nothing, 0. Otherwise stored, refused for names
      // no key can hold, or refused by the configuration store for a key
      // beyond its 500 bytes (three words, then the names).
      require(rc == 0 || rc == AAA_CONF_ERR_INVALID_ARG ||
              (rc == VESK_ERR_KEY_TOO_LONG && 12 + service.size() + sub.size() > 500));
      break;
    default:
      require(rc == AAA_CONF_ERR_INVALID_ARG);
      return;
  }
  if (rc != 0 || n == 0 || !names_terminated(m)) return;
  // A list that was stored reads back as it was given.
  Guarded back(sizeof m);
  std::memset(back.get(), 0, sizeof m);
  back.list()->vcid = m.vcid;
  require(aaa_method_config(GET_REQ, type, service.c_str(), sub.c_str(), back.list()) == 0);
  require(back.guard_intact());
  require(std::memcmp(back.get(), &m, 8 + 77 * static_cast<size_t>(n)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  aaa_conf_set_debug_flags(1, data[0] & 0x80 ? 1 : 0);
  aaa_conf_use_runtime_vesk();
  fake_vesk::reset();
  fake_halvo::reset();
  static const int32_t kReqs[] = {GET_REQ, SET_REQ, 0, 2, -1};
  const int32_t req = kReqs[(data[0] & 0x7f) % 5];
  const int32_t type = static_cast<int8_t>(data[1]);
  size_t pos = 4;
  // Name lengths up to 255 each, so that keys past the store's limit occur.
  const size_t service_len = std::min<size_t>(data[2], size - pos);
  std::string service(reinterpret_cast<const char *>(data + pos), service_len);
  pos += service_len;
  const size_t sub_len = std::min<size_t>(data[3], size - pos);
  std::string sub(reinterpret_cast<const char *>(data + pos), sub_len);
  pos += sub_len;
  aaa_methods_t m;
  std::memset(&m, 0, sizeof m);
  std::memcpy(&m, data + pos, std::min(sizeof m, size - pos));
  // The names end at their first NUL, as C strings do.
  service.resize(strnlen(service.c_str(), service.size()));
  sub.resize(strnlen(sub.c_str(), sub.size()));

  check_text(m);
  check_order(m);
  check_byte_order(m);
  check_config(req, type, service, sub, m);
  return 0;
}
