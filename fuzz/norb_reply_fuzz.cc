// Arbitrary bytes become the daemon's reply to a method list and to an
// enable-flag request; what reaches the caller must be a list it can walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/norb.h"

namespace {

struct Reply {
  const uint8_t *data;
  size_t size;
};

// The reply is at least as large as the request layout, as the daemon
// promises; beyond that it is exactly the bytes given.
uint32_t daemon(int opcode, int, const void *, uint32_t, void **reply, uint32_t, void *user) {
  const auto *r = static_cast<const Reply *>(user);
  const size_t least =
      opcode == AAA_NORB_OP_METHOD_CONFIG ? AAA_NORB_METHOD_MSG_LEN : AAA_NORB_ENABLE_MSG_LEN;
  const size_t size = r->size < least ? least : r->size;
  auto *buf = static_cast<uint8_t *>(std::calloc(1, size));
  std::memcpy(buf, r->data, r->size);
  *reply = buf;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int32_t kind = (data[0] & 1) != 0 ? SET_REQ : GET_REQ;
  Reply reply{data + 1, size - 1};
  aaa_norb_set_handler(&daemon, &reply);

  auto methods = std::make_unique<aaa_methods_t>();
  methods->methods_len = 1;
  methods->methods[0].method_type = AAA_METHOD_LOCAL;
  if (norb_aaa_method_config(1, kind, AAA_TYPE_AUTHENTICATION, "login", "console", methods.get()) ==
      0) {
    // A caller walks the list it got back, names included.
    char text[AAA_METHODS_STR_LEN];
    aaa_methods_to_str(methods.get(), text);
  }
  int32_t value = 0;
  norb_aaa_enable_info_config(1, kind, 2, &value);
  aaa_norb_set_handler(nullptr, nullptr);
  return 0;
}
