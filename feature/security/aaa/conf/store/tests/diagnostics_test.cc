// Routing of aaa_conf_trace (off, system log, history + debug print), the
// history record's bytes, and aaa_conf_err_to_str. Each trace is made both
// ways the library makes one: through aaa_conf_trace, and through the
// pieces of a literal format (the library's own traces), which must give
// exactly the same calls and bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal/trace.h"
#include "store_test_util.h"

namespace {

using store_test::traces;
using ::testing::ElementsAre;

// Drives the trace function and the error-text renderer and reads back what reached the recording
// fakes. Two switches choose the route: the second argument of aaa_conf_set_debug_flags turns
// tracing on or off, and the first picks the system log at 0 or the history with the debug print
// at 1. Most tests loop over both ways of making a trace and reset the recordings on each pass, so
// the two ways are held to the same expectations.
constexpr uint32_t kHistType = 0x730000;

enum class Way { kCall, kPieces };
constexpr Way kWays[] = {Way::kCall, Way::kPieces};

// The trace of a literal format, made the way `way` says.
#define TRACE_WAY(way, format, ...)                      \
  do {                                                   \
    if ((way) == Way::kCall) {                           \
      aaa_conf_trace(format __VA_OPT__(, ) __VA_ARGS__); \
    } else {                                             \
      aaa::internal::trace<format>(__VA_ARGS__);         \
    }                                                    \
  } while (0)

class Diagnostics : public store_test::StoreTest {
 protected:
  // Counts the context and subtype queries as well as the outputs, so a trace that asks for them
  // and then prints nothing still fails the check.
  static bool nothing_recorded() {
    return fake_halvo::murvo_calls().empty() && fake_halvo::syslog_calls().empty() &&
           fake_halvo::hist_events().empty() && fake_halvo::context_queries() == 0 &&
           fake_halvo::subtype_checks() == 0;
  }
  static void expect_one_system_log_call();
  static void expect_closing_record();
  // The text area of a recorded history event, up to its NUL.
  static std::string hist_text(const fake_halvo::HistEvent &e) {
    // The leading word may hold zero bytes, so the text is read from offset 4; building from a C
    // string then stops at the closing NUL and drops it.
    return std::string(e.bytes.c_str() + 4);
  }
};

TEST_F(Diagnostics, SwitchesStartOnAndFollowTheSetter) {
  EXPECT_EQ(halvo_aaa_debug, 1);
  EXPECT_EQ(halvo_used, 1);
  // Opposite values in the two arguments would expose a setter that swaps them.
  aaa_conf_set_debug_flags(0, 1);
  EXPECT_EQ(halvo_used, 0);
  EXPECT_EQ(halvo_aaa_debug, 1);
  aaa_conf_set_debug_flags(1, 0);
  EXPECT_EQ(halvo_used, 1);
  EXPECT_EQ(halvo_aaa_debug, 0);
}

TEST_F(Diagnostics, TracingOffProducesNothingWhateverTheRoute) {
  for (Way way : kWays) {
    // Covers both routes with tracing off: 0 would go to the system log, 1 to the history and the
    // debug print.
    for (int used : {0, 1}) {
      SCOPED_TRACE(used);
      aaa_conf_set_debug_flags(used, 0);
      TRACE_WAY(way, "closing aaa configuration\n");
      TRACE_WAY(way, "%s %d", "x", 1);
      EXPECT_TRUE(nothing_recorded());
    }
  }
}

TEST_F(Diagnostics, TracingOffLeavesTheErrorTextBufferAlone) {
  // Leaves a known text in the shared buffer. The pointer stays valid, so any later rendering
  // would show through it.
  const char *buf = aaa_conf_err_to_str(0x1234);
  aaa_conf_set_debug_flags(1, 0);
  // A failing create and a failing default each would render a code.
  fake_vesk::fail(fake_vesk::Op::kCreate, VESK_ERR_IO);
  vesk_handle_t h = 0;
  EXPECT_EQ(aaa_conf_open(&h), VESK_ERR_IO);
  // The failed create left 0 in h, which the store refuses. The close still traces first, so it
  // too must stay silent here.
  EXPECT_EQ(aaa_conf_close(h), VESK_ERR_BAD_HANDLE);
  EXPECT_STREQ(buf, "<[1234]>");
  EXPECT_TRUE(nothing_recorded());
}

TEST_F(Diagnostics, SystemLogRouteMakesExactlyOneDebugPriorityCall) {
  for (Way way : kWays) {
    fake_halvo::reset();
    // Set again on each pass, after the reset, to select the system log.
    aaa_conf_set_debug_flags(0, 1);
    TRACE_WAY(way, "open failed:%s will create the configuration file\n", "<[40480004]>");
    expect_one_system_log_call();
  }
}

// A failing ASSERT returns only from this helper, so the caller's loop still goes on to the other
// way.
void Diagnostics::expect_one_system_log_call() {
  ASSERT_EQ(fake_halvo::syslog_calls().size(), 1u);
  EXPECT_EQ(fake_halvo::syslog_calls()[0].priority, LOG_DEBUG);
  EXPECT_EQ(fake_halvo::syslog_calls()[0].message,
            "open failed:<[40480004]> will create the configuration file\n");
  // This route uses neither the context nor the subtype, so it must not ask for them.
  EXPECT_EQ(fake_halvo::context_queries(), 0u);
  EXPECT_EQ(fake_halvo::subtype_checks(), 0u);
  EXPECT_TRUE(fake_halvo::hist_events().empty());
  EXPECT_TRUE(fake_halvo::murvo_calls().empty());
}

TEST_F(Diagnostics, HistoryRecordAndDebugPrintCarryTheMessage) {
  for (Way way : kWays) {
    fake_halvo::reset();
    // The first argument is the result the context query will return, the second the context it
    // reports. A value other than 0 tells the debug print's context apart from the fixed 0 in the
    // history prefix.
    halvo_set_context_id(0, 7);
    TRACE_WAY(way, "closing aaa configuration\n");
    expect_closing_record();
  }
}

void Diagnostics::expect_closing_record() {
  EXPECT_EQ(fake_halvo::context_queries(), 1u);
  EXPECT_EQ(fake_halvo::subtype_checks(), 1u);

  ASSERT_EQ(fake_halvo::hist_events().size(), 1u);
  const auto &e = fake_halvo::hist_events()[0];
  EXPECT_EQ(e.type, kHistType);
  // The prefix carries context 0, not the 7 the context query gave.
  const std::string text = "<Ctx:0>closing aaa configuration\n";
  ASSERT_EQ(text.size(), 33u);
  // 4 bytes of leading word, 33 of text (7 of prefix and 26 of message) and 1 for the NUL make 38.
  EXPECT_EQ(e.len, 38u);
  EXPECT_EQ(e.bytes, std::string(4, '\0') + text + '\0');

  ASSERT_EQ(fake_halvo::murvo_calls().size(), 1u);
  const auto &m = fake_halvo::murvo_calls()[0];
  EXPECT_EQ(m.ctx, 7);
  EXPECT_EQ(m.level, 1);
  EXPECT_EQ(m.modname, static_cast<void *>(&halvo_dbg_modname));
  EXPECT_EQ(m.flags, 0);
  EXPECT_EQ(m.message, "closing aaa configuration\n");
}

TEST_F(Diagnostics, FailedContextQueryGivesContextZero) {
  for (Way way : kWays) {
    fake_halvo::reset();
    // The query fails but still reports 9, so the expected 0 shows that the reported value is
    // ignored on failure.
    halvo_set_context_id(-1, 9);
    TRACE_WAY(way, "m");
    ASSERT_EQ(fake_halvo::murvo_calls().size(), 1u);
    EXPECT_EQ(fake_halvo::murvo_calls()[0].ctx, 0);
  }
}

TEST_F(Diagnostics, RefusedSubtypeSkipsTheHistoryButNotTheDebugPrint) {
  for (Way way : kWays) {
    fake_halvo::reset();
    // A nonzero result from the subtype check means the history refuses the record.
    halvo_set_subtype_check(1);
    TRACE_WAY(way, "value %d", 42);
    EXPECT_TRUE(fake_halvo::hist_events().empty());
    EXPECT_THAT(traces(), ElementsAre("value 42"));
  }
}

TEST_F(Diagnostics, HistoryTextIsCutAt504WhileTheDebugPrintGetsItWhole) {
  // 1023 and 1024 straddle the formatting buffer on the stack; 5000 is far
  // past it.
  for (Way way : kWays) {
    // 0 covers the empty message, and 503 to 505 straddle the cut in the history text.
    for (size_t n : {0u, 503u, 504u, 505u, 1023u, 1024u, 5000u}) {
      SCOPED_TRACE(n);
      fake_halvo::reset();
      std::string message(n, 'a');
      // A cycling alphabet makes a lost, repeated or shifted stretch visible, which a run of one
      // letter would hide.
      for (size_t i = 0; i < n; ++i) message[i] = static_cast<char>('a' + i % 26);
      TRACE_WAY(way, "%s", message.c_str());

      ASSERT_EQ(fake_halvo::hist_events().size(), 1u);
      const auto &e = fake_halvo::hist_events()[0];
      const size_t kept = std::min<size_t>(n, 504);
      EXPECT_EQ(hist_text(e), "<Ctx:0>" + message.substr(0, kept));
      // 7 is the prefix; 5 is the 4-byte leading word plus the NUL. For n = 505, kept is 504 and
      // the length 7 + 504 + 5 = 516, the largest a record gets; for n = 0 it is 12.
      EXPECT_EQ(e.len, 7 + kept + 5);
      EXPECT_LE(e.len, 516u);
      EXPECT_THAT(traces(), ElementsAre(message));
    }
  }
}

TEST_F(Diagnostics, ArgumentsAreFormattedIntoBothOutputs) {
  for (Way way : kWays) {
    fake_halvo::reset();
    TRACE_WAY(way, "%s=%d %x %%", "size", 15000, 0xbeefu);
    EXPECT_THAT(traces(), ElementsAre("size=15000 beef %"));
    EXPECT_EQ(hist_text(fake_halvo::hist_events()[0]), "<Ctx:0>size=15000 beef %");
  }
}

// The trace formats its common conversions itself and leaves the rest to
// vsnprintf; either way both outputs must carry exactly printf's text.
template <typename Trace, typename... Args>
void expect_printf_text(Trace trace, const char *format, Args... args) {
  // The reset comes before the trace runs, so exactly one history event and one debug print belong
  // to this format.
  fake_halvo::reset();
  trace();
  // The first snprintf only measures. The second gets size() + 1 because it also writes a NUL,
  // which lands on the string's own terminator.
  const int n = std::snprintf(nullptr, 0, format, args...);
  ASSERT_GE(n, 0);
  std::string want(static_cast<size_t>(n), '\0');
  std::snprintf(want.data(), want.size() + 1, format, args...);
  EXPECT_THAT(traces(), ElementsAre(want));
  ASSERT_EQ(fake_halvo::hist_events().size(), 1u);
  EXPECT_EQ(std::string(fake_halvo::hist_events()[0].bytes.c_str() + 4),
            "<Ctx:0>" + want.substr(0, 504));
}

// A macro is needed because the pieces way takes the format as a template argument, which a
// function parameter cannot supply. The arguments are expanded once in the lambda and once for
// snprintf, and again for each way, so they must have no side effects.
#define EXPECT_PRINTF_TEXT(format, ...)                                              \
  do {                                                                               \
    for (Way way : kWays) {                                                          \
      SCOPED_TRACE(way == Way::kCall ? "aaa_conf_trace" : "pieces");                 \
      expect_printf_text([&] { TRACE_WAY(way, format __VA_OPT__(, ) __VA_ARGS__); }, \
                         format __VA_OPT__(, ) __VA_ARGS__);                         \
    }                                                                                \
  } while (0)

// A pointer the compiler cannot see is null, as a caller's might be.
const char *volatile null_text = nullptr;

TEST_F(Diagnostics, EveryFormatGivesPrintfsText) {
  // With the five digits of 12345 this makes 1025 characters: the name alone fits the stack
  // buffer, and the number is what crosses its end.
  const std::string long_name(1020, 'n');
  {
    SCOPED_TRACE("no conversion, percent signs");
    EXPECT_PRINTF_TEXT("opening aaa configuration\n");
    EXPECT_PRINTF_TEXT("%%");
    EXPECT_PRINTF_TEXT("100%% of %s%%", "it");
  }
  {
    SCOPED_TRACE("%d at its edges");
    // INT_MIN is the hard edge: its magnitude does not fit in an int, so a formatter that simply
    // negates the value would overflow.
    for (int v : {0, 7, -1, 15000, INT_MAX, INT_MIN}) {
      SCOPED_TRACE(v);
      EXPECT_PRINTF_TEXT("methods retrieved %d\n", v);
    }
  }
  {
    SCOPED_TRACE("%s: empty, null, several, past the stack buffer");
    EXPECT_PRINTF_TEXT("[%s]", "");
    EXPECT_PRINTF_TEXT("[%s]", static_cast<const char *>(null_text));
    EXPECT_PRINTF_TEXT("aaa_method_config: GET request for %s %s %s vcid %d\n", "authentication",
                       "login", "console", -3);
    EXPECT_PRINTF_TEXT("%s%d", long_name.c_str(), 12345);
  }
  {
    SCOPED_TRACE("what only vsnprintf formats");
    EXPECT_PRINTF_TEXT("%5d|%-4s|%x|%u|%ld|%c|%.2s|%+d", 42, "ab", 0xbeefu, 4000000000u, -5L, 'q',
                       "xyz", 3);
  }
}

TEST_F(Diagnostics, NullFormatTracesNothing) {
  // Called directly rather than through TRACE_WAY, since the pieces way needs a literal as its
  // template argument and cannot be given null.
  aaa_conf_trace(nullptr);
  EXPECT_TRUE(nothing_recorded());
}

TEST_F(Diagnostics, ErrToStrRendersLowerCaseHexInOneSharedBuffer) {
  struct Case {
    uint32_t code;
    const char *text;
  };
  const char *first = aaa_conf_err_to_str(0);
  // The small codes show that the hex digits are not padded with zeros, and the last one that
  // letters come out in lower case whatever the spelling of the constant.
  for (Case c : {Case{0x40480003, "<[40480003]>"}, Case{0xffffffff, "<[ffffffff]>"},
                 Case{0, "<[0]>"}, Case{0x10, "<[10]>"}, Case{0x409B000A, "<[409b000a]>"}}) {
    const char *s = aaa_conf_err_to_str(c.code);
    EXPECT_STREQ(s, c.text);
    EXPECT_EQ(s, first) << "one buffer, overwritten by each call";
  }
}

}  // namespace
