// Shared by the method list tests: the key and value bytes a list must have
// in the store, built independently of the library's own code.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "tests/support/methods.h"

namespace methods_test {

using aaa_test::group;
using aaa_test::kind;
using aaa_test::list;
using aaa_test::local;
using aaa_test::none;
using aaa_test::same;

inline std::string raw(const void *p, size_t n) {
  return std::string(static_cast<const char *>(p), n);
}
inline std::string host32(int32_t v) { return raw(&v, sizeof v); }
inline std::string net32(int32_t v) {
  uint32_t n = htonl(static_cast<uint32_t>(v));
  return raw(&n, sizeof n);
}
inline std::string repeat(char c, size_t n) { return std::string(n, c); }

// {0, type, vcid} in host order, then the names run together.
inline std::string list_key(int32_t type, int32_t vcid, const std::string &service,
                            const std::string &sub_service) {
  return host32(AAA_VESK_KEY_METHOD_INFO) + host32(type) + host32(vcid) + service + sub_service;
}

// vcid in host order, count and entry words in network order, names as they
// are; only the used entries.
inline std::string list_value(const aaa_methods_t &l) {
  std::string v = host32(l.vcid) + net32(l.methods_len);
  for (int32_t i = 0; i < l.methods_len; ++i) {
    const aaa_method_t &m = l.methods[i];
    v += net32(m.method_type) + net32(m.group_index) + net32(m.group_param) +
         raw(m.group_name, sizeof m.group_name);
  }
  return v;
}

// A GET of the list of vcid into a record cleared beforehand.
inline uint32_t get_into(aaa_methods_t *out, int32_t type, const char *service,
                         const char *sub_service, int32_t vcid) {
  *out = aaa_methods_t{};
  out->vcid = vcid;
  return aaa_method_config(GET_REQ, type, service, sub_service, out);
}

}  // namespace methods_test
