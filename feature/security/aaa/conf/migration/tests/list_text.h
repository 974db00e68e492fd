// Method lists as short texts, so tests compare whole lists entry by entry:
// "local", "none", "group:<name>/<index>/<param>". An entry whose unused
// bytes are not zero (fields of a local or none entry, bytes behind a group
// name's NUL) is marked "!dirty"; a kind that is none of the three shows as
// "type<N>".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "aaa_conf/aaa_conf.h"

namespace migration_test {

using List = std::vector<std::string>;

std::string entry_text(const aaa_method_t &m);
List list_text(const aaa_methods_t &methods);
// The record for a list written as above; "group:<name>" has index and
// param 0.
aaa_methods_t make_list(const List &entries);

// The stored list of vcid 0, or nullopt when none is stored (any other
// failure also fails the test).
std::optional<List> read_list(int32_t aaa_type, const char *service, const char *sub_service);
// Stores the list for vcid 0; a failure fails the test.
void write_list(int32_t aaa_type, const char *service, const char *sub_service,
                const List &entries);

// A previous-version access record, its words named (the record's own
// order is telnet, console, iscsi).
auth_method_access_t access(int32_t console, int32_t telnet, int32_t iscsi);

}  // namespace migration_test
