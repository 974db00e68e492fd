// Operator input: the words of the command line turned into the library's
// numbers and records, with every check made before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aaa_conf/aaa_conf.h"

namespace aaaconf {

// A decimal int32 with nothing before or after it.
std::optional<int32_t> parse_int32(std::string_view word);

// An AAA type by its table text ("authentication", ...) or number 1..3.
std::optional<int32_t> parse_type(std::string_view word);

// An enable flag by its table text ("aaa debug", ...), its short name
// (debug, login-error-message, mschap, tacacs-directed-request,
// radius-directed-request) or its number; only flags the table names.
std::optional<int32_t> parse_flag(std::string_view word);

// A flag or access value: on (1), off (0), or any int32.
std::optional<int32_t> parse_value(std::string_view word);

// A previous-version method: local, radius, none, or its code 1..3.
std::optional<int32_t> parse_legacy_method(std::string_view word);
const char *legacy_method_name(int32_t code);

// Builds the record of a set from words such as {"group", "radius",
// "local"}: one to ten methods, at most one local and one none, group names
// of 1..64 characters. Returns the reason for a refusal, or "" with *out
// filled (host order, vcid 0).
std::string parse_methods(const std::vector<std::string> &words, aaa_methods_t *out);

// "" or the reason a service or sub-service name is refused.
std::string check_names(std::string_view service, std::string_view sub_service);

// An authentication login list that names server groups and neither local
// nor none locks every user out once the servers are unreachable.
bool may_lock_out(int32_t type, std::string_view service, const aaa_methods_t &methods);

}  // namespace aaaconf
