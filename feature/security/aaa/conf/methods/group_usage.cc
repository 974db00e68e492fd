// Whether a server group is named by any stored method list of a context.
//
// The walk starts at the store's first key and ends at the first key whose
// type word is not AAA_VESK_KEY_METHOD_INFO: the store yields keys in
// ascending byte order, so every method-list key comes before the other
// settings.
//
// A store failure is returned as the store's code, never as 0: a caller
// deciding whether a group may be removed must not be told "free" when part
// of the store went unread. For the same reason a list of the context that
// cannot be read at all makes the answer AAA_CONF_ERR_BAD_STORED_VALUE
// unless a later list names the group.
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/halvo.h"
#include "internal/bytes.h"
#include "internal/methods.h"
#include "internal/store_guard.h"
#include "internal/trace.h"

namespace {

using aaa::internal::load_u32;

enum class KeyKind { kMethodList, kUnreadable, kOther };

KeyKind kind_of(const vesk_data_t &key) {
  if (key.data == nullptr || key.len < sizeof(uint32_t)) {
    return KeyKind::kUnreadable;
  }
  return load_u32(key.data) == AAA_VESK_KEY_METHOD_INFO ? KeyKind::kMethodList : KeyKind::kOther;
}

enum class ListAnswer { kNotNamed, kNamed, kUnreadable, kReadFailed };

// A trace of the walk built with traces (kTraced), its arguments checked
// against its format as AAA_TRACE's are.
#define WALK_TRACE(format, ...)                                     \
  do {                                                              \
    if constexpr (kTraced) {                                        \
      ::aaa::internal::trace<format>(__VA_ARGS__);                  \
      if (false) aaa_conf_trace(format __VA_OPT__(, ) __VA_ARGS__); \
    }                                                               \
  } while (0)

// One walk of the lists for a group name. A walk begun untraced stays
// so, even if tracing is turned on meanwhile (turned off, the traces stop
// at once: the trace call reads the switch itself). The walk is built once
// with traces and once without, so that a walk of 10,000 lists, which
// traces twice per list, tests for none of them untraced.
class Search {
 public:
  // A name longer than a group name field holds can match no entry.
  Search(vesk_handle_t h, const char *name, int32_t vcid)
      : h_(h),
        name_(name),
        compared_(strnlen(name, AAA_GROUP_NAME_LEN) + 1),
        vcid_(vcid),
        traced_(aaa::internal::tracing()) {
    if (compared_ > AAA_GROUP_NAME_LEN) {
      compared_ = 0;
    }
  }

  int32_t run() const { return traced_ ? run<true>() : run<false>(); }

 private:
  template <bool kTraced>
  int32_t run() const;
  template <bool kTraced>
  ListAnswer judge_current(uint32_t *err) const;
  bool names_group(const aaa::internal::StoredList &list) const;

  vesk_handle_t h_;
  const char *name_;
  // The bytes an entry's name field must match: the name and its NUL; 0
  // when no field can hold the name.
  size_t compared_;
  int32_t vcid_;
  bool traced_;
};

// The entries are read in place from the stored (network order) value. A
// comparison of the sought name with its NUL is an exact match that never
// reads past the 65-byte field, and never matches a field without a NUL.
[[gnu::always_inline]] inline bool Search::names_group(
    const aaa::internal::StoredList &list) const {
  const int32_t n = list.readable();
  for (int32_t i = 0; i < n; ++i) {
    const char *name = list.name(i);
    if (list.type(i) == AAA_METHOD_GROUP && name[0] == name_[0] &&
        std::memcmp(name, name_, compared_) == 0) {
      return true;
    }
  }
  return false;
}

// Whether the list under the current key belongs to the context and names
// the group; a failed read leaves its code in *err.
template <bool kTraced>
ListAnswer Search::judge_current(uint32_t *err) const {
  const vesk_data_t *value = vesk_getvalue(h_, err);
  WALK_TRACE("Got value with the key\n");
  if (*err != 0) {
    WALK_TRACE("vesk_getvalue : %s\n", syserr2str(*err));
    return ListAnswer::kReadFailed;
  }
  const aaa::internal::StoredList list(value);
  if (!list.has_vcid()) {
    return ListAnswer::kUnreadable;
  }
  if (list.vcid() != vcid_) {
    return ListAnswer::kNotNamed;
  }
  if (!list.holds_list()) {
    return ListAnswer::kUnreadable;
  }
  WALK_TRACE("methods retrieved %d\n", list.count());
  return compared_ != 0 && names_group(list) ? ListAnswer::kNamed : ListAnswer::kNotNamed;
}

template <bool kTraced>
int32_t Search::run() const {
  uint32_t err = 0;
  const vesk_data_t *key = vesk_move2location(h_, VESK_POS_FIRST, &err);
  if (err != 0) {
    WALK_TRACE("vesk_move2key : %s\n", syserr2str(err));
    if (err != VESK_ERR_KEY_NOT_FOUND) {
      return static_cast<int32_t>(err);
    }
    WALK_TRACE(
        "No key with type AAA_VESK_KEY_METHOD_INFO in vesk to retrieve the configured aaa "
        "methods\n");
    return 0;
  }
  WALK_TRACE("moved to first key\n");
  // The answer when no list names the group.
  int32_t unused = 0;
  while (key != nullptr) {
    const KeyKind kind = kind_of(*key);
    if (kind == KeyKind::kOther) {
      return unused;
    }
    if (kind == KeyKind::kMethodList) {
      switch (judge_current<kTraced>(&err)) {
        case ListAnswer::kNamed:
          return 1;
        case ListAnswer::kReadFailed:
          return static_cast<int32_t>(err);
        case ListAnswer::kUnreadable:
          unused = static_cast<int32_t>(AAA_CONF_ERR_BAD_STORED_VALUE);
          break;
        case ListAnswer::kNotNamed:
          break;
      }
    }
    key = vesk_move2location(h_, VESK_POS_NEXT, &err);
    if (err != 0) {
      WALK_TRACE("vesk_move2location : %s\n", syserr2str(err));
      return err == VESK_ERR_KEY_NOT_FOUND ? unused : static_cast<int32_t>(err);
    }
  }
  return unused;
}

}  // namespace

extern "C" int32_t aaa_is_group_used_in_methods(const char *group_name, int32_t vcid) {
  if (group_name == nullptr) {
    return static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG);
  }
  AAA_TRACE("aaa_is_group_used_in_method %s vcid %d\n", group_name, vcid);
  aaa::internal::OwnStore store;
  if (uint32_t rc = store.open(); rc != 0) {
    return static_cast<int32_t>(rc);
  }
  return Search(store.handle(), group_name, vcid).run();
}
