/* Helpers shared inside the node database: log lines, key texts, waits and
 * the common form of a layer's version check. */
#ifndef KIV_DB_PRIV_H
#define KIV_DB_PRIV_H

#include <stdarg.h>

#include "kiv_db.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Room of a key text (63 characters) and of the longer user and group keys. */
#define KIV_DB_KEY_SIZE 64
#define KIV_DB_LONG_KEY_SIZE 320

/* "%s: %s" of name and the message at a TV_DB_LOG_* level (DBG1, DBG2, ERR,
 * MSG), whether or not a handle exists. */
void kiv_db_log(int level, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));

/* A key text into buf; TV_EBUFFER when it does not fit (never cut). */
tv_err_t kiv_db_key(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

/* Sleeps through the hook (or for real). */
void kiv_db_sleep_ms(uint32_t ms);

/* The stored password for AUTH, or null. */
const char* kiv_db_password(void);

/* Runs fn, whose commands may only write (their replies are queued), as one
 * transaction: either all of them take effect or, when fn fails, the
 * connection breaks or a command is refused, none does. An upgrade step that
 * turns one key into another form does so through here, so a step cut off at
 * any command can run again from the start. */
typedef tv_err_t (*kiv_db_write_fn)(tv_db_ctx* h, void* arg);
tv_err_t kiv_db_atomically(tv_db_ctx* h, kiv_db_write_fn fn, void* arg);

/* One upgrade step of a layer: from version found to found + 1. */
typedef tv_err_t (*kiv_db_step_fn)(tv_db_ctx* h);

/* The common form of a version check. found is the version read (null when
 * missing, then assumed is used); steps[i] goes from version i + 1 to i + 2
 * (nsteps of them, so a layer of version n has n - 1). */
tv_err_t kiv_db_check_version(tv_db_ctx* h, const char* name, const char* version_key, const char* found,
                              const char* assumed, const char* expected, int upgrade, const kiv_db_step_fn* steps,
                              uint32_t nsteps);

/* Writes the version key at the end of a step and logs it. */
tv_err_t kiv_db_step_done(tv_db_ctx* h, const char* name, const char* version_key, const char* version);

/* Deletes one key (a missing key is no failure). */
tv_err_t kiv_db_del_key(tv_db_ctx* h, const char* key);

/* Selects db again after a layer worked in another database; keeps rc
 * unless it was 0. */
tv_err_t kiv_db_reselect(tv_db_ctx* h, int32_t db, tv_err_t rc);

/* Writes every member of a sorted set again with its numeric value as score
 * (a key callback). */
tv_err_t kiv_db_rescore(tv_db_ctx* h, const char* key, void* arg);

/* The database options of the cached server option object (the defaults
 * given stay where the object has no value). */
tv_err_t kiv_db_read_server_options(kiv_db_options* o);

/* Constant-time equality of two byte strings of the same length. */
int kiv_db_equal_ct(const void* a, const void* b, size_t len);

#ifdef __cplusplus
}
#endif

#endif
