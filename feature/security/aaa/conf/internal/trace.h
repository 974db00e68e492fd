// Tracing that costs one test when switched off: arguments (error texts,
// list renderings) are only evaluated once the switch has been read.
//
// AAA_TRACE takes a literal format. Its pieces are found at compile time,
// so a trace whose conversions are only %s, %d and %% copies its text in
// pieces of known length and never scans the format: tracing is on by
// default, and every call of the library traces a few times. Anything else
// (another conversion, a null %s, a message longer than the history keeps,
// the system log's route) goes through aaa_conf_trace, which gives the
// same text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "aaa_conf/aaa_conf.h"

// The call that never runs lets the compiler check the arguments against
// the format as it checks printf's.
#define AAA_TRACE(format, ...)                                    \
  do {                                                            \
    if (halvo_aaa_debug != 0) {                                   \
      ::aaa::internal::trace<format>(__VA_ARGS__);                \
    }                                                             \
    if (false) aaa_conf_trace(format __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

namespace aaa::internal {

inline bool tracing() { return halvo_aaa_debug != 0; }

// What traces print for a value whose table has no row.
inline const char *text_or_invalid(const char *s) { return s != nullptr ? s : "invalid"; }

// A trace's history record: a 32-bit word, always 0, then a 512-byte text
// area that begins with the prefix. The prefix carries context 0 whatever
// the context query answers, so it is a constant.
inline constexpr size_t kTraceWordLen = sizeof(uint32_t);
inline constexpr size_t kTraceTextLen = 512;
inline constexpr char kTracePrefix[] = "<Ctx:0>";
inline constexpr size_t kTracePrefixLen = sizeof kTracePrefix - 1;
// The longest message the text area keeps behind the prefix with its NUL.
inline constexpr size_t kTraceMessageMax = kTraceTextLen - kTracePrefixLen - 1;

// A history record whose message is formatted where the record wants it.
struct TraceRecord {
  TraceRecord() {
    std::memset(bytes, 0, kTraceWordLen);
    std::memcpy(bytes + kTraceWordLen, kTracePrefix, kTracePrefixLen);
  }
  char *message() { return reinterpret_cast<char *>(bytes + kTraceWordLen + kTracePrefixLen); }

  unsigned char bytes[kTraceWordLen + kTraceTextLen];
};

// Records and prints the message of len bytes (at most kTraceMessageMax)
// that the history record holds with its NUL, as aaa_conf_trace does with a
// message it formatted.
void trace_formatted(const unsigned char *record, size_t len);

// ---- The pieces of a literal format ------------------------------------

template <size_t N>
struct TraceFormat {
  consteval TraceFormat(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  char text[N];
};

enum class TracePiece : uint8_t { kText, kString, kInt };

// A run of the format's own text (bytes [at, at + len)), or the conversion
// of argument `arg`.
struct TraceStep {
  TracePiece kind = TracePiece::kText;
  size_t at = 0;
  size_t len = 0;
  size_t arg = 0;
};

template <size_t N>
struct TracePlan {
  TraceStep steps[N] = {};
  size_t count = 0;
  TracePiece kinds[N] = {};  // of each argument, in order
  size_t args = 0;
  size_t text_len = 0;  // of the format's own text in the message
  bool quick = true;    // no conversion but %s, %d and %%
};

template <size_t N>
consteval TracePlan<N> trace_plan(const TraceFormat<N> &f) {
  TracePlan<N> p;
  size_t end = 0;  // printf stops at the first NUL
  while (end + 1 < N && f.text[end] != '\0') ++end;
  auto text = [&p](size_t from, size_t to) {
    if (to > from) {
      p.steps[p.count++] = {TracePiece::kText, from, to - from, 0};
      p.text_len += to - from;
    }
  };
  size_t run = 0;
  for (size_t i = 0; i < end;) {
    if (f.text[i] != '%') {
      ++i;
      continue;
    }
    const char c = i + 1 < end ? f.text[i + 1] : '\0';
    if (c == '%') {
      text(run, i + 1);  // the first '%' ends the run; the second is skipped
    } else if (c == 's' || c == 'd') {
      text(run, i);
      const TracePiece kind = c == 's' ? TracePiece::kString : TracePiece::kInt;
      p.steps[p.count++] = {kind, 0, 0, p.args};
      p.kinds[p.args++] = kind;
    } else {
      p.quick = false;
      return p;
    }
    i += 2;
    run = i;
  }
  text(run, end);
  return p;
}

// The text %d gives v, written to end just before `end` (at most
// kTraceIntLen bytes); returns where it begins.
inline constexpr size_t kTraceIntLen = 11;  // "-2147483648"
inline char *decimal_before(char *end, int v) {
  // Negated unsigned, so INT_MIN needs no special case.
  unsigned magnitude = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
  char *d = end;
  do {
    *--d = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (v < 0) *--d = '-';
  return d;
}

// A %s argument whose length its maker knows: text is NUL-terminated at
// text[len]. A list rendered for a trace is passed so, and is not measured
// again.
struct MeasuredText {
  const char *text;
  size_t len;
};

// One argument's text: a %s argument's own bytes, or a %d's digits.
struct TraceArg {
  template <TracePiece kind, typename A>
  bool set(A a) {
    if constexpr (kind == TracePiece::kString && std::is_same_v<A, MeasuredText>) {
      text = a.text;
      len = a.len;
      return text != nullptr;
    } else if constexpr (kind == TracePiece::kString) {
      static_assert(std::is_convertible_v<A, const char *>, "%s takes a C string");
      text = a;
      if (text == nullptr) return false;  // printf's "(null)" is aaa_conf_trace's
      len = std::strlen(text);
    } else {
      static_assert(std::is_integral_v<A> && sizeof(A) <= sizeof(int), "%d takes an int");
      text = decimal_before(digits + sizeof digits, static_cast<int>(a));
      len = static_cast<size_t>(digits + sizeof digits - text);
    }
    return true;
  }

  const char *text = nullptr;
  size_t len = 0;
  char digits[kTraceIntLen];
};

// aaa_conf_trace of a format that is always one of the library's literals,
// which the compiler cannot see through the template parameter (AAA_TRACE
// has it check the arguments against the literal itself).
template <typename A>
A trace_vararg(A a) {
  return a;
}
inline const char *trace_vararg(MeasuredText a) { return a.text; }

template <typename... Args>
void trace_call(const char *format, Args... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  aaa_conf_trace(format, trace_vararg(args)...);
#pragma GCC diagnostic pop
}

// The whole history record of a format without conversions, made at
// compile time: such a trace copies nothing before the record is taken.
template <TraceFormat F, size_t Len>
consteval auto constant_record() {
  constexpr auto plan = trace_plan(F);
  std::array<unsigned char, kTraceWordLen + kTracePrefixLen + Len + 1> r{};
  size_t at = kTraceWordLen;
  for (size_t i = 0; i < kTracePrefixLen; ++i)
    r[at++] = static_cast<unsigned char>(kTracePrefix[i]);
  for (size_t s = 0; s < plan.count; ++s) {
    for (size_t i = 0; i < plan.steps[s].len; ++i) {
      r[at++] = static_cast<unsigned char>(F.text[plan.steps[s].at + i]);
    }
  }
  return r;
}

// The trace of format F with args, formatted from its pieces; see above.
template <TraceFormat F, typename... Args>
void trace(Args... args) {
  static constexpr auto plan = trace_plan(F);
  // Read again here, as aaa_conf_trace reads it: a walk built with traces
  // calls this directly, and tracing turned off stops its traces at once.
  if (halvo_aaa_debug == 0) return;
  if constexpr (!plan.quick) {
    trace_call(F.text, args...);
  } else {
    static_assert(plan.args == sizeof...(Args), "a trace takes one argument per conversion");
    if (halvo_used == 0) {  // the system log formats the message itself
      trace_call(F.text, args...);
      return;
    }
    if constexpr (plan.args == 0 && plan.text_len <= kTraceMessageMax) {
      static constexpr auto record = constant_record<F, plan.text_len>();
      trace_formatted(record.data(), plan.text_len);
      return;
    }
    TraceArg a[sizeof...(Args) + 1];
    auto set_each = [&]<size_t... I>(std::index_sequence<I...>) {
      return (a[I].template set<plan.kinds[I]>(args) && ...);
    };
    const bool ok = set_each(std::index_sequence_for<Args...>{});
    size_t len = plan.text_len;
    for (const TraceArg &arg : a) len += arg.len;
    if (!ok || len > kTraceMessageMax) {
      trace_call(F.text, args...);
      return;
    }
    TraceRecord r;
    char *out = r.message();
    auto put = [&](auto s) {
      constexpr TraceStep step = plan.steps[decltype(s)::value];
      const char *from = step.kind == TracePiece::kText ? F.text + step.at : a[step.arg].text;
      const size_t n = step.kind == TracePiece::kText ? step.len : a[step.arg].len;
      std::memcpy(out, from, n);
      out += n;
    };
    auto put_each = [&]<size_t... S>(std::index_sequence<S...>) {
      (put(std::integral_constant<size_t, S>{}), ...);
    };
    put_each(std::make_index_sequence<plan.count>{});
    *out = '\0';
    trace_formatted(r.bytes, len);
  }
}

}  // namespace aaa::internal
