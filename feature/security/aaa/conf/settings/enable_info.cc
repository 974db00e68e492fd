// Enable flags: one int32 per flag. Flag 0 ("aaa debug") lives in the debug
// store, every other number in the configuration store; each call opens the
// flag's store itself, whatever the store mode.
#include <cstdint>
#include <iterator>

#include "aaa_conf/aaa_conf.h"
#include "internal/key.h"
#include "internal/store_guard.h"
#include "internal/stored_word.h"
#include "internal/text_table.h"
#include "internal/trace.h"

extern "C" {

const aaa_str_table_t aaa_enable_info_str_table[] = {
    {0, "aaa debug"},
    {1, "aaa login error message"},
    {2, "mschap authentication for login"},
    {3, "tacacs+ server directed request"},
    {4, "radius server directed request"},
};
int32_t aaa_enable_info_str_table_size = static_cast<int32_t>(std::size(aaa_enable_info_str_table));

const char *aaa_enable_info_to_str(int32_t flag) {
  return aaa::internal::table_text(aaa_enable_info_str_table, aaa_enable_info_str_table_size, flag);
}

uint32_t aaa_enable_info_config(int32_t req, int32_t flag, int32_t *value) {
  using aaa::internal::OwnStore;
  using aaa::internal::text_or_invalid;

  if (value == nullptr) {
    return AAA_CONF_ERR_INVALID_ARG;
  }

  OwnStore store(flag == 0 ? OwnStore::kDebug : OwnStore::kConf);
  if (uint32_t rc = store.open(); rc != 0) {
    return rc;
  }

  aaa::internal::Key key;
  key.u32(AAA_VESK_KEY_ENABLE_INFO).i32(flag).u32(0);

  uint32_t result = 0;
  switch (req) {
    case GET_REQ: {
      AAA_TRACE("aaa_enable_info_config: GET_REQ for %s\n",
                text_or_invalid(aaa_enable_info_to_str(flag)));
      result = aaa::internal::fetch_word(store.handle(), key.desc(), value);
      if (result == VESK_ERR_KEY_NOT_FOUND) {
        result = AAA_ERR_ENABLE_INFO_NOT_FOUND;
      }
      break;
    }
    case SET_REQ: {
      AAA_TRACE("aaa_enable_info_config: SET_REQ for %s with value:%d\n",
                text_or_invalid(aaa_enable_info_to_str(flag)), *value);
      result = aaa::internal::store_word(store.handle(), key.desc(), value);
      break;
    }
    default:
      result = AAA_CONF_ERR_INVALID_ARG;
      break;
  }

  AAA_TRACE("got back the return value of configuration operation:%s\n",
            aaa_conf_err_to_str(result));
  return result;
}

// Clearing is idempotent: a flag that holds no value is already in the
// state the caller asks for, so nothing stored is no failure. A number in
// no row names no flag: "cleared" would tell a mistyped caller it worked.
uint32_t aaa_enable_info_clear(int32_t flag) {
  if (aaa_enable_info_to_str(flag) == nullptr) {
    AAA_TRACE("aaa_enable_info_clear: flag %d is in no row\n", flag);
    return AAA_CONF_ERR_INVALID_ARG;
  }
  aaa::internal::OwnStore store(flag == 0 ? aaa::internal::OwnStore::kDebug
                                          : aaa::internal::OwnStore::kConf);
  if (uint32_t rc = store.open(); rc != 0) {
    return rc;
  }
  aaa::internal::Key key;
  key.u32(AAA_VESK_KEY_ENABLE_INFO).i32(flag).u32(0);
  AAA_TRACE("aaa_enable_info_clear: %s\n",
            aaa::internal::text_or_invalid(aaa_enable_info_to_str(flag)));
  uint32_t result = vesk_delete(store.handle(), key.desc());
  if (result == VESK_ERR_KEY_NOT_FOUND) {
    result = 0;
  }
  AAA_TRACE("got back the return value of configuration operation:%s\n",
            aaa_conf_err_to_str(result));
  return result;
}

}  // extern "C"
