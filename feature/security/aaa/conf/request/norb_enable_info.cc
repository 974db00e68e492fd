// Enable flags read or changed through the AAA daemon.
#include <cstdint>

#include "aaa_conf/aaa_conf.h"
#include "internal/bytes.h"
#include "internal/norb_call.h"

namespace {

constexpr uint32_t kFlagOffset = 0;
constexpr uint32_t kValueOffset = 4;

}  // namespace

// The reply's size cannot be known here: the daemon answers this opcode with
// at least the 8 bytes of the request layout, and only the value word at
// offset 4 is read.
extern "C" uint32_t norb_aaa_enable_info_config(uint32_t context, int32_t req, int32_t flag,
                                                int32_t *value) {
  using namespace aaa::internal;
  if (value == nullptr) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  unsigned char msg[AAA_NORB_ENABLE_MSG_LEN];
  store_i32(msg + kFlagOffset, flag);
  store_i32(msg + kValueOffset, *value);

  NorbReply reply;
  const uint32_t rc = reply.send(AAA_NORB_OP_ENABLE_INFO, req, msg, sizeof msg, context);
  if (rc == 0 && reply.bytes() != nullptr) {
    *value = load_i32(reply.bytes() + kValueOffset);
  }
  return rc;
}
