/*
 * Answers the previous version's get and set calls from in-memory maps, so a test can plant
 * settings, inject failures and inspect what was called. Each accessor records the call, then
 * looks for a planted failure, and only then reads or writes the kept setting. All of it lives in
 * one State that reset() replaces, so tests sharing a process should call that first.
 */
#include "platform/fakes/fake_prev_conf.h"

#include <cstring>

namespace fake_prev_conf {
namespace {

constexpr int32_t kGet = 1;
constexpr int32_t kSet = 3;

struct State {
  std::vector<Call> calls;
  std::map<int32_t, auth_method_access_t> access;
  std::map<int32_t, int32_t> items;
  std::map<int32_t, int32_t> method_faults;
  std::map<int32_t, int32_t> item_faults;
};

State &state() {
  static State s;
  return s;
}

// Zero means no failure, whether the code has no entry or was given 0, which is how fail_method
// and fail_item clear a fault.
int32_t fault(const std::map<int32_t, int32_t> &faults, int32_t code) {
  auto it = faults.find(code);
  return it == faults.end() ? 0 : it->second;
}

// GET of a setting never set answers zeros; SET keeps the setting.
template <typename T>
int32_t serve(std::map<int32_t, T> &kept, int32_t req, int32_t code, T *value) {
  // Rejected requests return before the map is touched, so they change no setting.
  if (value == nullptr || (req != kGet && req != kSet)) {
    return PREV_CONF_ERR_INVALID_ARG;
  }
  if (req == kSet) {
    std::memcpy(&kept[code], value, sizeof(T));
    return 0;
  }
  // Looking up with find keeps a GET from creating an entry, as operator[] would.
  auto it = kept.find(code);
  if (it == kept.end()) {
    std::memset(value, 0, sizeof(T));
  } else {
    std::memcpy(value, &it->second, sizeof(T));
  }
  return 0;
}

}  // namespace

void reset() { state() = State{}; }

const std::vector<Call> &calls() { return state().calls; }

void set_access(int32_t method, auth_method_access_t access) { state().access[method] = access; }
void set_item(int32_t item, int32_t value) { state().items[item] = value; }

void fail_method(int32_t method, int32_t code) { state().method_faults[method] = code; }
void fail_item(int32_t item, int32_t code) { state().item_faults[item] = code; }

}  // namespace fake_prev_conf

using fake_prev_conf::state;

extern "C" {

int32_t auth_method_config(int32_t req, int32_t method, auth_method_access_t *access) {
  // Recording comes first, so calls that then fail or are rejected still show up in calls().
  state().calls.push_back({"auth_method_config", req, method});
  if (int32_t rc = fake_prev_conf::fault(state().method_faults, method); rc != 0) {
    return rc;
  }
  return fake_prev_conf::serve(state().access, req, method, access);
}

int32_t enable_info_config(int32_t req, int32_t item, int32_t *value) {
  state().calls.push_back({"enable_info_config", req, item});
  if (int32_t rc = fake_prev_conf::fault(state().item_faults, item); rc != 0) {
    return rc;
  }
  return fake_prev_conf::serve(state().items, req, item, value);
}

const char *auth_method_to_str(int32_t method) {
  static constexpr const char *kNames[] = {"local", "radius", "none"};
  // The range check guards the index, method - 1: code 1 picks "local" and code 3 picks "none".
  return method >= AUTH_METHOD_LOCAL && method <= AUTH_METHOD_NONE ? kNames[method - 1]
                                                                   : "unknown method";
}

}  // extern "C"
