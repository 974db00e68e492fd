// Arbitrary bytes become the stored SNMP entry of one user (on the fake
// store), and a pop takes it out into caller buffers of exactly the
// documented sizes: it must write nothing outside them, leave every field
// and role slot NUL-terminated, report a role count within its slots, and
// take the entry out. A text within the format's 1999 characters must come
// back uncut: its first four words as the fields, and every word after its
// first "roles:" as a role (cut only past 64 characters), up to the most
// roles the header promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "platform/fakes/fake_vesk.h"

namespace {

constexpr char kUser[] = "fuzzuser";
constexpr size_t kGuard = 32;
constexpr unsigned char kFill = 0xa5;

void require(bool ok) {
  if (!ok) std::abort();
}

// A heap buffer of size bytes followed by a guard, so that a write past it
// is caught under ASan at once and by the guard check in any build.
struct Guarded {
  explicit Guarded(size_t size) : size(size), bytes(new unsigned char[size + kGuard]) {
    std::memset(bytes.get(), kFill, size + kGuard);
  }
  char *chars() { return reinterpret_cast<char *>(bytes.get()); }
  bool guard_intact() const {
    return std::all_of(bytes.get() + size, bytes.get() + size + kGuard,
                       [](unsigned char c) { return c == kFill; });
  }
  size_t size;
  std::unique_ptr<unsigned char[]> bytes;
};

std::string snmp_key() {
  std::string key(8, '\0');
  uint32_t type = AAA_VESK_KEY_SNMP_CACHE;
  std::memcpy(key.data(), &type, sizeof type);
  key += kUser;
  key.append(5, '\0');
  return key;
}

constexpr std::string_view kSpace = " \t\n\v\f\r";

// The white-space separated words of text, written out independently.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while ((at = text.find_first_not_of(kSpace, at)) != std::string_view::npos) {
    size_t end = std::min(text.find_first_of(kSpace, at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  aaa_conf_set_debug_flags(1, 0);
  fake_vesk::reset();
  const std::string key = snmp_key();
  fake_vesk::put(AAA_CONF_LOCATION, key, std::string(reinterpret_cast<const char *>(data), size));

  Guarded fields[4] = {Guarded(AAA_SNMP_FIELD_LEN), Guarded(AAA_SNMP_FIELD_LEN),
                       Guarded(AAA_SNMP_FIELD_LEN), Guarded(AAA_SNMP_FIELD_LEN)};
  Guarded roles(sizeof(aaa_snmp_roles_t));
  std::memcpy(fields[0].chars(), kUser, sizeof kUser);

  uint32_t rc = pop_aaa_snmp_cache_entry(fields[0].chars(), fields[1].chars(), fields[2].chars(),
                                         fields[3].chars(),
                                         reinterpret_cast<aaa_snmp_roles_t *>(roles.chars()));
  require(rc == 0);
  for (Guarded &f : fields) {
    require(f.guard_intact());
    require(strnlen(f.chars(), AAA_SNMP_FIELD_LEN) < AAA_SNMP_FIELD_LEN);
  }
  require(roles.guard_intact());
  int32_t count;
  std::memcpy(&count, roles.chars(), sizeof count);
  require(count >= 0 && count <= AAA_SNMP_MAX_ROLES);
  for (int32_t i = 0; i < count; ++i) {
    const char *slot = roles.chars() + offsetof(aaa_snmp_roles_t, roles) +
                       static_cast<size_t>(i) * AAA_SNMP_ROLE_NAME_LEN;
    size_t len = strnlen(slot, AAA_SNMP_ROLE_NAME_LEN);
    require(len > 0 && len < AAA_SNMP_ROLE_NAME_LEN);
  }
  require(!fake_vesk::get(AAA_CONF_LOCATION, key).has_value());

  std::string_view text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  if (text.size() <= AAA_SNMP_TEXT_MAX) {
    const std::vector<std::string_view> head = words_of(text);
    for (size_t i = 0; i < 4; ++i) {
      require(std::string_view(fields[i].chars()) == (i < head.size() ? head[i] : ""));
    }
    std::vector<std::string_view> want;
    if (size_t tag = text.find("roles:"); tag != std::string_view::npos) {
      want = words_of(text.substr(tag + 6));
    }
    require(static_cast<size_t>(count) ==
            std::min(want.size(), static_cast<size_t>(AAA_SNMP_MAX_ROLES)));
    for (int32_t i = 0; i < count; ++i) {
      const char *slot = roles.chars() + offsetof(aaa_snmp_roles_t, roles) +
                         static_cast<size_t>(i) * AAA_SNMP_ROLE_NAME_LEN;
      require(std::string_view(slot) == want[i].substr(0, AAA_SNMP_ROLE_NAME_MAX));
    }
  }
  return 0;
}
