/*
 * Words of the command line become the library's codes and method records here, and refusals and
 * warnings become sentences. The type, flag and legacy-method parsers look a word up in a table
 * first, fall back to parse_int32 and then check the result, so a name and its number give the
 * same code. A refusal comes back as nullopt or as a reason, with the output argument left alone,
 * so callers test the result before using the value. Nothing is kept between calls. list_warnings
 * works on a finished record and gives advice without refusing anything.
 */
#include "args.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "lists.h"

namespace aaaconf {
namespace {

struct Name {
  std::string_view word;
  int32_t value;
};

// config.cc puts flag_short_name's result into text without a null test, so a flag number below
// kFlagCount needs a row here.
constexpr std::array<Name, 5> kFlagNames{{{"debug", 0},
                                          {"login-error-message", 1},
                                          {"mschap", 2},
                                          {"tacacs-directed-request", 3},
                                          {"radius-directed-request", 4}}};

constexpr std::array<Name, 3> kLegacyMethods{
    {{"local", AUTH_METHOD_LOCAL}, {"radius", AUTH_METHOD_RADIUS}, {"none", AUTH_METHOD_NONE}}};

// Looks word up in one of the library's {value, text} tables.
std::optional<int32_t> table_value(const aaa_str_table_t *table, int32_t rows,
                                   std::string_view word) {
  for (int32_t i = 0; i < rows; ++i) {
    // A row without text is skipped before the comparison, since a string_view cannot be made from
    // a null pointer.
    if (table[i].str != nullptr && word == table[i].str) return table[i].value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int32_t> parse_int32(std::string_view word) {
  int32_t value = 0;
  const char *end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12x" leaves ptr short of end, while
  // "2147483648" sets ec; both are refused.
  if (word.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string shown_word(std::string_view word) { return "\"" + escape_text(word) + "\""; }

std::string bad_number(std::string_view what, std::string_view word, std::string_view expected,
                       int32_t lowest) {
  int32_t value = 0;
  const char *end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  // The parse is repeated because a nullopt from parse_int32 does not tell why it failed.
  // "2147483648" is consumed whole but overflows, so it is out of range; "12x" gets the expected
  // text, and so does "-5" when lowest is 0, because it fits an int32.
  const bool out_of_range = !word.empty() && ptr == end && ec == std::errc::result_out_of_range;
  return std::string(what) + " " + shown_word(word) + ": " +
         (out_of_range
              ? "out of range (" + std::to_string(lowest) + ".." + std::to_string(INT32_MAX) + ")"
              : std::string(expected));
}

std::string parse_name(std::string_view word, std::string &out) {
  // The word is shown back only when it cannot garble a terminal.
  const bool printable =
      std::all_of(word.begin(), word.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  const std::string quoted = printable ? "\"" + std::string(word) + "\": " : "";
  // Bytes are gathered apart from out, so a refusal halfway through leaves out unchanged.
  std::string bytes;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\0') return quoted + "a name cannot hold the byte \\x00";
    if (word[i] != '\\') {
      bytes += word[i];
      continue;
    }
    unsigned value = 0;
    const char *digits = word.data() + i + 2;
    // Four characters must remain, as in \x41, and both digits must be hex: for \x4g from_chars
    // stops after one digit and the word is refused.
    if (word.size() - i < 4 || word[i + 1] != 'x' ||
        std::from_chars(digits, digits + 2, value, 16).ptr != digits + 2) {
      return quoted + "a '\\' starts an escape \\xHH (\\x5c is the backslash itself)";
    }
    if (value == 0) return quoted + "a name cannot hold the byte \\x00";
    bytes += static_cast<char>(value);
    // With the loop's own step this passes the four characters of the escape.
    i += 3;
  }
  out = std::move(bytes);
  return "";
}

std::optional<int32_t> parse_type(std::string_view word) {
  auto type = table_value(aaa_type_str_table, aaa_type_str_table_size, word);
  if (!type) type = parse_int32(word);
  // The range applies to table texts and numbers alike, so "0" and "4" are refused.
  if (type && *type >= AAA_TYPE_AUTHENTICATION && *type <= AAA_TYPE_ACCOUNTING) return type;
  return std::nullopt;
}

std::optional<int32_t> parse_flag(std::string_view word) {
  auto flag = table_value(aaa_enable_info_str_table, aaa_enable_info_str_table_size, word);
  for (const Name &n : kFlagNames) {
    if (!flag && word == n.word) flag = n.value;
  }
  if (!flag) flag = parse_int32(word);
  // The library's table has the last word: a short name or number it has no text for is refused.
  if (flag && aaa_enable_info_to_str(*flag) != nullptr) return flag;
  return std::nullopt;
}

const char *flag_short_name(int32_t flag) {
  for (const Name &n : kFlagNames) {
    if (n.value == flag) return n.word.data();  // from a literal: NUL-terminated
  }
  return nullptr;
}

std::string flag_short_names() {
  std::string names;
  for (const Name &n : kFlagNames) names.append(names.empty() ? "" : ", ").append(n.word);
  return names;
}

// parse_value reads back what this gives: 1 becomes "on" and returns as 1, 7 becomes "7" and
// returns as 7.
std::string value_text(int32_t value) {
  if (value == 0) return "off";
  if (value == 1) return "on";
  return std::to_string(value);
}

std::optional<int32_t> parse_value(std::string_view word) {
  if (word == "on") return 1;
  if (word == "off") return 0;
  return parse_int32(word);
}

std::optional<int32_t> parse_legacy_method(std::string_view word) {
  for (const Name &n : kLegacyMethods) {
    if (word == n.word) return n.value;
  }
  const auto code = parse_int32(word);
  if (code && legacy_method_name(*code) != nullptr) return code;
  return std::nullopt;
}

const char *legacy_method_name(int32_t code) {
  for (const Name &n : kLegacyMethods) {
    if (n.value == code) return n.word.data();  // from a literal: NUL-terminated
  }
  return nullptr;
}

std::string parse_methods(const std::vector<std::string> &words, aaa_methods_t *out) {
  // Zeroed first because the memcpy below writes no terminator: a group name shorter than its
  // field ends in the zeros already there.
  aaa_methods_t record{};
  bool local = false, none = false;
  int32_t count = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &word = words[i];
    // Tested before the entry is taken, so methods[count] stays inside the array.
    if (count == AAA_METHODS_MAX) {
      return "too many methods: a list holds at most " + std::to_string(AAA_METHODS_MAX);
    }
    aaa_method_t &entry = record.methods[count];
    if (word == "local" || word == "none") {
      bool &seen = word == "local" ? local : none;
      if (seen) return "method " + word + " appears twice";
      seen = true;
      entry.method_type = word == "local" ? AAA_METHOD_LOCAL : AAA_METHOD_NONE;
    } else if (word == "group") {
      if (i + 1 == words.size()) return "group needs a name";
      std::string name;
      // The word after group is a name whatever it says, so "group local" means a group called
      // local. Advancing i here keeps the loop from reading that word again as a method.
      if (std::string why = parse_name(words[++i], name); !why.empty()) return "group " + why;
      // The length is that of the decoded bytes, so \x41 counts as one.
      if (name.empty() || name.size() > AAA_GROUP_NAME_MAX) {
        return "group name must be 1 to " + std::to_string(AAA_GROUP_NAME_MAX) + " characters";
      }
      entry.method_type = AAA_METHOD_GROUP;
      std::memcpy(entry.group_name, name.data(), name.size());
    } else {
      return "unknown method " + shown_word(word) + ": expected local, none or group NAME";
    }
    ++count;
  }
  if (count == 0) return "a list needs at least one method (clear removes a list)";
  record.methods_len = count;
  *out = record;
  return "";
}

std::string check_names(std::string_view service, std::string_view sub_service) {
  if (service.empty()) return "service must not be empty";
  if (sub_service.empty()) return "sub-service must not be empty";
  return "";
}

const char *const kKnownLists =
    "login console, login default, iscsi default, default default, and dhchap";

bool is_known_list(std::string_view service, std::string_view sub_service) {
  // The daemon checks dhchap by its service name alone.
  if (service == "dhchap") return true;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLists{
      {{"login", "console"}, {"login", "default"}, {"iscsi", "default"}, {"default", "default"}}};
  return std::find(kLists.begin(), kLists.end(), std::pair(service, sub_service)) != kLists.end();
}

bool may_lock_out(int32_t type, std::string_view service, const aaa_methods_t &methods) {
  if (type != AAA_TYPE_AUTHENTICATION || service != "login") return false;
  // A list of groups alone gives true; local or none at any position gives false, and so does a
  // list without groups.
  return is_aaa_method_set(&methods, AAA_METHOD_GROUP) &&
         !is_aaa_method_set(&methods, AAA_METHOD_LOCAL) &&
         !is_aaa_method_set(&methods, AAA_METHOD_NONE);
}

}  // namespace aaaconf

namespace aaaconf {

std::string lock_out_warning(std::string_view list) {
  return std::string(list) +
         " names server groups but neither local nor none: when no server answers, no user can "
         "log in";
}

std::vector<std::string> list_warnings(int32_t type, std::string_view service,
                                       const aaa_methods_t &methods) {
  std::vector<std::string> warnings;
  // The count bounds the reads below, so a negative or too large methods_len is cut to the size of
  // the array.
  const int32_t count = std::clamp<int32_t>(methods.methods_len, 0, AAA_METHODS_MAX);
  std::vector<std::string_view> groups;
  for (int32_t i = 0; i < count; ++i) {
    const aaa_method_t &entry = methods.methods[i];
    if (entry.method_type == AAA_METHOD_NONE && i + 1 < count) {
      // The entries after none go into a record of their own so that methods_text can print them.
      // For none, local: i is 0 and count 2, so one entry is copied.
      aaa_methods_t rest{};
      rest.methods_len = count - i - 1;
      std::memcpy(rest.methods, &methods.methods[i + 1],
                  sizeof(aaa_method_t) * static_cast<size_t>(rest.methods_len));
      MethodList after;
      methods_from_record(rest, after.methods);
      warnings.push_back("none always lets the user in, so what follows it is never tried: " +
                         methods_text(after));
    }
    if (entry.method_type != AAA_METHOD_GROUP) continue;
    // A name that fills its field may have no NUL, so the search for one stops at the field's
    // size.
    const std::string_view name(entry.group_name,
                                strnlen(entry.group_name, sizeof entry.group_name));
    // A group given three times brings two warnings, one for each repeat.
    if (std::find(groups.begin(), groups.end(), name) != groups.end()) {
      warnings.push_back(group_twice_warning(name));
    }
    groups.push_back(name);
  }
  if (may_lock_out(type, service, methods)) {
    warnings.push_back(lock_out_warning("this login list"));
  }
  return warnings;
}

std::string flag_value_warning(std::string_view subject, int32_t value) {
  if (value == 0 || value == 1) return "";
  return std::string(subject) + " is set to " + std::to_string(value) +
         ", neither on (1) nor off (0): show and flag get print it as that number";
}

std::string group_twice_warning(std::string_view group) {
  return "group " + escape_text(group) + " is named twice: the second asks the same servers again";
}

}  // namespace aaaconf
