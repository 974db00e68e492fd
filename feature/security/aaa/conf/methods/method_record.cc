// The method list record: the text tables of AAA types and method kinds,
// the text form of a list used in traces, and the byte-order conversions.
//
// Every walker reads at most the ten entries the record has, whatever
// methods_len holds, so a corrupt count never reads or writes past the
// record.
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "aaa_conf/aaa_conf.h"
#include "internal/bytes.h"
#include "internal/methods.h"
#include "internal/text_table.h"

namespace {

using aaa::internal::kEntrySize;
using aaa::internal::kListHeaderSize;
using aaa::internal::walk_count;

// Byte address of word `offset` of entry i of the record at base.
unsigned char *entry_word(void *base, int32_t i, size_t offset) {
  return static_cast<unsigned char *>(base) + kListHeaderSize + kEntrySize * i + offset;
}

void convert_entries(aaa_methods_t *methods, int32_t count, void (*convert)(void *)) {
  for (int32_t i = 0; i < walk_count(count); ++i) {
    convert(entry_word(methods, i, offsetof(aaa_method_t, method_type)));
    convert(entry_word(methods, i, offsetof(aaa_method_t, group_index)));
    convert(entry_word(methods, i, offsetof(aaa_method_t, group_param)));
  }
}

// Bytes of a group name field before its first NUL, at most its 64
// characters; measured a word at a time, as a trace of every GET renders up
// to ten names and a call to the C library costs more than the name. The
// words read lie within the field.
size_t name_length(const char (&name)[AAA_GROUP_NAME_LEN]) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  for (size_t at = 0; at < AAA_GROUP_NAME_MAX; at += 8) {
    uint64_t word;
    std::memcpy(&word, name + at, sizeof word);
    // The first NUL is the lowest flagged byte (flags above it may be false).
    if (const uint64_t nul = (word - kOnes) & ~word & kHighs; nul != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(nul)
                                                                 : std::countl_zero(nul);
      return at + static_cast<size_t>(bit) / 8;
    }
  }
  return AAA_GROUP_NAME_MAX;
}

}  // namespace

extern "C" {

const aaa_str_table_t aaa_method_str_table[] = {
    {AAA_METHOD_LOCAL, "local"},
    {AAA_METHOD_NONE, "none"},
    {AAA_METHOD_GROUP, "group"},
};
int32_t aaa_method_str_table_size = static_cast<int32_t>(std::size(aaa_method_str_table));

const aaa_str_table_t aaa_type_str_table[] = {
    {AAA_TYPE_AUTHENTICATION, "authentication"},
    {AAA_TYPE_AUTHORIZATION, "authorization"},
    {AAA_TYPE_ACCOUNTING, "accounting"},
    {0, "unknown"},
};
int32_t aaa_type_str_table_size = static_cast<int32_t>(std::size(aaa_type_str_table));

const char *aaa_method_to_str(int32_t method_type) {
  return aaa::internal::table_text(aaa_method_str_table, aaa_method_str_table_size, method_type);
}

const char *aaa_type_to_str(int32_t aaa_type) {
  return aaa::internal::table_text(aaa_type_str_table, aaa_type_str_table_size, aaa_type);
}

}  // extern "C"

namespace {

// Canonical lists (groups first) name the word "group" once, ahead of every
// group name; a later group entry adds only its name. Names are bounded to
// their 64 characters.
//
// No piece needs a bound: an entry adds at most 65 bytes (a name and its
// space; "local " is 6), and "group " comes only before the first, so ten
// entries and the NUL take at most AAA_METHODS_STR_LEN bytes. For the
// library's own traces a name is copied as its whole 64-character field,
// which costs less than a copy of its own length, and the text goes on over
// what lies past the name (the copy of the tenth ends at byte 655 at the
// latest); for a caller's buffer only the text and its NUL are written.
template <bool kWholeFields>
size_t render(const aaa_methods_t &methods, char *buf) {
  static_assert(AAA_METHODS_STR_LEN >= 6 + AAA_METHODS_MAX * (AAA_GROUP_NAME_MAX + 1) + 1);
  char *out = buf;
  const int32_t count = walk_count(methods.methods_len);
  for (int32_t i = 0; i < count; ++i) {
    const aaa_method_t &m = methods.methods[i];
    switch (m.method_type) {
      case AAA_METHOD_LOCAL:
        std::memcpy(out, "local ", 6);
        out += 6;
        break;
      case AAA_METHOD_NONE:
        std::memcpy(out, "none ", 5);
        out += 5;
        break;
      case AAA_METHOD_GROUP: {
        if (i == 0) {
          std::memcpy(out, "group ", 6);
          out += 6;
        }
        const size_t len = name_length(m.group_name);
        std::memcpy(out, m.group_name, kWholeFields ? AAA_GROUP_NAME_MAX : len);
        out += len;
        *out++ = ' ';
        break;
      }
      default:
        break;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - buf);
}

}  // namespace

size_t aaa::internal::render_methods(const aaa_methods_t &methods, char *buf) {
  return render<true>(methods, buf);
}

extern "C" {

void aaa_methods_to_str(const aaa_methods_t *methods, char *buf) {
  if (buf == nullptr) {
    return;
  }
  if (methods == nullptr) {
    *buf = '\0';
    return;
  }
  render<false>(*methods, buf);
}

// The count is converted first, so the entries are walked by the host-order
// count.
void aaa_methods_byteorder_convert_ntoh(aaa_methods_t *methods) {
  if (methods == nullptr) {
    return;
  }
  aaa::internal::ntoh_at(&methods->methods_len);
  convert_entries(methods, methods->methods_len, aaa::internal::ntoh_at);
}

// The entries are walked by the count while it is still in host order; the
// count itself is converted last.
void aaa_methods_byteorder_convert_hton(aaa_methods_t *methods) {
  if (methods == nullptr) {
    return;
  }
  convert_entries(methods, methods->methods_len, aaa::internal::hton_at);
  aaa::internal::hton_at(&methods->methods_len);
}

int32_t is_aaa_method_set(const aaa_methods_t *methods, int32_t method_type) {
  if (methods == nullptr) {
    return 0;
  }
  const int32_t count = walk_count(methods->methods_len);
  for (int32_t i = 0; i < count; ++i) {
    if (methods->methods[i].method_type == method_type) {
      return 1;
    }
  }
  return 0;
}

}  // extern "C"
