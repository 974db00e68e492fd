/* What every public header of aaa_conf shares: the export macro and the
 * C linkage guards. Include the header you need; it includes this one. */
#ifndef AAA_CONF_EXPORT_H
#define AAA_CONF_EXPORT_H

/* On declarations only: the library is built with hidden visibility, so a
 * function or data word leaves libaaa_conf.so only when its declaration in a
 * public header carries AAA_EXPORT. A consumer may define it first (as
 * empty, say) for a compiler without the attribute. */
#ifndef AAA_EXPORT
#define AAA_EXPORT __attribute__((visibility("default")))
#endif

/* Around the declarations of each public header, so C++ callers link the
 * C names. */
#ifdef __cplusplus
#define AAA_BEGIN_DECLS extern "C" {
#define AAA_END_DECLS }
#else
#define AAA_BEGIN_DECLS
#define AAA_END_DECLS
#endif

#endif
