// Stand-in for the feature manager: feature states set by the test or tool,
// and a record of the last query so that its arguments can be checked.
#include "aaa_conf/platform/gorr.h"

#include <cstdint>
#include <map>
#include <string>

namespace {

// A feature nobody has set is enabled.
constexpr int kDefaultState = 1;

struct Query {
  uint32_t context = 0;
  std::string feature;
  uint32_t username = 0;
  uint32_t session_id = 0;
};

struct State {
  std::map<std::string, int, std::less<>> features;
  uint32_t result = 0;
  uint32_t queries = 0;
  Query last;
};

State &state() {
  static State s;
  return s;
}

}  // namespace

extern "C" {

void gorr_set_feature_status(const char *feature, int value) {
  if (feature == nullptr) {
    return;
  }
  try {
    state().features[feature] = value;
  } catch (...) {
    // Out of memory: the feature keeps its former state.
  }
}

void gorr_set_query_result(uint32_t result) { state().result = result; }

uint32_t gorr_last_query(uint32_t *context, const char **feature, uint32_t *username,
                         uint32_t *session_id) {
  const State &s = state();
  if (s.queries == 0) {
    return 0;
  }
  if (context != nullptr) *context = s.last.context;
  if (feature != nullptr) *feature = s.last.feature.c_str();
  if (username != nullptr) *username = s.last.username;
  if (session_id != nullptr) *session_id = s.last.session_id;
  return s.queries;
}

void gorr_reset(void) { state() = State{}; }

uint32_t gorr_norb_get_feature_status(uint32_t context, const char *feature, uint32_t username,
                                      uint32_t session_id, int *state_out, int *other) {
  if (feature == nullptr || state_out == nullptr) {
    return GORR_ERR_INVALID_ARG;
  }
  State &s = state();
  try {
    s.last.feature = feature;
  } catch (...) {
    s.last.feature.clear();
  }
  s.last.context = context;
  s.last.username = username;
  s.last.session_id = session_id;
  ++s.queries;
  if (s.result != 0) {
    return s.result;
  }
  const auto it = s.features.find(feature);
  *state_out = it != s.features.end() ? it->second : kDefaultState;
  if (other != nullptr) {
    *other = 0;
  }
  return 0;
}

}  // extern "C"
