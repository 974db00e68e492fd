// The previous software version's AAA accessors, as far as this system
// needs them: method settings and enable items, read and written through
// the store at a location of their own so that what one process sets is
// seen by every later process (an upgrade runs in a process of its own).
//
// Kept settings, all words in host order:
//   method: key {1, method code}, value the 12-byte auth_method_access_t
//   item:   key {2, item},        value one int32
// A setting never set reads as all zero.
#include "aaa_conf/platform/prev_conf.h"

#include <cstdint>
#include <cstring>

#include "aaa_conf/platform/vesk.h"

namespace {

constexpr char kLocation[] = "volatile:/dev/shm/aaa_prev";
constexpr uint32_t kKeyMethod = 1;
constexpr uint32_t kKeyItem = 2;

constexpr int32_t kInvalidArg = PREV_CONF_ERR_INVALID_ARG;
constexpr int32_t kBadValue = PREV_CONF_ERR_BAD_VALUE;

// Codes of the store, handed to callers as the int32 they expect.
int32_t as_result(uint32_t code) { return static_cast<int32_t>(code); }

class Store {
 public:
  Store() = default;
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
  ~Store() {
    if (h_ != 0) {
      vesk_close(h_);
    }
  }

  // VESK_ERR_NO_STORE when nothing was ever set at the location.
  uint32_t open() {
    uint32_t err = 0;
    h_ = vesk_open(kLocation, &err);
    return h_ != 0 ? 0 : (err != 0 ? err : VESK_ERR_IO);
  }

  // Creates the store only when there is none: a create over an existing
  // store is never attempted. Another process may create it in between, so
  // a failed create is followed by one more open.
  uint32_t open_or_create() {
    uint32_t rc = open();
    if (rc != VESK_ERR_NO_STORE) {
      return rc;
    }
    uint32_t err = 0;
    h_ = vesk_create(kLocation, &err);
    if (h_ != 0) {
      return 0;
    }
    rc = open();
    return rc == VESK_ERR_NO_STORE && err != 0 ? err : rc;
  }

  vesk_handle_t handle() const { return h_; }

 private:
  vesk_handle_t h_ = 0;
};

struct Key {
  uint32_t words[2];
  vesk_data_t desc;

  Key(uint32_t type, int32_t id)
      : words{type, static_cast<uint32_t>(id)}, desc{words, sizeof words} {}
  Key(const Key &) = delete;  // desc points into the object itself
  Key &operator=(const Key &) = delete;
};

// Reads the setting under key into out (len bytes), or zeros when it was
// never set.
int32_t get_setting(uint32_t type, int32_t id, void *out, uint32_t len) {
  Store store;
  uint32_t rc = store.open();
  if (rc == VESK_ERR_NO_STORE) {
    std::memset(out, 0, len);
    return 0;
  }
  if (rc != 0) {
    return as_result(rc);
  }
  Key key(type, id);
  uint32_t err = 0;
  const vesk_data_t *value = vesk_fetch(store.handle(), &key.desc, &err);
  if (value == nullptr) {
    if (err == VESK_ERR_KEY_NOT_FOUND) {
      std::memset(out, 0, len);
      return 0;
    }
    return as_result(err != 0 ? err : VESK_ERR_IO);
  }
  if (value->len != len || value->data == nullptr) {
    return kBadValue;
  }
  std::memcpy(out, value->data, len);
  return 0;
}

int32_t set_setting(uint32_t type, int32_t id, const void *in, uint32_t len) {
  Store store;
  uint32_t rc = store.open_or_create();
  if (rc != 0) {
    return as_result(rc);
  }
  Key key(type, id);
  // The store never writes through a value descriptor.
  vesk_data_t value{const_cast<void *>(in), len};
  return as_result(vesk_store(store.handle(), VESK_STORE_REPLACE, &key.desc, &value));
}

constexpr int32_t kGet = 1;
constexpr int32_t kSet = 3;

bool known_method(int32_t method) {
  return method == AUTH_METHOD_LOCAL || method == AUTH_METHOD_RADIUS || method == AUTH_METHOD_NONE;
}

}  // namespace

extern "C" {

int32_t auth_method_config(int32_t req, int32_t method, auth_method_access_t *access) {
  if ((req != kGet && req != kSet) || !known_method(method) || access == nullptr) {
    return kInvalidArg;
  }
  // The record is packed: it goes through memcpy as its 12 bytes.
  if (req == kGet) {
    return get_setting(kKeyMethod, method, access, sizeof *access);
  }
  return set_setting(kKeyMethod, method, access, sizeof *access);
}

int32_t enable_info_config(int32_t req, int32_t item, int32_t *value) {
  if ((req != kGet && req != kSet) || item < 0 || item > PREV_CONF_ITEM_MAX || value == nullptr) {
    return kInvalidArg;
  }
  if (req == kGet) {
    return get_setting(kKeyItem, item, value, sizeof *value);
  }
  return set_setting(kKeyItem, item, value, sizeof *value);
}

const char *auth_method_to_str(int32_t method) {
  switch (method) {
    case AUTH_METHOD_LOCAL:
      return "local";
    case AUTH_METHOD_RADIUS:
      return "radius";
    case AUTH_METHOD_NONE:
      return "none";
    default:
      return "unknown method";
  }
}

}  // extern "C"
