/* Shared texts of the node database: the string-list record, number and flag
 * texts, log lines and key texts. */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"
#include "tvplatform/tv_log.h"

/* Room of a fresh list's array; it doubles when full. */
#define KIV_DB_LIST_FIRST_ROOM 4u
/* Room of one formatted log message. */
#define KIV_DB_LOG_LINE 4096

void kiv_db_string_list_clear(kiv_db_string_list* list) {
    if (!list) return;
    free(list->text);
    list->text = NULL;
    for (uint32_t i = 0; i < list->count && list->items; i++) free(list->items[i]);
    free(list->items);
    list->items = NULL;
    list->count = 0;
    list->capacity = 0;
}

tv_err_t kiv_db_string_list_add(kiv_db_string_list* list, const char* item) {
    if (!list || !item) return TV_EINVAL;
    if (list->count == list->capacity) {
        uint32_t room = list->capacity ? list->capacity * 2u : KIV_DB_LIST_FIRST_ROOM;
        /* the count is 32-bit: a list that would outgrow it is refused */
        if (room <= list->capacity) return TV_ENOMEM;
        char** grown = (char**)realloc(list->items, (size_t)room * sizeof(char*));
        if (!grown) return TV_ENOMEM;
        list->items = grown;
        list->capacity = room;
    }
    char* copy = strdup(item);
    if (!copy) return TV_ENOMEM;
    list->items[list->count++] = copy;
    return TV_OK;
}

/* Decimal digits up to the first non-digit; wraps like the server's own
 * unsigned parse would not, so overflow saturates instead. */
static uint64_t digits_u64(const char* text) {
    uint64_t v = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; p++) {
        unsigned d = (unsigned)(*p - '0');
        if (v > (UINT64_MAX - d) / 10u) return UINT64_MAX;
        v = v * 10u + d;
    }
    return v;
}

uint64_t kiv_db_parse_u64(const char* text) { return text ? digits_u64(text) : UINT64_MAX; }

int64_t kiv_db_parse_i64(const char* text) {
    if (!text) return 0;
    int neg = *text == '-';
    uint64_t v = digits_u64(text + (neg || *text == '+'));
    if (neg) return v > (uint64_t)INT64_MAX ? INT64_MIN : -(int64_t)v;
    return v > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)v;
}

uint32_t kiv_db_parse_count(const char* text) { return (uint32_t)kiv_db_parse_u64(text); }

int kiv_db_bool_from_text(const char* text) {
    if (!text) return -1;
    return strcmp(text, "false") && strcmp(text, "0") ? 1 : 0;
}

const char* kiv_db_bool_text(int flag) { return flag ? "true" : "false"; }

void kiv_db_log(int level, const char* name, const char* format, ...) {
    char msg[KIV_DB_LOG_LINE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    switch (level) {
    case TV_DB_LOG_DBG1:
        if (tv_log_get_level() >= 1) tv_log_dbg("%s: %s", name, msg);
        break;
    case TV_DB_LOG_DBG2:
        if (tv_log_get_level() >= 2) tv_log_dbg("%s: %s", name, msg);
        break;
    case TV_DB_LOG_MSG: tv_log_msg("%s: %s", name, msg); break;
    default: tv_log_err("%s: %s", name, msg); break;
    }
}

tv_err_t kiv_db_key(char* buf, size_t size, const char* format, ...) {
    if (!buf || !size) return TV_EINVAL;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n < 0) {
        buf[0] = '\0';
        return TV_EINVAL;
    }
    if ((size_t)n >= size) {
        /* a key cut short would name another record: refuse it */
        buf[0] = '\0';
        return TV_EBUFFER;
    }
    return TV_OK;
}

int kiv_db_equal_ct(const void* a, const void* b, size_t len) {
    const volatile unsigned char* x = (const volatile unsigned char*)a;
    const volatile unsigned char* y = (const volatile unsigned char*)b;
    unsigned char diff = 0;
    for (size_t i = 0; i < len; i++) diff |= (unsigned char)(x[i] ^ y[i]);
    return diff == 0;
}
