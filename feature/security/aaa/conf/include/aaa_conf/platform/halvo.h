/* Diagnostics: debug and event-history wrapper, debug print, and the
 * platform's text for result codes. */
#ifndef AAA_PLATFORM_HALVO_H
#define AAA_PLATFORM_HALVO_H

#include <stddef.h>
#include <stdint.h>

#include "aaa_conf/export.h"

AAA_BEGIN_DECLS

/* Writes the calling context's number to *ctx; returns -1 on failure. */
AAA_EXPORT int halvo_getContextId(int16_t *ctx);
/* 0 when events of this type and subtype are to be recorded. */
AAA_EXPORT int halvo_hist_event_subtype_check(uint32_t type, uint32_t subtype);
/* Records len bytes of record; returns 0, or -1 for a NULL record with a
 * length. */
AAA_EXPORT int halvo_hist_event(uint32_t type, uint32_t len, const void *record);
/* Module name of the debug print; only its address is passed around. */
AAA_EXPORT extern char halvo_dbg_modname[20];
/* Largest value, in bytes, the debug wrapper keeps in a store. */
AAA_EXPORT int halvo_get_max_veskvalue(void);
/* The debug print; returns the number of bytes printed (0 when it prints
 * nowhere), or -1 for a NULL fmt. */
AAA_EXPORT int murvo_vcid(int ctx, int level, void *modname, int flags, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
/* A NUL-terminated text naming code; never NULL, never to be freed. */
AAA_EXPORT const char *syserr2str(uint32_t code);

/* Stand-in only: history events are kept in a bounded in-memory ring.
 * halvo_hist_count returns how many records it keeps; halvo_hist_get
 * returns record i (0 is the oldest kept; at most the ring's slot of it),
 * its recorded length in *len, or NULL with *len 0 past the last one. */
AAA_EXPORT size_t halvo_hist_count(void);
AAA_EXPORT const void *halvo_hist_get(size_t i, uint32_t *len);
AAA_EXPORT void halvo_hist_clear(void);
/* Stand-in only: what the queries above answer (defaults: context query
 * succeeds with 0, subtype check 0, largest store value 1024). */
AAA_EXPORT void halvo_set_context_id(int result, int16_t ctx);
AAA_EXPORT void halvo_set_subtype_check(int result);
AAA_EXPORT void halvo_set_max_veskvalue(int value);
/* Stand-in only: the debug print writes to standard error when on is
 * non-zero, and nowhere otherwise, whatever MURVO_DEBUG holds. Without this
 * call, MURVO_DEBUG is read at the process's first debug print: on when it
 * is "1". */
AAA_EXPORT void halvo_set_debug_print(int on);
/* Stand-in only: the state a process starts in (no history, the default
 * answers, no sink, halvo_dbg_modname "aaa", MURVO_DEBUG read again at the
 * next debug print). */
AAA_EXPORT void halvo_reset(void);
/* Stand-in only: hands every message of murvo_vcid, formatted and
 * NUL-terminated, to sink instead of standard error, whatever MURVO_DEBUG
 * holds; NULL puts standard error back. */
typedef void (*murvo_sink_t)(const char *text, void *user);
AAA_EXPORT void murvo_set_sink(murvo_sink_t sink, void *user);

AAA_END_DECLS

#endif
