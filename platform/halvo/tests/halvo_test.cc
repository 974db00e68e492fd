// The diagnostics stand-in: its history ring, its answers, the debug print
// on standard error, and a text for every code this system knows.

#include "aaa_conf/platform/halvo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/norb.h"
#include "tests/support/isolation.h"

namespace {

// The result codes the headers define, read from the headers themselves: the
// stand-in keeps its own table (it must not include the library's header),
// so a code added to a header without a text fails here.
std::map<std::string, uint32_t> codes_defined_in(const char *path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::regex define(
      R"(#define\s+((AAA_CONF_ERR|AAA_ERR|VESK_ERR|AAA_NORB_ERR|GORR_ERR|PREV_CONF_ERR)_\w+)\s+(0x[0-9a-fA-F]+)u?\b)");
  std::map<std::string, uint32_t> codes;
  const std::string s = text.str();
  for (std::sregex_iterator it(s.begin(), s.end(), define), end; it != end; ++it) {
    codes[(*it)[1]] = static_cast<uint32_t>(std::stoul((*it)[3], nullptr, 16));
  }
  return codes;
}

class HalvoStandin : public aaa_test::Isolated {};

TEST_F(HalvoStandin, NamesEveryCodeTheHeadersDefineDistinctly) {
  std::map<std::string, uint32_t> codes;
  for (const char *header : {AAA_CONF_HEADERS}) {
    codes.merge(codes_defined_in(header));
  }
  // The reading itself is checked against a few constants as compiled.
  ASSERT_EQ(codes["AAA_CONF_ERR_NOT_CONFIGURED"], AAA_CONF_ERR_NOT_CONFIGURED);
  ASSERT_EQ(codes["AAA_ERR_ENABLE_INFO_NOT_FOUND"], AAA_ERR_ENABLE_INFO_NOT_FOUND);
  ASSERT_EQ(codes["VESK_ERR_KEY_NOT_FOUND"], VESK_ERR_KEY_NOT_FOUND);
  ASSERT_EQ(codes["AAA_NORB_ERR_UNREACHABLE"], AAA_NORB_ERR_UNREACHABLE);
  codes["success"] = 0;
  codes["plain failure"] = 0xffffffff;

  // Names may share a value (one code, one text); different values may not
  // share a text.
  std::map<std::string, uint32_t> owner;  // text -> the code that has it
  for (const auto &[name, code] : codes) {
    SCOPED_TRACE(name);
    std::string text = syserr2str(code);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(text.starts_with("unknown error")) << text;
    auto [it, fresh] = owner.emplace(text, code);
    EXPECT_EQ(it->second, code) << "two codes share the text " << text;
  }
}

TEST_F(HalvoStandin, RendersUnknownCodesReadably) {
  EXPECT_STREQ(syserr2str(0x12345678), "unknown error 0x12345678");
  EXPECT_STREQ(syserr2str(0x409b00ff), "unknown error 0x409b00ff");
}

TEST_F(HalvoStandin, AnswersDefaultsAndSetValues) {
  int16_t ctx = 99;
  EXPECT_EQ(halvo_getContextId(&ctx), 0);
  EXPECT_EQ(ctx, 0);
  EXPECT_EQ(halvo_hist_event_subtype_check(0x730000, 0), 0);
  EXPECT_EQ(halvo_get_max_veskvalue(), 1024);
  EXPECT_EQ(halvo_getContextId(nullptr), -1);

  halvo_set_context_id(0, 12);
  halvo_set_subtype_check(3);
  halvo_set_max_veskvalue(100);
  EXPECT_EQ(halvo_getContextId(&ctx), 0);
  EXPECT_EQ(ctx, 12);
  EXPECT_EQ(halvo_hist_event_subtype_check(0x730000, 0), 3);
  EXPECT_EQ(halvo_get_max_veskvalue(), 100);
  halvo_set_context_id(-1, 5);
  ctx = 77;
  EXPECT_EQ(halvo_getContextId(&ctx), -1);
  EXPECT_EQ(ctx, 77) << "a failed query writes nothing";
}

TEST_F(HalvoStandin, HistoryRingKeepsTheNewestRecordsInOrder) {
  EXPECT_EQ(halvo_hist_count(), 0u);
  for (uint32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(halvo_hist_event(0x730000, sizeof i, &i), 0);
  }
  ASSERT_EQ(halvo_hist_count(), 256u);
  uint32_t len = 0;
  uint32_t first = 0, last = 0;
  std::memcpy(&first, halvo_hist_get(0, &len), sizeof first);
  EXPECT_EQ(len, 4u);
  std::memcpy(&last, halvo_hist_get(255, &len), sizeof last);
  EXPECT_EQ(first, 300u - 256u) << "the oldest were dropped";
  EXPECT_EQ(last, 299u);
  len = 9;
  EXPECT_EQ(halvo_hist_get(256, &len), nullptr);
  EXPECT_EQ(len, 0u);
  halvo_hist_clear();
  EXPECT_EQ(halvo_hist_count(), 0u);
  EXPECT_EQ(halvo_hist_get(0, nullptr), nullptr);
}

TEST_F(HalvoStandin, HistoryRecordBeyondASlotKeepsItsHead) {
  std::string big(5000, 'x');
  big[0] = 'h';
  EXPECT_EQ(halvo_hist_event(0x730000, static_cast<uint32_t>(big.size()), big.data()), 0);
  uint32_t len = 0;
  const char *kept = static_cast<const char *>(halvo_hist_get(0, &len));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(len, 1024u);
  EXPECT_EQ(std::string(kept, len), big.substr(0, len));
  EXPECT_EQ(halvo_hist_event(0x730000, 4, nullptr), -1);
  EXPECT_EQ(halvo_hist_count(), 1u);
}

// What a child process wrote to standard error while running fn.
template <typename Fn>
std::string child_stderr(Fn fn) {
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    fn();
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return text;
}

// MURVO_DEBUG is read at a process's first debug print, so each case is a
// process of its own; a later change of the variable is not seen.
TEST_F(HalvoStandin, DebugPrintWritesVerbatimToStandardErrorOnlyWhenAsked) {
  struct Case {
    const char *env;  // null: unset
    bool printed;
  };
  for (Case c : {Case{nullptr, false}, Case{"0", false}, Case{"10", false}, Case{"1", true}}) {
    SCOPED_TRACE(c.env ? c.env : "unset");
    const std::string text = child_stderr([&] {
      if (c.env) {
        setenv("MURVO_DEBUG", c.env, 1);
      } else {
        unsetenv("MURVO_DEBUG");
      }
      murvo_vcid(3, 1, &halvo_dbg_modname, 0, "%s:%d\n", "closing", 5);
      if (c.printed) {
        unsetenv("MURVO_DEBUG");
      } else {
        setenv("MURVO_DEBUG", "1", 1);
      }
      murvo_vcid(3, 1, &halvo_dbg_modname, 0, "again\n");
    });
    EXPECT_EQ(text, c.printed ? "closing:5\nagain\n" : "");
  }
}

TEST_F(HalvoStandin, DebugPrintSwitchOverridesTheEnvironment) {
  const std::string text = child_stderr([] {
    setenv("MURVO_DEBUG", "1", 1);
    halvo_set_debug_print(0);
    murvo_vcid(0, 1, &halvo_dbg_modname, 0, "hidden\n");
    unsetenv("MURVO_DEBUG");
    halvo_set_debug_print(1);
    murvo_vcid(0, 1, &halvo_dbg_modname, 0, "shown %d\n", 1);
  });
  EXPECT_EQ(text, "shown 1\n");
}

TEST_F(HalvoStandin, DebugPrintGoesToTheSinkWholeInsteadOfStandardError) {
  unsetenv("MURVO_DEBUG");
  std::vector<std::string> got;
  murvo_set_sink(
      [](const char *text, void *user) {
        static_cast<std::vector<std::string> *>(user)->emplace_back(text);
      },
      &got);
  const std::string long_name(3000, 'n');
  testing::internal::CaptureStderr();
  murvo_vcid(0, 1, &halvo_dbg_modname, 0, "no line end %d", 7);
  murvo_vcid(0, 1, &halvo_dbg_modname, 0, "%s\n", long_name.c_str());
  murvo_set_sink(nullptr, nullptr);
  murvo_vcid(0, 1, &halvo_dbg_modname, 0, "dropped\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got, (std::vector<std::string>{"no line end 7", long_name + "\n"}));
  // A reset puts standard error back as well.
  int calls = 0;
  murvo_set_sink([](const char *, void *user) { ++*static_cast<int *>(user); }, &calls);
  halvo_reset();
  murvo_vcid(0, 1, &halvo_dbg_modname, 0, "after reset\n");
  EXPECT_EQ(calls, 0);
}

}  // namespace
