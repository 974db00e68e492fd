/*
 * Checks and converts byte strings so that names of arbitrary bytes can travel as JSON text. One
 * decoder step, which measures a single UTF-8 sequence, drives both the yes/no test and the
 * replacing conversion, so the two agree on what counts as text. Hex conversion runs in both
 * directions and carries the exact bytes where text cannot.
 */
#include "json.h"

namespace aaaconf {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  // 0xc0 and 0xc1 could only begin overlong forms, so they fall to the final else along with stray
  // continuation bytes.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;  // overlong
    if (b0 == 0xed) hi = 0x9f;  // surrogates
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;  // overlong
    if (b0 == 0xf4) hi = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below: a sequence cut off by the end of s counts as malformed.
  if (s.size() - i < len) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  }
  return len;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Json text_value(std::string_view bytes) {
  if (is_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xef\xbf\xbd";  // U+FFFD
      // Advances one byte only, so a good character after a broken sequence survives: e2 82 41
      // becomes two U+FFFD and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void put_bytes(Json &obj, const std::string &name, std::string_view bytes) {
  obj[name] = text_value(bytes);
  if (!is_utf8(bytes)) obj[name + "_hex"] = hex(bytes);
}

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    // char may be signed; without the cast, bytes from 0x80 up would give negative indexes into
    // kHex.
    const auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  return out;
}

std::optional<std::string> unhex(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = hex_digit(digits[i]), lo = hex_digit(digits[i + 1]);
    // A single bad digit rejects the whole input; empty input yields an empty string, not nullopt.
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string dump(const Json &json) {
  // Every string went through text_value, so nothing is left to replace;
  // the handler only keeps dump() from throwing should one slip through.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace aaaconf
