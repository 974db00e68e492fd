// The one trace operation of the library and the text of a result code.
//
// A trace goes nowhere (halvo_aaa_debug 0), to the system log (halvo_used 0)
// or to the debug and event-history service: a history record whose text is
// "<Ctx:0>" and the message cut to fit 512 bytes, then the whole message to
// the debug print.

#include <syslog.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "internal/bytes.h"
#include "aaa_conf/platform/halvo.h"

int32_t halvo_aaa_debug = 1;
int32_t halvo_used = 1;
// Exported for the switch's other programs; nothing in the library uses them.
int32_t security_context_id = 0;
char security_debug_username[64] = {};

namespace {

constexpr uint32_t kHistEventType = 0x730000;
constexpr uint32_t kHistEventSubtype = 0;
constexpr int kDebugLevel = 1;

// The history record: a 32-bit word, always 0, then a 512-byte text area.
constexpr size_t kHistWordLen = sizeof(uint32_t);
constexpr size_t kHistTextLen = 512;

// Shared by every caller of aaa_conf_err_to_str; each call overwrites it.
char aaa_conf_err_buf[208];

// The message of one trace, formatted once for both the history record and
// the debug print. Short messages stay on the stack; a longer one goes to the
// heap so the debug print still receives it whole.
class Message {
 public:
  Message(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(stack_, sizeof stack_, format, ap);
    if (n < 0) {
      // An encoding error leaves nothing worth printing.
      stack_[0] = '\0';
    } else if (static_cast<size_t>(n) >= sizeof stack_) {
      size_t need = static_cast<size_t>(n) + 1;
      heap_ = static_cast<char *>(std::malloc(need));
      // Without memory the message is cut to the stack buffer rather than lost.
      if (heap_ != nullptr) {
        std::vsnprintf(heap_, need, format, again);
      }
    }
    va_end(again);
  }
  Message(const Message &) = delete;
  Message &operator=(const Message &) = delete;
  ~Message() { std::free(heap_); }

  const char *text() const { return heap_ != nullptr ? heap_ : stack_; }

 private:
  char stack_[1024];
  char *heap_ = nullptr;
};

void record_history(const char *message) {
  unsigned char record[kHistWordLen + kHistTextLen];
  aaa::internal::store_u32(record, 0);
  char *text = reinterpret_cast<char *>(record + kHistWordLen);
  // The prefix carries context 0 whatever the context query answered.
  size_t len = static_cast<size_t>(std::snprintf(text, kHistTextLen, "<Ctx:%d>", 0));
  // The message is cut so that it and its NUL fit behind the prefix.
  size_t kept = strnlen(message, kHistTextLen - len - 1);
  std::memcpy(text + len, message, kept);
  len += kept;
  text[len] = '\0';
  // The recorded length covers the word, the text and its NUL.
  halvo_hist_event(kHistEventType, static_cast<uint32_t>(kHistWordLen + len + 1), record);
}

}  // namespace

extern "C" {

void aaa_conf_set_debug_flags(int32_t used, int32_t debug) {
  halvo_used = used;
  halvo_aaa_debug = debug;
}

// A null format traces nothing: there is no message to form.
void aaa_conf_trace(const char *format, ...) {
  if (halvo_aaa_debug == 0 || format == nullptr) {
    return;
  }
  va_list ap;
  va_start(ap, format);
  if (halvo_used == 0) {
    vsyslog(LOG_DEBUG, format, ap);
    va_end(ap);
    return;
  }
  int16_t ctx = 0;
  if (halvo_getContextId(&ctx) == -1) {
    ctx = 0;
  }
  Message message(format, ap);
  va_end(ap);
  if (halvo_hist_event_subtype_check(kHistEventType, kHistEventSubtype) == 0) {
    record_history(message.text());
  }
  // The debug print cannot take a va_list; it gets the formatted message
  // through "%s", which prints the same text.
  murvo_vcid(ctx, kDebugLevel, &halvo_dbg_modname, 0, "%s", message.text());
}

const char *aaa_conf_err_to_str(uint32_t code) {
  std::snprintf(aaa_conf_err_buf, sizeof aaa_conf_err_buf, "<[%x]>", code);
  return aaa_conf_err_buf;
}

}  // extern "C"
