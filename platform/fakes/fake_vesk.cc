// In-memory store with call recording and fault injection. See fake_vesk.h.
#include "platform/fakes/fake_vesk.h"

#include <cstring>
#include <memory>

#include "platform/vesk/input.h"

namespace fake_vesk {
namespace {

// Keeps named stores as maps in one process-wide State and answers the C vesk_* calls from them. A
// recorded call builds a Call from its arguments, runs injected() so that faults and actions go
// first, resolves its handle, works on the Store behind it and ends in record(), which logs the
// code returned. begin() and lookup() hold the shared steps, and lookup() also frees the
// descriptor the handle gave out last. The test helpers reach the same State directly, so they
// neither count toward faults nor appear among the calls.
struct Store {
  std::map<std::string, std::string> data;  // std::string compares like memcmp
  uint32_t max_key = 0;
  uint32_t max_value = 0;
  uint32_t version = 0;
};

// A returned descriptor and its bytes, in one block the next call frees.
struct Returned {
  vesk_data_t desc;
  std::unique_ptr<uint8_t[]> bytes;
};

struct Handle {
  std::shared_ptr<Store> store;  // shared: a removed store lives on for its handles
  std::unique_ptr<Returned> out;
  // kNone is a handle that has not moved yet, kEnd one that ran off the last key; cursor has a
  // meaning only under kAt.
  enum { kNone, kAt, kEnd } pos = kNone;
  std::string cursor;  // the key of kAt; it may have been deleted since
};

// One scheduled failure or action. seen counts matching calls since the fault was added, and spent
// retires a one-shot fault once it has fired.
struct Fault {
  std::optional<Op> op;  // none: any op
  uint32_t code;
  unsigned nth;
  bool persistent;
  unsigned seen = 0;
  bool spent = false;
  std::function<void()> action;  // instead of a failure
};

struct State {
  std::map<std::string, std::shared_ptr<Store>> stores;
  std::map<vesk_handle_t, Handle> handles;
  std::vector<Call> calls;
  std::vector<Fault> faults;
  bool fired = false;
};

// Never destroyed: a test may still close handles from static destructors.
State &state() {
  static State *s = new State;
  return *s;
}

// Kept outside State so that reset() leaves it alone: a handle from before a reset is then unknown
// instead of naming a newer one. It starts above 0, the value a failed open returns.
vesk_handle_t g_next_handle = 0x100;

// Advances every fault's count and returns the code of the first that fires.
std::optional<uint32_t> injected(Op op) {
  std::optional<uint32_t> code;
  // By index: an action may add faults of its own.
  for (size_t i = 0; i < state().faults.size(); ++i) {
    // The size is read afresh on each turn, so a fault added by an action is reached in this same
    // pass and counts the current call.
    Fault &f = state().faults[i];
    if (f.spent || (f.op && *f.op != op)) continue;
    ++f.seen;
    // With nth 2, the first matching call passes (seen 1) and the second fires (seen 2). The third
    // passes for a one-shot fault and fires for a persistent one, as 3 >= 2.
    bool fires = f.persistent ? f.seen >= f.nth : f.seen == f.nth;
    if (!fires) continue;
    // Marked before the action runs, so that vesk calls made inside the action do not set it off
    // again.
    if (!f.persistent) f.spent = true;
    if (f.action) {
      const std::function<void()> action = f.action;  // f may move
      action();
      continue;
    }
    // The fault added first wins, but the loop goes on so that the later ones count this call too.
    // A one-shot fault that is due on the same call is spent although its code is not returned.
    if (!code) code = f.code;
  }
  if (code) state().fired = true;
  return code;
}

// A null descriptor or null data gives an empty string, so a call can be put on record before its
// arguments are checked.
std::string bytes_of(const vesk_data_t *d) {
  if (d == nullptr || d->data == nullptr) return {};
  return std::string(static_cast<const char *>(d->data), d->len);
}

uint32_t record(Call c, uint32_t rc) {
  c.result = rc;
  // Appended when a call finishes, so calls made by a before_nth_call action stand ahead of the
  // call they preceded.
  state().calls.push_back(std::move(c));
  return rc;
}

void set_err(uint32_t *err, uint32_t rc) {
  if (err != nullptr) *err = rc;
}

// The handle, with the descriptor of its previous call released; null when
// the handle is unknown or closed.
Handle *lookup(vesk_handle_t h) {
  auto it = state().handles.find(h);
  if (it == state().handles.end()) return nullptr;
  it->second.out.reset();
  return &it->second;
}

vesk_data_t *give(Handle &h, const std::string &bytes) {
  auto r = std::make_unique<Returned>();
  // Never a null data pointer, not even for an empty value.
  r->bytes = std::make_unique<uint8_t[]>(bytes.size() + 1);
  std::memcpy(r->bytes.get(), bytes.data(), bytes.size());
  r->desc = {r->bytes.get(), static_cast<uint32_t>(bytes.size())};
  // Moving the unique_ptr moves neither block, so desc.data and the address returned stay valid
  // until out is reset or replaced.
  h.out = std::move(r);
  return &h.out->desc;
}

// The value an entry holds, or KEY_NOT_FOUND when there is none.
vesk_data_t *give_value(Handle &h, std::map<std::string, std::string>::const_iterator it,
                        uint32_t *rc) {
  // The iterator must come from this handle's own store, since it is compared with that map's end.
  // On success *rc keeps the 0 that begin() put there.
  if (it == h.store->data.end()) {
    *rc = VESK_ERR_KEY_NOT_FOUND;
    return nullptr;
  }
  return give(h, it->second);
}

vesk_handle_t open_or_create(Op op, const char *location, uint32_t *err) {
  Call c{op, 0, location ? location : "", {}, {}, 0, 0};
  // Moves c into the log, so each path may call it once and must return at once.
  auto fail = [&](uint32_t rc) {
    set_err(err, record(std::move(c), rc));
    return vesk_handle_t{0};
  };
  if (auto rc = injected(op)) return fail(*rc);
  if (location == nullptr) return fail(VESK_ERR_INVALID_ARG);
  if (vesk::location_path(location).empty()) return fail(VESK_ERR_BAD_LOCATION);
  auto &stores = state().stores;
  // Stores are keyed by the location text as given; the path computed above serves only to refuse
  // a bad location. Create on an existing store opens it with its data and limits unchanged.
  auto it = stores.find(location);
  if (it == stores.end()) {
    if (op == Op::kOpen) return fail(VESK_ERR_NO_STORE);
    it = stores.emplace(location, std::make_shared<Store>()).first;
  }
  vesk_handle_t h = g_next_handle++;
  state().handles[h].store = it->second;
  c.handle = h;
  set_err(err, record(std::move(c), 0));
  return h;
}

// The member pointer picks which limit to set. Entries already over a new limit stay, as only
// vesk_store compares against it, and 0 lifts the limit.
uint32_t set_limit(Op op, vesk_handle_t h, uint32_t limit, uint32_t Store::*field) {
  Call c{op, h, {}, {}, {}, limit, 0};
  if (auto rc = injected(op)) {
    // Called for its side effect: a faulted call still ends the life of the handle's previous
    // descriptor.
    lookup(h);
    return record(std::move(c), *rc);
  }
  Handle *hd = lookup(h);
  if (hd == nullptr) return record(std::move(c), VESK_ERR_BAD_HANDLE);
  (*hd->store).*field = limit;
  return record(std::move(c), 0);
}

// Shared head of the calls that return a descriptor: the fault, the handle
// and the key (when the call takes one). Null with *rc set on failure.
Handle *begin(Op op, vesk_handle_t h, const vesk_data_t *key, bool takes_key, uint32_t *rc) {
  // The order decides which error wins: an injected code hides a bad handle, and a bad handle
  // hides a bad key.
  if (auto f = injected(op)) {
    lookup(h);
    *rc = *f;
    return nullptr;
  }
  Handle *hd = lookup(h);
  *rc = hd == nullptr ? VESK_ERR_BAD_HANDLE : takes_key ? vesk::check_key(key) : 0;
  return *rc == 0 ? hd : nullptr;
}

}  // namespace

const char *op_name(Op op) {
  switch (op) {
    case Op::kOpen:
      return "open";
    case Op::kCreate:
      return "create";
    case Op::kClose:
      return "close";
    case Op::kMaxKey:
      return "max_key";
    case Op::kMaxValue:
      return "max_value";
    case Op::kVersionSet:
      return "version_set";
    case Op::kFetch:
      return "fetch";
    case Op::kStore:
      return "store";
    case Op::kDelete:
      return "delete";
    case Op::kMove2Key:
      return "move2key";
    case Op::kMove2Location:
      return "move2location";
    case Op::kGetValue:
      return "getvalue";
  }
  return "?";
}

void reset() {
  State &s = state();
  s.stores.clear();
  s.handles.clear();
  s.calls.clear();
  s.faults.clear();
  s.fired = false;
}

// A live reference: later vesk calls append to this vector and may move its elements, so copy what
// must outlast them.
const std::vector<Call> &calls() { return state().calls; }
void clear_calls() { state().calls.clear(); }

std::vector<Op> ops() {
  std::vector<Op> out;
  for (const Call &c : state().calls) out.push_back(c.op);
  return out;
}

bool exists(const std::string &location) { return state().stores.contains(location); }

void make_store(const std::string &location) {
  // operator[] inserts a null pointer for a new location, which the next line replaces with an
  // empty store.
  auto &slot = state().stores[location];
  if (!slot) slot = std::make_shared<Store>();
}

// Open handles keep working on the removed store. A store made later at the same location is a
// separate one that they do not see.
void remove_store(const std::string &location) { state().stores.erase(location); }

// Returns a copy, so later writes do not show in it. A missing store and an empty one look alike
// here; exists() tells them apart.
std::map<std::string, std::string> contents(const std::string &location) {
  auto it = state().stores.find(location);
  return it == state().stores.end() ? std::map<std::string, std::string>{} : it->second->data;
}

std::optional<std::string> get(const std::string &location, const std::string &key) {
  auto it = state().stores.find(location);
  if (it == state().stores.end()) return std::nullopt;
  auto kv = it->second->data.find(key);
  if (kv == it->second->data.end()) return std::nullopt;
  return kv->second;
}

void put(const std::string &location, const std::string &key, const std::string &value) {
  make_store(location);
  state().stores[location]->data[key] = value;
}

namespace {
uint32_t field_of(const std::string &location, uint32_t Store::*field) {
  auto it = state().stores.find(location);
  return it == state().stores.end() ? 0 : (*it->second).*field;
}
}  // namespace

uint32_t max_key_of(const std::string &location) { return field_of(location, &Store::max_key); }
uint32_t max_value_of(const std::string &location) { return field_of(location, &Store::max_value); }
uint32_t version_of(const std::string &location) { return field_of(location, &Store::version); }

size_t open_handles() { return state().handles.size(); }

void fail(Op op, uint32_t code, unsigned nth, bool persistent) {
  // An nth of 0 is taken as 1, because seen is already at least 1 when it is compared and a
  // one-shot fault waiting for 0 would not fire.
  state().faults.push_back({op, code, nth == 0 ? 1 : nth, persistent, 0, false, {}});
}

void fail_nth_call(unsigned nth, uint32_t code, bool persistent) {
  state().faults.push_back({std::nullopt, code, nth == 0 ? 1 : nth, persistent, 0, false, {}});
}

// The code 0 is a filler: injected() runs the action and moves on without reading it, so
// fault_fired() stays unaffected.
void before_nth_call(unsigned nth, std::function<void()> action) {
  state().faults.push_back(
      {std::nullopt, 0, nth == 0 ? 1 : nth, false, 0, false, std::move(action)});
}

void clear_faults() {
  state().faults.clear();
  state().fired = false;
}

bool fault_fired() { return state().fired; }

}  // namespace fake_vesk

using fake_vesk::Call;
using fake_vesk::Op;

extern "C" {

vesk_handle_t vesk_open(const char *location, uint32_t *err) {
  return fake_vesk::open_or_create(Op::kOpen, location, err);
}

vesk_handle_t vesk_create(const char *location, uint32_t *err) {
  return fake_vesk::open_or_create(Op::kCreate, location, err);
}

// The fake keeps no files: a store it holds is whole. Not recorded, as no
// caller of the fake's other calls makes it.
uint32_t vesk_check(const char *location, char *why, size_t why_len) {
  // The fake has no explanation to give, so the caller's text is emptied; a buffer of length 0 is
  // not written to.
  if (why != nullptr && why_len > 0) *why = '\0';
  if (location == nullptr) return VESK_ERR_INVALID_ARG;
  if (vesk::location_path(location).empty()) return VESK_ERR_BAD_LOCATION;
  return fake_vesk::exists(location) ? 0 : VESK_ERR_NO_STORE;
}

uint32_t vesk_max_key(vesk_handle_t h, uint32_t max_key) {
  return fake_vesk::set_limit(Op::kMaxKey, h, max_key, &fake_vesk::Store::max_key);
}

uint32_t vesk_max_value(vesk_handle_t h, uint16_t max_value) {
  return fake_vesk::set_limit(Op::kMaxValue, h, max_value, &fake_vesk::Store::max_value);
}

uint32_t vesk_version_set(vesk_handle_t h, uint32_t major, uint32_t minor) {
  // Multiplied in 64 bits to match arg. Major 2 and minor 5 are recorded as 2005.
  Call c{Op::kVersionSet, h, {}, {}, {}, int64_t{major} * 1000 + minor, 0};
  uint32_t rc;
  fake_vesk::Handle *hd = fake_vesk::begin(Op::kVersionSet, h, nullptr, false, &rc);
  if (hd != nullptr) hd->store->version = major * 1000 + minor;
  return fake_vesk::record(std::move(c), rc);
}

uint32_t vesk_close(vesk_handle_t h) {
  Call c{Op::kClose, h, {}, {}, {}, 0, 0};
  auto rc = fake_vesk::injected(Op::kClose);
  // Erased whether or not a fault fired, which is why begin() is not used here. After a faulted
  // close of an open handle, a second close gets VESK_ERR_BAD_HANDLE.
  bool known = fake_vesk::state().handles.erase(h) != 0;
  return fake_vesk::record(std::move(c), rc ? *rc : known ? 0 : VESK_ERR_BAD_HANDLE);
}

vesk_data_t *vesk_fetch(vesk_handle_t h, const vesk_data_t *key, uint32_t *err) {
  Call c{Op::kFetch, h, {}, fake_vesk::bytes_of(key), {}, 0, 0};
  uint32_t rc;
  vesk_data_t *out = nullptr;
  if (fake_vesk::Handle *hd = fake_vesk::begin(Op::kFetch, h, key, true, &rc)) {
    out = fake_vesk::give_value(*hd, hd->store->data.find(c.key), &rc);
  }
  fake_vesk::set_err(err, fake_vesk::record(std::move(c), rc));
  return out;
}

uint32_t vesk_store(vesk_handle_t h, int flag, const vesk_data_t *key, const vesk_data_t *value) {
  Call c{Op::kStore, h, {}, fake_vesk::bytes_of(key), fake_vesk::bytes_of(value), flag, 0};
  uint32_t rc;
  // Asks for no key check, because check_store below judges flag, key and value together.
  fake_vesk::Handle *hd = fake_vesk::begin(Op::kStore, h, nullptr, false, &rc);
  if (hd == nullptr) return fake_vesk::record(std::move(c), rc);
  const fake_vesk::Store &st = *hd->store;
  // Must come first: the limit tests read key->len and value->len, and only arguments accepted
  // here reach them. With max_key 8, a key of 8 bytes passes and one of 9 is refused.
  if (uint32_t refused = vesk::check_store(flag, key, value)) {
    rc = refused;
  } else if (st.max_key != 0 && key->len > st.max_key) {
    rc = VESK_ERR_KEY_TOO_LONG;
  } else if (st.max_value != 0 && value->len > st.max_value) {
    rc = VESK_ERR_VALUE_TOO_LONG;
  } else if (flag == VESK_STORE_CREATE_ONLY && st.data.contains(c.key)) {
    rc = VESK_ERR_EXISTS;
  } else {
    hd->store->data[c.key] = c.value;
  }
  return fake_vesk::record(std::move(c), rc);
}

uint32_t vesk_delete(vesk_handle_t h, const vesk_data_t *key) {
  Call c{Op::kDelete, h, {}, fake_vesk::bytes_of(key), {}, 0, 0};
  uint32_t rc;
  if (fake_vesk::Handle *hd = fake_vesk::begin(Op::kDelete, h, key, true, &rc)) {
    // The cursor is left alone, so a walk can delete the key it stands on and still step to the
    // next one.
    if (hd->store->data.erase(c.key) == 0) rc = VESK_ERR_KEY_NOT_FOUND;
  }
  return fake_vesk::record(std::move(c), rc);
}

vesk_data_t *vesk_move2key(vesk_handle_t h, const vesk_data_t *key, uint32_t *err) {
  Call c{Op::kMove2Key, h, {}, fake_vesk::bytes_of(key), {}, 0, 0};
  uint32_t rc;
  vesk_data_t *out = nullptr;
  if (fake_vesk::Handle *hd = fake_vesk::begin(Op::kMove2Key, h, key, true, &rc)) {
    // The cursor sits on the key even when it is absent, so a following
    // next step goes to the first key after it.
    hd->pos = fake_vesk::Handle::kAt;
    hd->cursor = c.key;
    if (hd->store->data.contains(c.key)) {
      out = fake_vesk::give(*hd, c.key);
    } else {
      rc = VESK_ERR_KEY_NOT_FOUND;
    }
  }
  fake_vesk::set_err(err, fake_vesk::record(std::move(c), rc));
  return out;
}

vesk_data_t *vesk_move2location(vesk_handle_t h, int where, uint32_t *err) {
  Call c{Op::kMove2Location, h, {}, {}, {}, where, 0};
  uint32_t rc;
  vesk_data_t *out = nullptr;
  fake_vesk::Handle *hd = fake_vesk::begin(Op::kMove2Location, h, nullptr, false, &rc);
  if (hd != nullptr && where != VESK_POS_FIRST && where != VESK_POS_NEXT) {
    rc = VESK_ERR_INVALID_ARG;
  } else if (hd != nullptr) {
    const auto &data = hd->store->data;
    auto it = data.end();
    if (where == VESK_POS_FIRST) {
      it = data.begin();
    } else if (hd->pos == fake_vesk::Handle::kAt) {
      // Searches by key instead of holding an iterator, so a deleted cursor key does no harm: with
      // keys a and c left and the cursor on b, the step lands on c.
      it = data.upper_bound(hd->cursor);
    }
    // A next step with no position, or past the end, stays at the end.
    if (it == data.end()) {
      // A next step from kNone leaves kNone in place. Stepping off the last key, or asking for the
      // first key of an empty store, sets kEnd.
      if (where == VESK_POS_FIRST || hd->pos == fake_vesk::Handle::kAt) {
        hd->pos = fake_vesk::Handle::kEnd;
      }
      rc = VESK_ERR_KEY_NOT_FOUND;
    } else {
      hd->pos = fake_vesk::Handle::kAt;
      hd->cursor = it->first;
      c.key = it->first;
      out = fake_vesk::give(*hd, it->first);
    }
  }
  fake_vesk::set_err(err, fake_vesk::record(std::move(c), rc));
  return out;
}

vesk_data_t *vesk_getvalue(vesk_handle_t h, uint32_t *err) {
  Call c{Op::kGetValue, h, {}, {}, {}, 0, 0};
  uint32_t rc;
  vesk_data_t *out = nullptr;
  if (fake_vesk::Handle *hd = fake_vesk::begin(Op::kGetValue, h, nullptr, false, &rc)) {
    const auto &data = hd->store->data;
    // Looked up anew on each call, so it returns the value as it stands now, and KEY_NOT_FOUND if
    // the key was deleted or was absent when move2key set the cursor.
    auto it = hd->pos == fake_vesk::Handle::kAt ? data.find(hd->cursor) : data.end();
    out = fake_vesk::give_value(*hd, it, &rc);
  }
  fake_vesk::set_err(err, fake_vesk::record(std::move(c), rc));
  return out;
}

}  // extern "C"
