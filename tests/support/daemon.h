// A recording AAA daemon behind the message client stand-in, and builders for
// the records and replies the request side exchanges with it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/norb.h"
#include "tests/support/methods.h"
#include "tests/support/isolation.h"

namespace request_test {

using Bytes = std::vector<uint8_t>;

struct Call {
  int opcode;
  int kind;
  Bytes request;  // the len bytes the daemon received
  uint32_t context;
};

struct Answer {
  uint32_t result = 0;
  std::optional<Bytes> reply;  // nullopt: no reply buffer
};

// Registered for the lifetime of the fixture; answers each opcode with what
// the test scripted (default: success without a reply).
class Daemon : public aaa_test::Isolated {
 protected:
  void SetUp() override {
    aaa_norb_debug = 0;
    aaa_norb_set_handler(&Daemon::handle, this);
  }
  void TearDown() override { aaa_norb_set_handler(nullptr, nullptr); }

  void answer(int opcode, uint32_t result, std::optional<Bytes> reply = std::nullopt) {
    answers_[opcode] = Answer{result, std::move(reply)};
  }

  const std::vector<Call> &calls() const { return calls_; }
  size_t calls_of(int opcode) const {
    size_t n = 0;
    for (const Call &c : calls_) n += c.opcode == opcode ? 1 : 0;
    return n;
  }

 private:
  static uint32_t handle(int opcode, int kind, const void *request, uint32_t len, void **reply,
                         uint32_t context, void *user) {
    auto *self = static_cast<Daemon *>(user);
    const auto *bytes = static_cast<const uint8_t *>(request);
    self->calls_.push_back({opcode, kind, Bytes(bytes, bytes + len), context});
    const Answer &a = self->answers_[opcode];
    if (a.reply) {
      // Never zero bytes, so every scripted reply is a real allocation.
      *reply = std::malloc(a.reply->empty() ? 1 : a.reply->size());
      std::memcpy(*reply, a.reply->data(), a.reply->size());
    }
    return a.result;
  }

  std::map<int, Answer> answers_;
  std::vector<Call> calls_;
};

// ---- Records ------------------------------------------------------------

using aaa_test::group;
using aaa_test::list;
using aaa_test::local;
using aaa_test::none;
using aaa_test::same;

inline Bytes bytes_of(const aaa_methods_t &r) {
  const auto *p = reinterpret_cast<const uint8_t *>(&r);
  return Bytes(p, p + sizeof r);
}

// vcid as it lies in memory (offset 0 of the record).
inline Bytes vcid_bytes(const aaa_methods_t &r) {
  const auto *p = reinterpret_cast<const uint8_t *>(&r);
  return Bytes(p, p + sizeof r.vcid);
}

// ---- Replies ------------------------------------------------------------

// A method configuration reply: 843 bytes carrying r in network order.
inline Bytes method_reply(aaa_methods_t r) {
  aaa_methods_byteorder_convert_hton(&r);
  Bytes msg(AAA_NORB_METHOD_MSG_LEN, 0);
  std::memcpy(msg.data() + AAA_NORB_MSG_RECORD_OFFSET, &r, sizeof r);
  return msg;
}

struct Configured {
  std::string name;
  uint8_t index;
};

// A group list reply in the message client's layout; its length word and
// count are those of the bytes built unless given.
inline Bytes groups_reply(const std::vector<Configured> &groups,
                          uint8_t flags = AAA_NORB_GROUPS_FLAG_VALID,
                          std::optional<uint32_t> length = std::nullopt,
                          std::optional<uint8_t> count = std::nullopt) {
  Bytes b(AAA_NORB_GROUPS_NAMES_OFFSET, 0);
  b[AAA_NORB_GROUPS_FLAGS_OFFSET] = flags;
  b[AAA_NORB_GROUPS_COUNT_OFFSET] = count.value_or(static_cast<uint8_t>(groups.size()));
  for (const Configured &g : groups) {
    b.insert(b.end(), g.name.begin(), g.name.end());
    b.push_back(0);
  }
  for (const Configured &g : groups) b.push_back(g.index);
  const uint32_t len = length.value_or(static_cast<uint32_t>(b.size()));
  std::memcpy(b.data() + AAA_NORB_GROUPS_LEN_OFFSET, &len, sizeof len);
  return b;
}

}  // namespace request_test
