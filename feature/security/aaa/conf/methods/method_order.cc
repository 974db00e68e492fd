// Canonical order of a method list: the server groups in the order they
// stood, then local, then none.
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "internal/methods.h"

namespace {

void append(aaa_methods_t &work, const aaa_method_t &entry) {
  work.methods[work.methods_len] = entry;
  ++work.methods_len;
}

// Appends the first entry of kind type, if any; only its kind matters.
void append_first_of(aaa_methods_t &work, const aaa_methods_t &list, int32_t count, int32_t type) {
  for (int32_t i = 0; i < count; ++i) {
    if (list.methods[i].method_type == type) {
      aaa_method_t entry{};
      entry.method_type = type;
      append(work, entry);
      return;
    }
  }
}

}  // namespace

extern "C" {

// A list that breaks the writers' rules (a second local or none entry, an
// entry of another kind, a count outside 0 to 10) would lose entries here;
// it is left exactly as it was rather than written back short.
void aaa_reorder_methods(aaa_methods_t *methods) {
  if (methods == nullptr) {
    return;
  }
  const int32_t count = aaa::internal::walk_count(methods->methods_len);
  aaa_methods_t work{};
  for (int32_t i = 0; i < count; ++i) {
    if (methods->methods[i].method_type == AAA_METHOD_GROUP) {
      append(work, methods->methods[i]);
    }
  }
  append_first_of(work, *methods, count, AAA_METHOD_LOCAL);
  append_first_of(work, *methods, count, AAA_METHOD_NONE);
  if (work.methods_len != methods->methods_len) {
    return;
  }
  // Local and none entries take only their kind: their other fields carry
  // no meaning and keep what the position held.
  for (int32_t i = 0; i < count; ++i) {
    aaa_method_t &to = methods->methods[i];
    const aaa_method_t &from = work.methods[i];
    to.method_type = from.method_type;
    if (from.method_type == AAA_METHOD_GROUP) {
      std::memcpy(to.group_name, from.group_name, sizeof to.group_name);
      to.group_index = from.group_index;
      to.group_param = from.group_param;
    }
  }
}

}  // extern "C"
