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
#include <string_view>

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

// Appends to a NUL-terminated text, never past its buffer's end.
class TextOut {
 public:
  TextOut(char *buf, size_t size) : pos_(buf), end_(buf + size - 1) { *pos_ = '\0'; }
  // A piece that fits is copied at its full size, which for the literal
  // pieces is known here, so the copy needs no call.
  // A group name from its fixed field, measured and copied a word at a
  // time: a list renders up to ten names for a trace of every GET, and a
  // measure and a copy through the C library cost more than the name. The
  // words read lie within the field; the words written, within the name.
  void append_name(const char (&name)[AAA_GROUP_NAME_LEN]) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    size_t len = AAA_GROUP_NAME_MAX;
    for (size_t at = 0; at < AAA_GROUP_NAME_MAX; at += 8) {
      uint64_t word;
      std::memcpy(&word, name + at, sizeof word);
      // The first NUL is the lowest flagged byte (flags above it may be false).
      if (const uint64_t nul = (word - kOnes) & ~word & kHighs; nul != 0) {
        const int bit = std::endian::native == std::endian::little ? std::countr_zero(nul)
                                                                   : std::countl_zero(nul);
        len = at + static_cast<size_t>(bit) / 8;
        break;
      }
    }
    const size_t room = static_cast<size_t>(end_ - pos_);
    const size_t kept = len < room ? len : room;
    if (kept >= 8) {
      for (size_t i = 0; i + 8 <= kept; i += 8) std::memcpy(pos_ + i, name + i, 8);
      std::memcpy(pos_ + kept - 8, name + kept - 8, 8);  // the tail, over what is copied
    } else {
      for (size_t i = 0; i < kept; ++i) pos_[i] = name[i];
    }
    pos_ += kept;
    *pos_ = '\0';
  }

  void append(std::string_view s) {
    const size_t room = static_cast<size_t>(end_ - pos_);
    if (s.size() <= room) {
      std::memcpy(pos_, s.data(), s.size());
      pos_ += s.size();
    } else {
      std::memcpy(pos_, s.data(), room);
      pos_ += room;
    }
    *pos_ = '\0';
  }

 private:
  char *pos_;
  char *end_;
};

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

// Canonical lists (groups first) name the word "group" once, ahead of every
// group name; a later group entry adds only its name. Names are bounded to
// their 64 characters, so the text fits AAA_METHODS_STR_LEN even when a
// name lacks its NUL.
void aaa_methods_to_str(const aaa_methods_t *methods, char *buf) {
  if (buf == nullptr) {
    return;
  }
  TextOut out(buf, AAA_METHODS_STR_LEN);
  if (methods == nullptr) {
    return;
  }
  const int32_t count = walk_count(methods->methods_len);
  for (int32_t i = 0; i < count; ++i) {
    const aaa_method_t &m = methods->methods[i];
    switch (m.method_type) {
      case AAA_METHOD_LOCAL:
        out.append("local ");
        break;
      case AAA_METHOD_NONE:
        out.append("none ");
        break;
      case AAA_METHOD_GROUP:
        if (i == 0) {
          out.append("group ");
        }
        out.append_name(m.group_name);
        out.append(" ");
        break;
      default:
        break;
    }
  }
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
