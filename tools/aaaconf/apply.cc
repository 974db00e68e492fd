/*
 * Turns the difference between a stored and a wanted configuration into a plan, and carries that
 * plan out so that a failure undoes what was written, as far as it can be. make_plan gives each
 * difference as an item with its value before and after; the text, JSON and lock-out functions
 * only read the plan. execute takes the items in order: it checks that the store still holds the
 * old value, writes the new one and reads it back. At the first failure it puts the items back,
 * last first. Equality of Value decides each of these steps.
 */
#include "apply.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "aaa_conf/platform/halvo.h"
#include "args.h"

namespace aaaconf {
namespace {

// Type and vcid go in as raw bytes of fixed width ahead of the name, so no separator is needed and
// two different lists cannot give the same string, even when a name holds a NUL.
std::string list_identity(const MethodList &list) {
  std::string id(reinterpret_cast<const char *>(&list.type), sizeof list.type);
  id.append(reinterpret_cast<const char *>(&list.vcid), sizeof list.vcid);
  return id + list.key_name;
}

// Where the library is given the list's names: any split names the same
// key, so a list read from the store goes as one service and no sub-service.
std::pair<std::string, std::string> names_of(const MethodList &list) {
  // With key_name "loginconsole" and service_len 5 this gives "login" and "console"; without
  // service_len the second name is empty. service_len must not exceed the length of the name, or
  // substr throws.
  const size_t at = list.service_len.value_or(list.key_name.size());
  return {list.key_name.substr(0, at), list.key_name.substr(at)};
}

// The library cannot write a key whose names hold a NUL or run past its
// limit; such a list stays as another writer left it.
bool writable(const MethodList &list) {
  // write_item hands the names over as C strings, so a NUL would silently cut them and address
  // another list. A name of exactly 488 bytes still passes.
  return list.key_name.find('\0') == std::string::npos && !list.key_name.empty() &&
         list.key_name.size() <= 488;
}

aaa_methods_t record_of(int32_t vcid, const std::vector<Method> &methods) {
  aaa_methods_t record{};
  record.vcid = vcid;
  record.methods_len = static_cast<int32_t>(methods.size());
  for (size_t i = 0; i < methods.size() && i < AAA_METHODS_MAX; ++i) {
    aaa_method_t &e = record.methods[i];
    e.method_type = methods[i].kind;
    if (methods[i].kind == AAA_METHOD_GROUP) {
      e.group_index = methods[i].index;
      e.group_param = methods[i].param;
      // No terminator is copied: the record was zeroed above, and a name longer than
      // AAA_GROUP_NAME_MAX is cut there.
      std::memcpy(e.group_name, methods[i].name.data(),
                  std::min<size_t>(methods[i].name.size(), AAA_GROUP_NAME_MAX));
    }
  }
  return record;
}

Value list_value(const std::vector<Method> &methods) { return {true, 0, methods}; }
// Damage wins over the word. A damaged value counts as present with word 0, yet equals neither a
// stored 0 nor an unset value, because the damaged mark is compared too.
Value word_value(const std::optional<int32_t> &word, bool damaged = false) {
  if (damaged) return Value{true, 0, {}, true};
  return word ? Value{true, *word, {}} : Value{};
}

// Damaged has to be tested first: such a value is also present, and would otherwise print as 0.
std::string word_text(const Value &v) {
  return v.damaged ? "damaged" : v.present ? std::to_string(v.word) : "not set";
}
// A flag in the tool's words: on, off, another value as its number.
std::string flag_text(const Value &v) {
  return v.damaged ? "damaged" : v.present ? value_text(v.word) : "not set";
}
Json word_json(const Value &v) {
  return v.damaged ? Json("damaged") : v.present ? Json(v.word) : Json(nullptr);
}

// Plan items keep a list's address without its methods; this joins the address with the old or the
// new methods for display.
MethodList with_methods(const MethodList &address, const Value &v) {
  MethodList list = address;
  list.methods = v.methods;
  return list;
}

// Makes the store hold v and returns the library's code. It does not look at the damaged mark or
// at kNotAList, so callers must keep such values out: a value that is not a list has no methods
// here, and writing it would remove the list.
uint32_t write_item(const Item &item, const Value &v) {
  switch (item.kind) {
    case Item::kList: {
      const auto [service, sub_service] = names_of(item.list);
      // No methods: the library removes the list.
      aaa_methods_t record =
          record_of(item.list.vcid, v.present ? v.methods : std::vector<Method>{});
      return aaa_method_config(SET_REQ, item.list.type, service.c_str(), sub_service.c_str(),
                               &record);
    }
    case Item::kFlag: {
      int32_t word = v.word;
      // Absent and 0 are different states: a present 0 is stored, an absent value clears the flag.
      return v.present ? aaa_enable_info_config(SET_REQ, item.flag, &word)
                       : aaa_enable_info_clear(item.flag);
    }
    case Item::kLogsize: {
      int32_t word = v.word;
      return accounting_logsize_config(SET_REQ, &word);
    }
  }
  return AAA_CONF_ERR_INVALID_ARG;
}

// The code is padded to eight digits, so 0x16 reads "0x00000016"; with its NUL that takes 11 of
// the 16 bytes.
std::string failed(const std::string &what, uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", code);
  return what + ": error " + hex + ": " + syserr2str(code);
}

// The mark sits in word, which is 0 for a list that could be read.
bool not_a_list(const Value &v) { return v.present && v.word == kNotAList; }

// Writes the item's old state back and checks it; "" when it holds again.
// Only while it still holds what apply wrote: another writer's newer value
// is theirs to keep, and an item the store never took needs nothing.
std::string put_back(const Item &item) {
  Value now;
  if (const uint32_t rc = read_item(item, now)) return failed("reading it to put it back", rc);
  if (now == item.before) return "";
  if (!(now == item.after)) {
    return "changed by another writer after apply wrote it; left as that writer made it";
  }
  // These two refusals must come before the write: write_item would take the first value for an
  // empty list and remove it, and would store the second as a plain 0.
  if (not_a_list(item.before)) return "its old value was not a list the library can write back";
  if (item.before.damaged) return "its old value was damaged, which the library cannot write back";
  if (const uint32_t rc = write_item(item, item.before)) return failed("put back", rc);
  // A success code is not enough to call the item restored; the store has to show the old value
  // again.
  if (const uint32_t rc = read_item(item, now)) return failed("read back", rc);
  return now == item.before ? "" : "reads back otherwise";
}

// SIGINT, SIGTERM and SIGHUP held while a plan is carried out: a Ctrl-C,
// a kill or a dropped session then stops the run between two items, and
// what was written is put back and reported, never left half-done without
// a word. Signals the caller already blocks stay its own.
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&held_);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held_, sig);
    pthread_sigmask(SIG_BLOCK, &held_, &old_);
    // Signals that were blocked before are taken out of the held set, so that pending does not
    // report them and the destructor does not consume them.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&old_, sig)) sigdelset(&held_, sig);
    }
  }
  HeldSignals(const HeldSignals &) = delete;
  HeldSignals &operator=(const HeldSignals &) = delete;
  // The run has answered for them: taken, so that they end nothing more.
  ~HeldSignals() {
    // The zero timeout makes sigtimedwait return at once. The signals are taken before the old
    // mask returns, since unblocking one that is still pending would deliver it and, by default,
    // end the process.
    const timespec now{};
    while (pending() != 0 && sigtimedwait(&held_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

  // A held signal that has arrived, or 0.
  int pending() const {
    // When several have arrived, the first in the order of the loop is reported, not the first to
    // arrive.
    sigset_t set;
    sigpending(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (sigismember(&held_, sig) && sigismember(&set, sig)) return sig;
    }
    return 0;
  }

 private:
  sigset_t held_, old_;
};

}  // namespace

// The word counts for lists too: it is what tells a value that is not a list from a list with no
// methods.
bool operator==(const Value &a, const Value &b) {
  return a.present == b.present && a.damaged == b.damaged && a.word == b.word &&
         same_methods(a.methods, b.methods);
}

std::string Item::name() const {
  switch (kind) {
    case kList:
      return list_line(with_methods(list, {}));
    case kFlag:
      return std::string("flag ") + aaa_enable_info_to_str(flag);
    case kLogsize:
      return "accounting logsize";
  }
  return "";
}

// Reads the item's present state. Absent and unreadable values are states, returned as 0 with out
// set to match; any other error is returned and leaves out untouched.
uint32_t read_item(const Item &item, Value &out) {
  switch (item.kind) {
    case Item::kList: {
      const auto [service, sub_service] = names_of(item.list);
      aaa_methods_t record{};
      // The vcid is part of the list's address, so it goes into the record before the call.
      record.vcid = item.list.vcid;
      const uint32_t rc =
          aaa_method_config(GET_REQ, item.list.type, service.c_str(), sub_service.c_str(), &record);
      if (rc == AAA_CONF_ERR_NOT_CONFIGURED) {
        out = Value{};
        return 0;
      }
      // A value that is not a list is no state any plan expects.
      if (rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
        out = Value{true, kNotAList, {}};
        return 0;
      }
      if (rc != 0) return rc;
      out = Value{true, 0, {}};
      // A record the library accepts but methods_from_record refuses gets the same mark as a bad
      // stored value.
      if (!methods_from_record(record, out.methods)) out.word = kNotAList;
      return 0;
    }
    case Item::kFlag: {
      int32_t word = 0;
      const uint32_t rc = aaa_enable_info_config(GET_REQ, item.flag, &word);
      if (rc == AAA_ERR_ENABLE_INFO_NOT_FOUND || rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
        // Not found becomes an absent value, a bad stored value becomes a damaged one.
        out = word_value(std::nullopt, rc == AAA_CONF_ERR_BAD_STORED_VALUE);
        return 0;
      }
      if (rc == 0) out = Value{true, word, {}};
      return rc;
    }
    case Item::kLogsize: {
      int32_t word = 0;
      const uint32_t rc = accounting_logsize_config(GET_REQ, &word);
      // An unset size is reported with a different code from an unset flag or list, so the three
      // branches cannot share one test.
      if (rc == VESK_ERR_KEY_NOT_FOUND || rc == AAA_CONF_ERR_BAD_STORED_VALUE) {
        out = word_value(std::nullopt, rc == AAA_CONF_ERR_BAD_STORED_VALUE);
        return 0;
      }
      if (rc == 0) out = Value{true, word, {}};
      return rc;
    }
  }
  return AAA_CONF_ERR_INVALID_ARG;
}

// Lists the changes that lead from current to target: wanted lists first, then removals, flags and
// the log size. Only kReplace removes lists or clears flags the target does not name; in another
// mode they stay. Equal values give no item, so a target already in force gives an empty plan.
Plan make_plan(const Config &current, const Config &target, Mode mode) {
  Plan plan;
  // What each stored list holds now. A list set aside is there too, so
  // that a document naming it replaces it: as a list when the library can
  // read one, else as a value that is not a list.
  std::unordered_map<std::string, Value> stored;
  stored.reserve(current.lists.size() + current.aside.size());
  for (const MethodList &list : current.lists) {
    stored.emplace(list_identity(list), list_value(list.methods));
  }
  for (const Config::Aside &a : current.aside) {
    if (!a.list.key_ok) continue;
    // emplace keeps an entry that is already there, so a list in current.lists wins over one set
    // aside under the same identity.
    stored.emplace(list_identity(a.list),
                   a.list.value_ok ? list_value(a.list.methods) : Value{true, kNotAList, {}});
  }

  std::unordered_map<std::string, bool> named;
  named.reserve(target.lists.size());
  for (const MethodList &list : target.lists) {
    const std::string id = list_identity(list);
    named.emplace(id, true);
    const auto it = stored.find(id);
    Value before = it == stored.end() ? Value{} : it->second;
    // A list given twice with two new values would yield two items with the same old value;
    // execute stops at the second, because the first has already changed the store.
    if (before == list_value(list.methods)) continue;
    Item item{Item::kList, list, 0, std::move(before), list_value(list.methods)};
    // From here the item's list is only an address; the methods live in before and after.
    item.list.methods.clear();
    plan.items.push_back(std::move(item));
  }
  if (mode == Mode::kReplace) {
    for (const MethodList &list : current.lists) {
      if (named.contains(list_identity(list))) continue;
      if (!writable(list)) {
        plan.notes.push_back("left alone, the library cannot remove it: " + list_line(list));
        continue;
      }
      Item item{Item::kList, list, 0, list_value(list.methods), Value{}};
      item.list.methods.clear();
      plan.items.push_back(std::move(item));
    }
    for (const Config::Aside &a : current.aside) {
      // A set-aside list that the target names was already planned as a change above. The others
      // are not removed, only noted.
      if (!a.list.key_ok || !named.contains(list_identity(a.list))) {
        plan.notes.push_back("left alone (" + a.reason + "): " + config_line(a.list));
      }
    }
  }
  for (size_t f = 0; f < kFlagCount; ++f) {
    // Under kReplace a flag that holds 1 and is missing from the target gives 1 -> not set, which
    // write_item carries out as a clear.
    const bool touch = mode == Mode::kReplace || (target.flag_named[f] && target.flags[f]);
    // A damaged flag equals no wanted value, since after is never damaged; if the flag is touched
    // at all, it gets an item.
    Value before = word_value(current.flags[f], current.flag_damaged[f]);
    Value after = word_value(target.flags[f]);
    if (!touch || before == after) continue;
    plan.items.push_back(
        {Item::kFlag, {}, static_cast<int32_t>(f), std::move(before), std::move(after)});
  }
  // Without a size in the target the stored one stays, under kReplace too.
  if (target.logsize) {
    Value before = word_value(current.logsize, current.logsize_damaged);
    Value after = word_value(target.logsize);
    if (!(before == after)) {
      plan.items.push_back({Item::kLogsize, {}, 0, std::move(before), std::move(after)});
    }
  }
  return plan;
}

// Gives the lists whose new methods may_lock_out objects to, as lines to show. Removals are not
// tested, as they leave no methods to judge.
std::vector<std::string> lock_outs(const Plan &plan) {
  std::vector<std::string> out;
  for (const Item &item : plan.items) {
    if (item.kind != Item::kList || !item.after.present) continue;
    const aaa_methods_t record = record_of(item.list.vcid, item.after.methods);
    if (may_lock_out(item.list.type, service_of(item.list), record)) {
      out.push_back(list_line(with_methods(item.list, item.after)));
    }
  }
  return out;
}

std::string plan_text(const Plan &plan) {
  std::string out;
  for (const Item &item : plan.items) {
    switch (item.kind) {
      case Item::kList:
        if (!item.before.present) {
          out += "add     " + list_line(with_methods(item.list, item.after)) + "\n";
        } else if (!item.after.present) {
          out += "remove  " + list_line(with_methods(item.list, item.before)) + "\n";
        } else if (not_a_list(item.before)) {
          // There are no old methods to print here, so the line shows the bare address instead of
          // what would look like an empty list.
          out += "change  ! not a well-formed list: " + item.name() + "\n";
          out += "     -> " + list_line(with_methods(item.list, item.after)) + "\n";
        } else {
          out += "change  " + list_line(with_methods(item.list, item.before)) + "\n";
          out += "     -> " + list_line(with_methods(item.list, item.after)) + "\n";
        }
        break;
      case Item::kFlag:
        out += "flag    " + std::string(aaa_enable_info_to_str(item.flag)) + ": " +
               flag_text(item.before) + " -> " + flag_text(item.after) + "\n";
        break;
      case Item::kLogsize:
        out += "logsize " + word_text(item.before) + " -> " + word_text(item.after) + "\n";
        break;
    }
  }
  for (const std::string &note : plan.notes) out += "note    " + note + "\n";
  return out;
}

Json plan_json(const Plan &plan) {
  Json changes = Json::array();
  for (const Item &item : plan.items) {
    switch (item.kind) {
      case Item::kList: {
        const char *action = !item.before.present  ? "add"
                             : !item.after.present ? "remove"
                                                   : "change";
        Json change = {{"action", action}};
        // A reader of the JSON must expect three forms: null for an added list, a plain string for
        // a value that was not a list, otherwise the list's document.
        change["old"] = !item.before.present ? Json(nullptr)
                        : not_a_list(item.before)
                            ? Json("not a well-formed list")
                            : list_document(with_methods(item.list, item.before));
        change["new"] =
            item.after.present ? list_document(with_methods(item.list, item.after)) : Json(nullptr);
        changes.push_back(std::move(change));
        break;
      }
      case Item::kFlag:
        changes.push_back({{"action", "flag"},
                           {"flag", item.flag},
                           {"name", aaa_enable_info_to_str(item.flag)},
                           {"old", word_json(item.before)},
                           {"new", word_json(item.after)}});
        break;
      case Item::kLogsize:
        changes.push_back({{"action", "logsize"},
                           {"old", word_json(item.before)},
                           {"new", word_json(item.after)}});
        break;
    }
  }
  return {{"changes", std::move(changes)}, {"notes", plan.notes}};
}

// Carries the plan out or puts it back. If the second of three writes fails, the third is not
// tried, and the second and then the first are put back.
Outcome execute(const Plan &plan) {
  // Lives until the function returns, so the signals are held while items are put back as well;
  // that loop does not ask for them and runs to its end.
  const HeldSignals signals;
  Outcome outcome;
  std::vector<const Item *> written;
  for (const Item &item : plan.items) {
    // Asked only between items, so no item stops between its write and its check. A signal that
    // arrives during the last item does not undo the run.
    if (const int sig = signals.pending()) {
      outcome.failure = std::string("interrupted by SIG") + sigabbrev_np(sig) + " before " +
                        item.name() + " was written";
      break;
    }
    Value now;
    if (const uint32_t rc = read_item(item, now)) {
      outcome.failure = failed("reading " + item.name(), rc);
      break;
    }
    if (!(now == item.before)) {
      outcome.failure = item.name() + " changed since the plan was made; it was not overwritten";
      break;
    }
    // Written or not, a failed write is put back too: the store may have
    // taken part of it.
    written.push_back(&item);
    if (const uint32_t rc = write_item(item, item.after)) {
      outcome.failure = failed("writing " + item.name(), rc);
      break;
    }
    if (const uint32_t rc = read_item(item, now)) {
      outcome.failure = failed("reading back " + item.name(), rc);
      break;
    }
    if (!(now == item.after)) {
      outcome.failure = item.name() + " reads back otherwise than written";
      break;
    }
  }
  if (outcome.failure.empty()) {
    outcome.written = written.size();
    return outcome;
  }
  // Counts the writes attempted, including one that failed and those about to be put back.
  outcome.written = written.size();
  // One item that cannot be put back does not stop the rest; each gets its own line with the
  // reason.
  for (auto it = written.rbegin(); it != written.rend(); ++it) {
    if (const std::string why = put_back(**it); !why.empty()) {
      outcome.not_restored.push_back((*it)->name() + ": " + why);
    }
  }
  // A failure before the first write leaves nothing to put back and counts as restored.
  outcome.state = outcome.not_restored.empty() ? Outcome::kRestored : Outcome::kNotRestored;
  return outcome;
}

}  // namespace aaaconf
