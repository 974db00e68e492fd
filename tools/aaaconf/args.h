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

// A decimal int32 with nothing before or after it: "010" is ten, "0x10"
// and "" are refused.
std::optional<int32_t> parse_int32(std::string_view word);

// A word of the command line as a message shows it: in quotes, its bytes
// escaped as names are (escape_text), so that no message can carry the
// operator's control bytes to a terminal.
std::string shown_word(std::string_view word);

// The refusal of a number that did not parse, e.g. `--vcid "0x10":
// expected a decimal number`; a decimal number beyond an int32 is said to
// be out of range, with the range from lowest up.
std::string bad_number(std::string_view what, std::string_view word,
                       std::string_view expected = "expected a decimal number",
                       int32_t lowest = INT32_MIN);

// A name as the tool prints it (see escape_text): "\xHH" stands for the
// byte HH, so every printed name can be given back. Returns the reason for
// a refusal (another use of '\', a NUL byte, which no C string can carry),
// or "" with out holding the bytes.
std::string parse_name(std::string_view word, std::string &out);

// An AAA type by its table text ("authentication", ...) or number 1..3.
std::optional<int32_t> parse_type(std::string_view word);

// An enable flag by its table text ("aaa debug", ...), its short name
// (debug, login-error-message, mschap, tacacs-directed-request,
// radius-directed-request) or its number; only flags the table names.
std::optional<int32_t> parse_flag(std::string_view word);

// The flag's short name ("debug", ...); nullptr for a flag without one.
const char *flag_short_name(int32_t flag);
// Every short name, for messages: "debug, login-error-message, ...".
std::string flag_short_names();

// A flag or access value: on (1), off (0), or any int32.
std::optional<int32_t> parse_value(std::string_view word);
// The other way: "on", "off", or the number for any other value.
std::string value_text(int32_t value);

// A previous-version method: local, radius, none, or its code 1..3.
std::optional<int32_t> parse_legacy_method(std::string_view word);
const char *legacy_method_name(int32_t code);

// Builds the record of a set from words such as {"group", "radius",
// "local"}: one to ten methods, at most one local and one none, group names
// (escapes as parse_name reads them) of 1..64 bytes. Returns the reason for a refusal, or "" with
// *out filled (host order, vcid 0).
std::string parse_methods(const std::vector<std::string> &words, aaa_methods_t *out);

// "" or the reason a service or sub-service name is refused.
std::string check_names(std::string_view service, std::string_view sub_service);

// True for the lists the system's own callers read: login console, login
// default, iscsi default, default default, and the daemon's dhchap.
bool is_known_list(std::string_view service, std::string_view sub_service);
// The same names, for messages.
extern const char *const kKnownLists;

// An authentication login list that names server groups and neither local
// nor none locks every user out once the servers are unreachable.
bool may_lock_out(int32_t type, std::string_view service, const aaa_methods_t &methods);
// The warning for such a list, e.g. list "the login console list".
std::string lock_out_warning(std::string_view list);

// The warning for a flag given a value other than on (1) and off (0), or
// "" when it is one of them; subject e.g. "flag debug".
std::string flag_value_warning(std::string_view subject, int32_t value);

// The warning for a list that names group twice.
std::string group_twice_warning(std::string_view group);

// What a list does that its writer may not mean (each a sentence without
// the "warning: "): methods after none, which always answers, are never
// tried; a group named twice; a login list that may lock every user out.
std::vector<std::string> list_warnings(int32_t type, std::string_view service,
                                       const aaa_methods_t &methods);

}  // namespace aaaconf
