// Method lists on the real LMDB store: the raw key and value bytes, the
// longest key, persistence across processes, and the server group walk
// beside the other settings of the configuration store.
#include "tests/support/store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "methods_util.h"
#include "tests/support/isolation.h"

namespace {

using namespace methods_test;

class RealStore : public aaa_test::Isolated {
 protected:
  void SetUp() override { halvo_aaa_debug = 0; }
  void TearDown() override {
    if (handle_ != 0) {
      vesk_close(handle_);
    }
  }

  // A handle of the test's own on the configuration store, created through
  // the library so that it has its limits and default.
  vesk_handle_t raw_handle() {
    if (handle_ == 0) {
      vesk_handle_t h = 0;
      EXPECT_EQ(aaa_conf_open(&h), 0u);
      aaa_conf_close(h);
      uint32_t err = 0;
      handle_ = vesk_open(AAA_CONF_LOCATION, &err);
      EXPECT_NE(handle_, 0u) << std::hex << err;
    }
    return handle_;
  }

  // The value under key as raw bytes, or "<absent>".
  std::string fetch(const std::string &key) {
    vesk_data_t k = vesk_test::D(key);
    uint32_t err = 0;
    const vesk_data_t *v = vesk_fetch(raw_handle(), &k, &err);
    if (err == VESK_ERR_KEY_NOT_FOUND) {
      return "<absent>";
    }
    EXPECT_EQ(err, 0u);
    return vesk_test::S(v);
  }

  void put(const std::string &key, const std::string &value) {
    vesk_data_t k = vesk_test::D(key);
    vesk_data_t v = vesk_test::D(value);
    ASSERT_EQ(vesk_store(raw_handle(), VESK_STORE_REPLACE, &k, &v), 0u);
  }

  vesk_test::TempRoot root_;
  vesk_handle_t handle_ = 0;
};

aaa_methods_t groups(int32_t vcid, int count) {
  std::vector<aaa_method_t> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(group(std::to_string(i) + repeat('n', 63), i + 1, 0x10203 * (i + 1)));
  }
  return list(entries, vcid);
}

TEST_F(RealStore, KeyAndValueBytes) {
  for (int count : {1, 2, 10}) {
    const aaa_methods_t want = groups(7, count);
    aaa_methods_t l = want;
    ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &l), 0u) << count;
    const std::string key = list_key(1, 7, "login", "console");
    ASSERT_EQ(key.size(), 24u);
    ASSERT_EQ(key, std::string("\0\0\0\0\1\0\0\0\7\0\0\0loginconsole", 24)) << "little-endian host";
    const std::string value = fetch(key);
    EXPECT_EQ(value.size(), 8u + 77u * count);
    EXPECT_EQ(value, list_value(want)) << count;
    EXPECT_EQ(value.substr(4, 4), std::string("\0\0\0", 3) + static_cast<char>(count));

    aaa_methods_t got{};
    got.vcid = 7;
    ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &got), 0u);
    EXPECT_TRUE(same(got, want)) << count;
  }
  EXPECT_EQ(fetch(list_key(1, 7, "login", "console")).size(), 778u);

  // The method-list key is the store's first, before the log size default.
  uint32_t err = 0;
  const vesk_data_t *first = vesk_move2location(raw_handle(), VESK_POS_FIRST, &err);
  ASSERT_EQ(err, 0u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(vesk_test::S(first), list_key(1, 7, "login", "console"));

  aaa_methods_t empty = list({}, 7);
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &empty), 0u);
  EXPECT_EQ(fetch(list_key(1, 7, "login", "console")), "<absent>");
}

TEST_F(RealStore, LongestKeyIsTaken) {
  const std::string service = repeat('s', 400);
  const std::string sub_service = repeat('u', 88);
  aaa_methods_t l = list({local()});
  ASSERT_EQ(aaa_method_config(SET_REQ, 3, service.c_str(), sub_service.c_str(), &l), 0u);
  EXPECT_EQ(fetch(list_key(3, 0, service, sub_service)).size(), 85u);
  aaa_methods_t got{};
  ASSERT_EQ(aaa_method_config(GET_REQ, 3, service.c_str(), sub_service.c_str(), &got), 0u);
  EXPECT_EQ(got.methods[0].method_type, AAA_METHOD_LOCAL);
}

// The configuration store keeps its keys to 500 bytes; a store a caller made
// without that limit takes every key the library can build.
TEST_F(RealStore, LongNamesAreLeftToTheStore) {
  const std::string service = repeat('s', 400);
  const std::string over_limit = repeat('u', 89);  // a 501-byte key
  const std::string longest = repeat('u', 99);     // a 511-byte key
  aaa_methods_t l = list({local()});
  EXPECT_EQ(aaa_method_config(SET_REQ, 3, service.c_str(), over_limit.c_str(), &l),
            VESK_ERR_KEY_TOO_LONG);
  EXPECT_EQ(fetch(list_key(3, 0, service, over_limit)), "<absent>");

  const vesk_handle_t own = vesk_test::create_store("volatile:/own");
  ASSERT_NE(own, 0u);
  aaa_conf_use_vesk(own);
  const aaa_methods_t sent = list({group("g"), local()});
  for (const std::string &sub_service : {over_limit, longest}) {
    l = sent;
    ASSERT_EQ(aaa_method_config(SET_REQ, 3, service.c_str(), sub_service.c_str(), &l), 0u);
    aaa_methods_t got{};
    ASSERT_EQ(aaa_method_config(GET_REQ, 3, service.c_str(), sub_service.c_str(), &got), 0u);
    EXPECT_TRUE(same(got, sent)) << sub_service.size();
  }
  const std::string beyond = longest + "u";
  EXPECT_EQ(aaa_method_config(SET_REQ, 3, service.c_str(), beyond.c_str(), &l),
            AAA_CONF_ERR_INVALID_ARG);
  aaa_conf_use_runtime_vesk();
  vesk_close(own);
}

// Values another writer stored: GET and the group walk take every list
// whose counted entries lie within the record, and never answer "not used"
// for a value they cannot read.
TEST_F(RealStore, ListsStoredByAnotherWriter) {
  const std::string two = list_value(list({local(), group("g")}, 5));
  std::string local_junk = list_value(list({local(), group("h")}, 6));
  std::memset(local_junk.data() + 8 + 12, 'j', 65);
  put(list_key(1, 5, "a", ""), two.substr(0, 4) + net32(1) + two.substr(8));
  put(list_key(1, 6, "a", ""), local_junk);
  put(list_key(1, 7, "a", ""), list_value(list({group("g")}, 7)) + repeat('\0', 700));

  aaa_methods_t got;
  ASSERT_EQ(get_into(&got, 1, "a", "", 5), 0u);
  EXPECT_EQ(got.methods_len, 1);
  EXPECT_EQ(got.methods[0].method_type, AAA_METHOD_LOCAL);
  ASSERT_EQ(get_into(&got, 1, "a", "", 6), 0u);
  EXPECT_STREQ(got.methods[1].group_name, "h");
  EXPECT_EQ(get_into(&got, 1, "a", "", 7), AAA_CONF_ERR_BAD_STORED_VALUE);

  EXPECT_EQ(aaa_is_group_used_in_methods("g", 5), 0);  // beyond the count
  EXPECT_EQ(aaa_is_group_used_in_methods("h", 6), 1);
  EXPECT_EQ(aaa_is_group_used_in_methods("g", 7),
            static_cast<int32_t>(AAA_CONF_ERR_BAD_STORED_VALUE));
}

TEST_F(RealStore, ListWrittenByAnotherProcessIsRead) {
  const aaa_methods_t want = groups(3, 10);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    aaa_methods_t l = want;
    _exit(aaa_method_config(SET_REQ, 1, "iscsi", "default", &l) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  aaa_methods_t got{};
  got.vcid = 3;
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "iscsi", "default", &got), 0u);
  EXPECT_TRUE(same(got, want));
}

TEST_F(RealStore, CallerSuppliedHandleStaysOpen) {
  const vesk_handle_t h = raw_handle();
  aaa_conf_use_vesk(h);
  aaa_methods_t l = list({none()}, 4);
  ASSERT_EQ(aaa_method_config(SET_REQ, 2, "login", "default", &l), 0u);
  aaa_methods_t got{};
  got.vcid = 4;
  ASSERT_EQ(aaa_method_config(GET_REQ, 2, "login", "default", &got), 0u);
  EXPECT_EQ(got.methods[0].method_type, AAA_METHOD_NONE);
  EXPECT_EQ(fetch(list_key(2, 4, "login", "default")), list_value(list({none()}, 4)));
  aaa_conf_use_runtime_vesk();
  got = {};
  got.vcid = 4;
  ASSERT_EQ(aaa_method_config(GET_REQ, 2, "login", "default", &got), 0u);
  EXPECT_EQ(got.methods_len, 1);
}

TEST_F(RealStore, GroupWalkBesideTheOtherSettings) {
  EXPECT_EQ(aaa_is_group_used_in_methods("tac1", 1), 0);  // a new store: no lists

  aaa_methods_t console = list({local()}, 1);
  aaa_methods_t authz = list({group("tac1", 1), local()}, 1);
  aaa_methods_t acct = list({group("radius", 1, 2)}, 2);
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &console), 0u);
  ASSERT_EQ(aaa_method_config(SET_REQ, 2, "login", "default", &authz), 0u);
  ASSERT_EQ(aaa_method_config(SET_REQ, 3, "default", "default", &acct), 0u);
  for (int32_t flag = 0; flag < 5; ++flag) {
    put(host32(AAA_VESK_KEY_ENABLE_INFO) + host32(flag) + host32(0), host32(1));
  }
  put(host32(AAA_VESK_KEY_SNMP_CACHE) + host32(0) + std::string("tac1\0", 5) + host32(0),
      std::string("entry\0", 6));
  // List-shaped bytes under another key type are not a list.
  put(host32(AAA_VESK_KEY_ENABLE_INFO) + host32(99) + host32(0),
      list_value(list({group("ghost")}, 1)));
  EXPECT_NE(fetch(host32(AAA_VESK_KEY_ACCOUNTING_LOGSIZE) + host32(0)), "<absent>");

  struct Case {
    const char *group;
    int32_t vcid;
    int32_t used;
  } cases[] = {
      {"tac1", 1, 1},   {"tac1", 2, 0},  {"radius", 2, 1}, {"RADIUS", 2, 0},
      {"radius", 1, 0}, {"ghost", 1, 0}, {"entry", 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(aaa_is_group_used_in_methods(c.group, c.vcid), c.used) << c.group << " " << c.vcid;
  }
}

// The walk reads one snapshot: what another handle writes while it runs is
// seen by the next walk, not by this one, even for keys still ahead of it.
TEST_F(RealStore, WalkSeesOneSnapshotWhileAnotherHandleWrites) {
  aaa_methods_t first = list({local()}, 0);
  aaa_methods_t later = list({group("tac1", 3, 4)}, 0);
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &first), 0u);
  ASSERT_EQ(aaa_method_config(SET_REQ, 3, "default", "default", &later), 0u);
  put(host32(AAA_VESK_KEY_ENABLE_INFO) + host32(1) + host32(0), host32(1));

  struct Ctx {
    decltype(this) test;
    std::vector<std::string> names;
    std::vector<int32_t> counts;
  } ctx{this, {}, {}};
  const auto cb = [](const aaa_method_list_entry_t *e, void *user) {
    auto *c = static_cast<Ctx *>(user);
    c->names.emplace_back(e->names, e->names_len);
    c->counts.push_back(e->methods->methods_len);
    if (c->names.size() == 1) {
      // Changes the list ahead and adds one between the two.
      c->test->put(list_key(3, 0, "default", "default"), list_value(list({none(), local()}, 0)));
      c->test->put(list_key(2, 0, "login", "default"), list_value(list({local()}, 0)));
    }
    return 0;
  };
  ASSERT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, cb, &ctx), 0u);
  EXPECT_EQ(ctx.names, (std::vector<std::string>{"loginconsole", "defaultdefault"}));
  EXPECT_EQ(ctx.counts, (std::vector<int32_t>{1, 1}));

  ctx.names.clear();
  ctx.counts.clear();
  ASSERT_EQ(aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, cb, &ctx), 0u);
  EXPECT_EQ(ctx.names,
            (std::vector<std::string>{"loginconsole", "logindefault", "defaultdefault"}));
  EXPECT_EQ(ctx.counts, (std::vector<int32_t>{1, 1, 2}));

  uint32_t count = 0;
  ASSERT_EQ(aaa_group_use_count("tac1", AAA_WALK_ALL_VCIDS, 0, &count), 0u);
  EXPECT_EQ(count, 0u);
}

}  // namespace
