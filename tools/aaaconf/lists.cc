#include "lists.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace aaaconf {
namespace {

constexpr size_t kKeyHeader = 12;   // key type, AAA type, vcid
constexpr size_t kValueHeader = 8;  // vcid, methods_len
constexpr size_t kEntrySize = sizeof(aaa_method_t);

int32_t load_i32(const unsigned char *p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Decodes a stored value (network order but for vcid). False for anything
// that is not exactly the header and methods_len whole entries.
bool decode_value(const unsigned char *data, uint32_t len, std::vector<Method> &out) {
  if (len < kValueHeader || len > sizeof(aaa_methods_t)) return false;
  const auto count = static_cast<int32_t>(ntohl(static_cast<uint32_t>(load_i32(data + 4))));
  if (count < 0 || count > AAA_METHODS_MAX) return false;
  if (len != kValueHeader + kEntrySize * static_cast<size_t>(count)) return false;
  aaa_methods_t record{};
  std::memcpy(&record, data, len);
  aaa_methods_byteorder_convert_ntoh(&record);
  return methods_from_record(record, out);
}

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

uint32_t read_method_lists(std::vector<MethodList> &out) {
  vesk_handle_t h = 0;
  if (const uint32_t rc = aaa_conf_open(&h)) return rc;
  std::vector<MethodList> lists;
  uint32_t err = 0;
  for (vesk_data_t *key = vesk_move2location(h, VESK_POS_FIRST, &err); key != nullptr;
       key = vesk_move2location(h, VESK_POS_NEXT, &err)) {
    // The descriptor lives until the next store call: copy the key before
    // asking for its value.
    const auto *kb = static_cast<const unsigned char *>(key->data);
    if (key->len < 4 || load_i32(kb) != AAA_VESK_KEY_METHOD_INFO) continue;
    MethodList list;
    if (key->len < kKeyHeader) {
      list.key_ok = false;
      list.key_name.assign(reinterpret_cast<const char *>(kb), key->len);
      lists.push_back(std::move(list));
      continue;
    }
    list.type = load_i32(kb + 4);
    list.vcid = load_i32(kb + 8);
    list.key_name.assign(reinterpret_cast<const char *>(kb) + kKeyHeader, key->len - kKeyHeader);
    const vesk_data_t *value = vesk_getvalue(h, &err);
    if (value == nullptr) {
      aaa_conf_close(h);
      return err != 0 ? err : VESK_ERR_IO;
    }
    list.value_len = value->len;
    list.value_ok =
        decode_value(static_cast<const unsigned char *>(value->data), value->len, list.methods);
    lists.push_back(std::move(list));
  }
  aaa_conf_close(h);
  if (err != 0 && err != VESK_ERR_KEY_NOT_FOUND) return err;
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

void write_json(JsonWriter &json, const MethodList &list) {
  json.begin_object();
  if (!list.key_ok) {
    json.put_bytes("bad_key", list.key_name).end_object();
    return;
  }
  const char *type = aaa_type_to_str(list.type);
  json.key("type");
  type ? json.str(type) : json.null();
  json.key("type_code").num(list.type);
  json.key("vcid").num(list.vcid);
  if (const auto split = split_names(list)) {
    json.put_bytes("service", split->service).put_bytes("sub_service", split->sub_service);
  } else {
    json.key("service").null().key("sub_service").null().put_bytes("key_name", list.key_name);
  }
  json.key("methods");
  if (!list.value_ok) {
    json.null().key("value_len").num(list.value_len).end_object();
    return;
  }
  json.begin_array();
  for (const Method &m : list.methods) {
    json.begin_object();
    const char *kind = aaa_method_to_str(m.kind);
    json.key("kind");
    kind ? json.str(kind) : json.null();
    if (!kind) json.key("kind_code").num(m.kind);
    if (m.kind == AAA_METHOD_GROUP) {
      json.put_bytes("name", m.name).key("index").num(m.index).key("param").num(m.param);
    }
    json.end_object();
  }
  json.end_array().end_object();
}

}  // namespace aaaconf
