/* Every record's size and field offsets, checked from C: the layouts are
 * stored and wire formats shared with C callers. */
#include <stddef.h>
#include <stdio.h>

#include "aaa_conf/aaa_conf.h"
#include "aaa_conf/platform/gorr.h"
#include "aaa_conf/platform/halvo.h"
#include "aaa_conf/platform/norb.h"

/* Compares the sizes and offsets the C compiler chose with the expected numbers, at run time. main
   builds its table through CASE, walks it, prints a line for each mismatch and turns the count
   into the exit status. A wrong layout still compiles here, so one run reports all the mismatches
   together. Offsets that depend on a pointer are written with sizeof(void *), so the table fits
   more than one pointer width. */
struct layout_case {
  const char *what;
  size_t actual;
  size_t expected;
};

/* The # operator takes its argument unexpanded, so a failing row prints the expression as written,
   such as AAA_SNMP_FIELD_LEN, and not its value. */
#define CASE(what, expected) \
  { #what, (what), (expected) }

int main(void) {
  /* The expected offset of methods rounds 20 + sizeof(void *) up to pointer alignment: with 8-byte
     pointers (20 + 16 - 1) / 8 * 8 = 32, with 4-byte ones 24. The null pointers inside sizeof are
     never dereferenced, as its operand is not evaluated. */
  static const struct layout_case cases[] = {
      CASE(sizeof(aaa_method_t), 77),
      CASE(offsetof(aaa_method_t, method_type), 0),
      CASE(offsetof(aaa_method_t, group_index), 4),
      CASE(offsetof(aaa_method_t, group_param), 8),
      CASE(offsetof(aaa_method_t, group_name), 12),
      CASE(sizeof(((aaa_method_t *)0)->group_name), 65),
      CASE(sizeof(aaa_methods_t), 778),
      CASE(offsetof(aaa_methods_t, vcid), 0),
      CASE(offsetof(aaa_methods_t, methods_len), 4),
      CASE(offsetof(aaa_methods_t, methods), 8),
      CASE(sizeof(auth_method_access_t), 12),
      CASE(offsetof(auth_method_access_t, telnet), 0),
      CASE(offsetof(auth_method_access_t, console), 4),
      CASE(offsetof(auth_method_access_t, iscsi), 8),
      /* 992 roles of 65 bytes: the most a 1999-character entry names. */
      CASE(sizeof(aaa_snmp_roles_t), 4 + 992 * 65),
      CASE(AAA_SNMP_FIELD_LEN, 2000),
      CASE(offsetof(aaa_snmp_roles_t, roles_len), 0),
      CASE(offsetof(aaa_snmp_roles_t, roles), 4),
      CASE(sizeof(((aaa_snmp_roles_t *)0)->roles[0]), AAA_SNMP_ROLE_NAME_LEN),
      CASE(offsetof(aaa_method_list_entry_t, aaa_type), 0),
      CASE(offsetof(aaa_method_list_entry_t, vcid), 4),
      CASE(offsetof(aaa_method_list_entry_t, names), 8),
      CASE(offsetof(aaa_method_list_entry_t, names_len), 8 + sizeof(void *)),
      CASE(offsetof(aaa_method_list_entry_t, status), 12 + sizeof(void *)),
      CASE(offsetof(aaa_method_list_entry_t, value_len), 16 + sizeof(void *)),
      CASE(offsetof(aaa_method_list_entry_t, methods),
           (20 + 2 * sizeof(void *) - 1) / sizeof(void *) * sizeof(void *)),
      CASE(sizeof(vesk_handle_t), sizeof(void *)),
      CASE(offsetof(vesk_data_t, data), 0),
      CASE(offsetof(vesk_data_t, len), sizeof(void *)),
      CASE(sizeof(((vesk_data_t *)0)->len), 4),
      CASE(offsetof(aaa_str_table_t, value), 0),
      CASE(offsetof(aaa_str_table_t, str), sizeof(void *)),
      CASE(sizeof(halvo_dbg_modname), 20),
      CASE(sizeof(security_debug_username), 64),
      CASE(AAA_NORB_MSG_RECORD_OFFSET + sizeof(aaa_methods_t), AAA_NORB_METHOD_MSG_LEN),
  };
  int failures = 0;
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    if (cases[i].actual != cases[i].expected) {
      printf("%s is %zu, expected %zu\n", cases[i].what, cases[i].actual, cases[i].expected);
      ++failures;
    }
  }
  /* Any number of mismatches becomes 1, since a raw count could be cut to its low 8 bits. */
  return failures == 0 ? 0 : 1;
}
