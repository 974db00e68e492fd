// One benchmark program: the floors (raw LMDB, umask and lstat), a peer a
// user might pick instead (SQLite), and the library, side by side in one
// run so that bench/report can set each against its floor. The program also
// serves as the fresh process of the first-call benchmarks.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_env.h"

int main(int argc, char **argv) {
  if (argc == 2 &&
      std::strncmp(argv[1], bench::kFirstCallFlag, std::strlen(bench::kFirstCallFlag)) == 0) {
    return bench::first_call_child(argv[1] + std::strlen(bench::kFirstCallFlag));
  }
  bench::use_vesk_root("store");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    bench::remove_root();
    return 1;
  }
  bench::register_floors();
  bench::register_sqlite();
  bench::register_library();
  bench::register_processes();
  bench::register_config();
  bench::register_tool();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::remove_root();
  return 0;
}
