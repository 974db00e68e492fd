/*
 * Turns the entries of a method list walk into owned, sorted MethodList values and renders them as
 * text or JSON. Each entry is copied while the walk's callback runs, and its key and value are
 * judged separately, so a damaged one is kept and flagged rather than dropped. The renderers test
 * those flags before they use the fields behind them. Searching for the users of a group runs the
 * same walk with a filter, then sorts the hits into readable and unreadable.
 */
#include "lists.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace aaaconf {
namespace {

// Space and backslash are escaped too, so a name stays one word and the output can be reversed: "a
// b" becomes a\x20b, and a backslash becomes \x5c.
void append_escaped(std::string &out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      // The array has no terminating null, so append needs the explicit size of 4.
      const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escape, sizeof escape);
    }
  }
}

void append_method(std::string &out, const Method &m) {
  switch (m.kind) {
    case AAA_METHOD_LOCAL:
      out += "local";
      break;
    case AAA_METHOD_NONE:
      out += "none";
      break;
    case AAA_METHOD_GROUP:
      // A group given by its index alone (empty name) prints as "#index".
      out += "group ";
      m.name.empty() ? void(out.append("#").append(std::to_string(m.index)))
                     : append_escaped(out, m.name);
      break;
    default: {
      const char *text = aaa_method_to_str(m.kind);
      out += text ? text : "unknown(" + std::to_string(m.kind) + ")";
    }
  }
}

}  // namespace

// Guesses the boundary from a known ending: "logindefault" gives "login" and "default". A bare
// "default" gives nothing, since the service part must not be empty. The parts are views into
// key_name's memory.
std::optional<SplitName> split_key_name(std::string_view key_name) {
  for (const std::string_view sub : {std::string_view("console"), std::string_view("default")}) {
    if (key_name.size() > sub.size() && key_name.ends_with(sub)) {
      return SplitName{key_name.substr(0, key_name.size() - sub.size()), sub};
    }
  }
  return std::nullopt;
}

// A recorded service length wins over the guess by ending: "opsvty1" with length 3 splits into
// "ops" and "vty1", which split_key_name could not do. A length beyond the name is ignored, which
// also keeps substr from throwing. The views point into list.key_name, so the list must outlive
// the result.
std::optional<SplitName> split_names(const MethodList &list) {
  if (list.service_len && *list.service_len <= list.key_name.size()) {
    const std::string_view name = list.key_name;
    return SplitName{name.substr(0, *list.service_len), name.substr(*list.service_len)};
  }
  return split_key_name(list.key_name);
}

// Builds into a local vector and moves it out at the end, so out is untouched when the record is
// rejected.
bool methods_from_record(const aaa_methods_t &record, std::vector<Method> &out) {
  const int32_t count = record.methods_len;
  // The count comes from the record and bounds both the reserve and the array reads below, so it
  // is checked first. Zero is accepted and gives an empty list.
  if (count < 0 || count > AAA_METHODS_MAX) return false;
  std::vector<Method> methods;
  methods.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const aaa_method_t &entry = record.methods[i];
    Method m{entry.method_type, entry.group_index, entry.group_param, {}};
    if (m.kind == AAA_METHOD_GROUP) {
      const size_t n = strnlen(entry.group_name, sizeof entry.group_name);
      // No null within the field means the name is unterminated, and the whole record is refused
      // rather than a name cut short.
      if (n == sizeof entry.group_name) return false;
      m.name.assign(entry.group_name, n);
    }
    methods.push_back(std::move(m));
  }
  out = std::move(methods);
  return true;
}

MethodList from_walk(const aaa_method_list_entry_t &entry) {
  MethodList list;
  list.key_name.assign(entry.names, entry.names_len);
  // With a bad key only the name bytes are kept; type, vcid and value fields stay at their
  // defaults, so callers must test key_ok before using them.
  if (entry.status == AAA_CONF_ERR_BAD_STORED_KEY) {
    list.key_ok = false;
    return list;
  }
  list.type = entry.aaa_type;
  list.vcid = entry.vcid;
  list.value_len = entry.value_len;
  // The order matters: entry.methods is dereferenced only when status is 0.
  list.value_ok = entry.status == 0 && methods_from_record(*entry.methods, list.methods);
  return list;
}

// Without a vcid the walk covers all of them. Entries pass through wanted first, so only the
// chosen ones are copied. On a non-zero return code out keeps its old content, because results
// collect in walk.lists until the walk has succeeded.
uint32_t walk_method_lists(std::optional<int32_t> vcid,
                           const std::function<bool(const aaa_method_list_entry_t &)> &wanted,
                           std::vector<MethodList> &out) {
  struct Walk {
    const std::function<bool(const aaa_method_list_entry_t &)> &wanted;
    std::vector<MethodList> lists;
  } walk{wanted, {}};
  // Captures nothing, so that it converts to the plain function pointer a C callback needs; its
  // state arrives through user.
  const auto keep = [](const aaa_method_list_entry_t *entry, void *user) {
    auto &w = *static_cast<Walk *>(user);
    if (w.wanted(*entry)) w.lists.push_back(from_walk(*entry));
    return 0;
  };
  const uint32_t flags = vcid ? 0 : AAA_WALK_ALL_VCIDS;
  if (const uint32_t rc = aaa_method_lists_walk(flags, vcid.value_or(0), keep, &walk)) return rc;
  // The walk's key order compares the words' bytes, which is not their
  // order as numbers.
  std::sort(walk.lists.begin(), walk.lists.end(), [](const MethodList &a, const MethodList &b) {
    return std::tie(a.vcid, a.type, a.key_name) < std::tie(b.vcid, b.type, b.key_name);
  });
  out = std::move(walk.lists);
  return 0;
}

uint32_t read_method_lists(std::vector<MethodList> &out) {
  return walk_method_lists(
      std::nullopt, [](const aaa_method_list_entry_t &) { return true; }, out);
}

// The filter looks at raw records and names_group then looks at the converted lists. An entry the
// filter let through that cannot be fully read fails names_group and lands in unreadable, so the
// caller learns that it may use the group.
uint32_t find_group_use(std::string_view group, std::optional<int32_t> vcid, GroupUse &out) {
  const auto names_it = [group](const aaa_method_list_entry_t &entry) {
    if (entry.status != 0) return true;  // kept as unreadable
    const aaa_methods_t &m = *entry.methods;
    // The stored count is not yet validated here; clamping keeps the loop inside the methods
    // array.
    const int32_t count = std::clamp<int32_t>(m.methods_len, 0, AAA_METHODS_MAX);
    for (int32_t i = 0; i < count; ++i) {
      const aaa_method_t &e = m.methods[i];
      if (e.method_type == AAA_METHOD_GROUP &&
          std::string_view(e.group_name, strnlen(e.group_name, sizeof e.group_name)) == group) {
        return true;
      }
    }
    return false;
  };
  std::vector<MethodList> kept;
  if (const uint32_t rc = walk_method_lists(vcid, names_it, kept)) return rc;
  GroupUse use;
  for (MethodList &list : kept) {
    (names_group(list, group) ? use.lists : use.unreadable).push_back(std::move(list));
  }
  out = std::move(use);
  return 0;
}

// Methods are meaningful only when both key and value were read, hence the two flags first. A
// group given by index alone has an empty name and so does not match a non-empty one.
bool names_group(const MethodList &list, std::string_view group) {
  return list.key_ok && list.value_ok &&
         std::any_of(list.methods.begin(), list.methods.end(), [&](const Method &m) {
           return m.kind == AAA_METHOD_GROUP && m.name == group;
         });
}

std::string escape_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_escaped(out, bytes);
  return out;
}

// A code the library has no name for still prints, with its number, as "unknown(N)".
std::string type_text(int32_t type) {
  const char *text = aaa_type_to_str(type);
  return text ? text : "unknown(" + std::to_string(type) + ")";
}

std::string methods_text(const MethodList &list) {
  if (!list.value_ok) return "bad stored value (" + std::to_string(list.value_len) + " bytes)";
  std::string text;
  for (const Method &m : list.methods) {
    // Puts the separator between methods only, with none at the start.
    if (!text.empty()) text += ' ';
    append_method(text, m);
  }
  return text;
}

// A list with key name "logindefault", methods group g1 and local, and vcid 2 prints, after "aaa"
// and the type, "login default group g1 local vcid 2". A vcid of 0 is left out.
std::string config_line(const MethodList &list) {
  if (!list.key_ok) return "! bad method list key " + escape_text(list.key_name);
  const auto split = split_names(list);
  std::string line;
  // Only an estimate to save reallocations; a longer line still grows as needed.
  line.reserve(48 + list.key_name.size() + 24 * list.methods.size());
  // One "! " marks the line even when both problems apply; the reasons follow it, bad value before
  // unsplit.
  if (!list.value_ok || !split) line += "! ";
  if (!list.value_ok) line += "bad stored value (" + std::to_string(list.value_len) + " bytes) ";
  if (!split) line += "unsplit ";
  line += "aaa ";
  line += type_text(list.type);
  line += ' ';
  if (split) {
    append_escaped(line, split->service);
    line += ' ';
    append_escaped(line, split->sub_service);
  } else {
    append_escaped(line, list.key_name);
  }
  for (const Method &m : list.methods) {
    line += ' ';
    append_method(line, m);
  }
  if (list.vcid != 0) line.append(" vcid ").append(std::to_string(list.vcid));
  return line;
}

// A bad key yields an object with just the key bytes, since nothing else was decoded.
Json list_json(const MethodList &list) {
  Json json = Json::object();
  if (!list.key_ok) {
    put_bytes(json, "bad_key", list.key_name);
    return json;
  }
  const char *type = aaa_type_to_str(list.type);
  json["type"] = type ? Json(type) : Json(nullptr);
  json["type_code"] = list.type;
  json["vcid"] = list.vcid;
  if (const auto split = split_names(list)) {
    put_bytes(json, "service", split->service);
    put_bytes(json, "sub_service", split->sub_service);
  } else {
    // Both names stay present as null, so readers find the same members either way, and the
    // unsplit name goes in key_name.
    json["service"] = nullptr;
    json["sub_service"] = nullptr;
    put_bytes(json, "key_name", list.key_name);
  }
  if (!list.value_ok) {
    // Null tells an unreadable value from a readable one with no methods, which gives an empty
    // array.
    json["methods"] = nullptr;
    json["value_len"] = list.value_len;
    return json;
  }
  Json methods = Json::array();
  for (const Method &m : list.methods) {
    Json entry = Json::object();
    const char *kind = aaa_method_to_str(m.kind);
    entry["kind"] = kind ? Json(kind) : Json(nullptr);
    // The number appears only when kind is null, so an unknown method can still be identified.
    if (!kind) entry["kind_code"] = m.kind;
    if (m.kind == AAA_METHOD_GROUP) {
      put_bytes(entry, "name", m.name);
      entry["index"] = m.index;
      entry["param"] = m.param;
    }
    methods.push_back(std::move(entry));
  }
  json["methods"] = std::move(methods);
  return json;
}

}  // namespace aaaconf
