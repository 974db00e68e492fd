// The store's contract, written once and run against every store: the LMDB
// store and the fake instantiate it in executables of their own (both define
// the vesk_* symbols). Anything the library may rely on belongs here, so the
// fake cannot drift from the real store.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aaa_conf/platform/vesk.h"
#include "tests/support/isolation.h"
#include "tests/support/store.h"

namespace vesk_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr const char *kLoc = "volatile:/dev/shm/contract";

// Backend: a default-constructible type whose lifetime spans one test and
// gives the store a fresh, empty world.
template <typename Backend>
class VeskContract : public aaa_test::Isolated {
 protected:
  static vesk_handle_t create(const char *loc = kLoc) { return create_store(loc); }

  static uint32_t put(vesk_handle_t h, const std::string &k, const std::string &v, int flag = 1) {
    vesk_data_t key = D(k), value = D(v);
    return vesk_store(h, flag, &key, &value);
  }

  // The value under k, or the code that refused it.
  static std::pair<uint32_t, std::string> get(vesk_handle_t h, const std::string &k) {
    vesk_data_t key = D(k);
    uint32_t err = 1;
    vesk_data_t *v = vesk_fetch(h, &key, &err);
    EXPECT_EQ(v == nullptr, err != 0);
    return {err, S(v)};
  }

  // Every key and value by a walk from the first key.
  static Pairs walk(vesk_handle_t h) {
    Pairs out;
    uint32_t err = 0;
    for (vesk_data_t *k = vesk_move2location(h, VESK_POS_FIRST, &err); k != nullptr;
         k = vesk_move2location(h, VESK_POS_NEXT, &err)) {
      EXPECT_EQ(err, 0u);
      std::string key = S(k);
      vesk_data_t *v = vesk_getvalue(h, &err);
      EXPECT_NE(v, nullptr);
      out.emplace_back(key, S(v));
    }
    EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
    return out;
  }

  Backend backend_;
};

TYPED_TEST_SUITE_P(VeskContract);

TYPED_TEST_P(VeskContract, OpenFindsOnlyWhatCreateMade) {
  uint32_t err = 0;
  EXPECT_EQ(vesk_open(kLoc, &err), 0u);
  EXPECT_EQ(err, VESK_ERR_NO_STORE);
  EXPECT_EQ(vesk_check(kLoc, nullptr, 0), VESK_ERR_NO_STORE);

  vesk_handle_t h = this->create();
  char why[32] = "untouched";
  EXPECT_EQ(vesk_check(kLoc, why, sizeof why), 0u);
  EXPECT_STREQ(why, "");
  EXPECT_EQ(this->walk(h), Pairs{});
  EXPECT_EQ(this->put(h, "k", "v"), 0u);
  EXPECT_EQ(vesk_close(h), 0u);

  // Create of an existing store opens it as it is.
  vesk_handle_t again = this->create();
  EXPECT_EQ(this->get(again, "k"), std::make_pair(0u, std::string("v")));
  vesk_handle_t opened = vesk_open(kLoc, &err);
  ASSERT_NE(opened, 0u);
  EXPECT_EQ(err, 0u);
  EXPECT_NE(opened, again);
  EXPECT_EQ(this->get(opened, "k").second, "v");
  EXPECT_EQ(vesk_close(again), 0u);
  EXPECT_EQ(vesk_close(opened), 0u);

  // Stores at other locations are separate.
  vesk_handle_t other = this->create("volatile:/dev/shm/contract_other");
  EXPECT_EQ(this->get(other, "k").first, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(vesk_close(other), 0u);
}

TYPED_TEST_P(VeskContract, RefusesEveryLocationNotOfTheVolatileForm) {
  const char *bad[] = {"",
                       "volatile:",
                       "volatile:/",
                       "volatile:dev/shm/aaa",
                       "Volatile:/dev/shm/aaa",
                       "persistent:/dev/shm/aaa",
                       "/dev/shm/aaa",
                       "volatile://dev/shm/aaa",
                       "volatile:/dev//shm/aaa",
                       "volatile:/dev/shm/aaa/",
                       "volatile:/./dev/shm/aaa",
                       "volatile:/dev/shm/../aaa",
                       "volatile:/..",
                       "volatile:/dev/shm/.."};
  for (const char *loc : bad) {
    for (auto *fn : {&vesk_open, &vesk_create}) {
      uint32_t err = 0;
      EXPECT_EQ(fn(loc, &err), 0u) << '"' << loc << '"';
      EXPECT_EQ(err, VESK_ERR_BAD_LOCATION) << '"' << loc << '"';
    }
    EXPECT_EQ(vesk_check(loc, nullptr, 0), VESK_ERR_BAD_LOCATION) << '"' << loc << '"';
  }
  EXPECT_EQ(vesk_check(nullptr, nullptr, 0), VESK_ERR_INVALID_ARG);
  std::string too_long = "volatile:/" + std::string(5000, 'a');
  uint32_t err = 0;
  EXPECT_EQ(vesk_create(too_long.c_str(), &err), 0u);
  EXPECT_EQ(err, VESK_ERR_BAD_LOCATION);
  EXPECT_EQ(vesk_open(nullptr, &err), 0u);
  EXPECT_EQ(err, VESK_ERR_INVALID_ARG);
  // A null code pointer is tolerated, by every call that takes one.
  EXPECT_EQ(vesk_open("nowhere", nullptr), 0u);
  vesk_handle_t h = vesk_create(kLoc, nullptr);
  EXPECT_NE(h, 0u);
  std::string k = "k";
  vesk_data_t key = D(k);
  EXPECT_EQ(vesk_fetch(h, &key, nullptr), nullptr);
  EXPECT_EQ(vesk_move2key(h, &key, nullptr), nullptr);
  EXPECT_EQ(vesk_move2location(h, VESK_POS_FIRST, nullptr), nullptr);
  EXPECT_EQ(vesk_getvalue(h, nullptr), nullptr);
  EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, &key, &key), 0u);
  EXPECT_EQ(S(vesk_fetch(h, &key, nullptr)), "k");
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_FIRST, nullptr)), "k");
  EXPECT_EQ(S(vesk_getvalue(h, nullptr)), "k");
  EXPECT_EQ(vesk_close(h), 0u);
}

TYPED_TEST_P(VeskContract, StoresFetchesReplacesAndDeletes) {
  vesk_handle_t h = this->create();
  const std::string binary("\0\x01\xff\x80 z\0", 7);
  EXPECT_EQ(this->put(h, binary, binary), 0u);
  EXPECT_EQ(this->get(h, binary), std::make_pair(0u, binary));
  EXPECT_EQ(this->put(h, "empty", ""), 0u);
  EXPECT_EQ(this->get(h, "empty"), std::make_pair(0u, std::string()));
  vesk_data_t empty_null = {nullptr, 0};
  std::string k = "null-empty";
  vesk_data_t key = D(k);
  EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, &key, &empty_null), 0u);
  EXPECT_EQ(this->get(h, k), std::make_pair(0u, std::string()));

  // Replace, then create-only refusing an existing key and keeping its value.
  EXPECT_EQ(this->put(h, "k", "one"), 0u);
  EXPECT_EQ(this->put(h, "k", "two", VESK_STORE_REPLACE), 0u);
  EXPECT_EQ(this->put(h, "k", "three", VESK_STORE_CREATE_ONLY), VESK_ERR_EXISTS);
  EXPECT_EQ(this->get(h, "k").second, "two");
  EXPECT_EQ(this->put(h, "new", "x", VESK_STORE_CREATE_ONLY), 0u);

  // A key that is a prefix of another is a key of its own.
  EXPECT_EQ(this->get(h, "ne").first, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(this->get(h, std::string("new\0", 4)).first, VESK_ERR_KEY_NOT_FOUND);

  std::string kk = "k";
  vesk_data_t del = D(kk);
  EXPECT_EQ(vesk_delete(h, &del), 0u);
  EXPECT_EQ(this->get(h, "k").first, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(vesk_delete(h, &del), VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(vesk_close(h), 0u);
}

TYPED_TEST_P(VeskContract, RefusesBadKeysValuesAndFlagsWithoutWriting) {
  vesk_handle_t h = this->create();
  std::string ok = "ok", longest(VESK_KEY_MAX_BYTES, 'k'), too_long(VESK_KEY_MAX_BYTES + 1, 'k');
  vesk_data_t good = D(ok), null_bytes = {nullptr, 3}, zero_len = {ok.data(), 0},
              max_key = D(longest), over = D(too_long);
  struct Case {
    const char *name;
    const vesk_data_t *key;
    uint32_t code;
  } keys[] = {
      {"null key", nullptr, VESK_ERR_INVALID_ARG},
      {"null bytes", &null_bytes, VESK_ERR_INVALID_ARG},
      {"empty key", &zero_len, VESK_ERR_INVALID_ARG},
      {"over the longest key", &over, VESK_ERR_KEY_TOO_LONG},
  };
  for (const Case &c : keys) {
    uint32_t err = 0;
    EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, c.key, &good), c.code) << c.name;
    EXPECT_EQ(vesk_fetch(h, c.key, &err), nullptr) << c.name;
    EXPECT_EQ(err, c.code) << c.name;
    EXPECT_EQ(vesk_delete(h, c.key), c.code) << c.name;
    EXPECT_EQ(vesk_move2key(h, c.key, &err), nullptr) << c.name;
    EXPECT_EQ(err, c.code) << c.name;
  }
  EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, &max_key, &good), 0u);
  EXPECT_EQ(vesk_store(h, 2, &good, &good), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(vesk_store(h, -1, &good, &good), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, &good, nullptr), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, &good, &null_bytes), VESK_ERR_INVALID_ARG);
  EXPECT_EQ(this->walk(h), (Pairs{{longest, "ok"}}));
  EXPECT_EQ(vesk_close(h), 0u);
}

TYPED_TEST_P(VeskContract, RefusesUnknownAndClosedHandles) {
  vesk_handle_t h = this->create();
  ASSERT_EQ(vesk_close(h), 0u);
  std::string k = "k";
  vesk_data_t key = D(k);
  for (vesk_handle_t bad : {vesk_handle_t{0}, h, h + 1000, ~vesk_handle_t{0}}) {
    uint32_t err = 0;
    EXPECT_EQ(vesk_close(bad), VESK_ERR_BAD_HANDLE);
    EXPECT_EQ(vesk_max_key(bad, 10), VESK_ERR_BAD_HANDLE);
    EXPECT_EQ(vesk_max_value(bad, 10), VESK_ERR_BAD_HANDLE);
    EXPECT_EQ(vesk_version_set(bad, 1, 1), VESK_ERR_BAD_HANDLE);
    EXPECT_EQ(vesk_store(bad, VESK_STORE_REPLACE, &key, &key), VESK_ERR_BAD_HANDLE);
    EXPECT_EQ(vesk_delete(bad, &key), VESK_ERR_BAD_HANDLE);
    EXPECT_EQ(vesk_fetch(bad, &key, &err), nullptr);
    EXPECT_EQ(err, VESK_ERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(vesk_move2key(bad, &key, &err), nullptr);
    EXPECT_EQ(err, VESK_ERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(vesk_move2location(bad, VESK_POS_FIRST, &err), nullptr);
    EXPECT_EQ(err, VESK_ERR_BAD_HANDLE);
    err = 0;
    EXPECT_EQ(vesk_getvalue(bad, &err), nullptr);
    EXPECT_EQ(err, VESK_ERR_BAD_HANDLE);
    // Bad arguments on a bad handle: the handle is reported.
    EXPECT_EQ(vesk_store(bad, 7, nullptr, nullptr), VESK_ERR_BAD_HANDLE);
  }
  // Handle numbers are not reused.
  vesk_handle_t next = this->create();
  EXPECT_NE(next, h);
  EXPECT_EQ(vesk_close(next), 0u);
}

// The walk's steps are the store's quickest calls: a handle closed while its
// walk was live, by this thread or another, is no handle to them either,
// also once a new handle may have taken its slot.
TYPED_TEST_P(VeskContract, RefusesTheStepsOfAHandleClosedMidWalk) {
  vesk_handle_t h = this->create();
  ASSERT_EQ(this->put(h, "a", "1"), 0u);
  ASSERT_EQ(this->put(h, "b", "2"), 0u);
  auto refused = [](vesk_handle_t bad) {
    uint32_t step = 0, value = 0;
    EXPECT_EQ(vesk_move2location(bad, VESK_POS_NEXT, &step), nullptr);
    EXPECT_EQ(vesk_getvalue(bad, &value), nullptr);
    EXPECT_EQ(step, VESK_ERR_BAD_HANDLE);
    EXPECT_EQ(value, VESK_ERR_BAD_HANDLE);
  };
  uint32_t err = 0;
  ASSERT_EQ(S(vesk_move2location(h, VESK_POS_FIRST, &err)), "a");
  ASSERT_EQ(S(vesk_getvalue(h, &err)), "1");
  ASSERT_EQ(vesk_close(h), 0u);
  refused(h);

  vesk_handle_t again = this->create();
  ASSERT_EQ(S(vesk_move2location(again, VESK_POS_FIRST, &err)), "a");
  std::thread([&] { EXPECT_EQ(vesk_close(again), 0u); }).join();
  refused(again);

  vesk_handle_t third = this->create();
  ASSERT_EQ(S(vesk_move2location(third, VESK_POS_FIRST, &err)), "a");
  refused(h);
  refused(again);
  EXPECT_EQ(S(vesk_move2location(third, VESK_POS_NEXT, &err)), "b");
  EXPECT_EQ(S(vesk_getvalue(third, &err)), "2");
  EXPECT_EQ(vesk_close(third), 0u);
}

TYPED_TEST_P(VeskContract, LimitsAreEnforcedByStoreAndKeptWithTheStore) {
  vesk_handle_t h = this->create();
  EXPECT_EQ(vesk_max_key(h, 4), 0u);
  EXPECT_EQ(vesk_max_value(h, 3), 0u);
  EXPECT_EQ(vesk_version_set(h, 1, 1), 0u);
  EXPECT_EQ(vesk_close(h), 0u);

  uint32_t err = 0;
  h = vesk_open(kLoc, &err);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(this->put(h, "1234", "abc"), 0u);
  EXPECT_EQ(this->put(h, "12345", "abc"), VESK_ERR_KEY_TOO_LONG);
  EXPECT_EQ(this->put(h, "1234", "abcd"), VESK_ERR_VALUE_TOO_LONG);
  EXPECT_EQ(this->get(h, "1234").second, "abc");
  // A key over the limit is simply absent for the calls that look keys up.
  EXPECT_EQ(this->get(h, "12345").first, VESK_ERR_KEY_NOT_FOUND);

  // 0 lifts a limit; the key limit never goes beyond the longest key.
  EXPECT_EQ(vesk_max_value(h, 0), 0u);
  EXPECT_EQ(this->put(h, "1234", std::string(3000, 'v')), 0u);
  EXPECT_EQ(vesk_max_key(h, 100000), 0u);
  EXPECT_EQ(this->put(h, std::string(VESK_KEY_MAX_BYTES, 'k'), "v"), 0u);
  EXPECT_EQ(this->put(h, std::string(VESK_KEY_MAX_BYTES + 1, 'k'), "v"), VESK_ERR_KEY_TOO_LONG);
  EXPECT_EQ(vesk_max_value(h, 65535), 0u);
  EXPECT_EQ(this->put(h, "big", std::string(65535, 'v')), 0u);
  EXPECT_EQ(this->put(h, "big", std::string(65536, 'v')), VESK_ERR_VALUE_TOO_LONG);
  EXPECT_EQ(vesk_close(h), 0u);
}

TYPED_TEST_P(VeskContract, WalkYieldsEveryKeyInMemcmpOrder) {
  vesk_handle_t h = this->create();
  uint32_t err = 0;
  EXPECT_EQ(vesk_move2location(h, VESK_POS_FIRST, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  err = 0;
  EXPECT_EQ(vesk_getvalue(h, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);

  // Bytes compare unsigned and a prefix sorts first: the library's keys of
  // type 0 must all come before any other type.
  Pairs sorted = {{std::string("\0\0\0\0z", 5), "m0"},
                  {std::string("\0\0\0\x01", 4), "m1"},
                  {"a", "1"},
                  {std::string("a\0", 2), "2"},
                  {"ab", "3"},
                  {"b", "4"},
                  {"\x7f", "5"},
                  {"\x80", "6"},
                  {"\xff\xff", "7"}};
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    EXPECT_EQ(this->put(h, it->first, it->second), 0u);
  }
  EXPECT_EQ(this->walk(h), sorted);
  // Past the end the walk stays at the end.
  EXPECT_EQ(vesk_move2location(h, VESK_POS_NEXT, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  err = 0;
  EXPECT_EQ(vesk_getvalue(h, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  // And starts again from the first.
  EXPECT_EQ(this->walk(h), sorted);
  EXPECT_EQ(vesk_move2location(h, 2, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_INVALID_ARG);
  EXPECT_EQ(vesk_close(h), 0u);

  // A next step before any first step finds nothing.
  h = this->create();
  err = 0;
  EXPECT_EQ(vesk_move2location(h, VESK_POS_NEXT, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(vesk_close(h), 0u);
}

TYPED_TEST_P(VeskContract, WalkContinuesFromItsKeyAcrossWritesOnTheHandle) {
  vesk_handle_t h = this->create();
  for (const char *k : {"a", "c", "e"}) ASSERT_EQ(this->put(h, k, k), 0u);
  uint32_t err = 0;
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_FIRST, &err)), "a");
  // Writes in the middle of a walk: the walk goes on after "a".
  EXPECT_EQ(this->put(h, "b", "B"), 0u);
  std::string a = "a";
  vesk_data_t ka = D(a);
  EXPECT_EQ(vesk_delete(h, &ka), 0u);
  EXPECT_EQ(vesk_getvalue(h, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_NEXT, &err)), "b");
  EXPECT_EQ(S(vesk_getvalue(h, &err)), "B");
  EXPECT_EQ(this->get(h, "e").second, "e");  // a fetch in between
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_NEXT, &err)), "c");
  EXPECT_EQ(S(vesk_getvalue(h, &err)), "c");

  // move2key: on a key that exists, its value and then its successor; on an
  // absent key, no value and then the first key after it.
  std::string c = "c", d = "d";
  vesk_data_t kc = D(c), kd = D(d);
  vesk_data_t *at = vesk_move2key(h, &kc, &err);
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(S(at), "c");
  EXPECT_EQ(S(vesk_getvalue(h, &err)), "c");
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_NEXT, &err)), "e");
  EXPECT_EQ(vesk_move2key(h, &kd, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  err = 0;
  EXPECT_EQ(vesk_getvalue(h, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(S(vesk_move2location(h, VESK_POS_NEXT, &err)), "e");
  EXPECT_EQ(vesk_move2location(h, VESK_POS_NEXT, &err), nullptr);
  EXPECT_EQ(err, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(vesk_close(h), 0u);
}

TYPED_TEST_P(VeskContract, HandlesShareCommitsAndKeepTheirOwnDescriptorsAndWalks) {
  vesk_handle_t a = this->create(), b = this->create();
  for (const char *k : {"k1", "k2", "k3"}) ASSERT_EQ(this->put(a, k, std::string(k) + "v"), 0u);
  // What one handle commits, another sees at once.
  EXPECT_EQ(this->get(b, "k2").second, "k2v");

  // A descriptor lives until the next call on its own handle, whatever the
  // other handles do meanwhile.
  std::string k1 = "k1";
  vesk_data_t key = D(k1);
  uint32_t err = 0;
  vesk_data_t *held = vesk_fetch(a, &key, &err);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(this->put(b, "k1", "changed"), 0u);
  EXPECT_EQ(this->get(b, "k1").second, "changed");
  EXPECT_EQ(S(held), "k1v");
  EXPECT_EQ(this->get(a, "k1").second, "changed");

  // So does a walk's, though the other handle replaces and deletes the
  // entry under it and writes on.
  ASSERT_NE(vesk_move2location(a, VESK_POS_FIRST, &err), nullptr);
  vesk_data_t *walked = vesk_getvalue(a, &err);
  ASSERT_NE(walked, nullptr);
  EXPECT_EQ(this->put(b, "k1", "k1v"), 0u);
  EXPECT_EQ(vesk_delete(b, &key), 0u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(this->put(b, "x" + std::to_string(i), "v"), 0u);
  EXPECT_EQ(S(walked), "changed");
  EXPECT_EQ(this->put(b, "k1", "k1v"), 0u);
  for (int i = 0; i < 200; ++i) {
    std::string x = "x" + std::to_string(i);
    vesk_data_t xk = D(x);
    EXPECT_EQ(vesk_delete(b, &xk), 0u);
  }

  // Two walks at once on one thread, stepping in turn.
  uint32_t ea = 0, eb = 0;
  EXPECT_EQ(S(vesk_move2location(a, VESK_POS_FIRST, &ea)), "k1");
  EXPECT_EQ(S(vesk_move2location(b, VESK_POS_FIRST, &eb)), "k1");
  EXPECT_EQ(S(vesk_move2location(a, VESK_POS_NEXT, &ea)), "k2");
  vesk_handle_t c = this->create();  // a writer on the same thread meanwhile
  EXPECT_EQ(this->put(c, "k0", "v"), 0u);
  EXPECT_EQ(vesk_close(c), 0u);
  EXPECT_EQ(S(vesk_move2location(a, VESK_POS_NEXT, &ea)), "k3");
  EXPECT_EQ(S(vesk_move2location(b, VESK_POS_NEXT, &eb)), "k2");
  EXPECT_EQ(S(vesk_getvalue(b, &eb)), "k2v");
  EXPECT_EQ(S(vesk_getvalue(a, &ea)), "k3v");
  EXPECT_EQ(vesk_move2location(a, VESK_POS_NEXT, &ea), nullptr);
  EXPECT_EQ(ea, VESK_ERR_KEY_NOT_FOUND);
  EXPECT_EQ(S(vesk_move2location(b, VESK_POS_NEXT, &eb)), "k3");

  // Closing one handle leaves the other working.
  EXPECT_EQ(vesk_close(a), 0u);
  EXPECT_EQ(this->put(b, "k4", "v"), 0u);
  EXPECT_EQ(this->walk(b).size(), 5u);
  EXPECT_EQ(vesk_close(b), 0u);
}

REGISTER_TYPED_TEST_SUITE_P(
    VeskContract, OpenFindsOnlyWhatCreateMade, RefusesEveryLocationNotOfTheVolatileForm,
    StoresFetchesReplacesAndDeletes, RefusesBadKeysValuesAndFlagsWithoutWriting,
    RefusesUnknownAndClosedHandles, RefusesTheStepsOfAHandleClosedMidWalk,
    LimitsAreEnforcedByStoreAndKeptWithTheStore,
    WalkYieldsEveryKeyInMemcmpOrder, WalkContinuesFromItsKeyAcrossWritesOnTheHandle,
    HandlesShareCommitsAndKeepTheirOwnDescriptorsAndWalks);

}  // namespace vesk_test
