// One request to the AAA daemon. The reply belongs to the caller and is
// freed on every path, so it lives in an object that frees it.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "aaa_conf/platform/norb.h"

namespace aaa::internal {

class NorbReply {
 public:
  NorbReply() = default;
  NorbReply(const NorbReply &) = delete;
  NorbReply &operator=(const NorbReply &) = delete;
  ~NorbReply() { std::free(reply_); }

  // Sends len bytes of request under opcode and kind; the daemon's result.
  uint32_t send(int opcode, int kind, void *request, uint32_t len, uint32_t context) {
    std::free(reply_);
    reply_ = nullptr;
    return aaa_norb(opcode, kind, request, &reply_, &len, context);
  }

  // The reply, or NULL when the daemon sent none.
  unsigned char *bytes() const { return static_cast<unsigned char *>(reply_); }

 private:
  void *reply_ = nullptr;
};

}  // namespace aaa::internal
