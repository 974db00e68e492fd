/* Accessors of the previous software version's AAA configuration. */
#ifndef AAA_PLATFORM_PREV_CONF_H
#define AAA_PLATFORM_PREV_CONF_H

#include <stdint.h>

#include "aaa_conf/export.h"

AAA_BEGIN_DECLS

/* Where a method is in force: nonzero word = in force. 12 bytes, packed,
 * host order; read and written without assuming alignment. */
typedef struct __attribute__((packed)) auth_method_access_s {
    int32_t telnet;  /* remote (telnet) logins */
    int32_t console; /* console logins */
    int32_t iscsi;   /* iSCSI */
} auth_method_access_t;

/* Previous-version method codes */
#define AUTH_METHOD_LOCAL 1
#define AUTH_METHOD_RADIUS 2
#define AUTH_METHOD_NONE 3

/* Previous-version enable items */
#define ENABLE_INFO_LOCAL_ACCOUNTING 5
#define ENABLE_INFO_RADIUS_ACCOUNTING 6
/* Items the accessors take: 0 .. PREV_CONF_ITEM_MAX. */
#define PREV_CONF_ITEM_MAX 31

/* Result codes of the accessors (0 is success). Codes of the store that
 * keeps the settings are passed on unchanged. */
#define PREV_CONF_ERR_INVALID_ARG 0x404c0001 /* request, method, item or pointer */
#define PREV_CONF_ERR_BAD_VALUE 0x404c0002   /* a kept setting has the wrong length */

/* GET_REQ reads into, SET_REQ keeps from *access the accesses on which
 * method is in force; a method never set reads as in force nowhere.
 * Returns:
 *   0                          done.
 *   PREV_CONF_ERR_INVALID_ARG  another request kind, an unknown method, or
 *                              a NULL access.
 *   PREV_CONF_ERR_BAD_VALUE    GET: the kept setting has the wrong length.
 *   the store's code           of the store that keeps the settings. */
AAA_EXPORT int32_t auth_method_config(int32_t req, int32_t method, auth_method_access_t *access);
/* As auth_method_config, for item 0 .. PREV_CONF_ITEM_MAX and one int32
 * (an item never set reads as 0). */
AAA_EXPORT int32_t enable_info_config(int32_t req, int32_t item, int32_t *value);
/* Returns "local", "radius", "none", or "unknown method"; never NULL. */
AAA_EXPORT const char *auth_method_to_str(int32_t method);

AAA_END_DECLS

#endif
