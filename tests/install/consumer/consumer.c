/* A C program that uses the installed library: stores a method list, reads
 * it back and reads the default accounting log size. */
#ifdef CONSUMER_UNPREFIXED
/* How consumers written before the aaa_conf/ prefix include the headers. */
#include <aaa_conf.h>
#include <platform/halvo.h>
#else
#include <aaa_conf/aaa_conf.h>
#include <aaa_conf/platform/halvo.h>
#endif
#include <stdio.h>
#include <string.h>

static int check(const char *what, uint32_t rc) {
  if (rc != 0) fprintf(stderr, "consumer: %s: 0x%08x %s\n", what, rc, syserr2str(rc));
  return rc == 0;
}

int main(void) {
  aaa_methods_t methods;
  int32_t logsize = 0;

  aaa_conf_set_debug_flags(1, 0);
  memset(&methods, 0, sizeof methods);
  methods.methods_len = 2;
  methods.methods[0].method_type = AAA_METHOD_GROUP;
  strcpy(methods.methods[0].group_name, "radius");
  methods.methods[1].method_type = AAA_METHOD_LOCAL;
  if (!check("set",
             aaa_method_config(SET_REQ, AAA_TYPE_AUTHENTICATION, "login", "console", &methods)))
    return 1;

  memset(&methods, 0, sizeof methods);
  if (!check("get",
             aaa_method_config(GET_REQ, AAA_TYPE_AUTHENTICATION, "login", "console", &methods)))
    return 1;
  if (methods.methods_len != 2 || methods.methods[0].method_type != AAA_METHOD_GROUP ||
      strcmp(methods.methods[0].group_name, "radius") != 0 ||
      methods.methods[1].method_type != AAA_METHOD_LOCAL) {
    fprintf(stderr, "consumer: the list read back differs\n");
    return 1;
  }

  if (!check("logsize", accounting_logsize_config(GET_REQ, &logsize))) return 1;
  if (logsize != 15000) {
    fprintf(stderr, "consumer: log size %d\n", logsize);
    return 1;
  }
  printf("consumer ok\n");
  return 0;
}
