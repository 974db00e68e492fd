/* Message client of the AAA daemon. */
#ifndef AAA_PLATFORM_NORB_H
#define AAA_PLATFORM_NORB_H

#include <stdint.h>

#include "aaa_conf/export.h"

AAA_BEGIN_DECLS

/* No daemon is there to take the request. */
#define AAA_NORB_ERR_UNREACHABLE 0x40490001u
/* aaa_norb got no address for the reply pointer or the length word. */
#define AAA_NORB_ERR_INVALID_ARG 0x40490002u

/* Group list reply (opcode 0x20d3): bytes 0-3 the whole reply's length
 * (uint32, host order), bytes 4-5 zero, byte 6 flags, byte 7 the group
 * count, from byte 8 the names one after another, each with its NUL, then
 * one index byte per group. */
#define AAA_NORB_GROUPS_LEN_OFFSET 0
#define AAA_NORB_GROUPS_FLAGS_OFFSET 6
#define AAA_NORB_GROUPS_COUNT_OFFSET 7
#define AAA_NORB_GROUPS_NAMES_OFFSET 8
#define AAA_NORB_GROUPS_FLAG_VALID 0x10

/* Sends request (*len bytes) to the daemon. *reply, when non-NULL after
 * the call, is a malloc'd buffer the caller frees, whatever the result.
 * Returns:
 *   0                          the daemon took the request.
 *   AAA_NORB_ERR_UNREACHABLE   no daemon is there (stand-in: no handler).
 *   AAA_NORB_ERR_INVALID_ARG   reply or len is NULL; nothing sent.
 *   the daemon's code          passed on unchanged. */
AAA_EXPORT uint32_t aaa_norb(int opcode, int kind, void *request, void **reply, uint32_t *len,
                             uint32_t context);
/* Points *names and *indexes into a group list reply; sets both to NULL when
 * any name or index byte would lie outside the reply's recorded length. */
AAA_EXPORT void aaa_sg_msg_extract(void *reply, char **names, uint8_t **indexes);

/* Read by the callers of the client: aaa_norb_debug non-zero turns on
 * validate_groups' diagnostic lines; the other two go with feature queries. */
AAA_EXPORT extern int32_t aaa_norb_debug;
AAA_EXPORT extern uint32_t aaa_norb_username;
AAA_EXPORT extern uint32_t aaa_norb_session_id;

/* Stand-in only: the in-process daemon. The handler allocates *reply with
 * malloc; its result and reply reach the caller unchanged. */
typedef uint32_t (*aaa_norb_handler_t)(int opcode, int kind, const void *request, uint32_t len,
                                       void **reply, uint32_t context, void *user);
/* aaa_norb_set_handler(NULL, NULL) removes it; aaa_norb then answers
 * AAA_NORB_ERR_UNREACHABLE. */
AAA_EXPORT void aaa_norb_set_handler(aaa_norb_handler_t handler, void *user);

AAA_END_DECLS

#endif
