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

/* Stand-in only: a feature never set reports state 1 with result 0. */
AAA_EXPORT void gorr_set_feature_status(const char *feature, int state);

#ifdef __cplusplus
}
#endif

#endif
