#include "lists.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace aaaconf {
namespace {

std::string method_text(const Method &m) {
  switch (m.kind) {
    case AAA_METHOD_LOCAL:
      return "local";
    case AAA_METHOD_NONE:
      return "none";
    case AAA_METHOD_GROUP:
      // A group given by its index alone (empty name) prints as "#index".
      return "group " + (m.name.empty() ? "#" + std::to_string(m.index) : escape_text(m.name));
    default: {
      const char *text = aaa_method_to_str(m.kind);
      return text ? text : "unknown(" + std::to_string(m.kind) + ")";
    }
  }
}

}  // namespace

std::optional<SplitName> split_key_name(std::string_view key_name) {
  for (const std::string_view sub : {std::string_view("console"), std::string_view("default")}) {
    if (key_name.size() > sub.size() && key_name.ends_with(sub)) {
      return SplitName{key_name.substr(0, key_name.size() - sub.size()), sub};
    }
  }
  return std::nullopt;
}

std::optional<SplitName> split_names(const MethodList &list) {
  if (list.service_len && *list.service_len <= list.key_name.size()) {
    const std::string_view name = list.key_name;
    return SplitName{name.substr(0, *list.service_len), name.substr(*list.service_len)};
  }
  return split_key_name(list.key_name);
}

bool methods_from_record(const aaa_methods_t &record, std::vector<Method> &out) {
  const int32_t count = record.methods_len;
  if (count < 0 || count > AAA_METHODS_MAX) return false;
  std::vector<Method> methods;
  for (int32_t i = 0; i < count; ++i) {
    const aaa_method_t &entry = record.methods[i];
    Method m{entry.method_type, entry.group_index, entry.group_param, {}};
    if (m.kind == AAA_METHOD_GROUP) {
      const size_t n = strnlen(entry.group_name, sizeof entry.group_name);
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
  if (entry.status == AAA_CONF_ERR_BAD_STORED_KEY) {
    list.key_ok = false;
    return list;
  }
  list.type = entry.aaa_type;
  list.vcid = entry.vcid;
  list.value_len = entry.value_len;
  list.value_ok = entry.status == 0 && methods_from_record(*entry.methods, list.methods);
  return list;
}

uint32_t read_method_lists(std::vector<MethodList> &out) {
  std::vector<MethodList> lists;
  const auto keep = [](const aaa_method_list_entry_t *entry, void *user) {
    static_cast<std::vector<MethodList> *>(user)->push_back(from_walk(*entry));
    return 0;
  };
  if (const uint32_t rc = aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, keep, &lists)) return rc;
  std::stable_sort(lists.begin(), lists.end(), [](const MethodList &a, const MethodList &b) {
    return std::tie(a.vcid, a.type, a.key_name) < std::tie(b.vcid, b.type, b.key_name);
  });
  out = std::move(lists);
  return 0;
}

bool names_group(const MethodList &list, std::string_view group) {
  return list.key_ok && list.value_ok &&
         std::any_of(list.methods.begin(), list.methods.end(), [&](const Method &m) {
           return m.kind == AAA_METHOD_GROUP && m.name == group;
         });
}

std::string escape_text(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

std::string type_text(int32_t type) {
  const char *text = aaa_type_to_str(type);
  return text ? text : "unknown(" + std::to_string(type) + ")";
}

std::string methods_text(const MethodList &list) {
  if (!list.value_ok) return "bad stored value (" + std::to_string(list.value_len) + " bytes)";
  std::string text;
  for (const Method &m : list.methods) text.append(text.empty() ? "" : " ").append(method_text(m));
  return text;
}

std::string config_line(const MethodList &list) {
  if (!list.key_ok) return "! bad method list key " + escape_text(list.key_name);
  const auto split = split_names(list);
  std::string marks;
  if (!list.value_ok) marks += "bad stored value (" + std::to_string(list.value_len) + " bytes) ";
  if (!split) marks += "unsplit ";
  std::string line = marks.empty() ? "" : "! " + marks;
  line += "aaa " + type_text(list.type) + " ";
  line += split ? escape_text(split->service) + " " + escape_text(split->sub_service)
                : escape_text(list.key_name);
  for (const Method &m : list.methods) line += " " + method_text(m);
  if (list.vcid != 0) line += " vcid " + std::to_string(list.vcid);
  return line;
}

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
    json["service"] = nullptr;
    json["sub_service"] = nullptr;
    put_bytes(json, "key_name", list.key_name);
  }
  if (!list.value_ok) {
    json["methods"] = nullptr;
    json["value_len"] = list.value_len;
    return json;
  }
  Json methods = Json::array();
  for (const Method &m : list.methods) {
    Json entry = Json::object();
    const char *kind = aaa_method_to_str(m.kind);
    entry["kind"] = kind ? Json(kind) : Json(nullptr);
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
