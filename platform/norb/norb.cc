// In-process stand-in for the AAA daemon's message client: a request goes to
// the handler a test or tool registered, as if it had crossed to the daemon.
#include "aaa_conf/platform/norb.h"

#include <cstdint>
#include <cstring>

int32_t aaa_norb_debug = 0;
uint32_t aaa_norb_username = 0;
uint32_t aaa_norb_session_id = 0;

namespace {

aaa_norb_handler_t g_handler = nullptr;
void *g_user = nullptr;

uint32_t load_u32(const unsigned char *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" {

void aaa_norb_set_handler(aaa_norb_handler_t handler, void *user) {
  g_handler = handler;
  g_user = handler != nullptr ? user : nullptr;
}

uint32_t aaa_norb(int opcode, int kind, void *request, void **reply, uint32_t *len,
                  uint32_t context) {
  if (reply == nullptr || len == nullptr) {
    return AAA_NORB_ERR_INVALID_ARG;
  }
  if (g_handler == nullptr) {
    return AAA_NORB_ERR_UNREACHABLE;
  }
  return g_handler(opcode, kind, request, *len, reply, context, g_user);
}

// The reply's recorded length is all this call trusts: the lists are handed
// out only when every name, with its NUL, and every index byte lie inside it.
void aaa_sg_msg_extract(void *reply, char **names, uint8_t **indexes) {
  if (names != nullptr) {
    *names = nullptr;
  }
  if (indexes != nullptr) {
    *indexes = nullptr;
  }
  if (reply == nullptr || names == nullptr || indexes == nullptr) {
    return;
  }
  auto *bytes = static_cast<unsigned char *>(reply);
  const uint32_t len = load_u32(bytes + AAA_NORB_GROUPS_LEN_OFFSET);
  if (len < AAA_NORB_GROUPS_NAMES_OFFSET) {
    return;
  }
  const unsigned count = bytes[AAA_NORB_GROUPS_COUNT_OFFSET];
  uint32_t pos = AAA_NORB_GROUPS_NAMES_OFFSET;
  for (unsigned i = 0; i < count; ++i) {
    const void *nul = std::memchr(bytes + pos, '\0', len - pos);
    if (nul == nullptr) {
      return;
    }
    pos = static_cast<uint32_t>(static_cast<const unsigned char *>(nul) - bytes) + 1;
  }
  if (len - pos < count) {
    return;
  }
  *names = reinterpret_cast<char *>(bytes + AAA_NORB_GROUPS_NAMES_OFFSET);
  *indexes = bytes + pos;
}

}  // extern "C"
