// The configuration as a whole: every method list, the five enable flags and
// the accounting log size, read from the store and written as a document
// (versioned JSON, or configuration lines) that parses back to the same
// configuration. The SNMP cache, whose entries are taken once, is no part
// of it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "lists.h"

namespace aaaconf {

inline constexpr int kDocumentFormat = 1;
inline constexpr size_t kFlagCount = 5;  // flags 0..4, the rows of the flag table

struct Config {
  // Well-formed lists, in store order.
  std::vector<MethodList> lists;
  // Store only: stored lists that apply could not write back as they are
  // (values the library cannot read as lists, unknown types or kinds, names
  // or methods that set refuses), with the reason. Exported for the record,
  // never applied, and left alone by a replace.
  struct Aside {
    std::string reason;
    MethodList list;
  };
  std::vector<Aside> aside;
  // By flag number; nothing = not set.
  std::array<std::optional<int32_t>, kFlagCount> flags{};
  // Store only: flags, and the log size, whose stored value the library
  // cannot read. Exported for the record under not_applied; a document can
  // replace them.
  std::array<bool, kFlagCount> flag_damaged{};
  bool logsize_damaged = false;
  // Documents only: which flags the document names at all.
  std::array<bool, kFlagCount> flag_named{};
  std::optional<int32_t> logsize;
};

// The whole configuration in the store. 0 or the code of the first read
// that failed, with *failed_item (when given) naming what it read.
uint32_t read_config(Config &out, std::string *failed_item = nullptr);

// The service of a list: the one the document gave, else a split at the
// system's sub-service names, else the whole name.
std::string_view service_of(const MethodList &list);

// Same methods: kinds, and for groups name, index and param.
bool same_methods(const std::vector<Method> &a, const std::vector<Method> &b);

// The list as a document names it: AAA type, vcid, service and
// sub-service (or the unsplit key name), methods.
Json list_document(const MethodList &list);
Json document(const Config &config);
// dump(document(config)), encoded a list at a time.
std::string document_text(const Config &config);

// Configuration lines: one per list (groups with their index and param
// when not 0), one per flag, the log size. A list whose name does not split
// is written as a "!" comment, since a line cannot carry it.
std::string config_lines(const Config &config);
// "aaa debug", "no aaa debug", "aaa debug 7", "! aaa debug: not set".
std::string flag_line(const char *text, const std::optional<int32_t> &value);
// The list's line as config_lines writes it, without the line end.
std::string list_line(const MethodList &list);

// A problem found in a document, and where: "line 3" or a JSON path such as
// "$.method_lists[2].methods[0].name".
struct DocumentProblem {
  std::string where;
  std::string what;
};

// Parses a document, JSON when its first non-blank byte is '{', else
// configuration lines, and checks it whole with the rules of set (one to
// ten methods, at most one local and one none, group names of 1..64 bytes,
// known AAA types and kinds, flags and log size in range). Every problem is
// reported; out is meaningful only when there is none.
std::vector<DocumentProblem> parse_document(std::string_view text, Config &out);

}  // namespace aaaconf
