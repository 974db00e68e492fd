// Carrying out a plan on the recording fake store: the Nth store call fails,
// for every N, once or from then on; a list another writer changes after
// the plan. The store must end as it was, or wholly as the document says,
// or with every item left changed named.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <utility>

#include "aaa_conf/aaa_conf.h"
#include "apply.h"
#include "config.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_vesk.h"
#include "tests/support/isolation.h"

namespace {

using namespace aaaconf;
using Contents = std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>>;

Contents contents() {
  return {fake_vesk::contents(AAA_CONF_LOCATION), fake_vesk::contents(AAA_DEBUG_CONF_LOCATION)};
}

void restore(const Contents &c) {
  fake_vesk::reset();
  fake_vesk::make_store(AAA_CONF_LOCATION);
  fake_vesk::make_store(AAA_DEBUG_CONF_LOCATION);
  for (const auto &[k, v] : c.first) fake_vesk::put(AAA_CONF_LOCATION, k, v);
  for (const auto &[k, v] : c.second) fake_vesk::put(AAA_DEBUG_CONF_LOCATION, k, v);
}

class ApplyOnFakes : public aaa_test::Isolated {
 protected:
  void SetUp() override {
    aaa_conf_set_debug_flags(1, 0);
    restore({});
    Config seed;
    ASSERT_TRUE(parse_document("aaa authentication login console group a local\n"
                               "aaa authentication login default none\n"
                               "aaa accounting default default group g vcid 3\n"
                               "aaa debug\n"
                               "no mschap authentication for login\n"
                               "aaa accounting logsize 300\n",
                               seed)
                    .empty());
    Config empty;
    ASSERT_EQ(read_config(empty), 0u);
    ASSERT_EQ(execute(make_plan(empty, seed, Mode::kMerge)).state, Outcome::kDone);
    initial_ = contents();

    // Changes one list, removes one, adds one; clears a flag, sets one,
    // changes the log size.
    Config target;
    ASSERT_TRUE(parse_document("aaa authentication login console group b index 2 param 3 local\n"
                               "aaa accounting default default group g vcid 3\n"
                               "aaa authorization commands default none\n"
                               "no mschap authentication for login\n"
                               "tacacs+ server directed request\n"
                               "aaa accounting logsize 500\n",
                               target)
                    .empty());
    Config current;
    ASSERT_EQ(read_config(current), 0u);
    plan_ = make_plan(current, target, Mode::kReplace);
    ASSERT_EQ(plan_.items.size(), 6u);

    fake_vesk::clear_calls();
    ASSERT_EQ(execute(plan_).state, Outcome::kDone);
    calls_ = fake_vesk::calls().size();
    for (size_t i = 0; i < calls_ && first_store_ == 0; ++i) {
      if (fake_vesk::calls()[i].op == fake_vesk::Op::kStore) first_store_ = i + 1;
    }
    applied_ = contents();
    ASSERT_NE(applied_, initial_);
  }

  Contents initial_, applied_;
  Plan plan_;
  size_t calls_ = 0;
  size_t first_store_ = 0;  // 1-based: the call that writes the plan's first item
};

TEST_F(ApplyOnFakes, EveryFailedStoreCallEndsInAKnownState) {
  for (const bool persistent : {false, true}) {
    for (unsigned n = 1; n <= calls_; ++n) {
      SCOPED_TRACE(std::string(persistent ? "from call " : "call ") + std::to_string(n));
      restore(initial_);
      fake_vesk::fail_nth_call(n, VESK_ERR_IO, persistent);
      const Outcome outcome = execute(plan_);
      const bool fired = fake_vesk::fault_fired();
      fake_vesk::clear_faults();
      switch (outcome.state) {
        case Outcome::kDone:
          EXPECT_EQ(contents(), applied_);
          break;
        case Outcome::kRestored:
          EXPECT_FALSE(outcome.failure.empty());
          EXPECT_EQ(contents(), initial_);
          break;
        case Outcome::kNotRestored: {
          EXPECT_TRUE(persistent) << "a single failure is always put back";
          EXPECT_FALSE(outcome.not_restored.empty());
          // Every item that differs from before is named. One the store
          // would neither take back nor show may still hold its old value:
          // named too, since nothing could tell.
          for (const Item &item : plan_.items) {
            Value now;
            ASSERT_EQ(read_item(item, now), 0u);
            bool named = false;
            for (const std::string &s : outcome.not_restored) {
              named = named || s.starts_with(item.name() + ":");
            }
            if (!(now == item.before)) {
              EXPECT_TRUE(named) << item.name();
            }
          }
          break;
        }
      }
      if (outcome.state != Outcome::kDone) {
        EXPECT_TRUE(fired);
      }
    }
  }
}

// A list that moved between the plan and its write is not overwritten: the
// run stops there and puts back what it had already written.
TEST_F(ApplyOnFakes, AListChangedAfterThePlanStopsTheRun) {
  restore(initial_);
  const Item *moved = nullptr;
  for (const Item &item : plan_.items) {
    if (item.kind == Item::kList && item.before.present && !item.after.present) moved = &item;
  }
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(moved, &plan_.items.front());  // something is written before it
  aaa_methods_t other{};
  other.methods_len = 1;
  other.methods[0].method_type = AAA_METHOD_LOCAL;
  ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, "login", "default", &other), 0u);
  const Contents changed = contents();

  const Outcome outcome = execute(plan_);
  EXPECT_EQ(outcome.state, Outcome::kRestored);
  EXPECT_EQ(outcome.failure,
            moved->name() + " changed since the plan was made; it was not overwritten");
  EXPECT_EQ(contents(), changed);
}

// Another writer changes an item apply has just written: the run stops,
// and the put-back leaves that writer's value and names the item, never
// passing the lost write off as restored.
TEST_F(ApplyOnFakes, ThePutBackLeavesAnotherWritersNewerValue) {
  restore(initial_);
  const Item &first = plan_.items.front();
  ASSERT_EQ(first.name(), "aaa authentication login console");
  fake_vesk::before_nth_call(static_cast<unsigned>(first_store_) + 1, [] {
    aaa_methods_t other{};
    other.methods_len = 1;
    other.methods[0].method_type = AAA_METHOD_NONE;
    aaa_conf_use_runtime_vesk();
    ASSERT_EQ(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, "login", "console", &other), 0u);
  });
  const Outcome outcome = execute(plan_);
  fake_vesk::clear_faults();
  EXPECT_EQ(outcome.state, Outcome::kNotRestored) << outcome.failure;
  ASSERT_EQ(outcome.not_restored.size(), 1u);
  EXPECT_EQ(outcome.not_restored[0],
            "aaa authentication login console: changed by another writer after apply wrote it; "
            "left as that writer made it");
  Value now;
  ASSERT_EQ(read_item(first, now), 0u);
  ASSERT_EQ(now.methods.size(), 1u);
  EXPECT_EQ(now.methods[0].kind, AAA_METHOD_NONE);
}

// A SIGTERM (or Ctrl-C, or a dropped session) in the middle of the run
// stops it at the next item and puts back what was written; it ends
// nothing else.
TEST_F(ApplyOnFakes, ATerminatingSignalStopsTheRunAndPutsBack) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    restore(initial_);
    fake_vesk::before_nth_call(static_cast<unsigned>(first_store_) + 1, [sig] { raise(sig); });
    const Outcome outcome = execute(plan_);
    fake_vesk::clear_faults();
    EXPECT_EQ(outcome.state, Outcome::kRestored);
    EXPECT_EQ(outcome.failure, std::string("interrupted by SIG") + sigabbrev_np(sig) + " before " +
                                   plan_.items[1].name() + " was written");
    EXPECT_EQ(contents(), initial_);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, sig));
  }
}

// A stored value that was not a list cannot be written back: when a later
// item fails, it is named, never passed off as restored.
TEST_F(ApplyOnFakes, AValueThatWasNotAListIsNamedWhenItCannotBePutBack) {
  restore(initial_);
  const int32_t words[3] = {AAA_VESK_KEY_METHOD_INFO, AAA_TYPE_AUTHENTICATION, 0};
  fake_vesk::put(AAA_CONF_LOCATION,
                 std::string(reinterpret_cast<const char *>(words), sizeof words) + "iscsidefault",
                 "\x01\x02\x03");
  Config current, target;
  ASSERT_EQ(read_config(current), 0u);
  ASSERT_TRUE(
      parse_document("aaa authentication iscsi default local\naaa accounting logsize 7\n", target)
          .empty());
  const Plan plan = make_plan(current, target, Mode::kMerge);
  ASSERT_EQ(plan.items.size(), 2u);
  fake_vesk::fail(fake_vesk::Op::kStore, VESK_ERR_FULL, 2);  // the log size's
  const Outcome outcome = execute(plan);
  EXPECT_EQ(outcome.state, Outcome::kNotRestored);
  ASSERT_EQ(outcome.not_restored.size(), 1u);
  EXPECT_EQ(outcome.not_restored[0],
            "aaa authentication iscsi default: its old value was not a list the library can "
            "write back");
}

}  // namespace
