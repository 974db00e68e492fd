// Opening, creating, preparing and closing the configuration and debug
// stores, and the choice between the runtime store and a caller's handle.

#include <sys/stat.h>

#include <cstdint>

#include "aaa_conf/aaa_conf.h"
#include "internal/key.h"
#include "internal/trace.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/vesk.h"

int32_t aaa_conf_do_not_use_runtime_vesk = 0;
vesk_handle_t aaa_conf_cfg_service = 0;

namespace {

using aaa::internal::kConfMaxKey;
using aaa::internal::kConfMaxValue;

constexpr uint32_t kFailed = static_cast<uint32_t>(-1);

// The file-mode creation mask is 0 while any store of the library is open,
// so the store's files get exactly the modes it asks for. The mask in force
// before the outermost open comes back when the last open store closes, or
// when an open fails with nothing else open. Each store keeps its own count,
// so a close that matches no open of that store leaves the mask alone: a
// process must never be left at mask 0, where every later file it creates
// would be writable by everyone.
class MaskKeeper {
 public:
  enum Which { kConf, kDebug };

  void enter() {
    mode_t before = umask(0);
    if (total() == 0) {
      saved_ = before;
    }
  }

  void opened(Which which) { ++open_[which]; }

  void open_failed() {
    if (total() == 0) {
      umask(saved_);
    }
  }

  void closed(Which which) {
    if (open_[which] == 0) {
      return;
    }
    --open_[which];
    if (total() == 0) {
      umask(saved_);
    }
  }

 private:
  unsigned total() const { return open_[kConf] + open_[kDebug]; }

  mode_t saved_ = 0;
  unsigned open_[2] = {0, 0};
};

MaskKeeper mask_keeper;

// What differs between the two stores' opens.
struct StoreProfile {
  MaskKeeper::Which which;
  const char *location;
  bool set_max_key;
  // Asked only when the store is being prepared.
  uint16_t (*max_value)();
  bool version_failure_fails;
  bool write_defaults;
};

static_assert(kConfMaxValue <= UINT16_MAX, "the store's value limit is 16 bits wide");
uint16_t conf_max_value() { return static_cast<uint16_t>(kConfMaxValue); }

// Twice the wrapper's largest value, wrapped modulo 65536 since the limit is
// an unsigned 16-bit quantity; computed unsigned, so it cannot overflow.
uint16_t debug_max_value() {
  return static_cast<uint16_t>(2u * static_cast<uint32_t>(halvo_get_max_veskvalue()));
}

constexpr StoreProfile kConfProfile = {
    .which = MaskKeeper::kConf,
    .location = AAA_CONF_LOCATION,
    .set_max_key = true,
    .max_value = conf_max_value,
    .version_failure_fails = false,
    .write_defaults = true,
};
constexpr StoreProfile kDebugProfile = {
    .which = MaskKeeper::kDebug,
    .location = AAA_DEBUG_CONF_LOCATION,
    .set_max_key = false,
    .max_value = debug_max_value,
    .version_failure_fails = true,
    .write_defaults = false,
};

// Creates and prepares the store at profile.location after a failed open
// (err is that open's code), then opens it again; the default check runs on
// the reopened handle.
uint32_t create_and_prepare(const StoreProfile &profile, uint32_t err, vesk_handle_t *h) {
  AAA_TRACE("open failed:%s will create the configuration file\n", aaa_conf_err_to_str(err));
  *h = vesk_create(profile.location, &err);
  if (*h == 0) {
    AAA_TRACE("create failed:%s\n", aaa_conf_err_to_str(err));
    return err;
  }
  if (profile.set_max_key) {
    err = vesk_max_key(*h, kConfMaxKey);
    if (err != 0) {
      AAA_TRACE("setting max key failed:%s\n", aaa_conf_err_to_str(err));
      return err;
    }
  }
  err = vesk_max_value(*h, profile.max_value());
  if (err != 0) {
    AAA_TRACE("setting max value failed:%s\n", aaa_conf_err_to_str(err));
    return err;
  }
  err = static_cast<uint32_t>(set_vesk_version(*h));
  if (err != 0) {
    AAA_TRACE("setting vesk version failed:%s\n", aaa_conf_err_to_str(err));
    if (profile.version_failure_fails) {
      return kFailed;
    }
  }
  // The created handle stays with the store; releasing it is the store's
  // business.
  *h = vesk_open(profile.location, &err);
  if (*h == 0) {
    AAA_TRACE("could not open vesk:%s\n", aaa_conf_err_to_str(err));
    return err;
  }
  return profile.write_defaults ? aaa_conf_default_check(*h) : 0;
}

uint32_t open_store(const StoreProfile &profile, vesk_handle_t *h) {
  // Without an out-parameter there is nowhere to leave the handle; refuse
  // before touching the mask or the store.
  if (h == nullptr) {
    return VESK_ERR_INVALID_ARG;
  }
  mask_keeper.enter();
  if (profile.which == MaskKeeper::kDebug) {
    AAA_TRACE("opening aaa debug configuration\n");
  } else {
    AAA_TRACE("opening aaa configuration\n");
  }
  uint32_t err = 0;
  *h = vesk_open(profile.location, &err);
  uint32_t rc = *h != 0 ? 0 : create_and_prepare(profile, err, h);
  if (rc == 0) {
    mask_keeper.opened(profile.which);
  } else {
    mask_keeper.open_failed();
  }
  return rc;
}

uint32_t close_store(MaskKeeper::Which which, vesk_handle_t h) {
  uint32_t rc = vesk_close(h);
  mask_keeper.closed(which);
  return rc;
}

}  // namespace

extern "C" {

void aaa_conf_use_vesk(vesk_handle_t h) {
  aaa_conf_cfg_service = h;
  aaa_conf_do_not_use_runtime_vesk = 1;
}

void aaa_conf_use_runtime_vesk(void) { aaa_conf_do_not_use_runtime_vesk = 0; }

int32_t set_vesk_version(vesk_handle_t h) {
  return vesk_version_set(h, AAA_CONF_VERSION_MAJOR, AAA_CONF_VERSION_MINOR) == 0 ? 0 : -1;
}

uint32_t aaa_conf_open(vesk_handle_t *h) { return open_store(kConfProfile, h); }

uint32_t aaa_debug_conf_open(vesk_handle_t *h) { return open_store(kDebugProfile, h); }

uint32_t aaa_conf_close(vesk_handle_t h) {
  AAA_TRACE("closing aaa configuration\n");
  return close_store(MaskKeeper::kConf, h);
}

uint32_t aaa_debug_conf_close(vesk_handle_t h) {
  AAA_TRACE("closing aaa debug configuration\n");
  return close_store(MaskKeeper::kDebug, h);
}

}  // extern "C"
