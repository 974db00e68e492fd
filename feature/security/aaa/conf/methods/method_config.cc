// Method list GET and SET against the configuration store.
//
// Key: {0, AAA type, vcid} in host order, then the service and sub-service
// characters run together. Value: the stored list of internal/methods.h; a
// list with no methods has no value.
//
// Names are bounded by the longest key any store holds, not by the
// configuration store's 500 bytes: a registered store may have been made
// without that limit, so a shorter key the store refuses gets the store's
// own answer.
//
// The key is built on the stack (at most VESK_KEY_MAX_BYTES), so there is no
// allocation that could fail.
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "internal/bytes.h"
#include "internal/key.h"
#include "internal/methods.h"
#include "internal/store_guard.h"
#include "internal/trace.h"

namespace {

using aaa::internal::tracing;

// Longest service and sub-service together: the key's three words take 12
// bytes of the longest key.
constexpr size_t kMaxNames = aaa::internal::Key::kCapacity - 12;

const char *type_text(int32_t aaa_type) {
  return aaa::internal::text_or_invalid(aaa_type_to_str(aaa_type));
}

uint32_t get_list(vesk_handle_t h, const vesk_data_t *key, aaa_methods_t *methods) {
  uint32_t err = 0;
  const vesk_data_t *value = vesk_fetch(h, key, &err);
  if (err == VESK_ERR_KEY_NOT_FOUND) {
    return AAA_CONF_ERR_NOT_CONFIGURED;
  }
  if (err != 0) {
    return err;
  }
  if (value == nullptr || aaa::internal::stored_list_count(value->data, value->len) < 0) {
    return AAA_CONF_ERR_BAD_STORED_VALUE;
  }
  std::memcpy(methods, value->data, value->len);
  aaa_methods_byteorder_convert_ntoh(methods);
  if (tracing()) {
    char text[AAA_METHODS_STR_LEN];
    const size_t len = aaa::internal::render_methods(*methods, text);
    aaa::internal::trace<"aaa_method_config: GET methods %s\n">(
        aaa::internal::MeasuredText{text, len});
  }
  return 0;
}

uint32_t set_list(vesk_handle_t h, const vesk_data_t *key, aaa_methods_t *methods) {
  if (tracing()) {
    char text[AAA_METHODS_STR_LEN];
    const size_t len = aaa::internal::render_methods(*methods, text);
    aaa::internal::trace<"methods %s\n">(aaa::internal::MeasuredText{text, len});
  }
  // A list GET would refuse is never stored.
  if (!aaa::internal::storable(*methods)) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  const int32_t count = methods->methods_len;
  if (count == 0) {
    uint32_t rc = vesk_delete(h, key);
    if (rc == VESK_ERR_KEY_NOT_FOUND) {
      AAA_TRACE(
          "Setting zero methods for methods which are not set. Check the cli validation code");
      return 0;
    }
    return rc;
  }
  const uint32_t len = aaa::internal::list_value_len(count);
  // The caller's record goes to the store as it is, in network form.
  aaa_methods_byteorder_convert_hton(methods);
  AAA_TRACE("value length = %d", static_cast<int>(len));
  const vesk_data_t value{methods, len};
  return vesk_store(h, VESK_STORE_REPLACE, key, &value);
}

}  // namespace

extern "C" uint32_t aaa_method_config(int32_t req, int32_t aaa_type, const char *service,
                                      const char *sub_service, aaa_methods_t *methods) {
  if (service == nullptr || sub_service == nullptr || methods == nullptr) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  const size_t service_len = strnlen(service, kMaxNames + 1);
  const size_t sub_service_len = strnlen(sub_service, kMaxNames + 1 - service_len);
  if (service_len + sub_service_len > kMaxNames) {
    return AAA_CONF_ERR_INVALID_ARG;
  }

  aaa::internal::ModeStore store;
  if (uint32_t rc = store.open(); rc != 0) {
    return rc;
  }

  aaa::internal::Key key;
  key.u32(AAA_VESK_KEY_METHOD_INFO)
      .i32(aaa_type)
      .i32(methods->vcid)
      .bytes(service, service_len)
      .bytes(sub_service, sub_service_len);

  uint32_t rc;
  switch (req) {
    case GET_REQ:
      if (tracing()) {
        // The names were measured above.
        aaa::internal::trace<"aaa_method_config: GET request for %s %s %s vcid %d\n">(
            type_text(aaa_type), aaa::internal::MeasuredText{service, service_len},
            aaa::internal::MeasuredText{sub_service, sub_service_len}, methods->vcid);
      }
      rc = get_list(store.handle(), key.desc(), methods);
      break;
    case SET_REQ:
      AAA_TRACE("aaa_method_config: SET request for %s %s %s\n", type_text(aaa_type), service,
                sub_service);
      rc = set_list(store.handle(), key.desc(), methods);
      break;
    default:
      rc = AAA_CONF_ERR_INVALID_ARG;
      break;
  }
  AAA_TRACE("got back the return value of aaa method configuration operation:%s\n",
            aaa_conf_err_to_str(rc));
  return rc;
}
