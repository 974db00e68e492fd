/*
 * Translates between stored method-list records and the short texts the tests compare, and moves
 * such lists through aaa_method_config. Writing goes from texts to a record to SET; reading goes
 * from GET to a record to texts, so a list written and read back compares as plain strings. Unused
 * bytes are checked only on the way back, where leftovers show as a suffix on the text.
 */
#include "list_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/methods.h"

namespace migration_test {
namespace {

bool all_zero(const char *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string entry_text(const aaa_method_t &m) {
  const int32_t type = m.method_type;
  const int32_t index = m.group_index;
  const int32_t param = m.group_param;
  if (type == AAA_METHOD_LOCAL || type == AAA_METHOD_NONE) {
    const bool clean = index == 0 && param == 0 && all_zero(m.group_name, sizeof m.group_name);
    return std::string(type == AAA_METHOD_LOCAL ? "local" : "none") + (clean ? "" : "!dirty");
  }
  if (type == AAA_METHOD_GROUP) {
    const size_t len = strnlen(m.group_name, sizeof m.group_name);
    // A name that fills the whole field has no NUL and counts as dirty; the length test also comes
    // first so that the tail is only scanned when there is one.
    const bool clean =
        len < sizeof m.group_name && all_zero(m.group_name + len, sizeof m.group_name - len);
    return "group:" + std::string(m.group_name, len) + "/" + std::to_string(index) + "/" +
           std::to_string(param) + (clean ? "" : "!dirty");
  }
  return "type" + std::to_string(type);
}

List list_text(const aaa_methods_t &methods) {
  List out;
  const int32_t n = methods.methods_len;
  // The second bound keeps a record with an oversized methods_len from being read past its array.
  for (int32_t i = 0; i < n && i < AAA_METHODS_MAX; ++i) {
    out.push_back(entry_text(methods.methods[i]));
  }
  return out;
}

aaa_methods_t make_list(const List &entries) {
  if (entries.size() > AAA_METHODS_MAX) {
    ADD_FAILURE() << "more than ten entries";
  }
  std::vector<aaa_method_t> built;
  for (const std::string &e : entries) {
    if (e == "local") {
      built.push_back(aaa_test::local());
    } else if (e == "none") {
      built.push_back(aaa_test::none());
    } else if (e.rfind("group:", 0) == 0) {
      const std::string rest = e.substr(6);
      const size_t slash = rest.find('/');
      int32_t index = 0, param = 0;
      if (slash != std::string::npos) {
        // For "group:g1/3/5" the rest is "g1/3/5" and nums is "3/5": stoi stops at the slash and
        // gives index 3, and the text behind that slash gives param 5.
        const std::string nums = rest.substr(slash + 1);
        index = std::stoi(nums);
        param = std::stoi(nums.substr(nums.find('/') + 1));
      }
      // Without a slash the position is npos, so substr takes the whole rest as the name.
      built.push_back(aaa_test::group(rest.substr(0, slash), index, param));
    } else {
      ADD_FAILURE() << "no such entry text: " << e;
      built.push_back(aaa_test::kind(0));
    }
  }
  return aaa_test::list(built);
}

std::optional<List> read_list(int32_t aaa_type, const char *service, const char *sub_service) {
  aaa_methods_t list{};
  const uint32_t rc = aaa_method_config(GET_REQ, aaa_type, service, sub_service, &list);
  if (rc == AAA_CONF_ERR_NOT_CONFIGURED) {
    return std::nullopt;
  }
  EXPECT_EQ(rc, 0u) << service << " " << sub_service;
  EXPECT_EQ(list.vcid, 0);
  return list_text(list);
}

void write_list(int32_t aaa_type, const char *service, const char *sub_service,
                const List &entries) {
  aaa_methods_t list = make_list(entries);
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(aaa_method_config(SET_REQ, aaa_type, service, sub_service, &list), 0u);
}

auth_method_access_t access(int32_t console, int32_t telnet, int32_t iscsi) {
  auth_method_access_t a{};
  a.console = console;
  a.telnet = telnet;
  a.iscsi = iscsi;
  return a;
}

}  // namespace migration_test
