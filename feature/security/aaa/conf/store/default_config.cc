// The default configuration written into a configuration store that has just
// been created: the accounting log size, and nothing else.

#include <cstdint>

#include "aaa_conf/aaa_conf.h"
#include "internal/key.h"
#include "internal/trace.h"
#include "aaa_conf/platform/vesk.h"

namespace {

constexpr int32_t kDefaultLogSize = 15000;

}  // namespace

extern "C" uint32_t aaa_conf_default_check(vesk_handle_t h) {
  AAA_TRACE("setting default values in aaa configuration");
  aaa::internal::Key key;
  key.u32(AAA_VESK_KEY_ACCOUNTING_LOGSIZE).u32(0);

  // Only a key the store reports absent gets the default; a key that exists,
  // or a lookup that failed otherwise, leaves the store as it is.
  uint32_t err = 0;
  vesk_move2key(h, key.desc(), &err);
  if (err != VESK_ERR_KEY_NOT_FOUND) {
    return 0;
  }

  int32_t logsize = kDefaultLogSize;
  const vesk_data_t value = {&logsize, sizeof logsize};
  uint32_t rc = vesk_store(h, VESK_STORE_CREATE_ONLY, key.desc(), &value);
  // Two processes that find the store missing at the same moment both
  // create it and both get here; the one that writes second finds the
  // default already in place, which is what the check is for.
  if (rc == VESK_ERR_EXISTS) {
    return 0;
  }
  if (rc != 0) {
    AAA_TRACE("error in storing to vesk:%s", aaa_conf_err_to_str(rc));
  }
  return rc;
}
