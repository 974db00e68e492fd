// The tool's readers of operator words, on any bytes. Input: words split at
// NUL bytes. Whatever they hold:
//   - a name parse_name accepts holds no NUL, and prints (escape_text) as a
//     word that reads back to the same bytes; every NUL-free name prints as
//     a word that reads back to itself, so every printed line replays;
//   - a list parse_methods accepts has 1..10 entries, at most one local and
//     one none, and every group name NUL-terminated within its field;
//   - a number parse_int32 accepts is the decimal text it was given, less
//     leading zeros and a sign of zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "lists.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_name(std::string_view word) {
  std::string name;
  if (aaaconf::parse_name(word, name).empty()) {
    require(name.find('\0') == std::string::npos);
    std::string again;
    require(aaaconf::parse_name(aaaconf::escape_text(name), again).empty() && again == name);
  }
  if (word.find('\0') == std::string_view::npos) {
    const std::string printed = aaaconf::escape_text(word);
    for (const char c : printed) require(c > 0x20 && c < 0x7f);  // one word, printable
    std::string back;
    require(aaaconf::parse_name(printed, back).empty() && back == word);
  }
}

void check_methods(const std::vector<std::string> &words) {
  aaa_methods_t record{};
  if (!aaaconf::parse_methods(words, &record).empty()) return;
  const int32_t count = record.methods_len;
  require(count >= 1 && count <= AAA_METHODS_MAX);
  int locals = 0, nones = 0;
  for (int32_t i = 0; i < count; ++i) {
    const aaa_method_t &m = record.methods[i];
    locals += m.method_type == AAA_METHOD_LOCAL;
    nones += m.method_type == AAA_METHOD_NONE;
    if (m.method_type == AAA_METHOD_GROUP) {
      const size_t n = strnlen(m.group_name, sizeof m.group_name);
      require(n >= 1 && n < sizeof m.group_name);
    }
  }
  require(locals <= 1 && nones <= 1);
  (void)aaaconf::list_warnings(AAA_TYPE_AUTHENTICATION, "login", record);
}

void check_number(std::string_view word) {
  const auto value = aaaconf::parse_int32(word);
  if (!value) return;
  std::string_view digits = word;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  const std::string expected = (negative && digits != "0" ? "-" : "") + std::string(digits);
  require(std::to_string(*value) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> words;
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\0', start), input.size());
    words.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string &w : words) {
    check_name(w);
    check_number(w);
  }
  check_methods(words);
  // A name with any bytes, NUL included, read as one word.
  check_name(input);
  return 0;
}
