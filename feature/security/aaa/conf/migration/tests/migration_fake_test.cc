// The migration against the recording fakes: what it reads from the
// previous version and in which order, what it writes, every trace of its
// own, and every failure exit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "list_text.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_prev_conf.h"
#include "platform/fakes/fake_vesk.h"
#include "tests/support/isolation.h"
#include "tests/support/traces.h"

namespace migration_test {
namespace {

using fake_vesk::Op;
using Lists = std::vector<std::optional<List>>;  // console, login default, iscsi

// Location under which a damaged value is planted in the fake store; it has to be the one the
// configuration code opens, or the planted value would never be read.
constexpr char kConfLocation[] = "volatile:/dev/shm/aaa";
// What the migration itself writes for a group: index 1 and param 2. A radius entry with other
// numbers was therefore seeded by a test.
const List kRadius = {"group:radius/1/2"};

// The previous version's accesses, in the order both the upgrade and the
// previous-version call visit them.
struct Target {
  const char *service;
  const char *sub_service;
};
constexpr Target kTargets[] = {{"login", "console"}, {"login", "default"}, {"iscsi", "default"}};

Lists read_auth_lists() {
  Lists out;
  for (const Target &t : kTargets) {
    out.push_back(read_list(AAA_TYPE_AUTHENTICATION, t.service, t.sub_service));
  }
  return out;
}

// A nullopt entry is skipped, so that list stays unstored, which is a different starting point
// from a stored list.
void write_auth_lists(const Lists &lists) {
  for (size_t i = 0; i < lists.size(); ++i) {
    if (lists[i]) {
      write_list(AAA_TYPE_AUTHENTICATION, kTargets[i].service, kTargets[i].sub_service, *lists[i]);
    }
  }
}

// The traces of this subsystem, leaving out those of the store side.
std::vector<std::string> migration_traces() {
  // "Upgrading" carries no colon because the authentication traces spell it "Upgrading:" and the
  // accounting ones "Upgrading :". A trace with a new opening word has to be added here, or the
  // exact comparisons below will not see it.
  static const char *const kPrefixes[] = {"Upgrading", "Unable",   "update_config",
                                          "old :",     "update :", "new_auth_method_config"};
  std::vector<std::string> out;
  for (const std::string &trace : aaa_test::traces()) {
    for (const char *prefix : kPrefixes) {
      if (trace.rfind(prefix, 0) == 0) {
        out.push_back(trace);
        break;
      }
    }
  }
  return out;
}

// Lists the store took, in order, as "<AAA type> <service><sub-service>".
std::vector<std::string> stored_lists() {
  std::vector<std::string> out;
  for (const auto &call : fake_vesk::calls()) {
    // Only successful stores count, so an injected store failure leaves its list out. The size
    // check keeps the reads of the key's first 12 bytes within bounds.
    if (call.op == Op::kStore && call.result == 0 && call.key.size() >= 12) {
      int32_t type;
      // The AAA type sits at bytes 4 to 7 of the key, and the service and sub-service follow from
      // byte 12 with nothing between them: type 1 with login and console gives "1 loginconsole".
      std::memcpy(&type, call.key.data() + 4, sizeof type);
      out.push_back(std::to_string(type) + " " + call.key.substr(12));
    }
  }
  return out;
}

// Counts attempts whatever their result, unlike stored_lists, so zero stores means that none was
// even tried.
size_t count_ops(Op op) {
  size_t n = 0;
  for (const auto &call : fake_vesk::calls()) {
    n += call.op == op ? 1 : 0;
  }
  return n;
}

// One text per accessor call, as "<function> <request> <code>"; "auth_method_config 1 2" is a GET
// of the radius method.
std::vector<std::string> prev_calls() {
  std::vector<std::string> out;
  for (const auto &call : fake_prev_conf::calls()) {
    out.push_back(call.fn + " " + std::to_string(call.req) + " " + std::to_string(call.code));
  }
  return out;
}

// Builds the expected trace from the same format and error text the migration uses. The format
// must hold exactly one %s, and a result over 255 characters would be cut.
std::string err_trace(const char *format, uint32_t code) {
  const std::string text = syserr2str(code);
  char buf[256];
  std::snprintf(buf, sizeof buf, format, text.c_str());
  return buf;
}

// The store cannot be opened, nor created in its place.
void store_unreachable() {
  fake_vesk::fail(Op::kOpen, VESK_ERR_ACCESS, 1, true);
  fake_vesk::fail(Op::kCreate, VESK_ERR_ACCESS, 1, true);
}

// Each test starts from fresh(). Tests that walk a table call fresh() or settle() again per case,
// depending on whether stored lists should survive.
class Migration : public aaa_test::Isolated {
 protected:
  void SetUp() override { fresh(); }

  // Fakes back to a store that exists and holds nothing but its default, so
  // that the only store writes seen are the migration's own.
  static void fresh(bool tracing = true) {
    fake_vesk::reset();
    fake_prev_conf::reset();
    aaa_conf_use_runtime_vesk();
    aaa_conf_set_debug_flags(1, tracing ? 1 : 0);
    vesk_handle_t h = 0;
    // The open makes the store exist before a test injects faults. Otherwise the store's own
    // creation could take part in the counting of "the nth store fails".
    ASSERT_EQ(aaa_conf_open(&h), 0u);
    ASSERT_EQ(aaa_conf_close(h), 0u);
    // Has to follow the open and close above, whose calls would otherwise show up in the tests'
    // records.
    fake_vesk::clear_calls();
    fake_halvo::reset();
  }

  // Forgets recorded calls, traces and previous-version settings but keeps the stored lists. Use
  // it between seeding and the call under test, and call set_previous after it, since the settings
  // are wiped here. Injected store faults are cleared separately with clear_faults.
  static void settle() {
    fake_vesk::clear_calls();
    fake_halvo::reset();
    fake_prev_conf::reset();
  }
};

// ---- aaa_conf_upgrade ---------------------------------------------------

struct Previous {
  // The methods stand in the order the upgrade reads them, which is also their order in a built
  // list. A case written as {} has the method off for all three accesses.
  auth_method_access_t radius, none, local;
  int32_t local_accounting, radius_accounting;
};

void set_previous(const Previous &p) {
  fake_prev_conf::set_access(AUTH_METHOD_RADIUS, p.radius);
  fake_prev_conf::set_access(AUTH_METHOD_NONE, p.none);
  fake_prev_conf::set_access(AUTH_METHOD_LOCAL, p.local);
  fake_prev_conf::set_item(ENABLE_INFO_LOCAL_ACCOUNTING, p.local_accounting);
  fake_prev_conf::set_item(ENABLE_INFO_RADIUS_ACCOUNTING, p.radius_accounting);
}

// With everything in force, all four lists get written, so the failure cases can pick a write by
// its number.
const Previous kEverything = {access(1, 1, 1), access(1, 1, 1), access(1, 1, 1), 1, 1};

// An access with no method in force gets no list, while the accounting list is always written
// because local accounting adds either "local" or "none" to it.
TEST_F(Migration, UpgradeBuildsListsFromPreviousSettings) {
  struct Case {
    const char *name;
    Previous previous;
    Lists auth;  // nullopt: not written
    List accounting;
    std::vector<std::string> traces;
  };
  const List all3 = {"group:radius/1/2", "none", "local"};
  // Values such as 7, -3, 2 and -1 are there because any nonzero word means on. The built lists
  // keep the order radius, none, local; the upgrade does not call the reorder that update_config
  // uses, which would put local ahead of none.
  const Case cases[] = {
      {"nothing in force",
       {},
       {std::nullopt, std::nullopt, std::nullopt},
       {"none"},
       {"Upgrading : no aaa accounting method local\n"}},
      {"radius on console only",
       {access(1, 0, 0), {}, {}, 0, 0},
       {kRadius, std::nullopt, std::nullopt},
       {"none"},
       {"Upgrading: aaa authentication login radius console\n",
        "Upgrading : no aaa accounting method local\n"}},
      {"everything on everywhere",
       {access(1, 1, 1), access(1, 1, 1), access(1, 1, 1), 7, -3},
       {all3, all3, all3},
       {"group:radius/1/2", "local"},
       {"Upgrading: aaa authentication login radius console\n",
        "Upgrading: aaa authentication login radius telnet\n",
        "Upgrading: aaa authentication iscsi radius\n",
        "Upgrading: aaa authentication login none console\n",
        "Upgrading: aaa authentication login none telnet\n",
        "Upgrading: aaa authentication iscsi none\n",
        "Upgrading: aaa authentication login local console\n",
        "Upgrading: aaa authentication login local telnet\n",
        "Upgrading: aaa authentication iscsi local\n", "Upgrading : aaa accounting method radius\n",
        "Upgrading : aaa accounting method local\n"}},
      {"telnet lands in login default",
       {{}, {}, access(0, 1, 0), 1, 0},
       {std::nullopt, List{"local"}, std::nullopt},
       {"local"},
       {"Upgrading: aaa authentication login local telnet\n",
        "Upgrading : aaa accounting method local\n"}},
      {"radius accounting without local",
       {{}, {}, {}, 0, 1},
       {std::nullopt, std::nullopt, std::nullopt},
       {"group:radius/1/2", "none"},
       {"Upgrading : aaa accounting method radius\n",
        "Upgrading : no aaa accounting method local\n"}},
      {"iscsi keeps radius, none, local order",
       {access(0, 0, 2), access(0, 0, 1), access(0, 0, -1), 0, 0},
       {std::nullopt, std::nullopt, all3},
       {"none"},
       {"Upgrading: aaa authentication iscsi radius\n",
        "Upgrading: aaa authentication iscsi none\n", "Upgrading: aaa authentication iscsi local\n",
        "Upgrading : no aaa accounting method local\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new store per case is needed: the upgrade leaves lists it has nothing for untouched, so a
    // list from the case before would show up where nullopt is expected.
    fresh();
    set_previous(c.previous);
    EXPECT_EQ(aaa_conf_upgrade(), 0);
    EXPECT_EQ(migration_traces(), c.traces);
    EXPECT_EQ(read_auth_lists(), c.auth);
    EXPECT_EQ(read_list(AAA_TYPE_ACCOUNTING, "default", "default"), c.accounting);
  }
}

TEST_F(Migration, UpgradeReadsAllBeforeWritingInOrder) {
  set_previous(kEverything);
  const size_t handles = fake_vesk::open_handles();
  ASSERT_EQ(aaa_conf_upgrade(), 0);
  // The accessor calls and the stores are recorded separately, so this checks the order within
  // each record and not between them. In the upgrade the three authentication reads precede the
  // first write, and the two accounting reads follow the authentication writes.
  EXPECT_EQ(prev_calls(),
            (std::vector<std::string>{"auth_method_config 1 2", "auth_method_config 1 3",
                                      "auth_method_config 1 1", "enable_info_config 1 5",
                                      "enable_info_config 1 6"}));
  // The leading number is the AAA type: 1 for authentication, 3 for accounting.
  EXPECT_EQ(stored_lists(), (std::vector<std::string>{"1 loginconsole", "1 logindefault",
                                                      "1 iscsidefault", "3 defaultdefault"}));
  // Each store access must give back the handle it opened.
  EXPECT_EQ(fake_vesk::open_handles(), handles);
}

TEST_F(Migration, UpgradeReplacesWrittenListsAndLeavesOthers) {
  // Seeds every list with something the upgrade would not write itself, so that replaced and
  // untouched lists can be told apart.
  write_auth_lists({List{"local"}, List{"group:tacacs/2/0"}, List{"none"}});
  write_list(AAA_TYPE_ACCOUNTING, "default", "default", {"local"});
  settle();
  set_previous({access(1, 0, 0), {}, {}, 0, 0});
  ASSERT_EQ(aaa_conf_upgrade(), 0);
  // The console list is replaced, not merged: its "local" is gone. Nothing is in force for telnet
  // and iscsi, so those two lists keep their seeded entries.
  EXPECT_EQ(read_auth_lists(), (Lists{kRadius, List{"group:tacacs/2/0"}, List{"none"}}));
  EXPECT_EQ(read_list(AAA_TYPE_ACCOUNTING, "default", "default"), List{"none"});
}

// Walks the failure exits in the order the upgrade reaches them. Each must return the failing
// call's own code, make no further accessor call or write, and leave the lists written so far in
// place, as there is no rollback.
TEST_F(Migration, UpgradeStopsAtEveryFailureWithItsCode) {
  constexpr uint32_t kPrevErr = 0x404c7777;
  const std::vector<std::string> kAuthWritten = {"1 loginconsole", "1 logindefault",
                                                 "1 iscsidefault"};
  struct Case {
    const char *name;
    std::function<void()> inject;
    uint32_t code;
    const char *trace;
    // Failed calls count too. The three method reads come first, so a failing authentication write
    // shows 3; the local accounting read is the 4th call and the radius accounting read the 5th.
    size_t prev_calls;  // calls made of the previous version's accessors
    std::vector<std::string> written;
  };
  // The last number of a store fault picks the write it hits: 1 is login console, 2 login default,
  // 3 iscsi and 4 accounting. This holds only while kEverything makes the upgrade write all of
  // them.
  const Case cases[] = {
      {"radius read",
       [] { fake_prev_conf::fail_method(AUTH_METHOD_RADIUS, kPrevErr); },
       kPrevErr,
       "Unable to read configuration of previous version for authentication method radius %s\n",
       1,
       {}},
      {"none read",
       [] { fake_prev_conf::fail_method(AUTH_METHOD_NONE, kPrevErr); },
       kPrevErr,
       "Unable to read configuration of previous version for authentication method NONE : %s\n",
       2,
       {}},
      {"local read",
       [] { fake_prev_conf::fail_method(AUTH_METHOD_LOCAL, kPrevErr); },
       kPrevErr,
       "Unable to read configuration of previous version for authentication method LOCAL : %s\n",
       3,
       {}},
      {"login console write",
       [] { fake_vesk::fail(Op::kStore, VESK_ERR_FULL, 1); },
       VESK_ERR_FULL,
       "Unable to upgrade configuration from previous version for login console %s\n",
       3,
       {}},
      {"login default write",
       [] { fake_vesk::fail(Op::kStore, VESK_ERR_IO, 2); },
       VESK_ERR_IO,
       "Unable to upgrade configuration from previous version for login telnet %s\n",
       3,
       {"1 loginconsole"}},
      {"iscsi write",
       [] { fake_vesk::fail(Op::kStore, VESK_ERR_IO, 3); },
       VESK_ERR_IO,
       "Unable to upgrade configuration from previous version for iscsi %s\n",
       3,
       {"1 loginconsole", "1 logindefault"}},
      {"local accounting read",
       [] { fake_prev_conf::fail_item(ENABLE_INFO_LOCAL_ACCOUNTING, kPrevErr); }, kPrevErr,
       "Unable to read configuration of previous version for local accounting %s\n", 4,
       kAuthWritten},
      {"radius accounting read",
       [] { fake_prev_conf::fail_item(ENABLE_INFO_RADIUS_ACCOUNTING, kPrevErr); }, kPrevErr,
       "Unable to read configuration of previous version for radius accounting %s\n", 5,
       kAuthWritten},
      {"accounting write", [] { fake_vesk::fail(Op::kStore, VESK_ERR_FULL, 4); }, VESK_ERR_FULL,
       "Unable to upgrade configuration from previous version for accounting %s\n", 5,
       kAuthWritten},
      {"store unreachable",
       store_unreachable,
       VESK_ERR_ACCESS,
       "Unable to upgrade configuration from previous version for login console %s\n",
       3,
       {}},
  };
  for (const Case &c : cases) {
    // The silent round shows that the result and the writes do not depend on tracing.
    for (bool tracing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (tracing ? ", tracing" : ", silent"));
      fresh(tracing);
      set_previous(kEverything);
      // Must come after fresh(), which resets the fakes and would drop the injected fault.
      c.inject();
      const size_t handles = fake_vesk::open_handles();
      EXPECT_EQ(aaa_conf_upgrade(), static_cast<int32_t>(c.code));
      EXPECT_EQ(fake_prev_conf::calls().size(), c.prev_calls);
      EXPECT_EQ(stored_lists(), c.written);
      EXPECT_EQ(fake_vesk::open_handles(), handles);
      if (tracing) {
        const auto traces = migration_traces();
        // Stops here on an empty list, since back() on an empty vector is undefined.
        ASSERT_FALSE(traces.empty());
        // Only the last trace is compared: the "Upgrading" messages of the steps that still worked
        // come before it.
        EXPECT_EQ(traces.back(), err_trace(c.trace, c.code));
      } else {
        EXPECT_TRUE(fake_halvo::murvo_calls().empty());
      }
    }
  }
}

// ---- update_config ------------------------------------------------------

TEST_F(Migration, UpdateAddsAndRemovesOneMethod) {
  struct Case {
    const char *name;
    std::optional<List> before;
    int32_t method;
    int32_t add;
    std::optional<List> after;
    // Whether a store write is expected. Adding a method that is already there returns early; the
    // other cases write, even when the result equals the list before.
    bool written;
  };
  const std::optional<List> kNothing;
  // A group matches by the seven bytes of "radius" with its NUL: "radius" with 4/9 counts as
  // present and keeps its numbers, while "radiusx" differs in the seventh byte and gets a radius
  // entry beside it. A written list is reordered to groups, local, none, and a removal that would
  // leave nothing puts "local" in. The add value 5 stands for any nonzero flag.
  const Case cases[] = {
      {"add local to nothing", kNothing, AAA_METHOD_LOCAL, 1, List{"local"}, true},
      {"add group to nothing", kNothing, AAA_METHOD_GROUP, 1, kRadius, true},
      {"add present none", List{"none"}, AAA_METHOD_NONE, 1, List{"none"}, false},
      {"add present radius", List{"group:radius/4/9", "local"}, AAA_METHOD_GROUP, 1,
       List{"group:radius/4/9", "local"}, false},
      {"add group behind other groups", List{"group:g1/3/5", "local"}, AAA_METHOD_GROUP, 1,
       List{"group:g1/3/5", "group:radius/1/2", "local"}, true},
      {"a near name is not radius", List{"group:radiusx/2/0"}, AAA_METHOD_GROUP, 5,
       List{"group:radiusx/2/0", "group:radius/1/2"}, true},
      {"add local ahead of none", List{"none"}, AAA_METHOD_LOCAL, 1, List{"local", "none"}, true},
      {"remove radius", List{"group:radius/1/2", "local"}, AAA_METHOD_GROUP, 0, List{"local"},
       true},
      {"remove radius keeps other groups", List{"group:g1/3/0", "group:radius/1/2", "none"},
       AAA_METHOD_GROUP, 0, List{"group:g1/3/0", "none"}, true},
      {"remove every radius", List{"group:radius/1/2", "group:g1/3/0", "group:radius/5/5"},
       AAA_METHOD_GROUP, 0, List{"group:g1/3/0"}, true},
      {"remove the only none", List{"none"}, AAA_METHOD_NONE, 0, List{"local"}, true},
      {"remove the only local", List{"local"}, AAA_METHOD_LOCAL, 0, List{"local"}, true},
      {"remove from nothing", kNothing, AAA_METHOD_NONE, 0, List{"local"}, true},
      {"remove absent reorders", List{"none", "local", "group:g2/1/0"}, AAA_METHOD_GROUP, 0,
       List{"group:g2/1/0", "local", "none"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Cases without a list before exercise the not-configured answer, which the update treats as
    // an empty list and not as an error.
    if (c.before) {
      write_list(AAA_TYPE_AUTHENTICATION, "login", "console", *c.before);
    }
    settle();
    EXPECT_EQ(update_config(AAA_TYPE_AUTHENTICATION, "login", "console", c.method, c.add), 0);
    EXPECT_EQ(count_ops(Op::kStore), c.written ? 1u : 0u);
    EXPECT_TRUE(migration_traces().empty());
    EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "console"), c.after);
  }
}

TEST_F(Migration, UpdateCopiesOnlyTheKindOfLocalAndNone) {
  aaa_methods_t list = make_list({"none", "local"});
  // Puts leftover group data on the local entry. If the update carried it along, the entry would
  // read back as "local!dirty".
  list.methods[1].group_index = 8;
  list.methods[1].group_param = 9;
  std::memcpy(list.methods[1].group_name, "junk", 4);
  // Stored directly because write_list takes only texts, and those cannot express leftover bytes.
  ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, "login", "console", &list), 0u);
  // There is no group to remove, but a removal rewrites the list anyway, which is what sends both
  // entries through the copy and the reorder.
  ASSERT_EQ(update_config(AAA_TYPE_AUTHENTICATION, "login", "console", AAA_METHOD_GROUP, 0), 0);
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "console"), (List{"local", "none"}));
}

// The type, service and sub-service must reach both the read and the write. Adding "none" to an
// unstored list gives just that entry; the "local" fallback belongs to removals.
TEST_F(Migration, UpdateWorksOnTheListItIsGiven) {
  ASSERT_EQ(update_config(AAA_TYPE_ACCOUNTING, "default", "default", AAA_METHOD_NONE, 1), 0);
  EXPECT_EQ(stored_lists(), std::vector<std::string>{"3 defaultdefault"});
  EXPECT_EQ(read_list(AAA_TYPE_ACCOUNTING, "default", "default"), List{"none"});
}

// The list holds at most ten entries. The search for a present entry runs before the room check,
// so asking for a method the full list already has succeeds, and only a real eleventh entry is
// refused.
TEST_F(Migration, UpdateRefusesAddingToAFullList) {
  const List nine_groups = {"group:g0/1/0", "group:g1/2/0", "group:g2/3/0",
                            "group:g3/4/0", "group:g4/5/0", "group:g5/6/0",
                            "group:g6/7/0", "group:g7/8/0", "group:g8/9/0"};
  List groups_and_local = nine_groups;
  groups_and_local.push_back("local");
  // Ten groups, none named "radius", so adding the built-in group would need an eleventh place.
  List ten_groups = nine_groups;
  ten_groups.push_back("group:g9/10/0");
  List ten_with_radius = nine_groups;
  ten_with_radius.push_back("group:radius/1/2");
  struct Case {
    const char *name;
    List before;
    int32_t method;
    int32_t result;
  };
  const Case cases[] = {
      {"none to nine groups and local", groups_and_local, AAA_METHOD_NONE,
       static_cast<int32_t>(AAA_CONF_ERR_LIST_FULL)},
      {"group to ten groups", ten_groups, AAA_METHOD_GROUP,
       static_cast<int32_t>(AAA_CONF_ERR_LIST_FULL)},
      {"present group to a full list", ten_with_radius, AAA_METHOD_GROUP, 0},
      {"present local to a full list", groups_and_local, AAA_METHOD_LOCAL, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    write_list(AAA_TYPE_AUTHENTICATION, "login", "default", c.before);
    settle();
    EXPECT_EQ(update_config(AAA_TYPE_AUTHENTICATION, "login", "default", c.method, 1), c.result);
    // Neither outcome writes: a refusal leaves the list alone, and a method already present needs
    // no change.
    EXPECT_EQ(count_ops(Op::kStore), 0u);
    EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "default"), c.before);
  }
}

// A failed read gives -1 whatever code the store reported. Going on with an empty list instead
// would overwrite the stored one with a single method.
TEST_F(Migration, UpdateReadFailureIsMinusOneAndWritesNothing) {
  write_list(AAA_TYPE_AUTHENTICATION, "login", "console", {"none"});
  struct Case {
    const char *name;
    std::function<void()> inject;
  };
  const Case cases[] = {
      {"fetch fails", [] { fake_vesk::fail(Op::kFetch, VESK_ERR_IO); }},
      {"store unreachable", store_unreachable},
      {"stored value is no list",
       [] {
         // Builds the key as the store sees it: 12 bytes with the type at byte 4, then the service
         // and sub-service. The nine-byte value is far too short for a list record, so the read
         // fails although the key is found.
         std::string key(12, '\0');
         const int32_t type = AAA_TYPE_AUTHENTICATION;
         std::memcpy(key.data() + 4, &type, sizeof type);
         fake_vesk::put(kConfLocation, key + "loginconsole", std::string(9, '\1'));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    settle();
    c.inject();
    EXPECT_EQ(update_config(AAA_TYPE_AUTHENTICATION, "login", "console", AAA_METHOD_LOCAL, 1), -1);
    EXPECT_EQ(migration_traces(),
              std::vector<std::string>{"update_config: Error during GET REQ\n"});
    EXPECT_EQ(count_ops(Op::kStore), 0u);
    // settle() clears calls, not faults, so the injected one has to be dropped before the next
    // case.
    fake_vesk::clear_faults();
  }
  // A missing service is reported by the read as well and so ends in the same -1, not in the
  // invalid-argument code.
  EXPECT_EQ(update_config(AAA_TYPE_AUTHENTICATION, nullptr, "console", AAA_METHOD_LOCAL, 1), -1);
}

// Unlike a failed read, a failed write returns the store's own code and adds no trace of the
// migration's.
TEST_F(Migration, UpdatePassesTheWriteResultOn) {
  fake_vesk::fail(Op::kStore, VESK_ERR_FULL);
  EXPECT_EQ(update_config(AAA_TYPE_AUTHENTICATION, "login", "console", AAA_METHOD_LOCAL, 1),
            static_cast<int32_t>(VESK_ERR_FULL));
  EXPECT_TRUE(migration_traces().empty());
  EXPECT_EQ(read_list(AAA_TYPE_AUTHENTICATION, "login", "console"), std::nullopt);
}

TEST_F(Migration, UpdateRefusesAnUnknownMethodKind) {
  for (int32_t method : {0, 4, -1}) {
    SCOPED_TRACE(method);
    settle();
    EXPECT_EQ(update_config(AAA_TYPE_AUTHENTICATION, "login", "console", method, 1),
              static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG));
    // The kind is checked before the list is read, so a refused call does not touch the store at
    // all.
    EXPECT_TRUE(fake_vesk::calls().empty());
  }
}

// ---- new_auth_method_config ---------------------------------------------

TEST_F(Migration, PrevSetDrivesAllThreeLists) {
  struct Case {
    const char *name;
    int32_t code;
    auth_method_access_t access;
    Lists before;
    Lists after;
    // The lists actually stored, in visiting order. In the case where "none" is already in login
    // default, that list is missing here because the add found nothing to change.
    std::vector<std::string> written;
  };
  const std::vector<std::string> kAll = {"1 loginconsole", "1 logindefault", "1 iscsidefault"};
  const Lists kUnstored = {std::nullopt, std::nullopt, std::nullopt};
  const Lists kLocal3 = {List{"local"}, List{"local"}, List{"local"}};
  // The iscsi word -1 turns the method on like any other nonzero value. Groups already in a list
  // stay, and the built-in radius joins behind them.
  const Case cases[] = {
      {"radius on console only",
       AUTH_METHOD_RADIUS,
       access(1, 0, 0),
       kUnstored,
       {kRadius, List{"local"}, List{"local"}},
       kAll},
      {"local off everywhere on local lists", AUTH_METHOD_LOCAL, access(0, 0, 0), kLocal3, kLocal3,
       kAll},
      {"none on telnet where none is",
       AUTH_METHOD_NONE,
       access(0, 1, 0),
       {std::nullopt, List{"none"}, std::nullopt},
       {List{"local"}, List{"none"}, List{"local"}},
       {"1 loginconsole", "1 iscsidefault"}},
      {"none on everywhere",
       AUTH_METHOD_NONE,
       access(1, 1, -1),
       kUnstored,
       {List{"none"}, List{"none"}, List{"none"}},
       kAll},
      {"radius on everywhere",
       AUTH_METHOD_RADIUS,
       access(1, 1, 1),
       {List{"group:g1/3/0", "local"}, List{"none"}, List{"local"}},
       {List{"group:g1/3/0", "group:radius/1/2", "local"}, List{"group:radius/1/2", "none"},
        List{"group:radius/1/2", "local"}},
       kAll},
      {"local off, on, on",
       AUTH_METHOD_LOCAL,
       access(0, 1, 1),
       {List{"group:radius/1/2", "local"}, List{"none"}, std::nullopt},
       {kRadius, List{"local", "none"}, List{"local"}},
       kAll},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    write_auth_lists(c.before);
    settle();
    // The call takes a pointer to a writable record, and the case is const.
    auth_method_access_t a = c.access;
    EXPECT_EQ(new_auth_method_config(SET_REQ, c.code, &a), 0);
    EXPECT_EQ(stored_lists(), c.written);
    EXPECT_EQ(read_auth_lists(), c.after);
  }
}

// The telnet word is 0 here, yet its two messages are expected like the others: they name the
// method and the access but not whether it is added or removed.
TEST_F(Migration, PrevSetTracesEveryRowWhateverItsValue) {
  struct Case {
    int32_t code;
    std::vector<std::string> traces;
  };
  const Case cases[] = {
      {AUTH_METHOD_RADIUS,
       {"new_auth_method_config SET_REQ auth_method=radius\n",
        "old : aaa authentication login radius console\n", "update : login console group radius\n",
        "old : aaa authentication login radius telnet\n", "update : login default group radius\n",
        "old : aaa authentication iscsi radius\n", "update : iscsi default group radius\n"}},
      {AUTH_METHOD_NONE,
       {"new_auth_method_config SET_REQ auth_method=none\n",
        "old : aaa authentication login none console\n", "update : login console none\n",
        "old : aaa authentication login none telnet\n", "update : login default none\n",
        "old : aaa authentication iscsi none\n", "update : iscsi default none\n"}},
      {AUTH_METHOD_LOCAL,
       {"new_auth_method_config SET_REQ auth_method=local\n",
        "old : aaa authentication login local console\n", "update : login console local\n",
        "old : aaa authentication login local telnet\n", "update : login default local\n",
        "old : aaa authentication iscsi local\n", "update : iscsi default local\n"}},
      {9, {"new_auth_method_config SET_REQ auth_method=unknown method\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    fresh();
    auth_method_access_t a = access(1, 0, 1);
    EXPECT_EQ(new_auth_method_config(SET_REQ, c.code, &a), 0);
    EXPECT_EQ(migration_traces(), c.traces);
  }
  // Looks only at the calls since the last fresh(), so the unknown code has to stay the last case.
  EXPECT_TRUE(stored_lists().empty());  // an unknown code changes nothing
}

// Each access's two messages come just before its update, and a GET's
// request trace before its reads.
TEST_F(Migration, PrevCallTracesBeforeItsStoreCalls) {
  // Works on the unfiltered traces because the store side's GET message marks where each update or
  // read begins; migration_traces would leave it out.
  const auto steps = [] {
    std::vector<std::string> out;
    for (const std::string &trace : aaa_test::traces()) {
      for (const char *prefix : {"old :", "update :", "new_auth_method_config",
                                 "aaa_method_config: GET request for authentication "}) {
        if (trace.rfind(prefix, 0) == 0) {
          out.push_back(trace);
          break;
        }
      }
    }
    return out;
  };
  auth_method_access_t a = access(1, 0, 1);
  ASSERT_EQ(new_auth_method_config(SET_REQ, AUTH_METHOD_NONE, &a), 0);
  EXPECT_EQ(steps(),
            (std::vector<std::string>{
                "new_auth_method_config SET_REQ auth_method=none\n",
                "old : aaa authentication login none console\n", "update : login console none\n",
                "aaa_method_config: GET request for authentication login console vcid 0\n",
                "old : aaa authentication login none telnet\n", "update : login default none\n",
                "aaa_method_config: GET request for authentication login default vcid 0\n",
                "old : aaa authentication iscsi none\n", "update : iscsi default none\n",
                "aaa_method_config: GET request for authentication iscsi default vcid 0\n"}));
  // Drops the messages of the SET above so that the GET is compared alone.
  settle();
  ASSERT_EQ(new_auth_method_config(GET_REQ, AUTH_METHOD_NONE, &a), 0);
  EXPECT_EQ(steps(),
            (std::vector<std::string>{
                "new_auth_method_config GET_REQ auth_method=none\n",
                "aaa_method_config: GET request for authentication login console vcid 0\n",
                "aaa_method_config: GET request for authentication login default vcid 0\n",
                "aaa_method_config: GET request for authentication iscsi default vcid 0\n"}));
}

// A failed update does not stop the ones after it, and the first nonzero result is returned even
// if a later update fails with another code.
TEST_F(Migration, PrevSetReportsTheFirstFailedUpdate) {
  struct Case {
    const char *name;
    std::function<void()> inject;
    int32_t result;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"second write fails",
       [] { fake_vesk::fail(Op::kStore, VESK_ERR_FULL, 2); },
       static_cast<int32_t>(VESK_ERR_FULL),
       {"1 loginconsole", "1 iscsidefault"}},
      {"first read fails",
       [] { fake_vesk::fail(Op::kFetch, VESK_ERR_IO, 1); },
       -1,
       {"1 logindefault", "1 iscsidefault"}},
      {"second read and third write fail",
       [] {
         // The second update ends at its failed read and never stores, so the iscsi write is only
         // the second store attempt. That is why this fault counts 2; the result stays the -1 of
         // the earlier failure.
         fake_vesk::fail(Op::kFetch, VESK_ERR_IO, 2);
         fake_vesk::fail(Op::kStore, VESK_ERR_FULL, 2);
       },
       -1,
       {"1 loginconsole"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.inject();
    auth_method_access_t a = access(1, 1, 1);
    EXPECT_EQ(new_auth_method_config(SET_REQ, AUTH_METHOD_LOCAL, &a), c.result);
    EXPECT_EQ(count_ops(Op::kFetch), 3u);  // every update still ran
    EXPECT_EQ(stored_lists(), c.written);
  }
}

// A GET asks for the kind of entry alone, so "tacacs" answers the radius question with 1, although
// a SET would add or remove only the group named "radius". An unstored list answers 0 and is not
// an error.
TEST_F(Migration, PrevGetAnswersFromTheLists) {
  struct Case {
    const char *name;
    int32_t code;
    Lists lists;
    auth_method_access_t expected;
  };
  const Case cases[] = {
      {"radius from any group",
       AUTH_METHOD_RADIUS,
       {List{"group:tacacs/2/0"}, List{"local"}, List{"group:radius/1/2", "none"}},
       access(1, 0, 1)},
      {"local with nothing stored",
       AUTH_METHOD_LOCAL,
       {std::nullopt, std::nullopt, std::nullopt},
       access(0, 0, 0)},
      {"none",
       AUTH_METHOD_NONE,
       {List{"local", "none"}, std::nullopt, List{"none"}},
       access(1, 0, 1)},
      {"local",
       AUTH_METHOD_LOCAL,
       {List{"local", "none"}, List{"group:g/1/0", "local"}, List{"none"}},
       access(1, 1, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    write_auth_lists(c.lists);
    settle();
    // Starting from 7 shows that each word is really written, the zeros included.
    auth_method_access_t a = access(7, 7, 7);
    EXPECT_EQ(new_auth_method_config(GET_REQ, c.code, &a), 0);
    EXPECT_EQ(a.console, c.expected.console);
    EXPECT_EQ(a.telnet, c.expected.telnet);
    EXPECT_EQ(a.iscsi, c.expected.iscsi);
    EXPECT_EQ(count_ops(Op::kStore), 0u);
    EXPECT_EQ(migration_traces(),
              std::vector<std::string>{"new_auth_method_config GET_REQ auth_method=" +
                                       std::string(auth_method_to_str(c.code)) + "\n"});
  }
}

TEST_F(Migration, PrevGetReportsTheFirstFailedReadAndAnswersZeroForIt) {
  write_auth_lists({List{"local"}, List{"local"}, List{"local"}});
  settle();
  // The second fetch is login default, which answers for telnet. Its word becomes 0 while the
  // lists on either side still answer, and the read's code is returned beside them.
  fake_vesk::fail(Op::kFetch, VESK_ERR_IO, 2);
  auth_method_access_t a = access(7, 7, 7);
  EXPECT_EQ(new_auth_method_config(GET_REQ, AUTH_METHOD_LOCAL, &a),
            static_cast<int32_t>(VESK_ERR_IO));
  EXPECT_EQ(a.console, 1);
  EXPECT_EQ(a.telnet, 0);
  EXPECT_EQ(a.iscsi, 1);
}

// The three reads run before the unknown code ends the call, and their failures are dropped with
// it. The distinct words 7, 8 and 9 show that the record is neither cleared nor partly filled.
TEST_F(Migration, PrevGetOfAnUnknownCodeReadsButAnswersNothing) {
  write_auth_lists({List{"local"}, List{"none"}, List{"local"}});
  for (int32_t code : {0, 4, -2}) {
    SCOPED_TRACE(code);
    settle();
    fake_vesk::fail(Op::kFetch, VESK_ERR_IO, 1);  // still 0: nothing is answered
    auth_method_access_t a = access(7, 8, 9);
    EXPECT_EQ(new_auth_method_config(GET_REQ, code, &a), 0);
    EXPECT_EQ(count_ops(Op::kFetch), 3u);
    EXPECT_EQ(a.console, 7);
    EXPECT_EQ(a.telnet, 8);
    EXPECT_EQ(a.iscsi, 9);
    fake_vesk::clear_faults();
  }
}

TEST_F(Migration, PrevCallTakesAnUnalignedRecord) {
  write_auth_lists({List{"none"}, std::nullopt, List{"local", "none"}});
  alignas(8) unsigned char buf[1 + sizeof(auth_method_access_t)] = {};
  // One byte past an 8-aligned buffer, so the record's words lie on odd addresses, as a caller
  // with a packed record may pass them.
  auto *a = reinterpret_cast<auth_method_access_t *>(buf + 1);
  ASSERT_EQ(new_auth_method_config(GET_REQ, AUTH_METHOD_NONE, a), 0);
  int32_t words[3];
  // Copied out bytewise, since reading the words through an int32_t pointer would need alignment.
  // Login default is unstored, so the first word, telnet, is 0.
  std::memcpy(words, buf + 1, sizeof words);  // telnet, console, iscsi
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 1);
  EXPECT_EQ(words[2], 1);

  const int32_t set_words[3] = {1, 0, 0};  // telnet only
  std::memcpy(buf + 1, set_words, sizeof set_words);
  ASSERT_EQ(new_auth_method_config(SET_REQ, AUTH_METHOD_RADIUS, a), 0);
  // The telnet word reaches login default, which becomes radius. The other two lists lose nothing,
  // as they held no radius entry; they are written back with the same entries.
  EXPECT_EQ(read_auth_lists(), (Lists{List{"none"}, kRadius, List{"local", "none"}}));
}

// Other request values return 0 before the request trace, so neither the store nor the trace
// output sees a call and the record keeps its words.
TEST_F(Migration, PrevCallOtherRequestKindsDoNothing) {
  write_auth_lists({List{"local"}, List{"local"}, List{"local"}});
  for (int32_t req : {0, 2, 4, -1}) {
    SCOPED_TRACE(req);
    settle();
    auth_method_access_t a = access(1, 1, 1);
    EXPECT_EQ(new_auth_method_config(req, AUTH_METHOD_NONE, &a), 0);
    EXPECT_TRUE(fake_vesk::calls().empty());
    EXPECT_TRUE(fake_halvo::murvo_calls().empty());
    EXPECT_EQ(a.console, 1);
  }
}

// With a known method code, the missing record is refused before any list is read or written.
TEST_F(Migration, PrevCallRefusesANullRecord) {
  EXPECT_EQ(new_auth_method_config(SET_REQ, AUTH_METHOD_LOCAL, nullptr),
            static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG));
  EXPECT_EQ(new_auth_method_config(GET_REQ, AUTH_METHOD_RADIUS, nullptr),
            static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG));
  EXPECT_TRUE(fake_vesk::calls().empty());
  // A SET looks up the code before it checks the record, so an unknown code gives 0 even without
  // one.
  EXPECT_EQ(new_auth_method_config(SET_REQ, 9, nullptr), 0);
}

}  // namespace
}  // namespace migration_test
