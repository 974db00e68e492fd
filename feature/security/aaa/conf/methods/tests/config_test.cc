// Method list GET and SET on the recording fake store: call order, traces,
// store modes, injected faults and malformed stored values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "fake_fixture.h"
#include "methods_util.h"

namespace {

using namespace methods_test;
using fake_vesk::Op;
using Strings = std::vector<std::string>;
using Ops = std::vector<Op>;

// Builds the trace that ends a call before the store is closed. The code goes in as lowercase hex
// without a prefix, so success is "0" and a missing list is "409b0006".
std::string result_trace(const char *code) {
  return std::string("got back the return value of aaa method configuration operation:<[") + code +
         "]>\n";
}

// Each case starts with an existing store, so an open finds one and no create shows up among the
// calls. Cases that need the store to be created remove it first.
class MethodConfig : public FakeStoreTest {};

TEST_F(MethodConfig, SetThenGetInRuntimeMode) {
  // The const copy stays in host order. SET converts the record it is given in place, so later
  // comparisons need a copy that was never passed in.
  const aaa_methods_t list5 = list({group("radius", 1, 2), local()}, 5);
  aaa_methods_t l = list5;
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &l), 0u);
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kStore, Op::kClose}));
  // Call 1 is the store between open and close. The replace mode lets a second SET of the same
  // names overwrite the earlier list.
  EXPECT_EQ(fake_vesk::calls()[1].arg, VESK_STORE_REPLACE);
  // The length 162 is 8 bytes for vcid and count plus two entries of 77 bytes, each made of three
  // 4-byte words and a 65-byte name. Unused entries are not stored.
  EXPECT_EQ(traces(),
            (Strings{kOpening, "aaa_method_config: SET request for authentication login console\n",
                     "methods group radius local \n", "value length = 162", result_trace("0"),
                     kClosing}));
  EXPECT_EQ(stored(list_key(1, 5, "login", "console")), list_value(list5));
  // The caller's record went to the store as it was: in network form.
  EXPECT_EQ(raw(&l, 162), list_value(list5));

  clear();
  aaa_methods_t got{};
  // For GET the vcid is an input: it is part of the key and must be filled in before the call.
  // With 0 here the key would differ and the list of vcid 5 would not be found.
  got.vcid = 5;
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &got), 0u);
  EXPECT_TRUE(same(got, list5));
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kFetch, Op::kClose}));
  EXPECT_EQ(
      traces(),
      (Strings{kOpening, "aaa_method_config: GET request for authentication login console vcid 5\n",
               "aaa_method_config: GET methods group radius local \n", result_trace("0"),
               kClosing}));
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

// Three lists share the same names and differ only in type or vcid, so each must get its own key.
// The method kinds differ too, which shows which list a GET brought back.
TEST_F(MethodConfig, ListsAreKeptApartByTypeNamesAndVcid) {
  aaa_methods_t a = list({local()}, 1);
  aaa_methods_t b = list({none()}, 2);
  aaa_methods_t c = list({group("g")}, 1);
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "default", &a), 0u);
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "default", &b), 0u);
  ASSERT_EQ(aaa_method_config(SET_REQ, 3, "login", "default", &c), 0u);
  EXPECT_EQ(fake_vesk::contents(AAA_CONF_LOCATION).size(), 3u);
  // The names run together with no separator: "logi" + "ndefault" makes the
  // same key bytes, so it reads the same list.
  aaa_methods_t got{};
  got.vcid = 1;
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "logi", "ndefault", &got), 0u);
  EXPECT_EQ(got.methods[0].method_type, AAA_METHOD_LOCAL);
  // The record is cleared between reads so that a result left by the previous GET cannot pass for
  // the next one, and vcid is set again because clearing wipes it.
  got = {};
  got.vcid = 2;
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "default", &got), 0u);
  EXPECT_EQ(got.methods[0].method_type, AAA_METHOD_NONE);
  got = {};
  got.vcid = 1;
  ASSERT_EQ(aaa_method_config(GET_REQ, 3, "login", "default", &got), 0u);
  EXPECT_STREQ(got.methods[0].group_name, "g");
  got = {};
  // The third list is held under type 3 and vcid 1. Asking for type 1 and vcid 3 uses the same two
  // numbers in exchanged places and must miss, so the key has to keep them in separate positions.
  got.vcid = 3;
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "default", &got), AAA_CONF_ERR_NOT_CONFIGURED);
}

TEST_F(MethodConfig, GetOfMissingListLeavesRecordAlone) {
  aaa_methods_t l{};
  // Filling the record with a byte that is neither zero nor a likely result makes a stray write
  // anywhere in it visible. The vcid is then set to 0 because it takes part in the key.
  std::memset(&l, 0xab, sizeof l);
  l.vcid = 0;
  const aaa_methods_t before = l;
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &l), AAA_CONF_ERR_NOT_CONFIGURED);
  EXPECT_TRUE(same(l, before));
  // A miss leaves only opening, request and result traces before the closing one, so the result
  // sits at index 2. No methods line is traced when there is no list to show.
  EXPECT_EQ(traces().at(2), result_trace("409b0006"));
}

// A count of zero is a request to remove the list: the call goes to delete instead of storing an
// empty value, and no value length is traced.
TEST_F(MethodConfig, SetOfNoMethodsRemovesTheList) {
  aaa_methods_t l = list({local()});
  ASSERT_EQ(aaa_method_config(SET_REQ, 2, "login", "console", &l), 0u);
  clear();
  aaa_methods_t empty = list({});
  EXPECT_EQ(aaa_method_config(SET_REQ, 2, "login", "console", &empty), 0u);
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kDelete, Op::kClose}));
  EXPECT_EQ(stored(list_key(2, 0, "login", "console")), "<absent>");
  EXPECT_EQ(traces(),
            (Strings{kOpening, "aaa_method_config: SET request for authorization login console\n",
                     "methods \n", result_trace("0"), kClosing}));

  // The record holds a valid list before the GET, so a miss that emptied it or wrote a zero count
  // would show up in the comparison.
  aaa_methods_t got = list({none()});
  const aaa_methods_t before = got;
  EXPECT_EQ(aaa_method_config(GET_REQ, 2, "login", "console", &got), AAA_CONF_ERR_NOT_CONFIGURED);
  EXPECT_TRUE(same(got, before));
}

// Removing a list that does not exist still returns 0. The only difference from a real removal is
// the extra warning between the methods line and the result.
TEST_F(MethodConfig, SetOfNoMethodsForMissingListWarns) {
  aaa_methods_t empty = list({});
  EXPECT_EQ(aaa_method_config(SET_REQ, 1, "iscsi", "default", &empty), 0u);
  EXPECT_EQ(traces(),
            (Strings{kOpening, "aaa_method_config: SET request for authentication iscsi default\n",
                     "methods \n",
                     "Setting zero methods for methods which are not set. Check the cli "
                     "validation code",
                     result_trace("0"), kClosing}));
}

// With a handle registered through aaa_conf_use_vesk, the method calls neither open nor close a
// store. Every operation must run on the caller's handle, which stays open afterwards.
TEST_F(MethodConfig, CallerSuppliedModeUsesTheRegisteredHandle) {
  uint32_t err = 0;
  const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(h, 0u);
  aaa_conf_use_vesk(h);
  // Drops the record of the vesk_open above, so that the operations listed later are only those of
  // the three method calls.
  clear();
  aaa_methods_t l = list({none()});
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &l), 0u);
  aaa_methods_t got{};
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &got), 0u);
  aaa_methods_t empty = list({});
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &empty), 0u);
  EXPECT_EQ(got.methods[0].method_type, AAA_METHOD_NONE);
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kStore, Op::kFetch, Op::kDelete}));
  for (const auto &c : fake_vesk::calls()) {
    EXPECT_EQ(c.handle, h);
  }
  // The one open handle is the caller's own. A count of 0 would mean that a method call had closed
  // a handle it does not own.
  EXPECT_EQ(fake_vesk::open_handles(), 1u);
  const Strings t = traces();
  EXPECT_EQ(t.at(0), "not using runtime vesk");
  // Each of the three calls traces this line once, in place of the opening and closing lines of
  // the runtime store, which must not appear at all.
  EXPECT_EQ(std::count(t.begin(), t.end(), "not using runtime vesk"), 3);
  EXPECT_EQ(std::count(t.begin(), t.end(), kOpening), 0);
  EXPECT_EQ(std::count(t.begin(), t.end(), kClosing), 0);
}

// The store is opened before the request kind is looked at, so a refused kind still shows an open
// and a matching close. No request line is traced, since the call is neither a SET nor a GET.
TEST_F(MethodConfig, UnknownRequestKindIsRefusedAfterTheKeyIsBuilt) {
  for (int32_t req : {0, 2, 4, -1}) {
    clear();
    aaa_methods_t l = list({local()});
    const aaa_methods_t before = l;
    EXPECT_EQ(aaa_method_config(req, 1, "login", "console", &l), AAA_CONF_ERR_INVALID_ARG) << req;
    EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kClose})) << req;
    EXPECT_EQ(traces(), (Strings{kOpening, result_trace("409b000a"), kClosing})) << req;
    // The refusal has to come before any byte-order conversion, or the caller would get its record
    // back in network form.
    EXPECT_TRUE(same(l, before));
  }
  EXPECT_EQ(fake_vesk::open_handles(), 0u);
}

// A SET accepts counts from 0 to 10. Values just outside that range and at both ends of the 32-bit
// range must be refused before the record is converted, stored or used to remove the list already
// there.
TEST_F(MethodConfig, SetWithCountOutsideTheRecordStoresNothing) {
  aaa_methods_t kept = list({local()});
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &kept), 0u);
  const std::string key = list_key(1, 0, "login", "console");
  const std::string before = stored(key);
  for (int32_t count : {-1, 11, 0x7fffffff, INT32_MIN}) {
    clear();
    aaa_methods_t l = list({none()});
    // The helper sets a count that matches its entries, so the bad one has to be written over it
    // afterwards.
    l.methods_len = count;
    EXPECT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &l), AAA_CONF_ERR_INVALID_ARG)
        << count;
    EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kClose})) << count;
    const Strings t = traces();
    // The next check indexes from the end with size() - 2, which is unsigned and would wrap around
    // on a shorter list.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], result_trace("409b000a"));
    EXPECT_EQ(t.back(), kClosing);
    // The comparison is with the plain count: 11 must come back as 11, not as its byte-swapped
    // form.
    EXPECT_EQ(l.methods_len, count) << "record left in host order";
    EXPECT_EQ(stored(key), before);
  }
}

// Only a group entry's name needs its NUL: GET would refuse the stored list.
// The name fields of local and none entries mean nothing and go to the
// store as the caller left them.
TEST_F(MethodConfig, SetRefusesOnlyGroupNamesWithoutNul) {
  const std::string key = list_key(1, 0, "login", "console");
  // The entry goes into the second slot behind a valid group, so the name check has to go through
  // all used entries and not stop at the first.
  struct Case {
    const char *name;
    aaa_method_t entry;
    uint32_t rc;
  } cases[] = {
      {"group", group("g", 1, 2), AAA_CONF_ERR_INVALID_ARG},
      {"local", local(), 0},
      {"none", none(), 0},
  };
  for (const Case &c : cases) {
    clear();
    // The stored bytes are not a list at all, which makes it plain whether a SET replaced them or
    // left them alone.
    fake_vesk::put(AAA_CONF_LOCATION, key, "before");
    aaa_methods_t l = list({group("first"), c.entry});
    // Fills the whole name field, leaving no room for a NUL.
    std::memset(l.methods[1].group_name, 'n', AAA_GROUP_NAME_LEN);
    // Four different bytes make a missing or doubled conversion of this word visible, also in
    // local and none entries, whose index is stored and read back like any other.
    l.methods[1].group_index = 0x01020304;
    // This copy is taken before the call because a successful SET turns the record into network
    // form. Both the expected value and the later GET are compared against host order.
    const aaa_methods_t sent = l;
    EXPECT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &l), c.rc) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kClose})) << c.name;
      EXPECT_EQ(l.methods_len, 2) << "record left in host order";
      EXPECT_EQ(stored(key), "before") << c.name;
      continue;
    }
    EXPECT_EQ(stored(key), list_value(sent)) << c.name;
    aaa_methods_t got{};
    ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &got), 0u) << c.name;
    EXPECT_TRUE(same(got, sent)) << c.name;
  }
}

// Names are refused only when no store could hold their key: the longest
// key is VESK_KEY_MAX_BYTES, which leaves 499 characters. A key the store
// itself refuses gets the store's answer, with the whole call traced.
TEST_F(MethodConfig, NamesBeyondTheLongestKeyTouchNothing) {
  aaa_methods_t l = list({local()});
  const std::string service = repeat('s', 300);
  // Together with the 12 bytes of type words and vcid that start the key, 500 characters make 512
  // bytes, one more than the longest key.
  const std::string too_long = repeat('u', 200);  // 500 characters with the service
  const std::string very_long = repeat('v', 5000);
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, nullptr, "console", &l), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", nullptr, &l), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", nullptr), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_method_config(SET_REQ, 1, service.c_str(), too_long.c_str(), &l),
            AAA_CONF_ERR_INVALID_ARG);
  // A single name can be too long by itself, in either position, even when the other one is empty.
  EXPECT_EQ(aaa_method_config(SET_REQ, 1, very_long.c_str(), "", &l), AAA_CONF_ERR_INVALID_ARG);
  EXPECT_EQ(aaa_method_config(SET_REQ, 1, "", very_long.c_str(), &l), AAA_CONF_ERR_INVALID_ARG);
  // Names and pointers are checked before the store is opened, so these refusals leave neither a
  // store call nor a trace, unlike a bad request kind or count.
  EXPECT_TRUE(fake_vesk::calls().empty());
  EXPECT_TRUE(traces().empty());
}

// Two limits apply at different places. The library refuses keys over 511 bytes itself, while the
// limit of 500 belongs to the runtime store and is reported by it.
TEST_F(MethodConfig, LongNamesGoToTheStore) {
  const std::string service = repeat('s', 300);
  const std::string longest = repeat('u', 199);       // 499 characters: a 511-byte key
  // With the service this makes 489 characters, and 12 more bytes in front give a key of 501.
  const std::string beyond_limit = repeat('u', 189);  // 489: one byte over 500
  const std::string key = list_key(1, 0, service, longest);
  ASSERT_EQ(key.size(), VESK_KEY_MAX_BYTES);
  const aaa_methods_t sent = list({group("g"), local()});

  // A caller-supplied store made without a key limit takes the longest key.
  uint32_t err = 0;
  // The fixture's store has no key limit, and registering a handle to it keeps the calls away from
  // the runtime path that would create a store with one.
  const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
  ASSERT_NE(h, 0u);
  aaa_conf_use_vesk(h);
  aaa_methods_t l = sent;
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, service.c_str(), longest.c_str(), &l), 0u);
  EXPECT_EQ(stored(key), list_value(sent));
  aaa_methods_t got{};
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, service.c_str(), longest.c_str(), &got), 0u);
  EXPECT_TRUE(same(got, sent));

  // The runtime store keeps its keys to 500 bytes.
  aaa_conf_use_runtime_vesk();
  // The existing store has to go first. Only when aaa_conf_open finds none and creates it does the
  // store get the limit of 500 that is checked below.
  fake_vesk::remove_store(AAA_CONF_LOCATION);
  vesk_handle_t runtime = 0;
  ASSERT_EQ(aaa_conf_open(&runtime), 0u);
  ASSERT_EQ(aaa_conf_close(runtime), 0u);
  ASSERT_EQ(fake_vesk::max_key_of(AAA_CONF_LOCATION), 500u);
  // The case has opened a handle of its own before this, so the final check compares with the
  // number held here instead of with zero.
  const size_t held = fake_vesk::open_handles();
  clear();
  // The earlier SET left the record in network form; sending it again as it is would present a
  // byte-swapped count.
  l = sent;
  EXPECT_EQ(aaa_method_config(SET_REQ, 1, service.c_str(), beyond_limit.c_str(), &l),
            VESK_ERR_KEY_TOO_LONG);
  // The store call is made and refused by the store itself, so the handle must still be closed and
  // the request, methods and length traces all appear before the result.
  EXPECT_EQ(fake_vesk::ops(), (Ops{Op::kOpen, Op::kStore, Op::kClose}));
  EXPECT_EQ(fake_vesk::calls()[1].key, list_key(1, 0, service, beyond_limit));
  EXPECT_EQ(traces(), (Strings{kOpening,
                               "aaa_method_config: SET request for authentication " + service +
                                   " " + beyond_limit + "\n",
                               "methods group g local \n", "value length = 162",
                               result_trace("40480006"), kClosing}));
  // GET treats a key the store cannot hold as a list that is not there, so the same names give a
  // different code than they do for SET.
  got = {};
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, service.c_str(), beyond_limit.c_str(), &got),
            AAA_CONF_ERR_NOT_CONFIGURED);
  EXPECT_EQ(fake_vesk::open_handles(), held);
}

// Traces longer than the history keeps reach the debug print whole and the
// history cut: a GET of the longest names the runtime store takes, and of
// the longest list text there is.
TEST_F(MethodConfig, LongTracesOfAGetArePrintedWhole) {
  // The key comes to 12 + 480 + 7 = 499 bytes with "console", just within the 500 the runtime
  // store takes.
  const std::string service = repeat('s', 480);
  const std::string name = repeat('n', AAA_GROUP_NAME_MAX);
  aaa_methods_t l{};
  l.methods_len = AAA_METHODS_MAX;
  // The word "group" leads the text once, then ten names of 64 characters follow with a space
  // each, which gives 6 + 10 * 65 = 656 characters.
  std::string text = "group ";
  for (auto &m : l.methods) {
    m = group(name);
    text += name + " ";
  }
  const aaa_methods_t sent = l;
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, service.c_str(), "console", &l), 0u);
  clear();
  aaa_methods_t got{};
  got.vcid = 0;
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, service.c_str(), "console", &got), 0u);
  EXPECT_TRUE(same(got, sent));
  const Strings whole = {
      kOpening,
      "aaa_method_config: GET request for authentication " + service + " console vcid 0\n",
      "aaa_method_config: GET methods " + text + "\n", result_trace("0"), kClosing};
  EXPECT_EQ(traces(), whole);
  const auto &hist = fake_halvo::hist_events();
  ASSERT_EQ(hist.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    // Shorter traces come out of substr whole, so one expression covers both kinds. A cut trace
    // loses its newline, but the history entry still ends in a NUL.
    const std::string kept = whole[i].substr(0, 504);
    EXPECT_EQ(hist[i].bytes, std::string(4, '\0') + "<Ctx:0>" + kept + '\0') << i;
  }
}

// A fault in fetch, store or delete must come back with the store's own code, leave the stored
// list as it was and still close the handle.
TEST_F(MethodConfig, StoreFailuresArePassedOn) {
  aaa_methods_t kept = list({local()});
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &kept), 0u);
  const std::string key = list_key(1, 0, "login", "console");
  const std::string before = stored(key);
  struct Case {
    const char *name;
    Op op;
    int32_t req;
    int32_t count;
  } cases[] = {
      {"fetch", Op::kFetch, GET_REQ, 0},
      {"store", Op::kStore, SET_REQ, 2},
      {"delete", Op::kDelete, SET_REQ, 0},
  };
  for (const Case &c : cases) {
    clear();
    // The fault of the previous round is removed first, so that each round fails only in the
    // operation it names.
    fake_vesk::clear_faults();
    fake_vesk::fail(c.op, VESK_ERR_IO);
    aaa_methods_t l = list({none(), group("g")});
    // The count selects the path for SET: 2 leads to a store and 0 to a delete. For GET it is only
    // content that must survive.
    l.methods_len = c.count;
    const aaa_methods_t sent = l;
    EXPECT_EQ(aaa_method_config(c.req, 1, "login", "console", &l), VESK_ERR_IO) << c.name;
    // Proves that the call reached the operation under test. Without it, an error from some other
    // place could satisfy the check on the return code.
    EXPECT_TRUE(fake_vesk::fault_fired()) << c.name;
    EXPECT_EQ(stored(key), before) << c.name;
    EXPECT_EQ(fake_vesk::open_handles(), 0u) << c.name;
    const Strings t = traces();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], result_trace("40480009")) << c.name;
    // Only GET promises an unchanged record on failure. SET converts the record in place, so its
    // state after a failed store is not compared.
    if (c.req == GET_REQ) {
      EXPECT_TRUE(same(l, sent)) << c.name;
    }
  }
}

TEST_F(MethodConfig, FailedOpenReturnsItsCodeAndTracesNothingOfItsOwn) {
  fake_vesk::remove_store(AAA_CONF_LOCATION);
  // The store is gone, so opening has to create it, and that creation fails for both calls below.
  fake_vesk::fail(Op::kCreate, VESK_ERR_FULL, 1, true);
  aaa_methods_t l = list({local()});
  const aaa_methods_t before = l;
  EXPECT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &l), VESK_ERR_FULL);
  EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &l), VESK_ERR_FULL);
  EXPECT_TRUE(same(l, before));
  // Neither a store operation nor a close may follow, since no handle was obtained.
  for (Op op : fake_vesk::ops()) {
    EXPECT_TRUE(op == Op::kOpen || op == Op::kCreate) << fake_vesk::op_name(op);
  }
  // Opening may trace lines of its own, so the check is not for an empty list but for the absence
  // of request, methods and result lines.
  for (const std::string &t : traces()) {
    EXPECT_EQ(t.find("aaa_method_config"), std::string::npos) << t;
    EXPECT_EQ(t.find("got back"), std::string::npos) << t;
  }
}

// GET has to check the whole value before it writes to the caller's record, because a fault may
// sit in the last entry, after others that are fine.
TEST_F(MethodConfig, MalformedStoredValueLeavesRecordUntouched) {
  const std::string value2 = list_value(list({group("g"), local()}));
  std::string unterminated = list_value(list({local(), group("g")}));
  // The offset passes the 8-byte head, the first entry of 77 bytes and the three words of the
  // second, which is 97, and then fills all 65 bytes of the group's name.
  std::memset(unterminated.data() + 8 + 77 + 12, 'x', 65);
  struct Case {
    const char *name;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"short", value2.substr(0, 7)},
      {"cut entry", value2.substr(0, 100)},
      {"longer than the record", value2 + repeat('\0', 700)},
      {"negative count", host32(0) + net32(-1)},
      {"count eleven", host32(0) + net32(11) + repeat('\0', 77 * 10)},
      {"count above length", host32(0) + net32(3) + value2.substr(8)},
      {"group name without NUL", unterminated},
  };
  const std::string key = list_key(1, 0, "login", "console");
  for (const Case &c : cases) {
    fake_vesk::put(AAA_CONF_LOCATION, key, c.value);
    clear();
    aaa_methods_t l{};
    std::memset(&l, 0x5a, sizeof l);
    l.vcid = 0;
    const aaa_methods_t before = l;
    EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &l), AAA_CONF_ERR_BAD_STORED_VALUE)
        << c.name;
    EXPECT_TRUE(same(l, before)) << c.name;
    // A bad value is only reported. GET neither removes nor repairs it.
    EXPECT_EQ(stored(key), c.value) << c.name;
    EXPECT_EQ(fake_vesk::open_handles(), 0u) << c.name;
  }
}

// Values another writer may store: a list is whatever holds its counted
// entries within the record. The stored bytes go over the start of the
// record, the counted entries in host order, the rest as they lie.
TEST_F(MethodConfig, StoredListsAreTakenAsFarAsTheyGo) {
  const aaa_methods_t two = list({group("g", 1, 2), local()});
  std::string local_junk = list_value(list({none(), local(), group("h")}));
  // Offset 20 is the name of the first entry, a none, whose missing NUL must not matter.
  std::memset(local_junk.data() + 8 + 12, 'n', 65);
  // Starts 4 bytes into the second entry, so its kind stays local while index, param and name, 4 +
  // 4 + 65 = 73 bytes, all become junk.
  std::memset(local_junk.data() + 8 + 77 + 4, 0xee, 73);
  struct Case {
    const char *name;
    std::string value;
    int32_t count;
  } cases[] = {
      {"count below length", host32(0) + net32(1) + list_value(two).substr(8), 1},
      {"no methods, whole record", host32(0) + net32(0) + repeat('\x7f', 770), 0},
      {"ten methods",
       list_value(list({local(), group("a"), group("b"), group("c"), group("d"), group("e"),
                        group("f"), group("g"), group("h"), none()})),
       10},
      {"local and none names without NUL", local_junk, 3},
      {"shortest", host32(0) + net32(0), 0},
  };
  const std::string key = list_key(1, 0, "login", "console");
  for (const Case &c : cases) {
    fake_vesk::put(AAA_CONF_LOCATION, key, c.value);
    aaa_methods_t l{};
    // The filler shows where the stored value ends: past its last byte the record must still hold
    // 0x5a.
    std::memset(&l, 0x5a, sizeof l);
    l.vcid = 0;
    // The record an independent reader makes of the value.
    aaa_methods_t want = l;
    // Laying the value over the filled record mirrors what GET must do, including the stored vcid.
    // For the shortest value only 8 bytes change.
    std::memcpy(&want, c.value.data(), c.value.size());
    want.methods_len = c.count;
    for (int32_t i = 0; i < c.count; ++i) {
      aaa_method_t &m = want.methods[i];
      m.method_type = static_cast<int32_t>(ntohl(static_cast<uint32_t>(m.method_type)));
      m.group_index = static_cast<int32_t>(ntohl(static_cast<uint32_t>(m.group_index)));
      m.group_param = static_cast<int32_t>(ntohl(static_cast<uint32_t>(m.group_param)));
    }
    EXPECT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &l), 0u) << c.name;
    EXPECT_TRUE(same(l, want)) << c.name;
  }
}

// With the debug flag off, SET and GET work and return as usual, but nothing is traced or sent to
// syslog.
TEST_F(MethodConfig, TracingOffFormsNoText) {
  halvo_aaa_debug = 0;
  // The text is fetched before the calls and compared only after them. Had they formatted their
  // own result codes into the same buffer, it would no longer read 1234.
  const char *err_text = aaa_conf_err_to_str(0x1234);
  aaa_methods_t l = list({group("g"), local()});
  ASSERT_EQ(aaa_method_config(SET_REQ, 1, "login", "console", &l), 0u);
  aaa_methods_t got{};
  ASSERT_EQ(aaa_method_config(GET_REQ, 1, "login", "console", &got), 0u);
  EXPECT_EQ(aaa_method_config(GET_REQ, 2, "login", "console", &got), AAA_CONF_ERR_NOT_CONFIGURED);
  EXPECT_TRUE(traces().empty());
  EXPECT_TRUE(fake_halvo::syslog_calls().empty());
  EXPECT_STREQ(err_text, "<[1234]>");
}

// The type is not restricted to those with a text. Type 9 has none, so the trace says "invalid",
// yet the list is stored under that number, in 8 + 77 = 85 bytes. Type 0 differs in that the table
// has a row for it, "unknown".
TEST_F(MethodConfig, TypeWithoutTextTracesInvalid) {
  aaa_methods_t l = list({local()});
  ASSERT_EQ(aaa_method_config(SET_REQ, 9, "login", "console", &l), 0u);
  EXPECT_EQ(traces().at(1), "aaa_method_config: SET request for invalid login console\n");
  EXPECT_EQ(stored(list_key(9, 0, "login", "console")).size(), 85u);
  clear();
  aaa_methods_t got{};
  ASSERT_EQ(aaa_method_config(GET_REQ, 0, "login", "console", &got), AAA_CONF_ERR_NOT_CONFIGURED);
  EXPECT_EQ(traces().at(1), "aaa_method_config: GET request for unknown login console vcid 0\n");
}

}  // namespace
