// Arbitrary bytes become a stored method list value (on the fake store) and,
// padded to 778 bytes, a record in memory. A GET must either refuse the value
// as not well-formed, leaving the record as it was, or yield a list of 0 to
// 10 entries whose names are NUL-terminated; the group walk must answer 0 or
// 1; the record walkers must stay inside the record and the text buffer,
// whatever its count holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "aaa_conf.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_vesk.h"

namespace {

constexpr size_t kGuard = 32;
constexpr unsigned char kFill = 0xa5;

void require(bool ok) {
  if (!ok) std::abort();
}

// A heap buffer followed by a guard, so that a write past it is caught under
// ASan at once and by the guard check in any build.
struct Guarded {
  explicit Guarded(size_t size) : size(size), bytes(new unsigned char[size + kGuard]) {
    std::memset(bytes.get(), kFill, size + kGuard);
  }
  bool guard_intact() const {
    return std::all_of(bytes.get() + size, bytes.get() + size + kGuard,
                       [](unsigned char c) { return c == kFill; });
  }
  size_t size;
  std::unique_ptr<unsigned char[]> bytes;
};

std::string list_key(int32_t vcid) {
  std::string key(12, '\0');
  const int32_t words[3] = {AAA_VESK_KEY_METHOD_INFO, AAA_TYPE_AUTHENTICATION, vcid};
  std::memcpy(key.data(), words, sizeof words);
  return key + "login" + "console";
}

void check_stored_value(const std::string &value) {
  int32_t vcid = 0;
  std::memcpy(&vcid, value.data(), std::min(value.size(), sizeof vcid));
  fake_vesk::put(AAA_CONF_LOCATION, list_key(vcid), value);

  Guarded record(sizeof(aaa_methods_t));
  auto *methods = reinterpret_cast<aaa_methods_t *>(record.bytes.get());
  methods->vcid = vcid;
  const std::string before(reinterpret_cast<const char *>(record.bytes.get()), record.size);
  const uint32_t rc =
      aaa_method_config(GET_REQ, AAA_TYPE_AUTHENTICATION, "login", "console", methods);
  require(record.guard_intact());
  if (rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
    require(std::memcmp(before.data(), record.bytes.get(), record.size) == 0);
  } else {
    require(rc == 0);
    require(methods->methods_len >= 0 && methods->methods_len <= AAA_METHODS_MAX);
    for (int32_t i = 0; i < methods->methods_len; ++i) {
      require(strnlen(methods->methods[i].group_name, AAA_GROUP_NAME_LEN) < AAA_GROUP_NAME_LEN);
    }
  }
  const int32_t used = aaa_is_group_used_in_methods("g", vcid);
  require(used == 0 || used == 1);
}

void check_record(const uint8_t *data, size_t size) {
  Guarded record(sizeof(aaa_methods_t));
  if (size > 0) {
    std::memcpy(record.bytes.get(), data, std::min(size, record.size));
  }
  auto *methods = reinterpret_cast<aaa_methods_t *>(record.bytes.get());
  Guarded text(AAA_METHODS_STR_LEN);
  aaa_methods_to_str(methods, reinterpret_cast<char *>(text.bytes.get()));
  require(text.guard_intact());
  require(strnlen(reinterpret_cast<char *>(text.bytes.get()), text.size) < text.size);
  for (int32_t kind = 0; kind <= 3; ++kind) {
    require(is_aaa_method_set(methods, kind) <= 1);
  }
  aaa_reorder_methods(methods);
  aaa_methods_byteorder_convert_hton(methods);
  aaa_methods_byteorder_convert_ntoh(methods);
  require(record.guard_intact());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  aaa_conf_set_debug_flags(1, 1);  // traces on, so GET renders what it read
  fake_vesk::reset();
  fake_halvo::reset();
  fake_vesk::make_store(AAA_CONF_LOCATION);
  check_stored_value(std::string(reinterpret_cast<const char *>(data), size));
  check_record(data, size);
  return 0;
}
