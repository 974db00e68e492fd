// Previous-version accessors behind platform/prev_conf.h that record their
// calls and fail on demand, for the migration's unit tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "aaa_conf/platform/prev_conf.h"

namespace fake_prev_conf {

struct Call {
  std::string fn;  // "auth_method_config" or "enable_info_config"
  int32_t req;
  int32_t code;  // method code or item
};

void reset();
const std::vector<Call> &calls();

// Settings answered by GET (and written by SET).
void set_access(int32_t method, auth_method_access_t access);
void set_item(int32_t item, int32_t value);
// Make every call for this method code / item return code (0 clears).
void fail_method(int32_t method, int32_t code);
void fail_item(int32_t item, int32_t code);

}  // namespace fake_prev_conf
