// Runtime GETs in several reader processes at once, the way the switch's
// processes read the configuration store side by side.
//   lib/method_get/runtime/85/procs:N   N processes, each timing its own
//                                       GETs of one 85-byte list; the time
//                                       is the mean CPU time per GET across
//                                       them, the counter wall_ns the mean
//                                       wall time
// bench/report sets N = 8 against N = 1: a reader that keeps its rate among
// others shares nothing it has to fight over. CPU time, because a host busy
// with other work cannot give eight readers a core each, while a cache line
// the readers fight over shows in the CPU time each spends.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "bench_env.h"

namespace bench {

namespace {

constexpr int kGetsPerProcess = 20000;
const char kSub[] = "procs";

int64_t now_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

struct Times {
  int64_t cpu = -1, wall = -1;
};

// One reader: reads once before the start so that its environment is
// cached, says so, and waits for the gate to open for all; then writes its
// time for all its GETs.
[[noreturn]] void reader(int ready, int gate, int result) {
  aaa_methods_t out;
  std::memset(&out, 0, sizeof out);
  Times t;
  char go = 'r';
  bool warm = aaa_method_config(GET_REQ, 1, "login", kSub, &out) == 0;
  if (write(ready, &go, 1) == 1 && warm && read(gate, &go, 1) == 0) {
    int64_t cpu = now_ns(CLOCK_PROCESS_CPUTIME_ID), wall = now_ns(CLOCK_MONOTONIC);
    int i = 0;
    while (i < kGetsPerProcess && aaa_method_config(GET_REQ, 1, "login", kSub, &out) == 0) ++i;
    if (i == kGetsPerProcess) {
      t.cpu = now_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu;
      t.wall = now_ns(CLOCK_MONOTONIC) - wall;
    }
  }
  _exit(write(result, &t, sizeof t) == sizeof t ? 0 : 1);
}

void method_get_procs(benchmark::State &state, int procs) {
  aaa_methods_t list;
  std::memset(&list, 0, sizeof list);
  list.methods_len = 1;
  list.methods[0].method_type = AAA_METHOD_LOCAL;
  if (aaa_method_config(SET_REQ, 1, "login", kSub, &list) != 0) {
    state.SkipWithError("SET failed");
    return;
  }
  aaa_conf_set_debug_flags(1, 0);
  double wall = 0;
  int rounds = 0;
  for (auto _ : state) {
    int ready[2], gate[2], result[2];
    if (pipe(ready) != 0 || pipe(gate) != 0 || pipe(result) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    std::vector<pid_t> kids;
    for (int i = 0; i < procs; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(ready[0]);
        close(gate[1]);
        close(result[0]);
        reader(ready[1], gate[0], result[1]);
      }
      if (pid > 0) kids.push_back(pid);
    }
    close(ready[1]);
    close(gate[0]);
    close(result[1]);
    // Every reader has its env open before any starts.
    char c;
    for (size_t i = 0; i < kids.size() && read(ready[0], &c, 1) == 1; ++i) {
    }
    close(ready[0]);
    close(gate[1]);
    Times total{0, 0};
    bool ok = static_cast<int>(kids.size()) == procs;
    for (size_t i = 0; i < kids.size(); ++i) {
      Times t;
      if (read(result[0], &t, sizeof t) != sizeof t || t.cpu < 0) ok = false;
      total.cpu += t.cpu;
      total.wall += t.wall;
    }
    close(result[0]);
    for (pid_t pid : kids) waitpid(pid, nullptr, 0);
    if (!ok) {
      state.SkipWithError("a reader failed");
      break;
    }
    double gets = static_cast<double>(procs) * kGetsPerProcess;
    state.SetIterationTime(static_cast<double>(total.cpu) / gets / 1e9);
    wall += static_cast<double>(total.wall) / gets;
    ++rounds;
  }
  if (rounds > 0) state.counters["wall_ns"] = wall / rounds;
}

}  // namespace

void register_processes() {
  for (int procs : {1, 8}) {
    benchmark::RegisterBenchmark(
        ("lib/method_get/runtime/85/procs:" + std::to_string(procs)).c_str(), method_get_procs,
        procs)
        ->UseManualTime()
        ->Iterations(8);
  }
}

}  // namespace bench
