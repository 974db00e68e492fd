/* aaa_conf: the AAA configuration of the switch, kept in the persistent
 * store and sent to the AAA daemon.
 *
 * ABI promise: within SONAME libaaa_conf.so.2 no record layout, constant
 * value or function signature below changes; additions only.
 * ABI 2 (from libaaa_conf.so.1): the SNMP field buffers and role list
 * (AAA_SNMP_FIELD_LEN, AAA_SNMP_MAX_ROLES, aaa_snmp_roles_t) grew to what an
 * entry's text can hold; a caller built for ABI 1 must be rebuilt.
 *
 * Records are packed, stored and wire formats: read and write their fields
 * through the record (or memcpy), never through a pointer to a member.
 *
 * Every call that can fail returns a result code: 0 is success, the codes
 * below are the library's own, and every other code comes unchanged from the
 * store (aaa_conf/platform/vesk.h), the message client (platform/norb.h), the
 * feature manager (platform/gorr.h) or the previous version's accessors
 * (platform/prev_conf.h). Each function lists what it can return.
 *
 * ---- Caveats --------------------------------------------------------------
 *
 * - Not thread-safe. The library keeps process-wide state (the store mode
 *   words, its count of open stores and the saved file-mode mask, the trace
 *   switches, the text buffer of aaa_conf_err_to_str) and takes no lock:
 *   serialise every call into the library yourself.
 * - The file-mode creation mask is 0 for the whole process from an open of a
 *   store until its close, so that the store's files get exactly the modes
 *   the store asks for. Meanwhile every file any thread of the process
 *   creates gets the modes it asks for unmasked (0666 for fopen). The mask in
 *   force before the outermost open comes back when the last open store
 *   closes, or when an open fails with no store open; a close that matches
 *   no open leaves the mask alone. Never leave a store open.
 * - aaa_conf_err_to_str writes one process-wide buffer: each call overwrites
 *   the text of the one before, so two calls in the arguments of one printf
 *   show the same text. Copy it before the next call.
 * - A method list SET through aaa_method_config leaves the caller's record in
 *   network order (unless methods_len is 0): convert it back with
 *   aaa_methods_byteorder_convert_ntoh before reading or sending it again.
 *   norb_aaa_method_config converts inside its message and leaves the record
 *   in host order.
 * - The row counts of the tables (aaa_method_str_table_size, ...) are
 *   writable data words. The lookups never read past a table, but a count
 *   set below the table's length hides its last rows from every lookup in
 *   the process.
 * - fork(): store handles do not cross fork(). In the child the store refuses
 *   every handle opened before the fork, the registered one included
 *   (VESK_ERR_BAD_HANDLE): open your own, and register it anew in
 *   caller-supplied mode. A child forked while a store was open inherits the
 *   mask of 0 and the library's count of that open; closing the inherited
 *   handle with its close call (which returns the store's refusal) ends both.
 * - Signals: the store's first open in a process installs handlers of SIGSEGV
 *   and SIGBUS, so that a read meeting damage inside a data file's pages is
 *   answered with VESK_ERR_DAMAGED, not the process's death. They take only
 *   a fault inside the store's own reads and hand every other one, and each
 *   such signal another process sends, to what the process had installed
 *   before (or to the default). A handler the process installs later
 *   replaces them: chain to the one sigaction returns, or damage kills again.
 * - Calls that ignore the registered store: the enable flags
 *   (aaa_enable_info_config, aaa_enable_info_clear), the SNMP user cache and
 *   aaa_is_group_used_in_methods always open and close the configuration
 *   store (flag 0: the debug store) themselves, so they see the runtime store
 *   even in caller-supplied mode. aaa_group_use_count and
 *   aaa_method_lists_walk follow the mode.
 *
 * ---- Which call to use ----------------------------------------------------
 *
 *   To ...                                   call
 *   read or write a list in the store        aaa_method_config (store side:
 *                                            no daemon, groups not checked)
 *   have the AAA daemon take or give a list  norb_aaa_method_config (daemon
 *                                            side: checks and completes the
 *                                            groups, never touches the store)
 *   work on the runtime store                nothing: the default mode; each
 *                                            call opens and closes it
 *   work on a store handle of your own       aaa_conf_use_vesk(h), then the
 *                                            calls; aaa_conf_use_runtime_vesk
 *                                            to go back. aaa_method_config
 *                                            (so the migration too), the walk,
 *                                            aaa_group_use_count and
 *                                            accounting_logsize_config use h;
 *                                            the other calls do not (see
 *                                            Caveats)
 *   visit every stored list                  aaa_method_lists_walk, never the
 *                                            keys themselves
 *   ask whether a group is in use            aaa_group_use_count (a count,
 *                                            follows the mode);
 *                                            aaa_is_group_used_in_methods
 *                                            (yes or no, runtime store only)
 *   name a result code in a message          syserr2str (platform/halvo.h);
 *                                            aaa_conf_err_to_str gives only
 *                                            "<[code]>" for traces
 *
 * What a list written to the store should hold, so that it can later be
 * sent to the daemon as it is: a group entry names its group in group_name,
 * and group_index is then 0 or the daemon's index (validate_groups writes
 * the daemon's index over it when the list is sent); an entry with an empty
 * group_name is given by group_index alone, which must be 1..10. group_param
 * is carried and never interpreted (the built-in group "radius" is written
 * as index 1, param 2). Local and none entries hold only method_type; keep
 * their other fields 0. The store side checks none of this and stores the
 * entries as they are.
 */
#ifndef AAA_CONF_H
#define AAA_CONF_H

#include <stdint.h>

#include "aaa_conf/export.h"
#include "aaa_conf/platform/prev_conf.h"
#include "aaa_conf/platform/vesk.h"

AAA_BEGIN_DECLS

#define AAA_CONF_ABI_VERSION 2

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
#define AAA_GROUP_NAME_MAX 64                       /* characters */
#define AAA_GROUP_NAME_LEN (AAA_GROUP_NAME_MAX + 1) /* with the NUL */
/* Buffer size aaa_methods_to_str needs: ten 64-character groups. */
#define AAA_METHODS_STR_LEN 657

/* One method: 77 bytes, packed. */
typedef struct __attribute__((packed)) aaa_method_s {
  int32_t method_type;                 /* AAA_METHOD_LOCAL, _NONE or _GROUP */
  int32_t group_index;                 /* group: the daemon's index, 1..10 */
  int32_t group_param;                 /* group: carried, never interpreted */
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

/* Each table's row count is the word after it, a writable word (see
 * Caveats); aaa_type_str_table also maps 0 to "unknown". */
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
/* Trace switches, set together by aaa_conf_set_debug_flags. */
AAA_EXPORT extern int32_t halvo_aaa_debug; /* non-zero: traces are made (initially 1) */
AAA_EXPORT extern int32_t halvo_used;      /* non-zero: history + debug print; 0: syslog */
/* The store mode, set by aaa_conf_use_vesk and aaa_conf_use_runtime_vesk. */
AAA_EXPORT extern int32_t aaa_conf_do_not_use_runtime_vesk; /* non-zero: caller-supplied */
AAA_EXPORT extern vesk_handle_t aaa_conf_cfg_service;       /* the registered handle */
/* For the switch's other programs; the library never reads or writes them. */
AAA_EXPORT extern int32_t security_context_id;
AAA_EXPORT extern char security_debug_username[64];

/* ---- Store access ------------------------------------------------------ */
/* Caller-supplied mode: from now on aaa_method_config and
 * accounting_logsize_config work on h, neither opening nor closing a store.
 * REQUIRES: h stays open while it is registered; the caller closes it, the
 * library never does. */
AAA_EXPORT void aaa_conf_use_vesk(vesk_handle_t h);
/* Runtime mode (the initial one): those calls open and close the
 * configuration store themselves. aaa_conf_cfg_service keeps the handle
 * registered last. */
AAA_EXPORT void aaa_conf_use_runtime_vesk(void);
/* Opens the configuration store AAA_CONF_LOCATION. A store that cannot be
 * opened is created, limited to AAA_CONF_MAX_KEY-byte keys and
 * AAA_CONF_MAX_VALUE-byte values, stamped with the version
 * AAA_CONF_VERSION_MAJOR, AAA_CONF_VERSION_MINOR (a failed stamp is only
 * traced), opened again and given the default accounting log size
 * (aaa_conf_default_check).
 * Returns:
 *   0                     open; *h is the handle.
 *                         REQUIRES: one aaa_conf_close(*h) (see Caveats: the
 *                         mask is 0 until then).
 *   VESK_ERR_INVALID_ARG  h is NULL; nothing done.
 *   the store's code      of the create, of setting a limit, or of the second
 *                         open.
 *   aaa_conf_default_check's code  storing the default failed.
 * On any failure there is nothing to close; *h may hold a handle of the
 * half-prepared store, which is not to be used. */
AAA_EXPORT uint32_t aaa_conf_open(vesk_handle_t *h);
/* Returns vesk_close's code: 0, or VESK_ERR_BAD_HANDLE for a handle the store
 * does not know (closed already, never opened, inherited across fork). The
 * library counts the store closed either way. */
AAA_EXPORT uint32_t aaa_conf_close(vesk_handle_t h);
/* Opens the debug store AAA_DEBUG_CONF_LOCATION, creating it first as
 * aaa_conf_open does, but with no key limit, a value limit of twice
 * halvo_get_max_veskvalue() (modulo 65536) and no default.
 * Returns:
 *   0                     open; *h is the handle.
 *                         REQUIRES: one aaa_debug_conf_close(*h).
 *   VESK_ERR_INVALID_ARG  h is NULL; nothing done.
 *   0xffffffff            the new store's version stamp failed.
 *   the store's code      of the create, of setting the limit, or of the
 *                         second open.
 * On any failure there is nothing to close. */
AAA_EXPORT uint32_t aaa_debug_conf_open(vesk_handle_t *h);
/* As aaa_conf_close, for a handle of aaa_debug_conf_open. */
AAA_EXPORT uint32_t aaa_debug_conf_close(vesk_handle_t h);
/* Stamps the store of h with version AAA_CONF_VERSION_MAJOR,
 * AAA_CONF_VERSION_MINOR.
 * Returns: 0 stamped; -1 the store refused (its code is not kept). */
AAA_EXPORT int32_t set_vesk_version(vesk_handle_t h);
/* Stores the accounting log size 15000 in the store of h when it has none.
 * Returns:
 *   0                     stored; or a log size was there already (also when
 *                         another process stored it meanwhile); or looking
 *                         for it failed otherwise than "not found", in which
 *                         case the store is left alone.
 *   the store's code      the write failed. */
AAA_EXPORT uint32_t aaa_conf_default_check(vesk_handle_t h);

/* ---- Diagnostics ------------------------------------------------------- */
/* Sets halvo_used and halvo_aaa_debug: traces go nowhere (debug 0), to the
 * system log (used 0), or to the event history and the debug print. Turned
 * off, traces stop at once; turned on while another thread's group walk
 * (aaa_is_group_used_in_methods) is in progress, that walk stays untraced
 * and the next one traces. */
AAA_EXPORT void aaa_conf_set_debug_flags(int32_t used, int32_t debug);
/* Traces one message. Never fails; a NULL format traces nothing. The
 * history text is cut to fit its 512 bytes; the system log and the debug
 * print get the whole message. */
AAA_EXPORT void aaa_conf_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* Returns "<[%x]>" of code in one process-wide buffer, never NULL; the next
 * call overwrites it (see Caveats). For a readable text use syserr2str. */
AAA_EXPORT const char *aaa_conf_err_to_str(uint32_t code);

/* ---- Method lists ------------------------------------------------------ */
/* Returns the text of the table row for the value, or NULL for a value that
 * stands in no row. Rows past the row count word, or past the table itself
 * when the word is larger, are not searched. */
AAA_EXPORT const char *aaa_method_to_str(int32_t method_type);
AAA_EXPORT const char *aaa_type_to_str(int32_t aaa_type);
/* The four calls below read at most AAA_METHODS_MAX entries: a methods_len
 * above ten is read as ten, a negative one as none. A NULL record is
 * nothing to do. */
/* Writes the list as text ("group a b local ") into buf; a NULL record
 * gives the empty text, a NULL buf nothing. Names are bounded to 64.
 * REQUIRES: buf holds AAA_METHODS_STR_LEN bytes. */
AAA_EXPORT void aaa_methods_to_str(const aaa_methods_t *methods, char *buf);
/* Convert methods_len and, of each entry within it, method_type,
 * group_index and group_param; vcid and names are never touched. */
AAA_EXPORT void aaa_methods_byteorder_convert_ntoh(aaa_methods_t *methods);
AAA_EXPORT void aaa_methods_byteorder_convert_hton(aaa_methods_t *methods);
/* Returns 1 when an entry within the count has method_type, else 0 (also
 * for a NULL record). */
AAA_EXPORT int32_t is_aaa_method_set(const aaa_methods_t *methods, int32_t method_type);
/* Puts the list in canonical order: groups first in their order, then
 * local, then none. A list with a second local or none entry, an entry of
 * another kind or a count outside 0..10 is left as it was. */
AAA_EXPORT void aaa_reorder_methods(aaa_methods_t *methods);
/* The list of (aaa_type, service, sub_service, methods->vcid) in the store,
 * which follows the store mode. GET_REQ reads it into methods: the stored
 * bytes (8 to 778) go over the start of the record, the rest of the record
 * is left as it was, the counted entries are converted to host order.
 * SET_REQ writes it, and methods_len 0 removes it; the name fields of local
 * and none entries are stored as they are. Nothing checks the groups a SET
 * names (see "Which call to use").
 * REQUIRES: for a GET, methods->vcid is set; clear the rest first, since
 * only the stored bytes are written.
 * A SET leaves the record in network order (see Caveats).
 * Returns:
 *   0                            read; written; removed, or nothing to remove.
 *   AAA_CONF_ERR_NOT_CONFIGURED  GET: nothing is stored.
 *   AAA_CONF_ERR_BAD_STORED_VALUE GET: what is stored is not a list this
 *                                library reads; the record is untouched.
 *   AAA_CONF_ERR_INVALID_ARG     a NULL argument, or service and sub_service
 *                                longer than VESK_KEY_MAX_BYTES - 12
 *                                characters together (nothing opened or
 *                                traced); req neither GET_REQ nor SET_REQ; a
 *                                SET whose count lies outside 0..10 or one of
 *                                whose counted group entries has a name
 *                                without its NUL (nothing stored).
 *   VESK_ERR_KEY_TOO_LONG        the store keeps shorter keys: the
 *                                configuration store keeps them to 500
 *                                bytes, so service and sub_service to 488
 *                                characters together.
 *   aaa_conf_open's code         runtime mode: the store did not open.
 *   the store's code             of the read, write or removal. */
AAA_EXPORT uint32_t aaa_method_config(int32_t req, int32_t aaa_type, const char *service,
                                      const char *sub_service, aaa_methods_t *methods);
/* Whether a stored list of vcid names the server group group_name (exact,
 * case-sensitive). Opens the configuration store itself, whatever the mode.
 * A list is read as far as it goes: the entries wholly inside its value, at
 * most ten and at most its count; only group entries' names are compared,
 * within their 65 bytes.
 * Returns:
 *   1                              used.
 *   0                              used by no list.
 *   AAA_CONF_ERR_BAD_STORED_VALUE  used by no list, but a list of the
 *                                  context could not be read at all (under 8
 *                                  or over 778 bytes; a value under 4 bytes
 *                                  counts for every context).
 *   AAA_CONF_ERR_INVALID_ARG       group_name is NULL.
 *   aaa_conf_open's code           the store did not open.
 *   the store's code               a read failed.
 * A failure is never reported as 0, so a group is not taken to be free when
 * part of the store went unread. The codes come as int32_t: test for 1 and 0
 * first. */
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
 * holds the whole key. Having no vcid, it may be any context's: a walk of
 * one vcid hands it over too. */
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
 * Returns:
 *   0                          every list was handed over.
 *   AAA_CONF_ERR_WALK_STOPPED  the callback stopped the walk.
 *   AAA_CONF_ERR_INVALID_ARG   cb is NULL, or flags holds an unknown flag;
 *                              nothing opened.
 *   aaa_conf_open's code       runtime mode: the store did not open.
 *   the store's code           a step or a read failed: a walk the store
 *                              broke off is never reported as complete. */
AAA_EXPORT uint32_t aaa_method_lists_walk(uint32_t flags, int32_t vcid, aaa_method_list_cb_t cb,
                                          void *user);

/* How many stored lists of vcid (of every context with AAA_WALK_ALL_VCIDS)
 * hold a group entry named exactly group_name (a list that names it twice
 * counts once), in *count, from one walk as aaa_method_lists_walk makes it:
 * the store follows the store mode, unlike aaa_is_group_used_in_methods.
 * Stored values that are not well-formed lists, and keys too short for
 * their vcid (in the scope of every vcid), are not counted; when no readable
 * list names the group and such an entry is in scope, whether the group is
 * used is not known.
 * Returns:
 *   0                         *count holds the count.
 *   AAA_CONF_ERR_BAD_STORED_VALUE  no readable list names the group, and an
 *                             entry in scope cannot be read (the rule of
 *                             aaa_is_group_used_in_methods).
 *   AAA_CONF_ERR_INVALID_ARG  group_name or count is NULL, or flags holds an
 *                             unknown flag; nothing opened.
 *   aaa_conf_open's code      runtime mode: the store did not open.
 *   the store's code          the walk failed.
 * *count is written only when the result is 0, so a store that cannot be
 * read never answers "used" or "unused". */
AAA_EXPORT uint32_t aaa_group_use_count(const char *group_name, uint32_t flags, int32_t vcid,
                                        uint32_t *count);

/* ---- Requests to the AAA daemon ---------------------------------------- */
/* Sends the list of (aaa_type, service, sub_service) to the daemon under req
 * (passed on unchanged; SET_REQ carries the whole record, every other kind
 * only vcid) and copies the record of the daemon's reply over *methods. A
 * SET first checks the count, then for service "dhchap" the FC-SP feature,
 * then the groups (validate_groups completes them in place). The record
 * stays in host order. Nothing is sent when a check fails.
 * REQUIRES: the daemon's reply holds at least AAA_NORB_METHOD_MSG_LEN bytes.
 * Returns:
 *   0                              sent; *methods holds the reply's record
 *                                  (or is as it was when there was no reply).
 *   AAA_CONF_ERR_INVALID_ARG       methods is NULL; a name is NULL or longer
 *                                  than AAA_NORB_NAME_FIELD_LEN - 1; a SET
 *                                  count outside 0..10.
 *   AAA_CONF_ERR_FEATURE_DISABLED  a "dhchap" SET while FC-SP is in state 2.
 *   AAA_CONF_ERR_INVALID_GROUP     validate_groups failed; the completions it
 *                                  made before failing stay.
 *   AAA_CONF_ERR_BAD_REPLY         the reply's record is not a well-formed
 *                                  list; *methods is as it was.
 *   the feature manager's code     the feature query failed.
 *   aaa_norb's code                the message client or the daemon failed. */
AAA_EXPORT uint32_t norb_aaa_method_config(uint32_t context, int32_t req, int32_t aaa_type,
                                           const char *service, const char *sub_service,
                                           aaa_methods_t *methods);
/* For opcode AAA_NORB_OP_METHOD_CONFIG, convert the record inside the
 * message msg; any other opcode, and a NULL msg, is nothing to do.
 * REQUIRES: msg holds AAA_NORB_METHOD_MSG_LEN bytes. */
AAA_EXPORT void aaa_conf_norb_byteorder_convert_ntoh(uint32_t opcode, void *msg);
AAA_EXPORT void aaa_conf_norb_byteorder_convert_hton(uint32_t opcode, void *msg);
/* Checks each group entry of the list (at most AAA_METHODS_MAX) against the
 * groups the daemon has configured for methods->vcid, and completes it in
 * place: an entry with a name gets the daemon's index for it, an entry with
 * an empty name and an index 1..10 gets the daemon's name for it. A
 * configured name longer than AAA_GROUP_NAME_MAX never matches. Diagnostic
 * lines go to standard output while aaa_norb_debug is non-zero.
 * Returns:
 *   0   every group entry matched, or the list has none (nothing is sent).
 *   -1  methods is NULL; the daemon could not be asked or sent no reply, a
 *       reply not marked valid, no groups, or fewer than its count says; an
 *       entry by index outside 1..10; an entry that matches no group. The
 *       daemon's own code is not kept. Entries completed before the failing
 *       one stay completed. */
AAA_EXPORT int32_t validate_groups(uint32_t context, aaa_methods_t *methods);
/* Sends {flag, *value} to the daemon under req (passed on unchanged); on
 * success with a reply, *value becomes the reply's word at offset 4.
 * REQUIRES: the reply holds at least AAA_NORB_ENABLE_MSG_LEN bytes.
 * Returns:
 *   0                         sent.
 *   AAA_CONF_ERR_INVALID_ARG  value is NULL; nothing sent.
 *   aaa_norb's code           the message client or the daemon failed;
 *                             *value is as it was. */
AAA_EXPORT uint32_t norb_aaa_enable_info_config(uint32_t context, int32_t req, int32_t flag,
                                                int32_t *value);

/* ---- Stored settings --------------------------------------------------- */
/* GET_REQ reads, SET_REQ writes one enable flag: flag 0 in the debug store,
 * every other number in the configuration store, always opened for the call
 * whatever the store mode. *value is written only by a successful GET.
 * Traces name a flag without a text "invalid".
 * Returns:
 *   0                              read or written.
 *   AAA_ERR_ENABLE_INFO_NOT_FOUND  GET of a flag never set.
 *   AAA_CONF_ERR_BAD_STORED_VALUE  GET: the stored value is shorter than its
 *                                  4 bytes.
 *   AAA_CONF_ERR_INVALID_ARG       value is NULL (nothing opened), or req is
 *                                  neither GET_REQ nor SET_REQ (after the
 *                                  result trace, store closed).
 *   the open's code                of aaa_conf_open, or of
 *                                  aaa_debug_conf_open (0xffffffff included).
 *   the store's code               of the read or the write. */
AAA_EXPORT uint32_t aaa_enable_info_config(int32_t req, int32_t flag, int32_t *value);
/* Removes a flag's stored value (flag 0 in the debug store, every other
 * number in the configuration store, opened for the call whatever the
 * mode), so that a later GET_REQ gives AAA_ERR_ENABLE_INFO_NOT_FOUND.
 * Returns:
 *   0                         removed, or nothing was stored.
 *   AAA_CONF_ERR_INVALID_ARG  flag is in no row of aaa_enable_info_str_table
 *                             (aaa_enable_info_to_str gives NULL): it names
 *                             no flag; nothing opened.
 *   the open's code           of aaa_conf_open, or of aaa_debug_conf_open.
 *   the store's code          the removal failed. */
AAA_EXPORT uint32_t aaa_enable_info_clear(int32_t flag);
/* Returns the flag's text, or NULL for a flag in no row; rows past
 * aaa_enable_info_str_table_size, or past the table itself, are not
 * searched. */
AAA_EXPORT const char *aaa_enable_info_to_str(int32_t flag);
/* GET_REQ reads, SET_REQ writes the accounting log size; follows the store
 * mode. *logsize is written only by a successful GET.
 * Returns:
 *   0                              read or written.
 *   VESK_ERR_KEY_NOT_FOUND         GET: nothing stored (a store the library
 *                                  created always has the default).
 *   AAA_CONF_ERR_BAD_STORED_VALUE  GET: the stored value is shorter than its
 *                                  4 bytes.
 *   AAA_CONF_ERR_INVALID_ARG       logsize is NULL (nothing traced or
 *                                  opened), or req is neither GET_REQ nor
 *                                  SET_REQ (after the result trace, a
 *                                  runtime store closed).
 *   aaa_conf_open's code           runtime mode: the store did not open.
 *   the store's code               of the read or the write. */
AAA_EXPORT uint32_t accounting_logsize_config(int32_t req, int32_t *logsize);
/* Stores "<user> x <third> <fourth> roles:[ <role>]..." under the user,
 * replacing an entry it had; the second text is never read. Opens the
 * configuration store itself, whatever the mode. roles_len 0 or less means
 * no roles. Every entry it takes, a pop gives back whole.
 * Returns:
 *   0                         stored.
 *   AAA_CONF_ERR_INVALID_ARG  nothing stored, nothing opened: a NULL
 *                             pointer; a user name over AAA_SNMP_USER_MAX; a
 *                             role name over AAA_SNMP_ROLE_NAME_MAX; more
 *                             than AAA_SNMP_MAX_ROLES roles; a text over
 *                             AAA_SNMP_TEXT_MAX; any user, field or role name
 *                             that is empty or holds white space, or a user,
 *                             third or fourth field that holds "roles:",
 *                             since a pop would not give it back as it was.
 *   aaa_conf_open's code      the store did not open.
 *   the store's code          the write failed. */
AAA_EXPORT uint32_t put_aaa_snmp_cache_entry(const char *user, const char *unused,
                                             const char *third, const char *fourth,
                                             const aaa_snmp_roles_t *roles);
/* Takes the user's entry out: fetched, deleted, then split at white space
 * into the four fields and the role names. Opens the configuration store
 * itself, whatever the mode. An entry is given out only once it is deleted,
 * so never twice. Missing fields come back empty. Of a text another program
 * stored, only what lies beyond the format is cut: a role name over
 * AAA_SNMP_ROLE_NAME_MAX, a word over AAA_SNMP_TEXT_MAX, the text past its
 * first 2047 bytes, and roles past AAA_SNMP_MAX_ROLES.
 * REQUIRES: each field buffer holds AAA_SNMP_FIELD_LEN bytes and roles the
 * whole aaa_snmp_roles_t; user is read only within its buffer.
 * Returns:
 *   0                         taken out; the buffers hold the entry.
 *   0xffffffff                a NULL pointer; nothing done.
 *   AAA_CONF_ERR_INVALID_ARG  user is over AAA_SNMP_USER_MAX characters or
 *                             has no NUL within its buffer; nothing opened.
 *   aaa_conf_open's code      the store did not open.
 *   VESK_ERR_KEY_NOT_FOUND    no entry for the user.
 *   the store's code          the fetch failed, or the delete did (the entry
 *                             stays, to be taken by a later pop).
 * On every failure the buffers are untouched. */
AAA_EXPORT uint32_t pop_aaa_snmp_cache_entry(char *user, char *second, char *third, char *fourth,
                                             aaa_snmp_roles_t *roles);

/* ---- Previous-version migration ---------------------------------------- */
/* Writes the previous version's authentication and accounting settings as
 * the lists (1,"login","console"), (1,"login","default"), (1,"iscsi",
 * "default") and (3,"default","default") of vcid 0, through
 * aaa_method_config. An authentication list with no method in force is not
 * written.
 * Returns:
 *   0                 every list written.
 *   a reader's code   reading an authentication setting failed: nothing
 *                     written. Reading an accounting setting failed: the
 *                     authentication lists are written already.
 *   aaa_method_config's code  a write failed; the lists before it stay.
 * The codes come as int32_t. */
AAA_EXPORT int32_t aaa_conf_upgrade(void);
/* Adds (add non-zero) or removes method_type (AAA_METHOD_LOCAL, _NONE, or
 * _GROUP for the built-in group "radius") in one list of vcid 0, written in
 * canonical order; a removal that would empty the list leaves local in it.
 * Returns:
 *   0                         written, or already there when adding.
 *   -1                        the list could not be read (other than "not
 *                             configured").
 *   AAA_CONF_ERR_LIST_FULL    ten other methods leave no room; nothing
 *                             written.
 *   AAA_CONF_ERR_INVALID_ARG  another method_type; nothing read or written.
 *   aaa_method_config's code  the write failed.
 * The codes come as int32_t. */
AAA_EXPORT int32_t update_config(int32_t aaa_type, const char *service, const char *sub_service,
                                 int32_t method_type, int32_t add);
/* The previous version's authentication call, served from the current lists
 * (1,"login","console") for console, (1,"login","default") for telnet and
 * (1,"iscsi","default") for iscsi.
 * SET_REQ: for each access, update_config adds the method where the access
 * word is non-zero and removes it elsewhere; every update runs.
 * GET_REQ: each access word becomes 1 when its list holds the method (for
 * AUTH_METHOD_RADIUS: any group entry), else 0.
 * Returns:
 *   0                         done; and for another request kind or an
 *                             unknown method code: nothing changed or
 *                             answered.
 *   AAA_CONF_ERR_INVALID_ARG  access is NULL with a known method code.
 *   SET: the first non-zero result of update_config.
 *   GET: the first read code other than AAA_CONF_ERR_NOT_CONFIGURED; a list
 *        that cannot be read answers 0.
 * The codes come as int32_t. */
AAA_EXPORT int32_t new_auth_method_config(int32_t req, int32_t method,
                                          auth_method_access_t *access);

AAA_END_DECLS

#endif
