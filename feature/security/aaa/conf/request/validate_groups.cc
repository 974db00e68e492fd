// Server group entries checked against, and completed from, the groups the
// AAA daemon has configured for the list's context.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "aaa_conf/aaa_conf.h"
#include "internal/methods.h"
#include "internal/norb_call.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/norb.h"

namespace {

using aaa::internal::NorbReply;

// Diagnostic lines go to standard output while the message client's debug
// switch is on, read anew for every line. Each is flushed at once: one of
// them ends without a newline and would otherwise sit in the buffer.
__attribute__((format(printf, 1, 2))) void diag(const char *format, ...) {
  if (aaa_norb_debug == 0) {
    return;
  }
  std::fputs("aaa_norb:", stdout);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// A group_name field that lacks its NUL is read as its 65 bytes; it never
// matches, since no configured name longer than the field may match.
std::string_view entry_name(const aaa_method_t &m) {
  return {m.group_name, strnlen(m.group_name, sizeof m.group_name)};
}

bool is_group(const aaa_method_t &m) { return m.method_type == AAA_METHOD_GROUP; }

// The daemon's groups, walked in reply order. Names are known to end inside
// the reply: aaa_sg_msg_extract hands out no lists otherwise.
struct Groups {
  const char *names;
  const uint8_t *indexes;
  unsigned count;
};

// Completes entry m from the first configured group that matches it; false
// when none does, or when the entry's index lies outside 1..10. A configured
// name longer than the field never matches, so it is never copied into it.
bool complete_entry(aaa_method_t &m, const Groups &groups) {
  const std::string_view own = entry_name(m);
  const char *name = groups.names;
  for (unsigned j = 0; j < groups.count; ++j) {
    const std::string_view configured(name);
    const bool fits = configured.size() <= AAA_GROUP_NAME_MAX;
    const int32_t index = groups.indexes[j];
    diag("%.*s:%s:%d:%d\n", static_cast<int>(own.size()), own.data(), name, m.group_index, index);
    if (!own.empty()) {
      diag("Validating group name\n");
      if (fits && own == configured) {
        m.group_index = index;
        diag("assigned index %d\n", m.group_index);
        return true;
      }
    } else {
      diag("Validating group index\n");
      if (m.group_index < 1 || m.group_index > AAA_METHODS_MAX) {
        return false;
      }
      if (fits && m.group_index == index) {
        std::memcpy(m.group_name, configured.data(), configured.size() + 1);
        return true;
      }
    }
    name += configured.size() + 1;
  }
  return false;
}

}  // namespace

extern "C" int32_t validate_groups(uint32_t context, aaa_methods_t *methods) {
  if (methods == nullptr) {
    return -1;
  }
  const int32_t count = aaa::internal::walk_count(methods->methods_len);
  aaa_method_t *const first = methods->methods;
  aaa_method_t *const last = first + count;
  if (std::none_of(first, last, is_group)) {
    return 0;
  }

  // The request is vcid as it lies in memory.
  static_assert(offsetof(aaa_methods_t, vcid) == 0);
  unsigned char request[sizeof methods->vcid];
  std::memcpy(request, methods, sizeof request);
  NorbReply reply;
  const uint32_t rc = reply.send(AAA_NORB_OP_GET_GROUPS, GET_REQ, request, sizeof request, context);
  if (rc != 0) {
    if (aaa_norb_debug != 0) {
      diag("could not GET configured groups: %s\n", syserr2str(rc));
    }
    return -1;
  }
  const unsigned char *bytes = reply.bytes();
  if (bytes == nullptr) {
    diag("Response is NULL\n");
    return -1;
  }
  // The daemon's reply is at least the eight bytes up to its first name.
  if ((bytes[AAA_NORB_GROUPS_FLAGS_OFFSET] & AAA_NORB_GROUPS_FLAG_VALID) == 0) {
    diag("Invalid ZOMA reply");
    return -1;
  }
  const unsigned configured = bytes[AAA_NORB_GROUPS_COUNT_OFFSET];
  if (configured == 0) {
    diag("zero configured groups\n");
    return -1;
  }
  char *names = nullptr;
  uint8_t *indexes = nullptr;
  aaa_sg_msg_extract(reply.bytes(), &names, &indexes);
  if (names == nullptr || indexes == nullptr) {
    return -1;  // the reply does not hold what its count promises
  }
  const Groups groups{names, indexes, configured};

  for (aaa_method_t *m = first; m != last; ++m) {
    if (is_group(*m) && !complete_entry(*m, groups)) {
      return -1;
    }
  }
  return 0;
}
