/* Feature manager. */
#ifndef AAA_PLATFORM_GORR_H
#define AAA_PLATFORM_GORR_H

#include <stdint.h>

#include "aaa_conf/export.h"

AAA_BEGIN_DECLS

/* Delivers the state of feature in *state (other, when non-NULL, gets 0).
 * Returns:
 *   0                     delivered.
 *   GORR_ERR_INVALID_ARG  feature or state is NULL.
 *   the manager's code    the query failed; *state is as it was (stand-in:
 *                         the result set by gorr_set_query_result). */
AAA_EXPORT uint32_t gorr_norb_get_feature_status(uint32_t context, const char *feature,
                                                 uint32_t username, uint32_t session_id,
                                                 int *state, int *other);

/* The query got no feature name or no address for the state. */
#define GORR_ERR_INVALID_ARG 0x404d0001u

/* Stand-in only: a feature never set reports state 1 with result 0. */
AAA_EXPORT void gorr_set_feature_status(const char *feature, int state);
/* Stand-in only: every later query answers result (0 restores normal
 * answers) and, when it is non-zero, delivers no state. */
AAA_EXPORT void gorr_set_query_result(uint32_t result);
/* Stand-in only: how many queries were made so far; when at least one, the
 * last one's arguments are written through the non-NULL pointers (*feature
 * stays valid until the next query). */
AAA_EXPORT uint32_t gorr_last_query(uint32_t *context, const char **feature, uint32_t *username,
                                    uint32_t *session_id);
/* Stand-in only: the state a process starts in (no feature set, normal
 * answers, no query made). */
AAA_EXPORT void gorr_reset(void);

AAA_END_DECLS

#endif
