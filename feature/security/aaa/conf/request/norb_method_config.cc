// Method lists read or changed through the AAA daemon, and the byte-order
// hooks for the library's messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "internal/methods.h"
#include "internal/norb_call.h"
#include "aaa_conf/platform/gorr.h"
#include "aaa_conf/platform/norb.h"

namespace {

using namespace aaa::internal;

constexpr char kDhchapService[] = "dhchap";
constexpr char kFcspFeature[] = "fcsp";
constexpr int kFeatureDisabled = 2;

static_assert(AAA_NORB_MSG_RECORD_OFFSET + sizeof(aaa_methods_t) == AAA_NORB_METHOD_MSG_LEN);
static_assert(AAA_NORB_MSG_SUB_SERVICE_OFFSET - AAA_NORB_MSG_SERVICE_OFFSET ==
              AAA_NORB_NAME_FIELD_LEN);
static_assert(AAA_NORB_MSG_RECORD_OFFSET - AAA_NORB_MSG_SUB_SERVICE_OFFSET ==
              AAA_NORB_NAME_FIELD_LEN);
static_assert(offsetof(aaa_methods_t, vcid) == 0);

// A name that does not fit its field is refused rather than cut: a cut name
// could address another method list.
bool fits_field(const char *name) {
  return name != nullptr && strnlen(name, AAA_NORB_NAME_FIELD_LEN) < AAA_NORB_NAME_FIELD_LEN;
}

// The set-only checks, in their fixed order; 0 lets the request through.
uint32_t check_set(uint32_t context, const char *service, aaa_methods_t *methods) {
  if (!count_in_range(methods->methods_len)) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  if (std::strcmp(service, kDhchapService) == 0) {
    int state = 0;
    int other = 0;
    const uint32_t rc = gorr_norb_get_feature_status(context, kFcspFeature, aaa_norb_username,
                                                     aaa_norb_session_id, &state, &other);
    if (rc != 0) {
      return rc;
    }
    if (state == kFeatureDisabled) {
      return AAA_CONF_ERR_FEATURE_DISABLED;
    }
  }
  if (validate_groups(context, methods) != 0) {
    return AAA_CONF_ERR_INVALID_GROUP;
  }
  return 0;
}

// A reply record (network order) is taken only when it is a well-formed
// list, the same test a stored list passes: a caller walking the count it
// gets back never leaves the record.
bool well_formed(const unsigned char *record) {
  return stored_list_count(record, sizeof(aaa_methods_t)) >= 0;
}

aaa_methods_t *record_of(void *msg) {
  return reinterpret_cast<aaa_methods_t *>(static_cast<unsigned char *>(msg) +
                                           AAA_NORB_MSG_RECORD_OFFSET);
}

}  // namespace

extern "C" {

// The daemon's reply cannot be sized here: it is taken to hold at least the
// 843 bytes of the message layout, and only the record at offset 65 is read.
uint32_t norb_aaa_method_config(uint32_t context, int32_t req, int32_t aaa_type,
                                const char *service, const char *sub_service,
                                aaa_methods_t *methods) {
  if (methods == nullptr || !fits_field(service) || !fits_field(sub_service)) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  if (req == SET_REQ) {
    if (const uint32_t rc = check_set(context, service, methods); rc != 0) {
      return rc;
    }
  }

  std::array<unsigned char, AAA_NORB_METHOD_MSG_LEN> msg{};
  msg[AAA_NORB_MSG_TYPE_OFFSET] = static_cast<unsigned char>(aaa_type);
  std::memcpy(msg.data() + AAA_NORB_MSG_SERVICE_OFFSET, service, std::strlen(service) + 1);
  std::memcpy(msg.data() + AAA_NORB_MSG_SUB_SERVICE_OFFSET, sub_service,
              std::strlen(sub_service) + 1);
  if (req == SET_REQ) {
    // Converted inside the message: the caller's record stays in host order.
    std::memcpy(msg.data() + AAA_NORB_MSG_RECORD_OFFSET, methods, sizeof *methods);
    aaa_methods_byteorder_convert_hton(record_of(msg.data()));
  } else {
    std::memcpy(msg.data() + AAA_NORB_MSG_RECORD_OFFSET, methods, sizeof methods->vcid);
  }

  NorbReply reply;
  const uint32_t rc = reply.send(AAA_NORB_OP_METHOD_CONFIG, req, msg.data(), msg.size(), context);
  if (rc != 0 || reply.bytes() == nullptr) {
    return rc;
  }
  if (!well_formed(reply.bytes() + AAA_NORB_MSG_RECORD_OFFSET)) {
    return AAA_CONF_ERR_BAD_REPLY;
  }
  std::memcpy(methods, reply.bytes() + AAA_NORB_MSG_RECORD_OFFSET, sizeof *methods);
  aaa_methods_byteorder_convert_ntoh(methods);
  return 0;
}

void aaa_conf_norb_byteorder_convert_hton(uint32_t opcode, void *msg) {
  if (opcode == AAA_NORB_OP_METHOD_CONFIG && msg != nullptr) {
    aaa_methods_byteorder_convert_hton(record_of(msg));
  }
}

void aaa_conf_norb_byteorder_convert_ntoh(uint32_t opcode, void *msg) {
  if (opcode == AAA_NORB_OP_METHOD_CONFIG && msg != nullptr) {
    aaa_methods_byteorder_convert_ntoh(record_of(msg));
  }
}

}  // extern "C"
