// Method lists as the tool sees them: read through the library's walk,
// split into service and sub-service, and printed as configuration lines or
// JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "json.h"

namespace aaaconf {

struct Method {
  int32_t kind = 0;  // AAA_METHOD_*
  int32_t index = 0;
  int32_t param = 0;
  std::string name;  // group name bytes, without the NUL
};

struct MethodList {
  int32_t type = 0;
  int32_t vcid = 0;
  // Service and sub-service run together, exactly as the key holds them.
  std::string key_name;
  // Where the service ends in key_name, when the caller named the list
  // (get): it is then shown as asked for, not split by guess.
  std::optional<size_t> service_len;
  // False for a method-list key too short for its three words: then only
  // key_name, holding the whole key, means anything.
  bool key_ok = true;
  // False when the stored value is not a well-formed list; value_len tells
  // its length and methods is empty.
  bool value_ok = true;
  uint32_t value_len = 0;
  std::vector<Method> methods;
};

struct SplitName {
  std::string_view service;
  std::string_view sub_service;
};

// A stored key does not separate service from sub-service: only the
// sub-service names the system itself uses ("console", "default") can take
// them apart again, and a name that is nothing but one of them does not
// split.
std::optional<SplitName> split_key_name(std::string_view key_name);
// The list's own split when it has one, else split_key_name's.
std::optional<SplitName> split_names(const MethodList &list);

// The used entries of a host-order record. False (and out untouched) when
// methods_len lies outside 0..10 or a group name lacks its NUL.
bool methods_from_record(const aaa_methods_t &record, std::vector<Method> &out);

// The list the library's walk handed over, as the tool keeps it.
MethodList from_walk(const aaa_method_list_entry_t &entry);

// Every stored method list, ordered by vcid, type and name. 0 or the code
// of the walk.
uint32_t read_method_lists(std::vector<MethodList> &out);

// The lists of one context (every context for nullopt) that wanted takes,
// ordered by vcid, type and name. wanted sees the library's entry, so a
// list that is not kept costs no decoding and only what is kept is sorted.
// 0 or the code of the walk.
uint32_t walk_method_lists(std::optional<int32_t> vcid,
                           const std::function<bool(const aaa_method_list_entry_t &)> &wanted,
                           std::vector<MethodList> &out);

// Where a server group is named: the well-formed lists that name it, and
// the lists in scope that cannot be read, which may name it too.
struct GroupUse {
  std::vector<MethodList> lists;
  std::vector<MethodList> unreadable;
};
uint32_t find_group_use(std::string_view group, std::optional<int32_t> vcid, GroupUse &out);

// True when a well-formed list holds a group entry named exactly group.
bool names_group(const MethodList &list, std::string_view group);

// Name bytes for a configuration line: printable ASCII other than the space
// and '\' as it stands, every other byte as \xHH, so a name never breaks a
// line apart or runs into the next word.
std::string escape_text(std::string_view bytes);

// The AAA type's text, or "unknown(N)" for a type the table lacks.
std::string type_text(int32_t type);

// The methods of a well-formed list as a configuration line gives them,
// "group radius local"; "bad stored value (N bytes)" for another.
std::string methods_text(const MethodList &list);

// One configuration line, without its line end, e.g.
// "aaa authentication login console group radius local". A list of a vcid
// other than 0 ends in " vcid N"; since every group name follows the word
// "group", that tail cannot be taken for a method. Lines the tool cannot
// render faithfully start with "! " (a comment in configuration style).
std::string config_line(const MethodList &list);

// The list as one JSON object.
Json list_json(const MethodList &list);

}  // namespace aaaconf
