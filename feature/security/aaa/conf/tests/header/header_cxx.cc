// The headers compile as C++ too, and the layouts hold at compile time there.
#include <cstddef>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/gorr.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/norb.h"

// Compiling this file is the whole test: it has no function to run, and a size or offset that
// differs from its number stops the build.
static_assert(sizeof(aaa_method_t) == 77);
static_assert(offsetof(aaa_method_t, group_index) == 4);
static_assert(offsetof(aaa_method_t, group_param) == 8);
static_assert(offsetof(aaa_method_t, group_name) == 12);
// The two leading words take 8 bytes and ten 77-byte entries follow without padding: 8 + 10 * 77 =
// 778.
static_assert(sizeof(aaa_methods_t) == 778);
static_assert(offsetof(aaa_methods_t, methods_len) == 4);
static_assert(offsetof(aaa_methods_t, methods) == 8);
static_assert(sizeof(auth_method_access_t) == 12);
static_assert(offsetof(auth_method_access_t, console) == 4);
static_assert(offsetof(auth_method_access_t, iscsi) == 8);
static_assert(offsetof(aaa_snmp_roles_t, roles) == 4);
static_assert(sizeof(aaa_snmp_roles_t) == 4 + AAA_SNMP_MAX_ROLES * AAA_SNMP_ROLE_NAME_LEN);
