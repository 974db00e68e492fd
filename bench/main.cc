// One benchmark program: the floors (raw LMDB, umask and stat), a peer a
// user might pick instead (SQLite), and the library, side by side in one
// run so that bench/report can set each against its floor.
#include <benchmark/benchmark.h>

#include "bench_env.h"

int main(int argc, char **argv) {
  bench::use_vesk_root("store");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    bench::remove_root();
    return 1;
  }
  bench::register_floors();
  bench::register_sqlite();
  bench::register_library();
  bench::register_config();
  bench::register_tool();
  bench::register_processes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  bench::remove_root();
  return 0;
}
