// Arbitrary bytes become a method list and the daemon's group list reply;
// validate_groups must read nothing outside either.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/norb.h"

namespace {

// Input layout: byte 0 methods_len (signed), byte 1 switches (bit 0
// diagnostics, bit 1 daemon fails, bit 2 no reply), then for each of the ten
// entries a kind byte, an index byte and a name length with that many name
// bytes (65 or more: the field is filled without NUL); the rest is the reply.
struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

struct Reply {
  const uint8_t *data;
  size_t size;
  bool fail;
  bool none;
};

uint32_t daemon(int, int, const void *, uint32_t, void **reply, uint32_t, void *user) {
  const auto *r = static_cast<const Reply *>(user);
  if (!r->none) {
    // The reply is exactly as large as its length word says at most, so the
    // sanitizer sees any read past what the daemon sent.
    size_t size = r->size < AAA_NORB_GROUPS_NAMES_OFFSET ? AAA_NORB_GROUPS_NAMES_OFFSET : r->size;
    auto *buf = static_cast<uint8_t *>(std::calloc(1, size));
    std::memcpy(buf, r->data, r->size);
    uint32_t len;
    std::memcpy(&len, buf, sizeof len);
    if (len > size) {
      len = static_cast<uint32_t>(size);
      std::memcpy(buf, &len, sizeof len);
    }
    *reply = buf;
  }
  return r->fail ? 0x40490001u : 0;
}

}  // namespace

// Under libFuzzer the diagnostic lines are still formatted, but written to
// nowhere: millions of runs would otherwise fill the log.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::FILE *sink = std::freopen("/dev/null", "w", stdout);
  static_cast<void>(sink);  // without /dev/null the lines go where they went
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  auto methods = std::make_unique<aaa_methods_t>();
  methods->methods_len = static_cast<int8_t>(in.byte());
  const uint8_t switches = in.byte();
  for (aaa_method_t &m : methods->methods) {
    m.method_type = in.byte() & 3;
    m.group_index = static_cast<int8_t>(in.byte());
    const size_t len = in.byte();
    const size_t take = len < in.n ? len : in.n;
    const size_t copy = take < sizeof m.group_name ? take : sizeof m.group_name;
    std::memcpy(m.group_name, in.p, copy);
    if (len >= sizeof m.group_name) std::memset(m.group_name, 'g', sizeof m.group_name);
    in.p += take;
    in.n -= take;
  }
  Reply reply{in.p, in.n, (switches & 2) != 0, (switches & 4) != 0};
  aaa_norb_debug = switches & 1;
  aaa_norb_set_handler(&daemon, &reply);
  validate_groups(7, methods.get());
  aaa_norb_set_handler(nullptr, nullptr);
  return 0;
}
