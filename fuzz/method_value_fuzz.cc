// Arbitrary bytes become the stored value of one method list (on the fake
// store). A GET must take it exactly when it is a well-formed list (8 to 778
// bytes, count 0 to 10 with every counted entry inside the value, every
// counted group name NUL-terminated) and then hand back precisely those
// bytes with the counted entries in host order; anything else leaves the
// record untouched. The group walk must read the value as far as it goes:
// find a name one of its group entries holds, answer a value it cannot read
// as a bad stored value, and still find the group named by a well-formed
// list stored after it.
#include <arpa/inet.h>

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
constexpr char kTarget[] = "g-target";
constexpr char kProbe[] = "g-probe";

void require(bool ok) {
  if (!ok) std::abort();
}

std::string words(std::initializer_list<uint32_t> ws) {
  std::string s;
  for (uint32_t w : ws) s.append(reinterpret_cast<const char *>(&w), sizeof w);
  return s;
}

uint32_t word_at(const uint8_t *p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

uint32_t net_word_at(const uint8_t *p) { return ntohl(word_at(p)); }

// The well-formedness a GET must apply, written out independently.
bool well_formed(const uint8_t *data, size_t size) {
  if (size < 8 || size > sizeof(aaa_methods_t)) return false;
  uint32_t count = net_word_at(data + 4);
  if (count > AAA_METHODS_MAX || size < 8 + 77 * count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *entry = data + 8 + 77 * i;
    if (net_word_at(entry) == AAA_METHOD_GROUP &&
        std::memchr(entry + 12, '\0', AAA_GROUP_NAME_LEN) == nullptr) {
      return false;
    }
  }
  return true;
}

// What the walk must answer for kProbe when this value is the only list
// that might name it (its vcid is the one asked for).
int32_t probe_answer(const uint8_t *data, size_t size) {
  if (size < 8 || size > sizeof(aaa_methods_t)) {
    return static_cast<int32_t>(AAA_CONF_ERR_BAD_STORED_VALUE);
  }
  const int32_t count = static_cast<int32_t>(net_word_at(data + 4));
  const int32_t whole = static_cast<int32_t>((size - 8) / 77);
  const int32_t n = std::min({std::max(count, 0), AAA_METHODS_MAX, whole});
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t *entry = data + 8 + 77 * i;
    if (net_word_at(entry) == AAA_METHOD_GROUP &&
        std::memcmp(entry + 12, kProbe, sizeof kProbe) == 0) {
      return 1;
    }
  }
  return 0;
}

// The host-order record a GET must leave, starting from `start`.
void expected_record(const uint8_t *data, size_t size, unsigned char *start) {
  std::memcpy(start, data, size);
  uint32_t count = ntohl(word_at(data + 4));
  auto fix = [&](size_t off) {
    uint32_t w = ntohl(word_at(start + off));
    std::memcpy(start + off, &w, sizeof w);
  };
  fix(4);
  for (uint32_t i = 0; i < count; ++i) {
    for (size_t f = 0; f < 12; f += 4) fix(8 + 77 * i + f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Tracing on, so the GET also renders what it read.
  aaa_conf_set_debug_flags(1, 1);
  aaa_conf_use_runtime_vesk();
  fake_vesk::reset();
  fake_halvo::reset();
  const int32_t vcid = size >= 4 ? static_cast<int32_t>(word_at(data)) : 0;
  const std::string value(reinterpret_cast<const char *>(data), size);
  fake_vesk::put(AAA_CONF_LOCATION, words({0, 1, static_cast<uint32_t>(vcid)}) + "loginconsole",
                 value);
  // A list after it that names the group, then a key of another type.
  aaa_methods_t target{};
  target.vcid = vcid;
  target.methods_len = 1;
  target.methods[0].method_type = AAA_METHOD_GROUP;
  std::memcpy(target.methods[0].group_name, kTarget, sizeof kTarget);
  aaa_methods_byteorder_convert_hton(&target);
  fake_vesk::put(AAA_CONF_LOCATION, words({0, 3, static_cast<uint32_t>(vcid)}) + "zzzzzz",
                 std::string(reinterpret_cast<const char *>(&target), 8 + 77));
  fake_vesk::put(AAA_CONF_LOCATION, words({2, 0}), words({15000}));

  // The record on the heap with a guard behind it.
  const size_t rec_size = sizeof(aaa_methods_t);
  std::unique_ptr<unsigned char[]> rec(new unsigned char[rec_size + kGuard]);
  std::memset(rec.get(), kFill, rec_size + kGuard);
  std::memcpy(rec.get(), &vcid, sizeof vcid);
  std::unique_ptr<unsigned char[]> want(new unsigned char[rec_size]);
  std::memcpy(want.get(), rec.get(), rec_size);

  const uint32_t rc = aaa_method_config(GET_REQ, 1, "login", "console",
                                        reinterpret_cast<aaa_methods_t *>(rec.get()));
  require(std::all_of(rec.get() + rec_size, rec.get() + rec_size + kGuard,
                      [](unsigned char c) { return c == kFill; }));
  if (well_formed(data, size)) {
    require(rc == 0);
    expected_record(data, size, want.get());
  } else {
    require(rc == AAA_CONF_ERR_BAD_STORED_VALUE);
  }
  require(std::memcmp(rec.get(), want.get(), rec_size) == 0);

  require(aaa_is_group_used_in_methods(kTarget, vcid) == 1);
  require(aaa_is_group_used_in_methods(kProbe, vcid) == probe_answer(data, size));
  return 0;
}
