// A small JSON writer for the tool's --json output. Names read from the
// store are byte strings that need not be text: put_bytes() keeps such a
// value valid JSON and loses none of its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace aaaconf {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// The bytes in lowercase hex, two digits each.
std::string hex_text(std::string_view bytes);

// Appends bytes as a quoted JSON string. Control characters, '"' and '\' are
// escaped; a byte that is not part of well-formed UTF-8 becomes U+FFFD.
void append_json_string(std::string &out, std::string_view bytes);

class JsonWriter {
 public:
  JsonWriter &begin_object() { return open('{'); }
  JsonWriter &end_object() { return close('}'); }
  JsonWriter &begin_array() { return open('['); }
  JsonWriter &end_array() { return close(']'); }
  JsonWriter &key(std::string_view name);
  JsonWriter &str(std::string_view bytes);
  JsonWriter &num(int64_t value);
  JsonWriter &boolean(bool value);
  JsonWriter &null();

  // name: bytes, and when bytes are not well-formed UTF-8 also name_hex:
  // the exact bytes in lowercase hex, since the string had to replace some.
  JsonWriter &put_bytes(std::string_view name, std::string_view bytes);

  const std::string &text() const { return out_; }

 private:
  void separate();
  JsonWriter &open(char bracket);
  JsonWriter &close(char bracket);

  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written yet
  bool after_key_ = false;
};

}  // namespace aaaconf
