// Changing the configuration as a whole: the plan that takes the store from
// what it holds to what a document says, and carrying it out.
//
// The store has no transaction across keys, so each item is read before it
// is written (an item that moved since the plan stops the run), written,
// and read back; on any failure every item already written is put back and
// read back again, and whatever could not be restored is named. An item is
// put back only while it holds what the run wrote: another writer's newer
// value is left, and named.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace aaaconf {

// One stored item's state: a list's methods, or a flag's or the log size's
// word; absent = no list / not set.
struct Value {
  bool present = false;
  int32_t word = 0;
  std::vector<Method> methods;
  // A flag or log size stored damaged: present, and unlike any value.
  bool damaged = false;
};
// A stored list value that is not a well-formed list: present, and unlike
// any state a document can give.
inline constexpr int32_t kNotAList = -1;
bool operator==(const Value &a, const Value &b);

struct Item {
  enum Kind { kList, kFlag, kLogsize };
  Kind kind = kList;
  MethodList list;  // kList: type, vcid, names; methods unused
  int32_t flag = 0;
  Value before, after;

  // "aaa authentication login console", "flag aaa debug", "accounting logsize".
  std::string name() const;
};

enum class Mode { kMerge, kReplace };

struct Plan {
  std::vector<Item> items;
  // Stored lists a replace leaves alone: set aside by read_config, or
  // beyond what the library can remove.
  std::vector<std::string> notes;
};

// What takes current to target. Merge touches what target names: its lists,
// the flags it names with a value, its log size. Replace also removes every
// list target does not name and clears every flag it gives as not set or
// leaves out; a log size it leaves out stays.
Plan make_plan(const Config &current, const Config &target, Mode mode);

// The lists the plan would leave as login lists naming server groups but
// neither local nor none.
std::vector<std::string> lock_outs(const Plan &plan);

// The plan as text lines ("add ...", "change ... / -> ...", "remove ...",
// "flag ...", "logsize ...") and as JSON.
std::string plan_text(const Plan &plan);
Json plan_json(const Plan &plan);

struct Outcome {
  enum State { kDone, kRestored, kNotRestored };
  State state = kDone;
  std::string failure;                    // what went wrong, when not done
  std::vector<std::string> not_restored;  // items left changed, with why
  size_t written = 0;                     // items written before the failure
};

// Carries the plan out, item by item, as the header comment says. SIGINT,
// SIGTERM and SIGHUP are held meanwhile: one that arrives stops the run
// before the next item, everything written is put back, and the outcome
// says so; the signal is then spent.
Outcome execute(const Plan &plan);

// The state of one item in the store. 0 or the library's code.
uint32_t read_item(const Item &item, Value &out);

}  // namespace aaaconf
