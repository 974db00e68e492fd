/* aaa_conf: the AAA configuration of the switch, kept in the persistent
 * store and sent to the AAA daemon.
 *
 * ABI promise: within SONAME libaaa_conf.so.1 no record layout, constant
 * value or function signature below changes; additions only.
 *
 * Records are packed, stored and wire formats: read and write their fields
 * through the record (or memcpy), never through a pointer to a member.
 *
 * Threads: the library keeps process-wide state (store mode, saved file-mode
 * mask, trace switches, the text buffer of aaa_conf_err_to_str) and takes no
 * lock; calls from several threads must be serialised by the caller.
 *
 * From an open of a store until its close the process file-mode creation
 * mask is 0. The mask in force before the outermost open comes back when the
 * last open store closes, or when an open fails with no store open; a close
 * that matches no open leaves the mask alone.
 */
#ifndef AAA_CONF_H
#define AAA_CONF_H

#include <stdint.h>

#include "aaa_conf/platform/prev_conf.h"
#include "aaa_conf/platform/vesk.h"

#ifndef AAA_EXPORT
#define AAA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define AAA_CONF_ABI_VERSION 1

/* ---- Request kinds ---------------------------------------------------- */
#define GET_REQ 1
#define SET_REQ 3

/* ---- Store key types: the first 32-bit word (host order) of every key --- */
#define AAA_VESK_KEY_METHOD_INFO 0
#define AAA_VESK_KEY_ENABLE_INFO 1
#define AAA_VESK_KEY_ACCOUNTING_LOGSIZE 2
#define AAA_VESK_KEY_SNMP_CACHE 4

/* Store locations */
#define AAA_CONF_LOCATION "volatile:/dev/shm/aaa"
#define AAA_DEBUG_CONF_LOCATION "volatile:/dev/shm/aaa_debug"
/* What aaa_conf_open gives a configuration store it creates: the longest key
 * and value it accepts, and the version stamp (which aaa_debug_conf_open
 * gives the debug store too). */
#define AAA_CONF_MAX_KEY 500u
#define AAA_CONF_MAX_VALUE 2000u
#define AAA_CONF_VERSION_MAJOR 1u
#define AAA_CONF_VERSION_MINOR 1u

/* ---- Result codes (uint32; 0 is success everywhere) -------------------- */
/* A method list GET found nothing stored. */
#define AAA_CONF_ERR_NOT_CONFIGURED 0x409b0006u
/* An argument the call cannot take: null record, count outside 0..10, name
 * too long for its field, a group name to be stored without its NUL,
 * unknown request kind, SNMP entry beyond bounds. */
#define AAA_CONF_ERR_INVALID_ARG 0x409b000au
/* Server group validation failed. */
#define AAA_CONF_ERR_INVALID_GROUP 0x409b000du
/* A DH-CHAP method list was sent while the FC-SP feature is disabled. */
#define AAA_CONF_ERR_FEATURE_DISABLED 0x409b0015u
/* A stored method list value is not a list this library reads (shorter
 * than its count needs, over 778 bytes, count outside 0..10, a counted group
 * entry's name without its NUL), or a stored enable flag or log size is
 * shorter than its 4 bytes; the stored value is left alone and the caller's
 * record or number untouched. */
#define AAA_CONF_ERR_BAD_STORED_VALUE 0x409b0020u
/* update_config: the list already holds ten methods; nothing was written. */
#define AAA_CONF_ERR_LIST_FULL 0x409b0021u
/* norb_aaa_method_config: the daemon's reply carries no well-formed list
 * (count outside 0..10, a counted group entry's name without its NUL); the
 * caller's record is left as it was. */
#define AAA_CONF_ERR_BAD_REPLY 0x409b0022u
/* aaa_method_lists_walk: the callback asked the walk to stop. */
#define AAA_CONF_ERR_WALK_STOPPED 0x409b0023u
/* aaa_method_lists_walk: a method-list key too short for its three words. */
#define AAA_CONF_ERR_BAD_STORED_KEY 0x409b0024u
/* An enable flag GET found nothing stored. */
#define AAA_ERR_ENABLE_INFO_NOT_FOUND 0x404a0007u
/* VESK_ERR_KEY_NOT_FOUND (0x40480003) comes from platform/vesk.h. */

/* ---- Messages to the AAA daemon ---------------------------------------- */
#define AAA_NORB_OP_METHOD_CONFIG 0x20d1
#define AAA_NORB_OP_GET_GROUPS 0x20d3
#define AAA_NORB_OP_ENABLE_INFO 0x20d6
/* Method configuration message: type byte, two 32-byte names, record. */
#define AAA_NORB_METHOD_MSG_LEN 843
#define AAA_NORB_MSG_TYPE_OFFSET 0
#define AAA_NORB_MSG_SERVICE_OFFSET 1
#define AAA_NORB_MSG_SUB_SERVICE_OFFSET 33
#define AAA_NORB_MSG_RECORD_OFFSET 65
#define AAA_NORB_NAME_FIELD_LEN 32 /* so at most 31 characters */
#define AAA_NORB_ENABLE_MSG_LEN 8

/* ---- AAA types, method kinds ------------------------------------------- */
#define AAA_TYPE_AUTHENTICATION 1
#define AAA_TYPE_AUTHORIZATION 2
#define AAA_TYPE_ACCOUNTING 3

#define AAA_METHOD_LOCAL 1
#define AAA_METHOD_NONE 2
#define AAA_METHOD_GROUP 3

/* ---- Method list record ------------------------------------------------ */
#define AAA_METHODS_MAX 10
#define AAA_GROUP_NAME_MAX 64                     /* characters */
#define AAA_GROUP_NAME_LEN (AAA_GROUP_NAME_MAX + 1) /* with the NUL */
/* Buffer size aaa_methods_to_str needs: ten 64-character groups. */
#define AAA_METHODS_STR_LEN 657

/* One method: 77 bytes, packed. */
typedef struct __attribute__((packed)) aaa_method_s {
    int32_t method_type; /* AAA_METHOD_LOCAL, _NONE or _GROUP */
    int32_t group_index; /* group: the daemon's index, 1..10 */
    int32_t group_param; /* group: carried, never interpreted */
    char group_name[AAA_GROUP_NAME_LEN]; /* group: NUL-terminated; empty = by index */
} aaa_method_t;

/* A method list: 778 bytes, packed. Host order in memory; network order as
 * a stored value and inside the method configuration message, except vcid,
 * which is never converted. */
typedef struct __attribute__((packed)) aaa_methods_s {
    int32_t vcid;
    int32_t methods_len; /* 0..10 */
    aaa_method_t methods[AAA_METHODS_MAX];
} aaa_methods_t;

/* ---- Tables: rows of {value, text}; row counts are separate words ------- */
typedef struct aaa_str_table_s {
    int32_t value;
    const char *str;
} aaa_str_table_t;

AAA_EXPORT extern const aaa_str_table_t aaa_method_str_table[];
AAA_EXPORT extern int32_t aaa_method_str_table_size;
AAA_EXPORT extern const aaa_str_table_t aaa_type_str_table[];
AAA_EXPORT extern int32_t aaa_type_str_table_size;
AAA_EXPORT extern const aaa_str_table_t aaa_enable_info_str_table[];
AAA_EXPORT extern int32_t aaa_enable_info_str_table_size;

/* ---- SNMP user cache --------------------------------------------------- */
/* Longest entry text, without its NUL: the stored value is at most 2000
 * bytes. */
#define AAA_SNMP_TEXT_MAX 1999
/* Size of each field buffer pop_aaa_snmp_cache_entry writes (user, second,
 * third, fourth): room for the longest word an entry text can hold, so a
 * field is never cut. */
#define AAA_SNMP_FIELD_LEN (AAA_SNMP_TEXT_MAX + 1)
/* Longest user name: its key (name + 13 bytes) must fit the 500-byte key. */
#define AAA_SNMP_USER_MAX 487
/* Most role names an entry text can carry: "u x a b roles:" and then " r"
 * for each one-letter role, within AAA_SNMP_TEXT_MAX characters. */
#define AAA_SNMP_MAX_ROLES 992
/* Longest role name, and its slot with the NUL. */
#define AAA_SNMP_ROLE_NAME_MAX 64
#define AAA_SNMP_ROLE_NAME_LEN (AAA_SNMP_ROLE_NAME_MAX + 1)

typedef struct __attribute__((packed)) aaa_snmp_roles_s {
    int32_t roles_len;
    char roles[AAA_SNMP_MAX_ROLES][AAA_SNMP_ROLE_NAME_LEN];
} aaa_snmp_roles_t;

/* ---- Exported data ----------------------------------------------------- */
AAA_EXPORT extern int32_t halvo_aaa_debug; /* non-zero: traces are made (initially 1) */
AAA_EXPORT extern int32_t halvo_used;      /* non-zero: history + debug print; 0: syslog */
AAA_EXPORT extern int32_t aaa_conf_do_not_use_runtime_vesk; /* non-zero: caller-supplied */
AAA_EXPORT extern vesk_handle_t aaa_conf_cfg_service;      /* the registered handle */
AAA_EXPORT extern int32_t security_context_id;
AAA_EXPORT extern char security_debug_username[64];

/* ---- Store access ------------------------------------------------------ */
/* Caller-supplied mode: method list GET/SET and the log size use h; the
 * library never closes it. */
AAA_EXPORT void aaa_conf_use_vesk(vesk_handle_t h);
AAA_EXPORT void aaa_conf_use_runtime_vesk(void);
/* Opens the configuration store, creating and preparing it first when it
 * cannot be opened. 0 on success; the handle is left in *h. A null h is
 * refused with VESK_ERR_INVALID_ARG before anything else happens.
 * The process file-mode mask is 0 while any store of the library is open;
 * the mask from before the outermost open returns when the last one closes,
 * or when an open fails with none open. A close that matches no open leaves
 * the mask alone. */
AAA_EXPORT uint32_t aaa_conf_open(vesk_handle_t *h);
AAA_EXPORT uint32_t aaa_conf_close(vesk_handle_t h);
AAA_EXPORT uint32_t aaa_debug_conf_open(vesk_handle_t *h);
AAA_EXPORT uint32_t aaa_debug_conf_close(vesk_handle_t h);
/* 0 when the version stamp 1, 1 was set, else -1. */
AAA_EXPORT int32_t set_vesk_version(vesk_handle_t h);
/* Stores the default accounting log size in a store that lacks it. */
AAA_EXPORT uint32_t aaa_conf_default_check(vesk_handle_t h);

/* ---- Diagnostics ------------------------------------------------------- */
AAA_EXPORT void aaa_conf_set_debug_flags(int32_t used, int32_t debug);
/* Never fails; a null format traces nothing. The history text is cut to fit
 * its 512 bytes; the system log and the debug print get the whole message. */
AAA_EXPORT void aaa_conf_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* "<[%x]>" of code, in one process-wide buffer overwritten by every call. */
AAA_EXPORT const char *aaa_conf_err_to_str(uint32_t code);

/* ---- Method lists ------------------------------------------------------ */
/* NULL for a value that stands in no row (a row count word larger than its
 * table is read as the table's length). */
AAA_EXPORT const char *aaa_method_to_str(int32_t method_type);
AAA_EXPORT const char *aaa_type_to_str(int32_t aaa_type);
/* The walkers below read at most AAA_METHODS_MAX entries: a methods_len
 * above ten is read as ten, a negative one as none. */
/* buf must hold AAA_METHODS_STR_LEN bytes; names are bounded to 64. */
AAA_EXPORT void aaa_methods_to_str(const aaa_methods_t *methods, char *buf);
AAA_EXPORT void aaa_methods_byteorder_convert_ntoh(aaa_methods_t *methods);
AAA_EXPORT void aaa_methods_byteorder_convert_hton(aaa_methods_t *methods);
AAA_EXPORT int32_t is_aaa_method_set(const aaa_methods_t *methods, int32_t method_type);
/* Groups first in their order, then local, then none. A list with a second
 * local or none entry, an entry of another kind or a count outside 0..10 is
 * left as it was. */
AAA_EXPORT void aaa_reorder_methods(aaa_methods_t *methods);
/* GET_REQ reads the list of (aaa_type, service, sub_service, methods->vcid)
 * into methods: the stored bytes (8 to 778) go over the start of the record,
 * the counted entries converted to host order. SET_REQ writes it
 * (methods_len 0 removes it) and leaves the record in network order; the
 * name fields of local and none entries are stored as they are. 0,
 * AAA_CONF_ERR_NOT_CONFIGURED (GET, nothing stored),
 * AAA_CONF_ERR_BAD_STORED_VALUE (GET, record untouched),
 * AAA_CONF_ERR_INVALID_ARG (null argument, service and sub-service longer
 * than VESK_KEY_MAX_BYTES - 12 characters together: nothing opened or
 * traced; another request kind; a SET count outside 0..10 or a used group
 * entry's name without its NUL: nothing stored), or the code of the store
 * (VESK_ERR_KEY_TOO_LONG: the store keeps shorter keys; the configuration
 * store keeps them to 500 bytes, so to 488 characters) or of
 * aaa_conf_open. */
AAA_EXPORT uint32_t aaa_method_config(int32_t req, int32_t aaa_type, const char *service,
                                      const char *sub_service, aaa_methods_t *methods);
/* 1 used, 0 not used; any other value is an error code: a failed open or
 * store read (never reported as 0), AAA_CONF_ERR_INVALID_ARG for a null
 * name, AAA_CONF_ERR_BAD_STORED_VALUE when no list names the group but a
 * list of the context could not be read (under 8 or over 778 bytes; under 4
 * bytes counts for every context). Every other list is read as far as it
 * goes: the entries wholly inside its value, at most ten and at most its
 * count; only group entries' names are compared, within their 65 bytes. */
AAA_EXPORT int32_t aaa_is_group_used_in_methods(const char *group_name, int32_t vcid);


/* One stored method list, as aaa_method_lists_walk hands it to its callback.
 * Everything it points to is valid only during that call of the callback.
 *
 * The key runs service and sub-service together with no separator:
 * names[0..names_len) are the stored bytes (not NUL-terminated, and they may
 * hold any byte). A caller that wrote the list knows where its service ends;
 * otherwise the only sound split is at a sub-service name the caller knows
 * (the system's own are "console" and "default"), taken from the end.
 *
 * status 0: methods holds the list in host order, as a GET of it would give.
 * status AAA_CONF_ERR_BAD_STORED_VALUE: the value under the key is not a
 * well-formed list (value_len tells its length); methods is all zero apart
 * from vcid.
 * status AAA_CONF_ERR_BAD_STORED_KEY: the key holds its type word 0 but is
 * too short for the AAA type and vcid; aaa_type and vcid are 0 and names
 * holds the whole key. */
typedef struct aaa_method_list_entry_s {
    int32_t aaa_type;
    int32_t vcid; /* from the key */
    const char *names;
    uint32_t names_len;
    uint32_t status;
    uint32_t value_len;
    const aaa_methods_t *methods;
} aaa_method_list_entry_t;

/* Returns 0 to go on; any other value stops the walk. */
typedef int (*aaa_method_list_cb_t)(const aaa_method_list_entry_t *entry, void *user);

/* aaa_method_lists_walk and aaa_group_use_count flags. */
#define AAA_WALK_ALL_VCIDS 1u /* every context; vcid is not read */

/* Calls cb(entry, user) for every stored method list of vcid (of every
 * context with AAA_WALK_ALL_VCIDS), in the store's key order (bytewise, so
 * not numeric order of the host-order words on every host: a caller that
 * needs an order sorts). Lists that are not well formed are handed over with
 * their status, never skipped. The store follows the store mode, as
 * aaa_method_config does. One read snapshot serves the whole walk, so a
 * concurrent writer's change is seen wholly or not at all; in
 * caller-supplied mode a callback that calls the library on the registered
 * handle ends that snapshot, and the walk then goes on from the key it had
 * reached.
 * Returns 0 when every list was handed over, AAA_CONF_ERR_WALK_STOPPED when
 * the callback stopped the walk, AAA_CONF_ERR_INVALID_ARG for a null cb or an
 * unknown flag (nothing opened), or the code of aaa_conf_open or of the
 * store: a walk the store broke off is never reported as complete. */
AAA_EXPORT uint32_t aaa_method_lists_walk(uint32_t flags, int32_t vcid, aaa_method_list_cb_t cb,
                                          void *user);

/* How many stored lists of vcid (of every context with AAA_WALK_ALL_VCIDS)
 * hold a group entry named exactly group_name (a list that names it twice
 * counts once), in *count, from one walk as aaa_method_lists_walk makes it
 * (the store follows the store mode). Stored values that are not
 * well-formed lists are not counted. Returns 0, AAA_CONF_ERR_INVALID_ARG (a null pointer, an
 * unknown flag) or the code of the walk's open or store; *count is written
 * only when the result is 0, so a store that cannot be read never answers
 * "used" or "unused". */
AAA_EXPORT uint32_t aaa_group_use_count(const char *group_name, uint32_t flags, int32_t vcid,
                                        uint32_t *count);

/* ---- Requests to the AAA daemon ---------------------------------------- */
/* Sends the list of (aaa_type, service, sub_service) under req (passed on
 * unchanged; SET_REQ carries the whole record, every other kind only vcid)
 * and copies the record of the daemon's reply over *methods. Returns 0,
 * AAA_CONF_ERR_INVALID_ARG (no record; a name that is NULL or longer than
 * AAA_NORB_NAME_FIELD_LEN - 1; a SET count outside 0..10),
 * AAA_CONF_ERR_FEATURE_DISABLED (a "dhchap" SET while FC-SP is in state 2),
 * AAA_CONF_ERR_INVALID_GROUP (validate_groups failed; its completions stay),
 * AAA_CONF_ERR_BAD_REPLY, or the feature query's or aaa_norb's own code.
 * Nothing is sent when a check fails. The reply must hold at least
 * AAA_NORB_METHOD_MSG_LEN bytes. */
AAA_EXPORT uint32_t norb_aaa_method_config(uint32_t context, int32_t req, int32_t aaa_type,
                                           const char *service, const char *sub_service,
                                           aaa_methods_t *methods);
AAA_EXPORT void aaa_conf_norb_byteorder_convert_ntoh(uint32_t opcode, void *msg);
AAA_EXPORT void aaa_conf_norb_byteorder_convert_hton(uint32_t opcode, void *msg);
/* 0 valid (group entries completed in place), -1 otherwise (also for a NULL
 * record, and for a group reply that does not hold what its count says).
 * At most AAA_METHODS_MAX entries are walked; a configured group name longer
 * than AAA_GROUP_NAME_MAX never matches. Diagnostics go to standard output
 * while aaa_norb_debug is non-zero. */
AAA_EXPORT int32_t validate_groups(uint32_t context, aaa_methods_t *methods);
/* Sends {flag, *value} under req; on success with a reply, *value becomes
 * the reply's word at offset 4 (the reply must hold at least
 * AAA_NORB_ENABLE_MSG_LEN bytes). A NULL value: AAA_CONF_ERR_INVALID_ARG,
 * nothing sent. Otherwise aaa_norb's code, unchanged. */
AAA_EXPORT uint32_t norb_aaa_enable_info_config(uint32_t context, int32_t req, int32_t flag,
                                                int32_t *value);

/* ---- Stored settings --------------------------------------------------- */
/* GET_REQ reads, SET_REQ writes one flag: flag 0 in the debug store, every
 * other number in the configuration store, always opened for the call.
 * Returns 0, AAA_ERR_ENABLE_INFO_NOT_FOUND (GET of a flag never set), the
 * store's code, or AAA_CONF_ERR_INVALID_ARG: a null value (nothing opened)
 * or another request kind (after the result trace, store closed). Traces
 * name a flag without a text "invalid". *value is written only by a
 * successful GET_REQ. */
AAA_EXPORT uint32_t aaa_enable_info_config(int32_t req, int32_t flag, int32_t *value);
/* Removes a flag's stored value, so that a later GET_REQ reports
 * AAA_ERR_ENABLE_INFO_NOT_FOUND. 0 also when nothing was stored; otherwise the
 * code of the flag store's open or of the store. */
AAA_EXPORT uint32_t aaa_enable_info_clear(int32_t flag);
/* NULL for a flag in no row; rows past aaa_enable_info_str_table_size, or
 * past the table itself, are not searched. */
AAA_EXPORT const char *aaa_enable_info_to_str(int32_t flag);
/* Follows the store mode. Returns 0, the store's code (VESK_ERR_KEY_NOT_FOUND
 * when nothing is stored), or AAA_CONF_ERR_INVALID_ARG: a null pointer
 * (nothing traced or opened) or another request kind (after the result
 * trace, a runtime store closed). */
AAA_EXPORT uint32_t accounting_logsize_config(int32_t req, int32_t *logsize);
/* Stores "<user> x <third> <fourth> roles:[ <role>]..." under the user; the
 * second text is never read. Refuses with AAA_CONF_ERR_INVALID_ARG, nothing
 * stored: a null pointer, a user name over AAA_SNMP_USER_MAX, a role name
 * over AAA_SNMP_ROLE_NAME_MAX, more than AAA_SNMP_MAX_ROLES roles, a text
 * over AAA_SNMP_TEXT_MAX, and any user, field or role name that is empty or
 * holds white space, or (user, third, fourth) holds "roles:", since a pop
 * would not give it back as it was. roles_len 0 or less means no roles.
 * Every other entry is stored, and a pop gives it back whole. */
AAA_EXPORT uint32_t put_aaa_snmp_cache_entry(const char *user, const char *unused,
                                             const char *third, const char *fourth,
                                             const aaa_snmp_roles_t *roles);
/* Takes the user's entry out: fetched, deleted, split at white space. Each
 * field buffer must hold AAA_SNMP_FIELD_LEN bytes and roles the whole
 * aaa_snmp_roles_t; user is read only within its buffer. Returns 0,
 * (uint32_t)-1 for a null pointer, AAA_CONF_ERR_INVALID_ARG for a user name
 * over AAA_SNMP_USER_MAX (or without a NUL), or the store's code of the
 * fetch (VESK_ERR_KEY_NOT_FOUND: no entry) or of the delete (the entry
 * stays, to be taken by a later pop); on every failure the buffers are
 * untouched. An entry is given out only once it is deleted, so never twice.
 * Missing fields come back empty. Of a text another program stored, only
 * what lies beyond the format is cut: a role name over
 * AAA_SNMP_ROLE_NAME_MAX, a word over AAA_SNMP_TEXT_MAX, the text past its
 * first 2047 bytes, and roles past AAA_SNMP_MAX_ROLES. */
AAA_EXPORT uint32_t pop_aaa_snmp_cache_entry(char *user, char *second, char *third,
                                             char *fourth, aaa_snmp_roles_t *roles);

/* ---- Previous-version migration ---------------------------------------- */
/* Writes the previous version's authentication and accounting settings as
 * the lists (1,"login","console"), (1,"login","default"), (1,"iscsi",
 * "default") and (3,"default","default") of vcid 0. 0, or the code of the
 * first read or write that failed. */
AAA_EXPORT int32_t aaa_conf_upgrade(void);
/* Adds (add non-zero) or removes method_type (AAA_METHOD_LOCAL, _NONE, or
 * _GROUP for the built-in group "radius") in one list of vcid 0, written in
 * canonical order; a removal never empties a list. 0 also when the method
 * was already there; -1 when the list cannot be read;
 * AAA_CONF_ERR_LIST_FULL when ten other methods leave no room;
 * AAA_CONF_ERR_INVALID_ARG for another method_type (nothing read or
 * written); otherwise the write's code. */
AAA_EXPORT int32_t update_config(int32_t aaa_type, const char *service, const char *sub_service,
                                 int32_t method_type, int32_t add);
/* The previous version's call on the current lists. SET: every update runs;
 * the result is the first non-zero one of update_config. GET: every list is
 * read; the result is the first read code other than 0 and
 * AAA_CONF_ERR_NOT_CONFIGURED, and a list that cannot be read answers 0.
 * Another request kind or method code: 0, nothing changed or answered. A
 * null access with a known code: AAA_CONF_ERR_INVALID_ARG. */
AAA_EXPORT int32_t new_auth_method_config(int32_t req, int32_t method,
                                          auth_method_access_t *access);

#ifdef __cplusplus
}
#endif

#endif
