// The configuration as a whole, against its floors, on stores of N lists
// (each in a store root of its own):
//   tool/export/N    what `aaaconf export` does in process: the whole
//                    configuration read and encoded as the JSON document
//   floor/export/N   the library's walk of the same lists, the flags and
//                    the log size read, and the same document built straight
//                    from the walk's records and encoded by the JSON library,
//                    each list as the walk hands it over
//   tool/apply/N     what `aaaconf apply --replace` does in process with a
//                    document that changes every list: parse, check, read the
//                    store, plan, then per list read, SET and read back
//   floor/apply/N    the JSON library's parse of the same document, the walk,
//                    and per list the GET, SET and GET that apply must make
// Each iteration of an apply switches every list between two documents, so
// every iteration writes all N lists.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "aaa_conf/aaa_conf.h"
#include "apply.h"
#include "bench_env.h"
#include "config.h"

namespace bench {
namespace {

constexpr int kSizes[] = {1000, 10000, 100000};

std::string service(int i) { return "svc" + std::to_string(i); }
int32_t type_of(int i) { return 1 + i % 3; }
int32_t vcid_of(int i) { return i % 4; }

// A document of n lists; variant picks the group each list names first.
std::string document_text(int n, int variant) {
  aaaconf::Config c;
  for (int i = 0; i < n; ++i) {
    aaaconf::MethodList list;
    list.type = type_of(i);
    list.vcid = vcid_of(i);
    list.key_name = service(i) + "default";
    list.service_len = service(i).size();
    list.methods = {{AAA_METHOD_GROUP, 1, 2, "radius-" + std::to_string(variant)},
                    {AAA_METHOD_LOCAL, 0, 0, {}}};
    c.lists.push_back(std::move(list));
  }
  c.logsize = 15000;
  return aaaconf::dump(aaaconf::document(c));
}

// The store root of n lists, filled once through apply itself.
void use_store_of(int n) {
  use_vesk_root("config" + std::to_string(n));
  aaa_conf_set_debug_flags(1, 0);
  aaaconf::Config current, target;
  if (aaaconf::read_config(current) != 0) return;
  if (!current.lists.empty()) return;
  if (!aaaconf::parse_document(document_text(n, 0), target).empty()) return;
  aaaconf::execute(aaaconf::make_plan(current, target, aaaconf::Mode::kReplace));
}

// Which document the store holds now: the benchmark framework runs a
// function more than once, so each run starts from the other one.
int next_variant() {
  aaa_methods_t list;
  std::memset(&list, 0, sizeof list);
  list.vcid = vcid_of(0);
  aaa_method_config(GET_REQ, type_of(0), service(0).c_str(), "default", &list);
  return std::strcmp(list.methods[0].group_name, "radius-0") == 0 ? 1 : 0;
}

void tool_export(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  use_store_of(n);
  for (auto _ : state) {
    aaaconf::Config c;
    if (aaaconf::read_config(c) != 0 || c.lists.size() != static_cast<size_t>(n)) {
      state.SkipWithError("reading the configuration failed");
      break;
    }
    benchmark::DoNotOptimize(aaaconf::document_text(c));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Each list encoded as the walk hands it over, into the text of the lists.
int floor_entry(const aaa_method_list_entry_t *e, void *user) {
  auto &lists = *static_cast<std::string *>(user);
  aaaconf::Json methods = aaaconf::Json::array();
  for (int32_t i = 0; i < e->methods->methods_len; ++i) {
    const aaa_method_t &m = e->methods->methods[i];
    if (m.method_type == AAA_METHOD_GROUP) {
      methods.push_back({{"kind", "group"},
                         {"name", m.group_name},
                         {"index", m.group_index},
                         {"param", m.group_param}});
    } else {
      methods.push_back({{"kind", aaa_method_to_str(m.method_type)}});
    }
  }
  const std::string names(e->names, e->names_len);
  const aaaconf::Json list = {{"type", aaa_type_to_str(e->aaa_type)},
                              {"vcid", e->vcid},
                              {"service", names.substr(0, names.size() - 7)},
                              {"sub_service", "default"},
                              {"methods", std::move(methods)}};
  if (lists.size() > 1) lists += ',';
  lists += list.dump();
  return 0;
}

void floor_export(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  use_store_of(n);
  for (auto _ : state) {
    std::string lists = "[";
    if (aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, floor_entry, &lists) != 0) {
      state.SkipWithError("walk failed");
      break;
    }
    lists += ']';
    aaaconf::Json doc = {{"format", 1}, {"method_lists", nullptr}};
    aaaconf::Json flags = aaaconf::Json::array();
    for (int32_t f = 0; f < 5; ++f) {
      int32_t v = 0;
      const uint32_t rc = aaa_enable_info_config(GET_REQ, f, &v);
      flags.push_back({{"flag", f}, {"value", rc == 0 ? aaaconf::Json(v) : aaaconf::Json()}});
    }
    doc["flags"] = std::move(flags);
    int32_t logsize = 0;
    accounting_logsize_config(GET_REQ, &logsize);
    doc["accounting_logsize"] = logsize;
    // The lists' text in the place of the member that holds them.
    std::string text = doc.dump();
    const size_t at = text.find("\"method_lists\":null") + sizeof "\"method_lists\":" - 1;
    text.replace(at, 4, lists);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void tool_apply(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  use_store_of(n);
  const std::string docs[2] = {document_text(n, 0), document_text(n, 1)};
  int next = next_variant();
  for (auto _ : state) {
    aaaconf::Config target, current;
    if (!aaaconf::parse_document(docs[next], target).empty() ||
        aaaconf::read_config(current) != 0) {
      state.SkipWithError("parse or read failed");
      break;
    }
    const aaaconf::Plan plan = aaaconf::make_plan(current, target, aaaconf::Mode::kReplace);
    if (plan.items.size() != static_cast<size_t>(n) ||
        aaaconf::execute(plan).state != aaaconf::Outcome::kDone) {
      state.SkipWithError("apply did not change every list");
      break;
    }
    next ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

int count_entry(const aaa_method_list_entry_t *, void *user) {
  ++*static_cast<size_t *>(user);
  return 0;
}

void floor_apply(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  use_store_of(n);
  const std::string docs[2] = {document_text(n, 0), document_text(n, 1)};
  int next = next_variant();
  for (auto _ : state) {
    const aaaconf::Json doc = aaaconf::Json::parse(docs[next]);
    size_t stored = 0;
    if (aaa_method_lists_walk(AAA_WALK_ALL_VCIDS, 0, count_entry, &stored) != 0) {
      state.SkipWithError("walk failed");
      break;
    }
    for (const aaaconf::Json &l : doc["method_lists"]) {
      const std::string svc = l["service"].get<std::string>();
      aaa_methods_t record;
      std::memset(&record, 0, sizeof record);
      record.vcid = l["vcid"].get<int32_t>();
      const int32_t type = l["type"] == "authentication" ? 1 : l["type"] == "authorization" ? 2 : 3;
      aaa_methods_t read = record;
      aaa_method_config(GET_REQ, type, svc.c_str(), "default", &read);
      record.methods_len = 2;
      record.methods[0].method_type = AAA_METHOD_GROUP;
      record.methods[0].group_index = 1;
      record.methods[0].group_param = 2;
      const std::string name = l["methods"][0]["name"].get<std::string>();
      std::memcpy(record.methods[0].group_name, name.data(), name.size());
      record.methods[1].method_type = AAA_METHOD_LOCAL;
      aaa_methods_t written = record;
      if (aaa_method_config(SET_REQ, type, svc.c_str(), "default", &written) != 0) {
        state.SkipWithError("SET failed");
        break;
      }
      read = record;
      aaa_method_config(GET_REQ, type, svc.c_str(), "default", &read);
      benchmark::DoNotOptimize(read);
    }
    next ^= 1;
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

void register_config() {
  for (const int n : kSizes) {
    // A few iterations are plenty at 100,000 lists, which take seconds.
    const int iterations = n >= 100000 ? 2 : 0;
    struct Case {
      const char *name;
      void (*fn)(benchmark::State &);
    };
    for (const Case &c : {Case{"tool/export", tool_export}, Case{"floor/export", floor_export},
                          Case{"tool/apply", tool_apply}, Case{"floor/apply", floor_apply}}) {
      auto *b = benchmark::RegisterBenchmark(c.name, c.fn)->Arg(n)->Unit(benchmark::kMillisecond);
      if (iterations != 0) b->Iterations(iterations);
    }
  }
  // The benchmarks above move VESK_ROOT; the rest of the program uses "store".
  use_vesk_root("store");
}

}  // namespace bench
