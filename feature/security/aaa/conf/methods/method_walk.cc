// The public walk over stored method lists, and the group-usage count built
// on it.
//
// The walk steps through the store from its first key with
// vesk_move2location and reads values with vesk_getvalue only, so the store
// serves it from one read snapshot. Method-list keys have the type word 0,
// which sorts before every other type in the store's byte order: the first
// key with another type word ends the walk. A key too short for a type word
// is passed over.
//
// Whatever the store fails with comes back as its code, but for a damaged
// value, which is that entry's bad stored value; only the store's own
// "no further key" ends the walk as complete.
#include <algorithm>
#include <array>
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "internal/bytes.h"
#include "internal/methods.h"
#include "internal/store_guard.h"
#include "internal/trace.h"

namespace {

using aaa::internal::load_i32;
using aaa::internal::load_u32;

constexpr uint32_t kKnownFlags = AAA_WALK_ALL_VCIDS;
constexpr uint32_t kKeyHeader = 12;  // key type, AAA type, vcid

// Walks h, calling fn(entry) for every method list that passes the filter;
// fn returns true to go on.
template <typename Fn>
uint32_t walk_lists(vesk_handle_t h, uint32_t flags, int32_t vcid, Fn &&fn) {
  const bool every_vcid = (flags & AAA_WALK_ALL_VCIDS) != 0;
  // The key and value descriptors live until the next call on the handle,
  // which a callback may make in caller-supplied mode: the entry points only
  // at copies.
  std::array<char, VESK_KEY_MAX_BYTES> names{};
  aaa_methods_t record;
  uint32_t err = 0;
  for (const vesk_data_t *key = vesk_move2location(h, VESK_POS_FIRST, &err);;
       key = vesk_move2location(h, VESK_POS_NEXT, &err)) {
    if (err == VESK_ERR_KEY_NOT_FOUND || (err == 0 && key == nullptr)) {
      return 0;
    }
    if (err != 0) {
      return err;
    }
    if (key->data == nullptr || key->len < sizeof(uint32_t)) {
      continue;
    }
    const auto *kb = static_cast<const unsigned char *>(key->data);
    if (load_u32(kb) != AAA_VESK_KEY_METHOD_INFO) {
      return 0;
    }
    aaa_method_list_entry_t entry{};
    entry.methods = &record;
    std::memset(&record, 0, sizeof record);
    if (key->len < kKeyHeader) {
      // No vcid to match: it may belong to any context, so it is in the
      // scope of every one, never quietly out of it.
      entry.status = AAA_CONF_ERR_BAD_STORED_KEY;
      entry.names_len = key->len;
      std::memcpy(names.data(), kb, entry.names_len);
    } else {
      entry.vcid = load_i32(kb + 8);
      if (!every_vcid && entry.vcid != vcid) {
        continue;
      }
      entry.aaa_type = load_i32(kb + 4);
      entry.names_len = std::min(key->len - kKeyHeader, static_cast<uint32_t>(names.size()));
      std::memcpy(names.data(), kb + kKeyHeader, entry.names_len);
      const vesk_data_t *value = vesk_getvalue(h, &err);
      // A value that reaches past the store's file is damage to this entry
      // alone: its key is whole, so the walk goes on past it.
      if (err == VESK_ERR_DAMAGED) {
        value = nullptr;
        err = 0;
      } else if (err != 0) {
        return err;
      }
      entry.value_len = value != nullptr ? value->len : 0;
      const int32_t count =
          value != nullptr ? aaa::internal::stored_list_count(value->data, value->len) : -1;
      if (count < 0) {
        entry.status = AAA_CONF_ERR_BAD_STORED_VALUE;
        record.vcid = entry.vcid;
      } else {
        std::memcpy(&record, value->data, value->len);
        aaa_methods_byteorder_convert_ntoh(&record);
      }
    }
    entry.names = names.data();
    if (!fn(entry)) {
      return AAA_CONF_ERR_WALK_STOPPED;
    }
  }
}

// The walk as every entry point runs it: arguments checked, the store of the
// mode opened and closed, the request and its result traced.
template <typename Fn>
uint32_t walk_mode_store(const char *what, uint32_t flags, int32_t vcid, Fn &&fn) {
  if ((flags & ~kKnownFlags) != 0) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  aaa::internal::ModeStore store;
  if (uint32_t rc = store.open(); rc != 0) {
    return rc;
  }
  AAA_TRACE("%s: flags %u vcid %d\n", what, flags, vcid);
  const uint32_t rc = walk_lists(store.handle(), flags, vcid, fn);
  AAA_TRACE("%s: result %s\n", what, aaa_conf_err_to_str(rc));
  return rc;
}

bool names_group(const aaa_methods_t &list, const char *group, size_t len) {
  for (int32_t i = 0; i < list.methods_len; ++i) {
    const aaa_method_t &m = list.methods[i];
    if (m.method_type == AAA_METHOD_GROUP && std::memcmp(m.group_name, group, len + 1) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" uint32_t aaa_method_lists_walk(uint32_t flags, int32_t vcid, aaa_method_list_cb_t cb,
                                          void *user) {
  if (cb == nullptr) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  return walk_mode_store("aaa_method_lists_walk", flags, vcid,
                         [&](const aaa_method_list_entry_t &e) { return cb(&e, user) == 0; });
}

extern "C" uint32_t aaa_group_use_count(const char *group_name, uint32_t flags, int32_t vcid,
                                        uint32_t *count) {
  if (group_name == nullptr || count == nullptr) {
    return AAA_CONF_ERR_INVALID_ARG;
  }
  // A name longer than a group name field holds is named by no list; the
  // walk still runs, so that a store failure is reported all the same.
  const size_t len = strnlen(group_name, AAA_GROUP_NAME_LEN);
  const bool possible = len <= AAA_GROUP_NAME_MAX;
  uint32_t found = 0;
  bool unreadable = false;
  const uint32_t rc =
      walk_mode_store("aaa_group_use_count", flags, vcid, [&](const aaa_method_list_entry_t &e) {
        unreadable = unreadable || e.status != 0;
        if (possible && e.status == 0 && names_group(*e.methods, group_name, len)) {
          ++found;
        }
        return true;
      });
  if (rc != 0) {
    return rc;
  }
  // A list that cannot be read may name the group: "used nowhere" would
  // then tell a caller deciding on its removal that it is free.
  if (found == 0 && unreadable) {
    return AAA_CONF_ERR_BAD_STORED_VALUE;
  }
  *count = found;
  return 0;
}
