// Accounting log size: one int32 in the configuration store, 15000 in a new
// store. Follows the store mode: the registered handle in caller-supplied
// mode, a store opened for the call in runtime mode.
#include <cstdint>

#include "aaa_conf/aaa_conf.h"
#include "internal/key.h"
#include "internal/store_guard.h"
#include "internal/stored_word.h"
#include "internal/trace.h"

extern "C" {

uint32_t accounting_logsize_config(int32_t req, int32_t *logsize) {
  if (logsize == nullptr) {
    return AAA_CONF_ERR_INVALID_ARG;
  }

  AAA_TRACE("accounting_logsize_config()");
  aaa::internal::ModeStore store;
  if (uint32_t rc = store.open(); rc != 0) {
    return rc;
  }

  aaa::internal::Key key;
  key.u32(AAA_VESK_KEY_ACCOUNTING_LOGSIZE).u32(0);

  uint32_t result = 0;
  switch (req) {
    case GET_REQ: {
      AAA_TRACE("GET request for accounting logsize");
      result = aaa::internal::fetch_word(store.handle(), key.desc(), logsize);
      break;
    }
    case SET_REQ: {
      AAA_TRACE("SET request for accounting logsize:%d", *logsize);
      result = aaa::internal::store_word(store.handle(), key.desc(), logsize);
      break;
    }
    default:
      result = AAA_CONF_ERR_INVALID_ARG;
      break;
  }

  AAA_TRACE("returning accounting logsize %d", *logsize);
  AAA_TRACE("got back the return value of accounting log sizeconfiguration operation:%s",
            aaa_conf_err_to_str(result));
  return result;
}

}  // extern "C"
