// The tool's walks over a store of many lists, beside the library's own walk
// of the same store:
//   tool/walk_floor/N   aaa_method_lists_walk of every context, a callback
//                       that keeps nothing
//   tool/where_used/N   what `aaaconf where-used` does before printing: the
//                       walk, its filter, and the lines of the lists found
//   tool/show_lines/N   what `aaaconf show` does for its lists: every list
//                       decoded, sorted and made a line
// One list in 100 names the group asked for, spread over 16 contexts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"
#include "bench_env.h"
#include "lists.h"

namespace bench {
namespace {

constexpr int kLists = 100000;

// Fills the store once, through one handle: a SET per list would take
// minutes, and the walk reads the same bytes either way.
bool fill(int lists) {
  static bool filled = false;
  aaa_conf_set_debug_flags(1, 0);  // as the tool runs without --trace
  use_vesk_root("tool" + std::to_string(lists));
  if (filled) return true;
  vesk_handle_t h = 0;
  if (aaa_conf_open(&h) != 0) return false;
  const std::string plain = method_value(2, 0, "grp"), target = method_value(2, 0, "target");
  uint32_t rc = 0;
  for (int i = 0; rc == 0 && i < lists; ++i) {
    char service[16];
    std::snprintf(service, sizeof service, "svc%06d", i);
    const std::string key = method_key(1 + i % 3, i % 16, service, "default");
    std::string value = i % 100 == 0 ? target : plain;
    const int32_t vcid = i % 16;  // the value's vcid word is host order
    value.replace(0, sizeof vcid, reinterpret_cast<const char *>(&vcid), sizeof vcid);
    vesk_data_t k{const_cast<char *>(key.data()), static_cast<uint32_t>(key.size())};
    vesk_data_t v{value.data(), static_cast<uint32_t>(value.size())};
    rc = vesk_store(h, VESK_STORE_REPLACE, &k, &v);
  }
  aaa_conf_close(h);
  filled = rc == 0;
  return filled;
}

void walk_floor(benchmark::State &state) {
  if (!fill(kLists)) return state.SkipWithError("filling the store failed");
  for (auto _ : state) {
    size_t seen = 0;
    const auto count = [](const aaa_method_list_entry_t *, void *user) {
      ++*static_cast<size_t *>(user);
      return 0;
    };
    if (aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, count, &seen) != 0 || seen != kLists) {
      return state.SkipWithError("walk failed");
    }
  }
  state.counters["lists"] = kLists;
}

void where_used(benchmark::State &state) {
  if (!fill(kLists)) return state.SkipWithError("filling the store failed");
  for (auto _ : state) {
    aaaconf::GroupUse use;
    // method_value names its groups prefix0, prefix1, ...
    if (aaaconf::find_group_use("target1", std::nullopt, use) != 0 ||
        use.lists.size() != kLists / 100) {
      return state.SkipWithError("where-used failed");
    }
    size_t bytes = 0;
    for (const aaaconf::MethodList &list : use.lists) bytes += aaaconf::config_line(list).size();
    benchmark::DoNotOptimize(bytes);
  }
}

void show_lines(benchmark::State &state) {
  if (!fill(kLists)) return state.SkipWithError("filling the store failed");
  for (auto _ : state) {
    std::vector<aaaconf::MethodList> lists;
    if (aaaconf::read_method_lists(lists) != 0 || lists.size() != kLists) {
      return state.SkipWithError("show failed");
    }
    size_t bytes = 0;
    for (const aaaconf::MethodList &list : lists) bytes += aaaconf::config_line(list).size();
    benchmark::DoNotOptimize(bytes);
  }
}

}  // namespace

void register_tool() {
  const std::string n = "/" + std::to_string(kLists);
  benchmark::RegisterBenchmark(("tool/walk_floor" + n).c_str(), walk_floor)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("tool/where_used" + n).c_str(), where_used)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("tool/show_lines" + n).c_str(), show_lines)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
