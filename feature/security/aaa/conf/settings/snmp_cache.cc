// SNMP user cache: one text entry per user in the configuration store, put
// once and taken out once. The entry text is
//   "<user> x <third> <fourth> roles:[ <role>]..."
// and is split at white space when it is taken out, so every field must be a
// single word. Both calls open the configuration store themselves, whatever
// the store mode, and trace nothing of their own.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "aaa_conf/aaa_conf.h"
#include "internal/bytes.h"
#include "internal/key.h"
#include "internal/store_guard.h"

namespace {

using aaa::internal::Key;

static_assert(AAA_SNMP_USER_MAX + 13 == aaa::internal::kConfMaxKey);
static_assert(AAA_SNMP_TEXT_MAX + 1 == aaa::internal::kConfMaxValue);
static_assert(sizeof(aaa_snmp_roles_t) == 4 + AAA_SNMP_MAX_ROLES * AAA_SNMP_ROLE_NAME_LEN);
static_assert(offsetof(aaa_snmp_roles_t, roles) == 4);

constexpr uint32_t kNullArgument = static_cast<uint32_t>(-1);
// The text of a pop is read through this buffer; a longer stored value is
// read up to its size less the NUL, never beyond.
constexpr size_t kPopTextLen = 2048;

// The C locale's white space, fixed here so that put and pop agree whatever
// locale the process runs in.
constexpr std::string_view kSpace = " \t\n\v\f\r";
constexpr std::string_view kRolesTag = "roles:";
constexpr std::string_view kSecondField = "x";

// The shortest text with n roles, "u x a b roles:" and " r" per role, is
// what bounds the role list.
constexpr size_t kShortestHead = 1 + 1 + kSecondField.size() + 1 + 1 + 1 + 1 + 1 + kRolesTag.size();
static_assert(AAA_SNMP_MAX_ROLES == (AAA_SNMP_TEXT_MAX - kShortestHead) / 2);
// Any word of a text within the format fits a field buffer.
static_assert(AAA_SNMP_FIELD_LEN > AAA_SNMP_TEXT_MAX);

// {4, 0, user, NUL, four zero bytes}.
Key snmp_key(std::string_view user) {
  static constexpr unsigned char kTail[5] = {};
  Key key;
  key.u32(AAA_VESK_KEY_SNMP_CACHE).u32(0).text(user).bytes(kTail, sizeof kTail);
  return key;
}

// A text of at most max characters, or nothing when it has more (its NUL is
// looked for only within max + 1 bytes).
bool bounded(const char *s, size_t max, std::string_view *out) {
  size_t n = strnlen(s, max + 1);
  if (n > max) {
    return false;
  }
  *out = std::string_view(s, n);
  return true;
}

// What a pop gives back as one field: a non-empty word.
bool is_word(std::string_view s) {
  return !s.empty() && s.find_first_of(kSpace) == std::string_view::npos;
}

// A field before the role list must not hold the tag either: the pop looks
// for the first "roles:" in the whole text.
bool is_head_word(std::string_view s) {
  return is_word(s) && s.find(kRolesTag) == std::string_view::npos;
}

// The words of a text, one after another.
class Words {
 public:
  explicit Words(std::string_view text) : rest_(text) {}

  // The next word, or the empty text when none is left.
  std::string_view next() {
    size_t begin = rest_.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) {
      rest_ = {};
      return {};
    }
    size_t end = std::min(rest_.find_first_of(kSpace, begin), rest_.size());
    std::string_view word = rest_.substr(begin, end - begin);
    rest_.remove_prefix(end);
    return word;
  }

 private:
  std::string_view rest_;
};

// Writes word into dst with its NUL, cut to what dst holds.
void copy_cut(std::span<char> dst, std::string_view word) {
  size_t n = std::min(word.size(), dst.size() - 1);
  if (n > 0) {  // an empty word may have no data pointer at all
    std::memcpy(dst.data(), word.data(), n);
  }
  dst[n] = '\0';
}

}  // namespace

extern "C" {

// Every check comes before the store is opened, so a refusal stores nothing.
// A field a pop would not give back as it is would shift or split on the
// way out: a role name "guest admin" would come back as the two roles
// "guest" and "admin", one of which the user was never given.
uint32_t put_aaa_snmp_cache_entry(const char *user, const char *unused, const char *third,
                                  const char *fourth, const aaa_snmp_roles_t *roles) {
  if (user == nullptr || unused == nullptr || third == nullptr || fourth == nullptr ||
      roles == nullptr) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  std::string_view head[3];
  if (!bounded(user, AAA_SNMP_USER_MAX, &head[0]) || !bounded(third, AAA_SNMP_TEXT_MAX, &head[1]) ||
      !bounded(fourth, AAA_SNMP_TEXT_MAX, &head[2])) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  int32_t roles_len = aaa::internal::load_i32(roles);
  if (roles_len > AAA_SNMP_MAX_ROLES) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  size_t role_count = roles_len > 0 ? static_cast<size_t>(roles_len) : 0;

  for (std::string_view field : head) {
    if (!is_head_word(field)) {
      return AAA_CONF_ERR_INVALID_ARG;
    }
  }

  // "<user> x <third> <fourth> roles:", then " <role>" per role.
  size_t text_len = head[0].size() + 1 + kSecondField.size() + 1 + head[1].size() + 1 +
                    head[2].size() + 1 + kRolesTag.size();
  auto role_name = [roles](size_t i) {
    return std::string_view(roles->roles[i], strnlen(roles->roles[i], AAA_SNMP_ROLE_NAME_LEN));
  };
  for (size_t i = 0; i < role_count; ++i) {
    std::string_view name = role_name(i);
    if (name.size() > AAA_SNMP_ROLE_NAME_MAX || !is_word(name)) {
      return AAA_CONF_ERR_INVALID_ARG;
    }
    text_len += 1 + name.size();
  }
  if (text_len > AAA_SNMP_TEXT_MAX) {
    return AAA_CONF_ERR_INVALID_ARG;
  }

  std::array<char, AAA_SNMP_TEXT_MAX + 1> text;
  size_t at = 0;
  auto append = [&](std::string_view s) {
    std::memcpy(text.data() + at, s.data(), s.size());
    at += s.size();
  };
  const std::string_view words[] = {head[0], kSecondField, head[1], head[2]};
  for (std::string_view w : words) {
    append(w);
    append(" ");
  }
  append(kRolesTag);
  for (size_t i = 0; i < role_count; ++i) {
    append(" ");
    append(role_name(i));
  }
  text[at] = '\0';

  aaa::internal::OwnStore store;
  if (uint32_t rc = store.open(); rc != 0) {
    return rc;
  }
  Key key = snmp_key(head[0]);
  vesk_data_t value{text.data(), static_cast<uint32_t>(at + 1)};
  return vesk_store(store.handle(), VESK_STORE_REPLACE, key.desc(), &value);
}

// The stored text may come from another program: it is read within its
// stored length and up to its first NUL, and cut at kPopTextLen - 1 bytes.
// A user name that no put could have stored cannot have an entry, so it is
// refused before the store is opened.
//
// The entry is deleted before anything is given out: when the delete fails
// the entry is still there for a later pop, so handing it out now would
// hand it out twice.
uint32_t pop_aaa_snmp_cache_entry(char *user, char *second, char *third, char *fourth,
                                  aaa_snmp_roles_t *roles) {
  if (user == nullptr || second == nullptr || third == nullptr || fourth == nullptr ||
      roles == nullptr) {
    return kNullArgument;
  }
  std::string_view name;
  if (!bounded(user, AAA_SNMP_USER_MAX, &name)) {
    return AAA_CONF_ERR_INVALID_ARG;
  }

  aaa::internal::OwnStore store;
  if (uint32_t rc = store.open(); rc != 0) {
    return rc;
  }
  Key key = snmp_key(name);
  uint32_t err = 0;
  const vesk_data_t *got = vesk_fetch(store.handle(), key.desc(), &err);
  if (err != 0) {
    return err;
  }

  // The descriptor is the store's only until the next call: copy, then delete.
  std::array<char, kPopTextLen> buf;
  size_t len = 0;
  if (got != nullptr && got->data != nullptr) {
    len = std::min<size_t>(got->len, buf.size() - 1);
    std::memcpy(buf.data(), got->data, len);
  }
  std::string_view text(buf.data(), len);
  text = text.substr(0, text.find('\0'));
  if (uint32_t rc = vesk_delete(store.handle(), key.desc()); rc != 0) {
    return rc;
  }

  Words fields(text);
  for (char *dst : {user, second, third, fourth}) {
    copy_cut(std::span<char>(dst, AAA_SNMP_FIELD_LEN), fields.next());
  }

  int32_t count = 0;
  if (size_t tag = text.find(kRolesTag); tag != std::string_view::npos) {
    Words names(text.substr(tag + kRolesTag.size()));
    for (std::string_view w = names.next(); !w.empty() && count < AAA_SNMP_MAX_ROLES;
         w = names.next()) {
      copy_cut(roles->roles[count], w);
      ++count;
    }
  }
  aaa::internal::store_i32(roles, count);
  return 0;
}

}  // extern "C"
