// RAII for store handles, so every path that opened a store closes it.
#pragma once

#include "aaa_conf/aaa_conf.h"
#include "trace.h"

namespace aaa::internal {

// The configuration or debug store, always opened by the call itself
// (group usage, enable flags, SNMP cache).
class OwnStore {
 public:
  enum Which { kConf, kDebug };

  explicit OwnStore(Which which = kConf) : which_(which) {}
  OwnStore(const OwnStore &) = delete;
  OwnStore &operator=(const OwnStore &) = delete;
  ~OwnStore() {
    if (open_) {
      if (which_ == kDebug) {
        aaa_debug_conf_close(handle_);
      } else {
        aaa_conf_close(handle_);
      }
    }
  }

  // The open's code; non-zero means there is nothing to close.
  uint32_t open() {
    uint32_t rc = which_ == kDebug ? aaa_debug_conf_open(&handle_) : aaa_conf_open(&handle_);
    open_ = rc == 0;
    return rc;
  }

  vesk_handle_t handle() const { return handle_; }

 private:
  Which which_;
  vesk_handle_t handle_ = 0;
  bool open_ = false;
};

// The configuration store as the mode-following entry points take it
// (method list GET/SET, accounting log size): the registered handle in
// caller-supplied mode, a store opened for the call in runtime mode.
class ModeStore {
 public:
  ModeStore() = default;
  ModeStore(const ModeStore &) = delete;
  ModeStore &operator=(const ModeStore &) = delete;
  // The mode word is read again at the end: a runtime handle is closed only
  // while the process is still in runtime mode.
  ~ModeStore() {
    if (opened_ && aaa_conf_do_not_use_runtime_vesk == 0) {
      aaa_conf_close(handle_);
    }
  }

  // Caller-supplied mode traces "not using runtime vesk" and never fails;
  // runtime mode returns the open's code.
  uint32_t open() {
    if (aaa_conf_do_not_use_runtime_vesk != 0) {
      handle_ = aaa_conf_cfg_service;
      AAA_TRACE("not using runtime vesk");
      return 0;
    }
    uint32_t rc = aaa_conf_open(&handle_);
    opened_ = rc == 0;
    return rc;
  }

  vesk_handle_t handle() const { return handle_; }

 private:
  vesk_handle_t handle_ = 0;
  bool opened_ = false;
};

}  // namespace aaa::internal
