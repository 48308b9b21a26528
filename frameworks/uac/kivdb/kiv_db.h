/* kiv_db: the node database. Node data (files and permissions, access keys
 * and their storage, administration data, sync activity, events, transfers)
 * kept in a redis-protocol key-value server and reached through tv_db_lib.
 *
 * The data is organised in schema layers, each owning a family of keys and a
 * version key. kiv_db_lib opens, repairs and checks a handle; the layers read
 * and check their own keys.
 *
 * Threads: the functions keep no state of their own apart from the process
 * settings set once before use (kiv_db_set_password, kiv_db_set_sleep_hook,
 * kiv_db_fp_set_file_reader); a handle serialises its requests under its own
 * mutex, and one handle pointer is opened or repaired by one thread at a
 * time. Everything handed out is malloc'ed and owned by the caller. */
#ifndef KIV_DB_H
#define KIV_DB_H

#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A leading text and a counted array of texts (for example a user's id and
 * group ids); all owned by the record. */
typedef struct kiv_db_string_list {
    char* text;
    char** items;
    uint32_t count, capacity;
} kiv_db_string_list;

/* Frees the leading text, every text of the array and the array; both
 * pointers become null and count and capacity 0. A null list is allowed. */
void kiv_db_string_list_clear(kiv_db_string_list* list);
/* Appends a copy of item (the array starts with room for 4 and doubles);
 * TV_EINVAL for a null list or item, TV_ENOMEM when memory runs out (the list
 * is then unchanged). */
tv_err_t kiv_db_string_list_add(kiv_db_string_list* list, const char* item);

#ifdef __cplusplus
}
#endif

#endif
