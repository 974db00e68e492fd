// The library's store-side calls on the real store, tracing off and on.
//   lib/open_close                aaa_conf_open + aaa_conf_close of an existing store
//   lib/method_get|set/M/L        aaa_method_config of one L-byte list, M = runtime
//                                 (opens per call) or caller (registered handle)
//   lib/flag_get, lib/logsize_get runtime mode
//   lib/update_config             one add or removal (a GET and a SET)
//   lib/group_walk/N              aaa_is_group_used_in_methods over N lists that all
//                                 match the context and none names the group
//   store/vesk_walk/N             the same keys walked through the store's API alone
//   store/runtime_get|set/L       what a runtime GET or SET asks of the store: the mask
//                                 set and put back around an open, a fetch or store
//                                 and a close, with none of the library's own work
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "bench_env.h"

namespace bench {

namespace {

constexpr int kWalkSizes[] = {100, 1000, 10000};

// Traces on or off for one benchmark, back off afterwards.
class Tracing {
 public:
  explicit Tracing(bool on) { aaa_conf_set_debug_flags(1, on ? 1 : 0); }
  ~Tracing() { aaa_conf_set_debug_flags(1, 0); }
};

// Caller-supplied mode on a handle opened once for the whole program.
class CallerMode {
 public:
  explicit CallerMode(bool on) : on_(on) {
    if (on_) {
      aaa_conf_use_vesk(handle());
    }
  }
  ~CallerMode() {
    if (on_) {
      aaa_conf_use_runtime_vesk();
    }
  }

 private:
  static vesk_handle_t handle() {
    static const vesk_handle_t h = [] {
      vesk_handle_t opened = 0;
      aaa_conf_open(&opened);
      return opened;
    }();
    return h;
  }
  bool on_;
};

aaa_methods_t group_list(int methods, const char *prefix) {
  aaa_methods_t list;
  std::memset(&list, 0, sizeof list);
  list.methods_len = methods;
  for (int i = 0; i < methods; ++i) {
    list.methods[i].method_type = AAA_METHOD_GROUP;
    list.methods[i].group_index = i + 1;
    std::snprintf(list.methods[i].group_name, sizeof list.methods[i].group_name, "%s%d", prefix, i);
  }
  return list;
}

// Sub-service per value size, so each size has a list of its own.
std::string sub_service(uint32_t len) { return "console" + std::to_string(len); }

void open_close(benchmark::State &state, bool trace) {
  vesk_handle_t h = 0;
  if (aaa_conf_open(&h) != 0) {
    state.SkipWithError("aaa_conf_open failed");
    return;
  }
  aaa_conf_close(h);
  Tracing t(trace);
  for (auto _ : state) {
    if (aaa_conf_open(&h) != 0) {
      state.SkipWithError("aaa_conf_open failed");
      break;
    }
    aaa_conf_close(h);
  }
}

void method_get(benchmark::State &state, bool caller, uint32_t len, bool trace) {
  const std::string sub = sub_service(len);
  aaa_methods_t list = group_list(static_cast<int>((len - 8) / 77), "radius-group-");
  if (aaa_method_config(SET_REQ, 1, "login", sub.c_str(), &list) != 0) {
    state.SkipWithError("SET failed");
    return;
  }
  CallerMode mode(caller);
  Tracing t(trace);
  aaa_methods_t out;
  std::memset(&out, 0, sizeof out);
  for (auto _ : state) {
    if (aaa_method_config(GET_REQ, 1, "login", sub.c_str(), &out) != 0) {
      state.SkipWithError("GET failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

void method_set(benchmark::State &state, bool caller, uint32_t len, bool trace) {
  const std::string sub = sub_service(len) + "set";
  const aaa_methods_t list = group_list(static_cast<int>((len - 8) / 77), "radius-group-");
  CallerMode mode(caller);
  Tracing t(trace);
  aaa_methods_t work;
  for (auto _ : state) {
    // The SET leaves the caller's record in network order.
    std::memcpy(&work, &list, sizeof work);
    if (aaa_method_config(SET_REQ, 1, "login", sub.c_str(), &work) != 0) {
      state.SkipWithError("SET failed");
      break;
    }
  }
}

void flag_get(benchmark::State &state, bool trace) {
  int32_t value = 1;
  if (aaa_enable_info_config(SET_REQ, 1, &value) != 0) {
    state.SkipWithError("flag SET failed");
    return;
  }
  Tracing t(trace);
  for (auto _ : state) {
    if (aaa_enable_info_config(GET_REQ, 1, &value) != 0) {
      state.SkipWithError("flag GET failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}

void logsize_get(benchmark::State &state, bool trace) {
  Tracing t(trace);
  int32_t size = 0;
  for (auto _ : state) {
    if (accounting_logsize_config(GET_REQ, &size) != 0) {
      state.SkipWithError("log size GET failed");
      break;
    }
    benchmark::DoNotOptimize(size);
  }
}

void update(benchmark::State &state, bool trace) {
  if (update_config(1, "login", "default", AAA_METHOD_LOCAL, 1) != 0) {
    state.SkipWithError("update_config failed");
    return;
  }
  Tracing t(trace);
  int32_t add = 1;
  for (auto _ : state) {
    if (update_config(1, "login", "default", AAA_METHOD_NONE, add) != 0) {
      state.SkipWithError("update_config failed");
      break;
    }
    add = !add;
  }
}

// Points VESK_ROOT at the store of `lists` method lists, filled through
// the library the first time (one SET each); false when filling failed.
bool use_walk_store(int lists) {
  static bool filled[std::size(kWalkSizes)] = {};
  size_t slot = 0;
  while (kWalkSizes[slot] != lists) {
    ++slot;
  }
  use_vesk_root("walk" + std::to_string(lists));
  if (!filled[slot]) {
    vesk_handle_t h = 0;
    uint32_t rc = aaa_conf_open(&h);
    aaa_conf_use_vesk(h);
    const aaa_methods_t list = group_list(1, "g");
    for (int i = 0; rc == 0 && i < lists; ++i) {
      char service[16];
      std::snprintf(service, sizeof service, "svc%05d", i);
      aaa_methods_t work = list;
      rc = aaa_method_config(SET_REQ, 1, service, "default", &work);
    }
    aaa_conf_use_runtime_vesk();
    aaa_conf_close(h);
    filled[slot] = rc == 0;
  }
  return filled[slot];
}

void group_walk(benchmark::State &state, int lists, bool trace) {
  if (!use_walk_store(lists)) {
    state.SkipWithError("filling the store failed");
    use_vesk_root("store");
    return;
  }
  {
    Tracing t(trace);
    for (auto _ : state) {
      if (aaa_is_group_used_in_methods("absent", 0) != 0) {
        state.SkipWithError("group walk did not answer 0");
        break;
      }
    }
  }
  state.counters["keys"] = lists;
  use_vesk_root("store");
}

// The same walk through the store's API alone (one handle, move to each key,
// read its value, copy it out), to tell the store's share of the walk from
// the library's.
void vesk_walk(benchmark::State &state, int lists) {
  uint32_t err = 0;
  vesk_handle_t h = use_walk_store(lists) ? vesk_open(AAA_CONF_LOCATION, &err) : 0;
  if (h == 0) {
    state.SkipWithError("no store to walk");
    use_vesk_root("store");
    return;
  }
  unsigned char out[sizeof(aaa_methods_t)];
  for (auto _ : state) {
    int seen = 0;
    for (const vesk_data_t *key = vesk_move2location(h, VESK_POS_FIRST, &err);
         key != nullptr && err == 0; key = vesk_move2location(h, VESK_POS_NEXT, &err)) {
      uint32_t type;
      std::memcpy(&type, key->data, sizeof type);
      if (type != AAA_VESK_KEY_METHOD_INFO) break;
      const vesk_data_t *value = vesk_getvalue(h, &err);
      if (value == nullptr || value->len > sizeof out) break;
      std::memcpy(out, value->data, value->len);
      benchmark::DoNotOptimize(out);
      ++seen;
    }
    if (seen != lists) {
      state.SkipWithError("store walk saw the wrong number of keys");
      break;
    }
  }
  vesk_close(h);
  state.counters["keys"] = lists;
  use_vesk_root("store");
}

// A runtime call's store work alone, to tell the store's share of a GET or
// SET from the library's.
void store_call(benchmark::State &state, bool get, uint32_t len) {
  const std::string key = method_key(1, 0, "login", sub_service(len) + "store");
  std::string value = method_value(static_cast<int>((len - 8) / 77), 0, "radius-group-");
  const vesk_data_t k{const_cast<char *>(key.data()), static_cast<uint32_t>(key.size())};
  const vesk_data_t v{value.data(), static_cast<uint32_t>(value.size())};
  // The library makes the store if it is not there yet, whichever
  // benchmark runs first.
  vesk_handle_t made = 0;
  if (aaa_conf_open(&made) != 0 || aaa_conf_close(made) != 0) {
    state.SkipWithError("no store");
    return;
  }
  for (auto _ : state) {
    const mode_t old = umask(0);
    uint32_t err = 0;
    const vesk_handle_t h = vesk_open(AAA_CONF_LOCATION, &err);
    if (h != 0) {
      if (get) {
        benchmark::DoNotOptimize(vesk_fetch(h, &k, &err));
      } else {
        err = vesk_store(h, VESK_STORE_REPLACE, &k, &v);
      }
      vesk_close(h);
    }
    umask(old);
    // The first GET finds nothing until the first SET has run.
    if (h == 0 || (err != 0 && !(get && err == VESK_ERR_KEY_NOT_FOUND))) {
      state.SkipWithError(("store call failed: " + std::to_string(err)).c_str());
      break;
    }
  }
}

}  // namespace

void register_library() {
  // The stand-in's debug print stays silent unless asked for.
  unsetenv("MURVO_DEBUG");
  aaa_conf_set_debug_flags(1, 0);
  for (bool trace : {false, true}) {
    const std::string tr = trace ? "/trace:1" : "/trace:0";
    benchmark::RegisterBenchmark(("lib/open_close" + tr).c_str(), open_close, trace);
    for (bool caller : {false, true}) {
      const std::string mode = caller ? "caller" : "runtime";
      for (uint32_t len : {list_len(1), list_len(10)}) {
        const std::string tail = mode + "/" + std::to_string(len) + tr;
        benchmark::RegisterBenchmark(("lib/method_get/" + tail).c_str(), method_get, caller, len,
                                     trace);
        benchmark::RegisterBenchmark(("lib/method_set/" + tail).c_str(), method_set, caller, len,
                                     trace);
      }
    }
    benchmark::RegisterBenchmark(("lib/flag_get" + tr).c_str(), flag_get, trace);
    benchmark::RegisterBenchmark(("lib/logsize_get" + tr).c_str(), logsize_get, trace);
    benchmark::RegisterBenchmark(("lib/update_config" + tr).c_str(), update, trace);
  }
  for (int lists : kWalkSizes) {
    benchmark::RegisterBenchmark(("lib/group_walk/" + std::to_string(lists) + "/trace:0").c_str(),
                                 group_walk, lists, false);
  }
  benchmark::RegisterBenchmark("lib/group_walk/1000/trace:1", group_walk, 1000, true);
  for (int lists : kWalkSizes) {
    benchmark::RegisterBenchmark(("store/vesk_walk/" + std::to_string(lists)).c_str(), vesk_walk,
                                 lists);
  }
  for (uint32_t len : {list_len(1), list_len(10)}) {
    const std::string n = std::to_string(len);
    benchmark::RegisterBenchmark(("store/runtime_set/" + n).c_str(), store_call, false, len);
    benchmark::RegisterBenchmark(("store/runtime_get/" + n).c_str(), store_call, true, len);
  }
}

}  // namespace bench
