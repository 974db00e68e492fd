#include "tests/support/isolation.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/gorr.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/norb.h"
#include "platform/fakes/fake_halvo.h"
#include "platform/fakes/fake_prev_conf.h"
#include "platform/fakes/fake_vesk.h"

// A test executable links only the units, stand-ins and fakes it tests.
// Everything here that one of them defines is declared weak: what the
// executable does not link has a null address and is skipped.
#pragma weak aaa_conf_do_not_use_runtime_vesk
#pragma weak aaa_conf_cfg_service
#pragma weak halvo_aaa_debug
#pragma weak halvo_used
#pragma weak security_context_id
#pragma weak security_debug_username
#pragma weak aaa_method_str_table_size
#pragma weak aaa_type_str_table_size
#pragma weak aaa_enable_info_str_table_size
#pragma weak aaa_conf_close
#pragma weak aaa_debug_conf_close
#pragma weak aaa_norb_debug
#pragma weak aaa_norb_username
#pragma weak aaa_norb_session_id
#pragma weak aaa_norb_set_handler
#pragma weak halvo_reset
#pragma weak gorr_reset
namespace fake_vesk {
[[gnu::weak]] void reset();
}
namespace fake_halvo {
[[gnu::weak]] void reset();
}
namespace fake_prev_conf {
[[gnu::weak]] void reset();
}

namespace aaa_test {
namespace {

// One process-wide word, or byte array, and the value it had when the
// process started.
class Word {
 public:
  template <typename T>
  explicit Word(T *address) : address_(address) {
    if (address_ != nullptr) {
      initial_.assign(static_cast<const char *>(address_), sizeof(T));
    }
  }
  void put_back() const {
    if (address_ != nullptr) {
      std::memcpy(address_, initial_.data(), initial_.size());
    }
  }

 private:
  void *address_;
  std::string initial_;
};

std::optional<std::string> env(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

// Taken before main, when every word still holds its initial value.
struct ProcessStart {
  std::vector<Word> words{
      Word(&aaa_conf_do_not_use_runtime_vesk), Word(&aaa_conf_cfg_service),
      Word(&halvo_aaa_debug),                  Word(&halvo_used),
      Word(&security_context_id),              Word(&security_debug_username),
      Word(&aaa_method_str_table_size),        Word(&aaa_type_str_table_size),
      Word(&aaa_enable_info_str_table_size),   Word(&aaa_norb_debug),
      Word(&aaa_norb_username),                Word(&aaa_norb_session_id),
  };
  std::optional<std::string> vesk_root = env("VESK_ROOT");
  std::optional<std::string> murvo_debug = env("MURVO_DEBUG");
  std::optional<std::string> vesk_notify = env("VESK_NOTIFY");
  mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
};

const ProcessStart process_start;

void put_env(const char *name, const std::optional<std::string> &value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

// Words, stand-ins and fakes as the process started with them.
void reset_process() {
  for (const Word &w : process_start.words) {
    w.put_back();
  }
  put_env("VESK_ROOT", process_start.vesk_root);
  put_env("MURVO_DEBUG", process_start.murvo_debug);
  put_env("VESK_NOTIFY", process_start.vesk_notify);
  if (&aaa_norb_set_handler != nullptr) aaa_norb_set_handler(nullptr, nullptr);
  if (&halvo_reset != nullptr) halvo_reset();
  if (&gorr_reset != nullptr) gorr_reset();
  if (&fake_vesk::reset != nullptr) fake_vesk::reset();
  if (&fake_halvo::reset != nullptr) fake_halvo::reset();
  if (&fake_prev_conf::reset != nullptr) fake_prev_conf::reset();
}

// The library holds the mask at 0 from an open until its close, and puts
// back the mask it found at the outermost open when its last store closes.
// Closes that match no open are ignored, so closing until the mask comes
// back ends the count of exactly what the case left open.
bool close_what_was_left_open() {
  mode_t now = umask(0);
  const bool left_open = now == 0;
  for (int i = 0; left_open && &aaa_conf_close != nullptr && now == 0 && i < 1000; ++i) {
    aaa_conf_close(0);
    aaa_debug_conf_close(0);
    now = umask(0);
  }
  umask(now);
  return left_open;
}

Isolated::Isolated() {
  reset_process();
  umask(kCaseMask);
}

Isolated::~Isolated() {
  if (close_what_was_left_open()) {
    ADD_FAILURE() << "the case left the file-mode mask at 0: a store of the library is still open";
  }
  reset_process();
  umask(process_start.mask);
}

}  // namespace aaa_test
