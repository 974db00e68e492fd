// Recording diagnostics for unit tests. Also defines syslog and vsyslog (and
// glibc's fortified entry points), which take precedence over libc's in a test
// program that links this fake, so system log traces are recorded too.

#include "fake_halvo.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace fake_halvo {
namespace {

// Recordings and programmed answers share one struct, so reset() restores both with a single
// assignment. The member initializers are therefore the defaults a test starts from.
struct State {
  std::vector<MurvoCall> murvo;
  std::vector<SyslogCall> syslog;
  std::vector<HistEvent> hist;
  unsigned context_queries = 0;
  unsigned subtype_checks = 0;
  int context_result = 0;
  int16_t context_id = 0;
  int subtype_check = 0;
  int max_veskvalue = 1024;
};

// The function-local static is built on first use, so a diagnostic raised during another file's
// static initialization still finds a constructed State.
State &state() {
  static State s;
  return s;
}

// Formats in two passes: the first only measures, the second writes into a string of that size. A
// null format, or one that yields no text, gives an empty string.
std::string format(const char *fmt, va_list ap) {
  if (fmt == nullptr) {
    return {};
  }
  va_list again;
  // The measuring pass consumes ap, so the writing pass needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a terminating NUL: for "abc" n is 3, the buffer is 4 bytes, and the
    // later resize drops the NUL again.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

void record_syslog(int priority, const char *fmt, va_list ap) {
  state().syslog.push_back({priority, format(fmt, ap)});
}

}  // namespace

void reset() { state() = State{}; }

const std::vector<MurvoCall> &murvo_calls() { return state().murvo; }
const std::vector<SyslogCall> &syslog_calls() { return state().syslog; }
const std::vector<HistEvent> &hist_events() { return state().hist; }
unsigned context_queries() { return state().context_queries; }
unsigned subtype_checks() { return state().subtype_checks; }

}  // namespace fake_halvo

using fake_halvo::state;

extern "C" {

char halvo_dbg_modname[20] = "aaa";

int halvo_getContextId(int16_t *ctx) {
  ++state().context_queries;
  // Only a result of -1 leaves *ctx untouched; other nonzero results still store the id. A null
  // ctx is counted as a query and answered with -1.
  if (ctx != nullptr && state().context_result != -1) {
    *ctx = state().context_id;
  }
  return ctx == nullptr ? -1 : state().context_result;
}

int halvo_hist_event_subtype_check(uint32_t, uint32_t) {
  ++state().subtype_checks;
  return state().subtype_check;
}

int halvo_hist_event(uint32_t type, uint32_t len, const void *record) {
  std::string bytes;
  if (record != nullptr) {
    bytes.assign(static_cast<const char *>(record), len);
  }
  state().hist.push_back({type, len, std::move(bytes)});
  return 0;
}

int halvo_get_max_veskvalue(void) { return state().max_veskvalue; }

int murvo_vcid(int ctx, int level, void *modname, int flags, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The text is formatted now because the arguments live only for this call, while modname is kept
  // as the bare pointer.
  state().murvo.push_back({ctx, level, modname, flags, fake_halvo::format(fmt, ap)});
  va_end(ap);
  return 0;
}

// Deliberately plain: tests that need the stand-in's texts link it instead.
const char *syserr2str(uint32_t code) {
  // One buffer serves every call, so a returned text lasts only until the next call.
  static char text[32];
  std::snprintf(text, sizeof text, "error 0x%08x", code);
  return text;
}

size_t halvo_hist_count(void) { return state().hist.size(); }

// The pointer returned refers to the recording itself, so use it before another event is recorded
// or the history is cleared.
const void *halvo_hist_get(size_t i, uint32_t *len) {
  const auto &hist = state().hist;
  if (i >= hist.size()) {
    if (len != nullptr) {
      *len = 0;
    }
    return nullptr;
  }
  if (len != nullptr) {
    *len = hist[i].len;
  }
  return hist[i].bytes.data();
}

// Empties the history alone; the other recordings, counters and programmed answers stay until
// reset().
void halvo_hist_clear(void) { state().hist.clear(); }

void halvo_set_context_id(int result, int16_t ctx) {
  state().context_result = result;
  state().context_id = ctx;
}

void halvo_set_subtype_check(int result) { state().subtype_check = result; }

void halvo_set_max_veskvalue(int value) { state().max_veskvalue = value; }

// Every debug print is recorded; there is no output to switch.
void halvo_set_debug_print(int) {}

void syslog(int priority, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fake_halvo::record_syslog(priority, fmt, ap);
  va_end(ap);
}

void vsyslog(int priority, const char *fmt, va_list ap) {
  fake_halvo::record_syslog(priority, fmt, ap);
}

// The unnamed int is glibc's fortify flag. Ignoring it makes a call record the same whether or not
// its caller was built with fortification.
void __syslog_chk(int priority, int, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fake_halvo::record_syslog(priority, fmt, ap);
  va_end(ap);
}

void __vsyslog_chk(int priority, int, const char *fmt, va_list ap) {
  fake_halvo::record_syslog(priority, fmt, ap);
}

}  // extern "C"
