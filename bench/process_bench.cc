// Costs that only other processes show.
//   first_call/lib/get/L               the first aaa_method_config GET of a fresh
//                                      process (tracing off), on a store that exists
//   first_call/sqlite/S/get/L          the first GET of a fresh process through
//                                      SQLite, setting S (default or fast)
//   lib/method_get/runtime/85/readers:N
//                                      N processes reading at once, each for the
//                                      same window; the time per call of the
//                                      slowest of them, and (counter cpu_ns) the
//                                      CPU time per call of the slowest, which a
//                                      host busy with other work does not inflate
//   floor/mask_pair/readers:N          the same for a loop that only sets the mask
//                                      and puts it back, as a runtime GET must:
//                                      two system calls on state of the process's
//                                      own, so what it loses at N is what the
//                                      host loses with N busy cores (clock,
//                                      shared caches), not what processes share
//   lib/method_get/runtime/85/apart/readers:N
//                                      the same GET, each process on a store of its
//                                      own: what N readers lose that they do not
//                                      share (the host's cores, clock and caches)
// Each is timed by the process that makes the calls (manual time), so neither
// starting a process nor collecting its figure is counted.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "bench_env.h"

extern char **environ;

namespace bench {

namespace {

constexpr uint32_t kFirstCallLen = list_len(1);
constexpr const char kService[] = "login";
constexpr const char kSubService[] = "console_first";
// How long each reader reads; long enough that the readers' starts and
// ends, a few microseconds apart, do not count.
constexpr double kReaderWindowSeconds = 0.2;

double clock_ns(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double now_ns() { return clock_ns(CLOCK_MONOTONIC); }

// What one reader measured over its window, per call.
struct ReaderFigure {
  double wall_ns;
  double cpu_ns;
};

aaa_methods_t one_group_list() {
  aaa_methods_t list;
  std::memset(&list, 0, sizeof list);
  list.methods_len = 1;
  list.methods[0].method_type = AAA_METHOD_GROUP;
  list.methods[0].group_index = 1;
  std::strcpy(list.methods[0].group_name, "radius-group-0");
  return list;
}

bool lib_get(const char *sub_service) {
  aaa_methods_t out;
  std::memset(&out, 0, sizeof out);
  return aaa_method_config(GET_REQ, AAA_TYPE_AUTHENTICATION, kService, sub_service, &out) == 0;
}

// Starts this program again as a first-call child of kind and returns the
// nanoseconds it reports, or a negative number when it failed.
double run_first_call_child(const std::string &kind) {
  int out[2];
  if (pipe(out) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string flag = kFirstCallFlag + kind;
  char self[] = "/proc/self/exe";
  char *argv[] = {self, const_cast<char *>(flag.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::strtod(text.c_str(), nullptr);
}

void first_call(benchmark::State &state, const std::string &kind, bool (*prepare)()) {
  use_vesk_root("store");
  if (!prepare()) {
    state.SkipWithError("preparing the store failed");
    return;
  }
  for (auto _ : state) {
    const double ns = run_first_call_child(kind);
    if (ns < 0) {
      state.SkipWithError("the fresh process failed");
      break;
    }
    state.SetIterationTime(ns * 1e-9);
  }
}

bool prepare_lib() {
  aaa_methods_t list = one_group_list();
  return aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, kService, kSubService, &list) == 0;
}
bool prepare_sqlite_default() { return sqlite_prepare_get(false, kFirstCallLen); }
bool prepare_sqlite_fast() { return sqlite_prepare_get(true, kFirstCallLen); }

bool reader_get() { return lib_get(kSubService); }

bool mask_pair() {
  const mode_t old = umask(0);
  umask(old);
  return true;
}

// The reader's GET on a store of its own, made at its first call: what
// readers apart lose is the host's, not what one store's readers share.
bool reader_get_apart() {
  static const bool prepared = [] {
    use_vesk_root("apart" + std::to_string(getpid()));
    return prepare_lib();
  }();
  return prepared && reader_get();
}

// One reader process: ready, wait for the start, call work for the window,
// then report its time per call. Never returns.
[[noreturn]] void reader(bool (*work)(), int ready, int start, int result) {
  bool ok = true;
  for (int i = 0; i < 100 && ok; ++i) {
    ok = work();
  }
  char byte = ok ? 'r' : 'f';
  if (write(ready, &byte, 1) != 1) {
    _exit(1);
  }
  // The parent closes its end to start every reader at once.
  while (read(start, &byte, 1) > 0) {
  }
  const double begin = now_ns();
  const double cpu_begin = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
  const double end = begin + kReaderWindowSeconds * 1e9;
  double t = begin;
  long calls = 0;
  while (ok && t < end) {
    for (int i = 0; i < 64 && ok; ++i) {
      ok = work();
    }
    calls += 64;
    t = now_ns();
  }
  const double n = static_cast<double>(calls);
  const ReaderFigure figure = {ok ? (t - begin) / n : -1,
                               (clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_begin) / n};
  _exit(write(result, &figure, sizeof figure) == sizeof figure && ok ? 0 : 1);
}

void readers(benchmark::State &state, int count, bool (*work)()) {
  use_vesk_root("store");
  if (!prepare_lib()) {
    state.SkipWithError("preparing the store failed");
    return;
  }
  aaa_conf_set_debug_flags(1, 0);
  std::vector<double> cpu_ns;
  for (auto _ : state) {
    int ready[2], start[2], result[2];
    if (pipe(ready) != 0 || pipe(start) != 0 || pipe(result) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        close(start[1]);
        reader(work, ready[1], start[0], result[1]);
      }
      if (pid > 0) {
        pids.push_back(pid);
      }
    }
    close(ready[1]);
    close(start[0]);
    close(result[1]);
    int ready_count = 0;
    char byte;
    while (ready_count < static_cast<int>(pids.size()) && read(ready[0], &byte, 1) == 1 &&
           byte == 'r') {
      ++ready_count;
    }
    close(start[1]);
    ReaderFigure slowest = {0, 0};
    int reported = 0;
    for (ReaderFigure f; read(result[0], &f, sizeof f) == sizeof f;) {
      slowest.wall_ns = std::max(slowest.wall_ns, f.wall_ns);
      slowest.cpu_ns = std::max(slowest.cpu_ns, f.cpu_ns);
      ++reported;
    }
    bool all_ok =
        static_cast<int>(pids.size()) == count && ready_count == count && reported == count;
    for (pid_t pid : pids) {
      int status = 0;
      all_ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               all_ok;
    }
    close(ready[0]);
    close(result[0]);
    if (!all_ok) {
      state.SkipWithError("a reader failed");
      break;
    }
    state.SetIterationTime(slowest.wall_ns * 1e-9);
    cpu_ns.push_back(slowest.cpu_ns);
  }
  state.counters["readers"] = count;
  if (!cpu_ns.empty()) {
    state.counters["cpu_ns"] = *std::max_element(cpu_ns.begin(), cpu_ns.end());
  }
}

}  // namespace

int first_call_child(const char *kind) {
  const std::string k = kind;
  bool ok = false;
  double begin = 0;
  double end = 0;
  if (k == "lib") {
    aaa_conf_set_debug_flags(1, 0);
    begin = now_ns();
    ok = lib_get(kSubService);
    end = now_ns();
  } else if (k == "sqlite-default" || k == "sqlite-fast") {
    begin = now_ns();
    ok = sqlite_fresh_get(k == "sqlite-fast", kFirstCallLen);
    end = now_ns();
  }
  if (!ok) {
    return 1;
  }
  std::printf("%.0f\n", end - begin);
  return 0;
}

void register_processes() {
  const std::string len = std::to_string(kFirstCallLen);
  struct FirstCall {
    const char *name;
    const char *kind;
    bool (*prepare)();
  };
  for (const FirstCall &f : {FirstCall{"lib", "lib", prepare_lib},
                             FirstCall{"sqlite/default", "sqlite-default", prepare_sqlite_default},
                             FirstCall{"sqlite/fast", "sqlite-fast", prepare_sqlite_fast}}) {
    benchmark::RegisterBenchmark(("first_call/" + std::string(f.name) + "/get/" + len).c_str(),
                                 first_call, std::string(f.kind), f.prepare)
        ->UseManualTime()
        ->Iterations(20);
  }
  for (int count : {1, 8}) {
    const std::string n = std::to_string(count);
    benchmark::RegisterBenchmark(("lib/method_get/runtime/85/readers:" + n).c_str(), readers,
                                 count, reader_get)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("floor/mask_pair/readers:" + n).c_str(), readers, count,
                                 mask_pair)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(("lib/method_get/runtime/85/apart/readers:" + n).c_str(), readers,
                                 count, reader_get_apart)
        ->UseManualTime()
        ->Iterations(1);
  }
}

}  // namespace bench
