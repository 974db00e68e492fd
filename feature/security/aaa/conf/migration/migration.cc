// Previous-version migration: the upgrade of the previous version's
// authentication and accounting settings into method lists, the one-method
// update of a stored list, and the previous version's authentication call
// served from the current lists. All store access goes through
// aaa_method_config.
#include <cstdint>
#include <cstring>

#include "aaa_conf/aaa_conf.h"
#include "internal/methods.h"
#include "internal/trace.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/prev_conf.h"

namespace aaa::migration {
namespace {

using internal::text_or_invalid;
using internal::walk_count;

// The built-in group both the upgrade and the update write: its name is the
// seven bytes of "radius" with the NUL, the rest of the field stays zero.
constexpr char kRadius[] = "radius";
constexpr int32_t kRadiusIndex = 1;
constexpr int32_t kRadiusParam = 2;
static_assert(sizeof kRadius == 7);

bool is_builtin_radius(const aaa_method_t &m) {
  return m.method_type == AAA_METHOD_GROUP &&
         std::memcmp(m.group_name, kRadius, sizeof kRadius) == 0;
}

// Appends an entry of method_type (a group is the built-in "radius"). Every
// caller appends to a list with room; a full list is left as it is.
void append(aaa_methods_t &list, int32_t method_type) {
  const int32_t n = walk_count(list.methods_len);
  if (n >= AAA_METHODS_MAX) {
    return;
  }
  aaa_method_t &m = list.methods[n];
  m = aaa_method_t{};
  m.method_type = method_type;
  if (method_type == AAA_METHOD_GROUP) {
    m.group_index = kRadiusIndex;
    m.group_param = kRadiusParam;
    std::memcpy(m.group_name, kRadius, sizeof kRadius);
  }
  list.methods_len = n + 1;
}

// The three authentication lists the previous version's accesses become,
// in the order both the upgrade and the previous-version call visit them.
enum Access { kConsole, kTelnet, kIscsi, kAccesses };

struct AuthList {
  const char *service;
  const char *sub_service;
};

constexpr AuthList kAuthLists[kAccesses] = {
    {"login", "console"},
    {"login", "default"},
    {"iscsi", "default"},
};

// The access words of a previous-version record, in Access order.
struct AccessWords {
  int32_t word[kAccesses];
};

AccessWords words_of(const auth_method_access_t &a) { return {{a.console, a.telnet, a.iscsi}}; }

void set_word(auth_method_access_t &a, Access which, int32_t v) {
  switch (which) {
    case kConsole:
      a.console = v;
      break;
    case kTelnet:
      a.telnet = v;
      break;
    case kIscsi:
      a.iscsi = v;
      break;
    case kAccesses:
      break;
  }
}

// ---- Upgrade ----------------------------------------------------------

// One previous-version method as the upgrade reads it, in read order.
struct UpgradeMethod {
  int32_t code;         // previous-version method code
  int32_t method_type;  // the entry it becomes
  const char *read_failed;
  const char *upgrading[kAccesses];
};

constexpr UpgradeMethod kUpgradeMethods[] = {
    {AUTH_METHOD_RADIUS,
     AAA_METHOD_GROUP,
     "Unable to read configuration of previous version for authentication method radius %s\n",
     {"Upgrading: aaa authentication login radius console\n",
      "Upgrading: aaa authentication login radius telnet\n",
      "Upgrading: aaa authentication iscsi radius\n"}},
    {AUTH_METHOD_NONE,
     AAA_METHOD_NONE,
     "Unable to read configuration of previous version for authentication method NONE : %s\n",
     {"Upgrading: aaa authentication login none console\n",
      "Upgrading: aaa authentication login none telnet\n",
      "Upgrading: aaa authentication iscsi none\n"}},
    {AUTH_METHOD_LOCAL,
     AAA_METHOD_LOCAL,
     "Unable to read configuration of previous version for authentication method LOCAL : %s\n",
     {"Upgrading: aaa authentication login local console\n",
      "Upgrading: aaa authentication login local telnet\n",
      "Upgrading: aaa authentication iscsi local\n"}},
};

constexpr const char *kWriteFailed[kAccesses] = {
    "Unable to upgrade configuration from previous version for login console %s\n",
    "Unable to upgrade configuration from previous version for login telnet %s\n",
    "Unable to upgrade configuration from previous version for iscsi %s\n",
};

const char *err_text(int32_t r) { return syserr2str(static_cast<uint32_t>(r)); }

int32_t upgrade() {
  aaa_methods_t lists[kAccesses] = {};
  aaa_methods_t accounting = {};
  // Shared by the three reads: a successful read sets all three words.
  auth_method_access_t flags = {};
  int32_t local_accounting = 0;
  int32_t radius_accounting = 0;

  // Every read comes before the first write, so a failed read stores nothing.
  for (const UpgradeMethod &method : kUpgradeMethods) {
    const int32_t r = auth_method_config(GET_REQ, method.code, &flags);
    if (r != 0) {
      if (aaa::internal::tracing()) aaa_conf_trace(method.read_failed, err_text(r));
      return r;
    }
    const AccessWords in_force = words_of(flags);
    for (int a = 0; a < kAccesses; ++a) {
      if (in_force.word[a] != 0) {
        AAA_TRACE("%s", method.upgrading[a]);
        append(lists[a], method.method_type);
      }
    }
  }

  // The lists keep the read order (radius, none, local): the previous
  // version tried its methods in that order, so they are not reordered.
  for (int a = 0; a < kAccesses; ++a) {
    if (lists[a].methods_len == 0) {
      continue;  // what the store holds for it stays
    }
    const auto r = static_cast<int32_t>(aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION,
                                                          kAuthLists[a].service,
                                                          kAuthLists[a].sub_service, &lists[a]));
    if (r != 0) {
      if (aaa::internal::tracing()) aaa_conf_trace(kWriteFailed[a], err_text(r));
      return r;
    }
  }

  int32_t r = enable_info_config(GET_REQ, ENABLE_INFO_LOCAL_ACCOUNTING, &local_accounting);
  if (r != 0) {
    AAA_TRACE("Unable to read configuration of previous version for local accounting %s\n",
              err_text(r));
    return r;
  }
  r = enable_info_config(GET_REQ, ENABLE_INFO_RADIUS_ACCOUNTING, &radius_accounting);
  if (r != 0) {
    AAA_TRACE("Unable to read configuration of previous version for radius accounting %s\n",
              err_text(r));
    return r;
  }

  if (radius_accounting != 0) {
    AAA_TRACE("Upgrading : aaa accounting method radius\n");
    append(accounting, AAA_METHOD_GROUP);
  }
  if (local_accounting == 0) {
    AAA_TRACE("Upgrading : no aaa accounting method local\n");
    append(accounting, AAA_METHOD_NONE);
  } else {
    AAA_TRACE("Upgrading : aaa accounting method local\n");
    append(accounting, AAA_METHOD_LOCAL);
  }

  r = static_cast<int32_t>(
      aaa_method_config(SET_REQ, AAA_TYPE_ACCOUNTING, "default", "default", &accounting));
  if (r != 0) {
    AAA_TRACE("Unable to upgrade configuration from previous version for accounting %s\n",
              err_text(r));
    return r;
  }
  return 0;
}

// ---- One-method update ------------------------------------------------

bool matches(const aaa_method_t &m, int32_t method_type) {
  return method_type == AAA_METHOD_GROUP ? is_builtin_radius(m) : m.method_type == method_type;
}

// Of a local or none entry only the kind carries meaning; a group entry
// keeps its name (up to its NUL, never past the field), index and param.
void copy_entry(aaa_methods_t &to, const aaa_method_t &from) {
  aaa_method_t &m = to.methods[to.methods_len];
  m = aaa_method_t{};
  m.method_type = from.method_type;
  if (from.method_type == AAA_METHOD_GROUP) {
    m.group_index = from.group_index;
    m.group_param = from.group_param;
    std::memcpy(m.group_name, from.group_name, strnlen(from.group_name, AAA_GROUP_NAME_LEN));
  }
  to.methods_len = to.methods_len + 1;
}

// The reorder moves local and none by their kind alone, so such an entry
// may land on a position that held a group and keep that group's bytes.
// They carry no meaning; the list is written with only the kind.
void clear_unused_fields(aaa_methods_t &list) {
  const int32_t n = walk_count(list.methods_len);
  for (int32_t i = 0; i < n; ++i) {
    aaa_method_t &m = list.methods[i];
    if (m.method_type != AAA_METHOD_GROUP) {
      const int32_t type = m.method_type;
      m = aaa_method_t{};
      m.method_type = type;
    }
  }
}

int32_t update(int32_t aaa_type, const char *service, const char *sub_service, int32_t method_type,
               bool add) {
  // Any other kind would go into the list as an entry no reader knows.
  if (method_type != AAA_METHOD_LOCAL && method_type != AAA_METHOD_NONE &&
      method_type != AAA_METHOD_GROUP) {
    return static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG);
  }
  aaa_methods_t current = {};
  aaa_methods_t next = {};

  const uint32_t got = aaa_method_config(GET_REQ, aaa_type, service, sub_service, &current);
  if (got != 0 && got != AAA_CONF_ERR_NOT_CONFIGURED) {
    AAA_TRACE("update_config: Error during GET REQ\n");
    return -1;
  }
  const int32_t n = got == 0 ? walk_count(current.methods_len) : 0;

  for (int32_t i = 0; i < n; ++i) {
    const aaa_method_t &m = current.methods[i];
    if (matches(m, method_type)) {
      if (add) {
        return 0;  // already there: nothing to write
      }
      continue;  // every matching entry goes
    }
    copy_entry(next, m);
  }

  if (add) {
    // Ten methods, none of them the one asked for: there is no room for
    // an eleventh, and the list is left as it is.
    if (next.methods_len >= AAA_METHODS_MAX) {
      return static_cast<int32_t>(AAA_CONF_ERR_LIST_FULL);
    }
    append(next, method_type);
  } else if (next.methods_len == 0) {
    append(next, AAA_METHOD_LOCAL);  // a removal never empties a list
  }

  aaa_reorder_methods(&next);
  clear_unused_fields(next);
  return static_cast<int32_t>(aaa_method_config(SET_REQ, aaa_type, service, sub_service, &next));
}

// ---- Previous-version authentication call -----------------------------

struct CommandRow {
  const char *old_text;
  const char *update_text;
};

// One previous-version method code as its call sees it: the kind of entry
// it adds or removes (a group is the built-in "radius") and tests on GET
// (any group entry, whatever its name), and the traces of a SET per access.
struct PrevCommand {
  int32_t code;
  int32_t method_type;
  CommandRow rows[kAccesses];
};

constexpr PrevCommand kPrevCommands[] = {
    {AUTH_METHOD_LOCAL,
     AAA_METHOD_LOCAL,
     {{"old : aaa authentication login local console\n", "update : login console local\n"},
      {"old : aaa authentication login local telnet\n", "update : login default local\n"},
      {"old : aaa authentication iscsi local\n", "update : iscsi default local\n"}}},
    {AUTH_METHOD_RADIUS,
     AAA_METHOD_GROUP,
     {{"old : aaa authentication login radius console\n", "update : login console group radius\n"},
      {"old : aaa authentication login radius telnet\n", "update : login default group radius\n"},
      {"old : aaa authentication iscsi radius\n", "update : iscsi default group radius\n"}}},
    {AUTH_METHOD_NONE,
     AAA_METHOD_NONE,
     {{"old : aaa authentication login none console\n", "update : login console none\n"},
      {"old : aaa authentication login none telnet\n", "update : login default none\n"},
      {"old : aaa authentication iscsi none\n", "update : iscsi default none\n"}}},
};

const PrevCommand *find_command(int32_t code) {
  for (const PrevCommand &c : kPrevCommands) {
    if (c.code == code) {
      return &c;
    }
  }
  return nullptr;
}

int32_t prev_set(int32_t code, const auth_method_access_t *access) {
  AAA_TRACE("new_auth_method_config SET_REQ auth_method=%s\n",
            text_or_invalid(auth_method_to_str(code)));
  const PrevCommand *command = find_command(code);
  if (command == nullptr) {
    return 0;
  }
  if (access == nullptr) {
    return static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG);
  }
  const AccessWords wanted = words_of(*access);
  int32_t result = 0;
  for (int a = 0; a < kAccesses; ++a) {
    AAA_TRACE("%s", command->rows[a].old_text);
    AAA_TRACE("%s", command->rows[a].update_text);
    const int32_t r = update(AAA_TYPE_AUTHENTICATION, kAuthLists[a].service,
                             kAuthLists[a].sub_service, command->method_type, wanted.word[a] != 0);
    if (result == 0) {
      result = r;
    }
  }
  return result;
}

int32_t prev_get(int32_t code, auth_method_access_t *access) {
  aaa_methods_t lists[kAccesses] = {};
  AAA_TRACE("new_auth_method_config GET_REQ auth_method=%s\n",
            text_or_invalid(auth_method_to_str(code)));
  const PrevCommand *command = find_command(code);
  if (command != nullptr && access == nullptr) {
    return static_cast<int32_t>(AAA_CONF_ERR_INVALID_ARG);
  }
  int32_t result = 0;
  for (int a = 0; a < kAccesses; ++a) {
    const uint32_t r = aaa_method_config(GET_REQ, AAA_TYPE_AUTHENTICATION, kAuthLists[a].service,
                                         kAuthLists[a].sub_service, &lists[a]);
    if (r != 0) {
      lists[a] = aaa_methods_t{};  // a list that cannot be read answers 0
      if (result == 0 && r != AAA_CONF_ERR_NOT_CONFIGURED) {
        result = static_cast<int32_t>(r);
      }
    }
  }
  if (command == nullptr) {
    return 0;  // an unknown code answers nothing
  }
  for (int a = 0; a < kAccesses; ++a) {
    set_word(*access, static_cast<Access>(a), is_aaa_method_set(&lists[a], command->method_type));
  }
  return result;
}

}  // namespace
}  // namespace aaa::migration

extern "C" {

int32_t aaa_conf_upgrade(void) { return aaa::migration::upgrade(); }

int32_t update_config(int32_t aaa_type, const char *service, const char *sub_service,
                      int32_t method_type, int32_t add) {
  return aaa::migration::update(aaa_type, service, sub_service, method_type, add != 0);
}

int32_t new_auth_method_config(int32_t req, int32_t method, auth_method_access_t *access) {
  switch (req) {
    case SET_REQ:
      return aaa::migration::prev_set(method, access);
    case GET_REQ:
      return aaa::migration::prev_get(method, access);
    default:
      return 0;  // any other request does nothing
  }
}

}  // extern "C"
