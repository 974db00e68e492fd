// The library's traces (aaa_conf_trace, and the end of every AAA_TRACE:
// see internal/trace.h) and the text of a result code.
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
#include "aaa_conf/platform/halvo.h"
#include "internal/bytes.h"
#include "internal/trace.h"

int32_t halvo_aaa_debug = 1;
int32_t halvo_used = 1;
// Exported for the switch's other programs; nothing in the library uses them.
int32_t security_context_id = 0;
char security_debug_username[64] = {};

namespace {

constexpr uint32_t kHistEventType = 0x730000;
constexpr uint32_t kHistEventSubtype = 0;
constexpr int kDebugLevel = 1;

using aaa::internal::kTraceMessageMax;
using aaa::internal::kTracePrefix;
using aaa::internal::kTracePrefixLen;
using aaa::internal::kTraceWordLen;

// The history record (when the service takes this event) and the debug
// print of one message: every trace ends here.
void emit(const unsigned char *record, size_t record_len, const char *text) {
  int16_t ctx = 0;
  if (halvo_getContextId(&ctx) == -1) {
    ctx = 0;
  }
  if (halvo_hist_event_subtype_check(kHistEventType, kHistEventSubtype) == 0) {
    halvo_hist_event(kHistEventType, static_cast<uint32_t>(record_len), record);
  }
  // The debug print cannot take a va_list; it gets the formatted message
  // through "%s", which prints the same text.
  murvo_vcid(ctx, kDebugLevel, &halvo_dbg_modname, 0, "%s", text);
}

// Shared by every caller of aaa_conf_err_to_str; each call overwrites it.
char aaa_conf_err_buf[208];

// Formats the conversions the library's own traces use (%s, %d and %%)
// without the stdio machinery, which costs several times what the rest of
// a trace does. Anything else (another conversion, a flag or width, a null
// %s argument, a text longer than cap - 1) makes it give up with -1, and the
// caller formats with vsnprintf instead, so every text is printf's.
long format_simple(char *out, size_t cap, const char *format, va_list *ap) {
  char *const start = out;
  char *const end = out + cap - 1;  // room for the NUL
  auto put = [&](const char *s, size_t n) {
    if (n > static_cast<size_t>(end - out)) {
      return false;
    }
    std::memcpy(out, s, n);
    out += n;
    return true;
  };
  for (const char *p = format;;) {
    const char *pct = strchrnul(p, '%');
    if (!put(p, static_cast<size_t>(pct - p))) {
      return -1;
    }
    if (*pct == '\0') {
      break;
    }
    switch (pct[1]) {
      case '%':
        if (!put("%", 1)) {
          return -1;
        }
        break;
      case 's': {
        const char *s = va_arg(*ap, const char *);
        if (s == nullptr || !put(s, std::strlen(s))) {
          return -1;
        }
        break;
      }
      case 'd': {
        char digits[aaa::internal::kTraceIntLen];
        const char *d = aaa::internal::decimal_before(digits + sizeof digits, va_arg(*ap, int));
        if (!put(d, static_cast<size_t>(digits + sizeof digits - d))) {
          return -1;
        }
        break;
      }
      default:
        return -1;
    }
    p = pct + 2;
  }
  *out = '\0';
  return out - start;
}

// The message of one trace, formatted once for both the history record and
// the debug print. The record's word and prefix sit right in front of the
// message, so a message that fits the text area is recorded where it was
// formatted. A message too long for the stack goes to the heap, so the
// debug print still receives it whole.
class Message {
 public:
  Message() {
    aaa::internal::store_u32(record_, 0);
    std::memcpy(record_ + kTraceWordLen, kTracePrefix, kTracePrefixLen);
  }
  // The quick formatting, which takes the arguments from *ap; false when
  // the message needs format() instead, with the arguments from the start.
  bool format_quickly(const char *format, va_list *ap) {
    long n = format_simple(stack_text(), kStackTextLen, format, ap);
    len_ = n < 0 ? 0 : static_cast<size_t>(n);
    return n >= 0;
  }
  void format(const char *format, va_list ap) {
    len_ = static_cast<size_t>(format_slow(format, ap));
  }
  Message(const Message &) = delete;
  Message &operator=(const Message &) = delete;
  ~Message() {
    if (heap_ != nullptr) {
      std::free(heap_);
    }
  }

  const char *text() const { return heap_ != nullptr ? heap_ : stack_text(); }

  // The history record, with the message cut so that it and its NUL fit
  // the text area, and the debug print of the whole message.
  void emit_all() const {
    if (heap_ == nullptr && len_ <= kTraceMessageMax) {
      emit(record_, kTraceWordLen + kTracePrefixLen + len_ + 1, text());
      return;
    }
    unsigned char cut[kTraceWordLen + aaa::internal::kTraceTextLen];
    const size_t kept = len_ < kTraceMessageMax ? len_ : kTraceMessageMax;
    std::memcpy(cut, record_, kTraceWordLen + kTracePrefixLen);
    std::memcpy(cut + kTraceWordLen + kTracePrefixLen, text(), kept);
    cut[kTraceWordLen + kTracePrefixLen + kept] = '\0';
    emit(cut, kTraceWordLen + kTracePrefixLen + kept + 1, text());
  }

 private:
  static constexpr size_t kStackTextLen = 1024;

  char *stack_text() { return reinterpret_cast<char *>(record_ + kTraceWordLen + kTracePrefixLen); }
  const char *stack_text() const {
    return reinterpret_cast<const char *>(record_ + kTraceWordLen + kTracePrefixLen);
  }

  long format_slow(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(stack_text(), kStackTextLen, format, ap);
    if (n < 0) {
      // An encoding error leaves nothing worth printing.
      stack_text()[0] = '\0';
      n = 0;
    } else if (static_cast<size_t>(n) >= kStackTextLen) {
      const size_t need = static_cast<size_t>(n) + 1;
      heap_ = static_cast<char *>(std::malloc(need));
      if (heap_ != nullptr) {
        std::vsnprintf(heap_, need, format, again);
      } else {
        // Without memory the message is cut to the stack buffer rather
        // than lost.
        n = static_cast<int>(kStackTextLen - 1);
      }
    }
    va_end(again);
    return n;
  }

  // Ahead of the text, so that a short message touches as few cache lines
  // as it can.
  char *heap_ = nullptr;
  size_t len_ = 0;
  unsigned char record_[kTraceWordLen + kTracePrefixLen + kStackTextLen];
};

}  // namespace

void aaa::internal::trace_formatted(const unsigned char *record, size_t len) {
  emit(record, kTraceWordLen + kTracePrefixLen + len + 1,
       reinterpret_cast<const char *>(record + kTraceWordLen + kTracePrefixLen));
}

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
  // The arguments are taken afresh for the slow formatting rather than
  // copied ahead for it: a copy of the va_list costs the quick path more
  // than its whole formatting of a short message.
  Message message;
  const bool quick = message.format_quickly(format, &ap);
  va_end(ap);
  if (!quick) {
    va_start(ap, format);
    message.format(format, ap);
    va_end(ap);
  }
  message.emit_all();
}

// "<[%x]>" written by hand: every traced result renders its code, and
// snprintf would cost more than the rest of the rendering.
const char *aaa_conf_err_to_str(uint32_t code) {
  char digits[8];
  char *d = digits + sizeof digits;
  do {
    *--d = "0123456789abcdef"[code & 0xf];
    code >>= 4;
  } while (code != 0);
  char *out = aaa_conf_err_buf;
  *out++ = '<';
  *out++ = '[';
  const size_t n = static_cast<size_t>(digits + sizeof digits - d);
  std::memcpy(out, d, n);
  out += n;
  *out++ = ']';
  *out++ = '>';
  *out = '\0';
  return aaa_conf_err_buf;
}

}  // extern "C"
