/* Feature manager. */
#ifndef AAA_PLATFORM_GORR_H
#define AAA_PLATFORM_GORR_H

#include <stdint.h>

#ifndef AAA_EXPORT
#define AAA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Delivers the state of feature in *state; 0 when it was delivered. */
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

#ifdef __cplusplus
}
#endif

#endif
