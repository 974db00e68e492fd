// JSON for the tool's --json output and its configuration documents, on
// nlohmann-json. Names read from the store are byte strings that need not be
// text: put_bytes() keeps such a value valid JSON and loses none of its
// bytes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace aaaconf {

// Objects keep their keys in the order written, so output is stable and
// reads in a fixed order.
using Json = nlohmann::ordered_json;

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::string_view bytes);

// The JSON string value for bytes: themselves when they are well-formed
// UTF-8, else with every byte that is not part of a well-formed sequence
// replaced by U+FFFD.
Json text_value(std::string_view bytes);

// obj[name] = bytes as text, and when bytes are not well-formed UTF-8 also
// obj[name + "_hex"]: the exact bytes in lowercase hex, since the string had
// to replace some.
void put_bytes(Json &obj, const std::string &name, std::string_view bytes);

std::string hex(std::string_view bytes);
// Bytes from an even number of hex digits, or nothing.
std::optional<std::string> unhex(std::string_view digits);

// One line of JSON, without the line end.
std::string dump(const Json &json);

}  // namespace aaaconf
