// The aaaconf binary as a process on a private store root: spawning it,
// capturing what it prints, and reading JSON back with a real parser.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "tests/support/isolation.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tests/support/isolation.h"

extern char **environ;

namespace aaaconf_test {

using ::testing::HasSubstr;
using ::testing::Not;

struct Result {
  int status = -1;
  std::string out, err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs argv[0] with the rest as arguments, stdin from stdin_path, stdout
// and stderr captured through files in dir (stdout to stdout_path instead
// when one is given).
inline Result spawn(const std::vector<std::string> &argv, const std::string &dir,
                    const std::string &stdin_path = "/dev/null",
                    const std::string &stdout_path = "") {
  const std::string out = stdout_path.empty() ? dir + "/out" : stdout_path, err = dir + "/err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  Result r;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&fa);
  r.out = stdout_path.empty() ? slurp(out) : "";
  r.err = slurp(err);
  return r;
}

inline std::string hex_of(uint32_t code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", code);
  return buf;
}

// Stores raw bytes in the configuration store of the current VESK_ROOT,
// for what the library itself would never write.
inline void store_raw(const std::string &key, const std::string &value) {
  vesk_handle_t h = 0;
  ASSERT_EQ(aaa_conf_open(&h), 0u);
  vesk_data_t k{const_cast<char *>(key.data()), static_cast<uint32_t>(key.size())};
  vesk_data_t v{const_cast<char *>(value.data()), static_cast<uint32_t>(value.size())};
  EXPECT_EQ(vesk_store(h, VESK_STORE_REPLACE, &k, &v), 0u);
  aaa_conf_close(h);
}

class Aaaconf : public aaa_test::Isolated {
 protected:
  void SetUp() override {
    char root[] = "/tmp/aaaconf_test.XXXXXX";
    char io[] = "/tmp/aaaconf_io.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    ASSERT_NE(mkdtemp(io), nullptr);
    root_ = root;
    io_ = io;
    // This process prepares stores through the library on the same root.
    setenv("VESK_ROOT", root_.c_str(), 1);
    unsetenv("MURVO_DEBUG");
    aaa_conf_set_debug_flags(1, 0);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    std::filesystem::remove_all(io_);
  }

  // aaaconf --root ROOT args...
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), {AAACONF_BIN, "--root", root_});
    return spawn(args, io_);
  }
  // Output of a command that must succeed.
  std::string ok(std::vector<std::string> args) {
    const Result r = run(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // Evaluates a Python expression over the JSON document `doc`; fails the
  // test when text is not valid JSON.
  std::string json_eval(const std::string &text, const std::string &expr) {
    const std::string in = io_ + "/json";
    std::ofstream(in, std::ios::binary) << text;
    // Parenthesised, so that "a, b" prints as one tuple.
    const std::string program =
        "import json,sys\n"
        "doc=json.loads(sys.stdin.buffer.read().decode('utf-8','strict'))\n"
        "print((" +
        expr + "))";
    const Result r = spawn({PYTHON3, "-c", program}, io_, in);
    EXPECT_EQ(r.status, 0) << "not valid JSON: " << text << "\n" << r.err;
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }

  std::string root_, io_;
};

}  // namespace aaaconf_test
