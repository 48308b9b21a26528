/* The transfers layer: its version check and the upgrade steps that record
 * how the transfer keys were laid out over time. The steps touch only the
 * transfer key families named below, never every key that begins with "x".
 *
 * Every step can run again after it was cut off at any command: a key is
 * changed before it gets its new name (the changes give the same result when
 * made twice), a change that cannot be made twice is made in one transaction,
 * and the old version key goes only together with the new version. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"

#define COUNT(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))

static const char k_xfer_layer[] = "kiv_db_transfers";
static const char k_outgoing[] = "xfer:xnid_out:{zset}:0";
/* The accepted range of a transfer's start (microseconds) and the time used
 * when a transfer has none. */
#define TIME_MIN_USEC 946713600000000ULL
#define TIME_MAX_USEC 2096152709999999ULL
#define TIME_FALLBACK 1433375802ULL
#define USEC_PER_SEC 1000000ULL

/* Families of the current layout, and of the layouts before it. */
static const char* const k_current[] = {
    "xfer:", "xgx:", "xtm:", "xts:", "xus:", "xsm:", "xff:", "xfm:", "xcm:", "xss:"};
static const char* const k_old[] = {
    "xi:", "xm:", "xs:", "xg:", "xo:", "xu:", "xj:", "xd:", "xl:", "xt:", "xf:", "xe:", "xc:", "xr:", "{ms}:x"};
static const char* const k_old_singles[] = {"xv", "xy", "xz", "xn", "xq"};

/* ---- 1 to 2 ---- */

/* Every field that holds "(nil)" or nothing becomes "(NULL)". */
static tv_err_t nil_fields(tv_db_ctx* h, const char* key) {
    char **fields = NULL, **values = NULL;
    uint32_t n = 0;
    tv_err_t rc = tv_db_hgetall_str(h, key, &fields, &values, &n);
    for (uint32_t i = 0; !rc && i < n; i++)
        if (!values[i] || !*values[i] || strcmp(values[i], "(nil)") == 0) rc = tv_db_hset(h, key, fields[i], "(NULL)");
    tv_db_free_string_array(&fields, n);
    tv_db_free_string_array(&values, n);
    return rc;
}

static tv_err_t fix_nils(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return nil_fields(h, key);
}

static tv_err_t fix_xm(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    tv_err_t rc = tv_db_hmset_v(h, key, 2, "endpoint", "(NULL)", "directories_completed", "0");
    return rc ? rc : nil_fields(h, key);
}

static tv_err_t fix_xs(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    char* direction = NULL;
    tv_err_t rc = tv_db_hget_str(h, key, "direction", &direction);
    /* A direction given its name already (a step run again) keeps it. */
    const char* dir = direction && (strcmp(direction, "1") == 0 || strcmp(direction, "send") == 0) ? "send" : "receive";
    if (!rc)
        rc = tv_db_hmset_v(h, key, 4, "direction", dir, "content_protection", "(NULL)", "rate_policy_allowed", "(NULL)",
                           "precalc_enabled", "off");
    free(direction);
    return rc ? rc : nil_fields(h, key);
}

static tv_err_t is_outgoing(tv_db_ctx* h, const char* value, int* out) {
    double score = 0;
    return tv_db_zscore(h, k_outgoing, value, &score, out);
}

typedef struct renames {
    const char* from;
    const char* via;
    const char* to;
} renames;

static tv_err_t rename_twice(tv_db_ctx* h, void* arg) {
    const renames* r = (const renames*)arg;
    tv_err_t rc = strcmp(r->from, r->via) ? tv_db_rename(h, r->from, r->via) : TV_OK;
    return rc ? rc : tv_db_rename(h, r->via, r->to);
}

/* Gives the key at from (an "xi:" key, or the moving name "xgx:0:...x" an
 * older cut-off run left behind) its final name: the moving name with "s"
 * for an outgoing transfer and "r" for any other as its last character. Both
 * renames are one transaction, so no key is ever left under the moving name. */
static tv_err_t finish_xi(tv_db_ctx* h, const char* from, const char* moved) {
    char* value = NULL;
    int out = 0;
    tv_err_t rc = tv_db_get(h, from, &value);
    if (!rc && value) rc = is_outgoing(h, value, &out);
    free(value);
    char final[KIV_DB_KEY_SIZE];
    if (!rc) rc = kiv_db_key(final, sizeof final, "%.*s%c", (int)(strlen(moved) - 1), moved, out ? 's' : 'r');
    renames r = {from, moved, final};
    return rc ? rc : kiv_db_atomically(h, rename_twice, &r);
}

/* "xi:" keys: last character "x" while moving, then "s" for an outgoing
 * transfer and "r" for any other. */
static tv_err_t move_xi_scored(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    size_t n = strlen(key);
    if (n <= 3) return TV_EINVAL;
    char moved[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(moved, sizeof moved, "xgx:0:%.*sx", (int)(n - 4), key + 3);
    return rc ? rc : finish_xi(h, key, moved);
}

static tv_err_t finish_moving_xi(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    size_t n = strlen(key);
    return n > strlen("xgx:0:") && key[n - 1] == 'x' ? finish_xi(h, key, key) : TV_OK;
}

static tv_err_t retire_old_version(tv_db_ctx* h, void* arg) {
    tv_err_t rc = tv_db_rename(h, "xv", (const char*)arg);
    return rc ? rc : tv_db_set(h, "xfer:ver:str", "2");
}

static tv_err_t xfer_1_to_2(tv_db_ctx* h) {
    static const char* const singles[][2] = {{"xv", "xfer:ver:str:0"},
                                             {"xy", "xfer:mscore:incr:0"},
                                             {"xz", "xfer:mstore:incr:0"},
                                             {"xn", "xfer:xnid:incr:0"},
                                             {"xq", "xfer:xnid:{zset}:0"},
                                             {"{ms}:xa", "xfer:xnid_act:{zset}:0"},
                                             {"{ms}:xb", "xfer:xnid_inact:{zset}:0"},
                                             {"{ms}:xin", "xfer:xnid_in:{zset}:0"},
                                             {"{ms}:xout", "xfer:xnid_out:{zset}:0"}};
    tv_err_t rc = TV_OK;
    /* The first, the old version key, is renamed last (see the end). */
    for (uint32_t i = 1; !rc && i < COUNT(singles); i++)
        rc = kiv_db_rename_if_exists(h, singles[i][0], singles[i][1], NULL, NULL, NULL);
    static const char* const rescored[] = {"xfer:xnid:{zset}:0", "xfer:xnid_act:{zset}:0", "xfer:xnid_in:{zset}:0",
                                           "xfer:xnid_out:{zset}:0"};
    for (uint32_t i = 0; !rc && i < COUNT(rescored); i++) rc = kiv_db_rescore(h, rescored[i], NULL);
    if (!rc) rc = kiv_db_scan_each(h, "xgx:0:", finish_moving_xi, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "xi:", move_xi_scored, NULL);
    static const struct {
        const char* from;
        const char* to;
        kiv_db_key_fn change;
    } prefixes[] = {{"xm:", "xtm:0:", fix_xm},
                    {"xs:", "xts:0:", fix_xs},
                    {"xg:", "xfer:snid:incr:0:", NULL},
                    {"xo:", "xfer:snid:{zset}:0:", kiv_db_rescore},
                    {"xu:", "xus:0:", NULL},
                    {"xj:", "xsm:0:", fix_nils},
                    {"xd:", "xfer:fnid:incr:0:", NULL},
                    {"xl:", "xfer:fnid:{zset}:0:", kiv_db_rescore},
                    {"xt:", "xff:0:", NULL},
                    {"xf:", "xfm:0:", fix_nils},
                    {"xe:", "xfer:cnid:incr:0:", NULL},
                    {"xc:", "xfer:cnid:{zset}:0:", kiv_db_rescore},
                    {"xr:", "xcm:0:", NULL}};
    /* Each key is changed under its old name and then renamed: a run cut off
     * between the two finds it under the old name again. */
    for (uint32_t i = 0; !rc && i < COUNT(prefixes); i++)
        rc = kiv_db_scan_rename(h, prefixes[i].from, prefixes[i].to, prefixes[i].change, NULL, NULL);
    /* The old version key goes together with the new version: a cut before
     * leaves "xv" to say the layout is still the first one. */
    int exists = 0;
    if (!rc) rc = tv_db_exists(h, singles[0][0], &exists);
    if (!rc && exists) rc = kiv_db_atomically(h, retire_old_version, (void*)singles[0][1]);
    return rc;
}

/* ---- 2 to 3 ---- */

static tv_err_t xfer_2_to_3(tv_db_ctx* h) {
    tv_err_t rc = TV_OK;
    for (uint32_t i = 0; !rc && i < COUNT(k_current); i++) rc = kiv_db_scan_delete(h, k_current[i], NULL, NULL, NULL);
    for (uint32_t i = 0; !rc && i < COUNT(k_old); i++) rc = kiv_db_scan_delete(h, k_old[i], NULL, NULL, NULL);
    for (uint32_t i = 0; !rc && i < COUNT(k_old_singles); i++) rc = tv_db_del(h, k_old_singles[i]);
    return rc;
}

/* ---- 3 to 4 ---- */

/* A whole decimal number of microseconds inside the accepted range. */
static int usable_time(const char* text, unsigned long long* usec) {
    if (!text || !*text) return 0;
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9') return 0;
    unsigned long long v = kiv_db_parse_u64(text);
    if (v < TIME_MIN_USEC || v > TIME_MAX_USEC) return 0;
    *usec = v;
    return 1;
}

static tv_err_t index_times(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    const char* s = strrchr(key, ':') + 1;
    char** members = NULL;
    uint32_t n = 0;
    char time_key[KIV_DB_KEY_SIZE];
    tv_err_t rc = kiv_db_key(time_key, sizeof time_key, "xfer:time:{zset}:%s", s);
    if (!rc) rc = tv_db_zrange(h, key, 0, 0, 1, 1, &members, NULL, &n);
    for (uint32_t i = 0; !rc && i < n; i++) {
        char xss[KIV_DB_LONG_KEY_SIZE], xsm[KIV_DB_LONG_KEY_SIZE];
        char *submitted = NULL, *started = NULL;
        unsigned long long usec = 0;
        rc = kiv_db_key(xss, sizeof xss, "xss:%s:%s:1", s, members[i]);
        if (!rc) rc = tv_db_hget_str(h, xss, "submission_time_usec", &submitted);
        if (!rc && !usable_time(submitted, &usec)) {
            rc = kiv_db_key(xsm, sizeof xsm, "xsm:%s:%s:1", s, members[i]);
            if (!rc) rc = tv_db_hget_str(h, xsm, "start_time_usec", &started);
            if (!rc && !usable_time(started, &usec)) {
                unsigned long long bad = kiv_db_parse_u64(started ? started : submitted);
                fprintf(stderr,
                        "Could not calculate current time from transfer data. Invalid data for transfer id='%s'.\n",
                        members[i]);
                fprintf(stderr, "Overriding %llu to %llu.\n", started || submitted ? bad : 0ULL, TIME_FALLBACK);
                usec = TIME_FALLBACK * USEC_PER_SEC;
            }
        }
        if (!rc) rc = tv_db_zadd(h, time_key, (double)(usec / USEC_PER_SEC), members[i]);
        free(submitted);
        free(started);
    }
    tv_db_free_string_array(&members, n);
    return rc;
}

static tv_err_t xfer_3_to_4(tv_db_ctx* h) { return kiv_db_scan_each(h, "xfer:xnid:{zset}:", index_times, NULL); }

/* ---- 4 to 5 ---- */

/* The filter fields of one "xss:" hash, read before anything is written. */
typedef struct filter_writes {
    const char* key;
    int exclude;
    const char* count_text;
    uint32_t count;
    char** values; /* count entries, null where the field is missing */
} filter_writes;

static tv_err_t write_filters(tv_db_ctx* h, void* arg) {
    const filter_writes* w = (const filter_writes*)arg;
    tv_err_t rc = tv_db_hdel(h, w->key, w->exclude ? "num_excludes" : "num_cludes");
    if (!rc) rc = tv_db_hset(h, w->key, "num_filters", w->count_text);
    for (uint32_t i = 0; !rc && i < w->count; i++) {
        if (!w->values[i]) continue;
        char old[48], now[48];
        snprintf(old, sizeof old, "%s:%u", w->exclude ? "excludes" : "cludes", i);
        snprintf(now, sizeof now, "filters:%u", i);
        size_t n = strlen(w->values[i]) + 2;
        char* rule = (char*)malloc(n);
        if (!rule) return TV_ENOMEM;
        snprintf(rule, n, "%s%s", w->exclude ? "-" : "", w->values[i]);
        rc = tv_db_hdel(h, w->key, old);
        if (!rc) rc = tv_db_hset(h, w->key, now, rule);
        free(rule);
    }
    return rc;
}

/* The count field goes together with the fields it counts (one transaction):
 * a run cut off on the way finds the hash as it was. */
static tv_err_t convert_filters(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    char *excludes = NULL, *includes = NULL;
    tv_err_t rc = tv_db_hget_str(h, key, "num_excludes", &excludes);
    if (!rc && !excludes) rc = tv_db_hget_str(h, key, "num_cludes", &includes);
    const char* count_text = excludes ? excludes : includes;
    if (rc || !count_text) {
        free(excludes);
        free(includes);
        return rc;
    }
    filter_writes w = {key, excludes != NULL, count_text, kiv_db_parse_count(count_text), NULL};
    /* The fields are read before the transaction; a count above the number
     * of fields the hash holds (a damaged record) is bounded by it. */
    int room = 0;
    if (!rc) rc = tv_db_hlen(h, key, &room);
    if (!rc && room >= 0 && w.count > (uint32_t)room) w.count = (uint32_t)room;
    if (!rc && w.count) {
        w.values = (char**)calloc(w.count, sizeof(char*));
        if (!w.values) rc = TV_ENOMEM;
    }
    for (uint32_t i = 0; !rc && i < w.count; i++) {
        char old[48];
        snprintf(old, sizeof old, "%s:%u", w.exclude ? "excludes" : "cludes", i);
        rc = tv_db_hget_str(h, key, old, &w.values[i]);
    }
    if (!rc) rc = kiv_db_atomically(h, write_filters, &w);
    for (uint32_t i = 0; w.values && i < w.count; i++) free(w.values[i]);
    free(w.values);
    free(excludes);
    free(includes);
    return rc;
}

static int xfer_whole_number(const char* text) {
    if (!text || !*text) return 0;
    for (const char* p = text; *p; p++)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

static tv_err_t last_updated(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    char** v = NULL;
    uint32_t got = 0;
    tv_err_t rc = tv_db_hmget(h, key, &v, &got, 2, "start_time_usec", "elapsed_usec");
    if (!rc && got == 2 && xfer_whole_number(v[0]) && xfer_whole_number(v[1])) {
        char text[24];
        snprintf(text, sizeof text, "%llu", (unsigned long long)(kiv_db_parse_u64(v[0]) + kiv_db_parse_u64(v[1])));
        rc = tv_db_hset(h, key, "last_updated_at_usec", text);
    }
    tv_db_free_string_array(&v, got);
    return rc;
}

static tv_err_t copy_token_counter(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    char to[KIV_DB_KEY_SIZE];
    char* value = NULL;
    tv_err_t rc = kiv_db_key(to, sizeof to, "xfer:iter_token:incr:%s", key + strlen("xfer:xnid:incr:"));
    if (!rc) rc = tv_db_get(h, key, &value);
    if (!rc && value) rc = tv_db_set(h, to, value);
    free(value);
    return rc;
}

static tv_err_t xfer_4_to_5(tv_db_ctx* h) {
    tv_err_t rc = kiv_db_scan_each(h, "xss:", convert_filters, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "xsm:", last_updated, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "xfer:xnid:incr:", copy_token_counter, NULL);
    if (!rc) rc = kiv_db_scan_delete(h, "xfer:xnid_client:{zset}:", NULL, NULL, NULL);
    if (!rc) rc = kiv_db_scan_delete(h, "xfer:xnid_server:{zset}:", NULL, NULL, NULL);
    return rc;
}

/* ---- 5 to 6 ---- */

static tv_err_t xfer_reprefix(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return kiv_db_key_reprefix(h, key);
}

static tv_err_t xfer_5_to_6(tv_db_ctx* h) {
    tv_err_t rc = tv_db_del(h, "tbl:xfer:{set}");
    for (uint32_t i = 0; !rc && i < COUNT(k_current); i++) rc = kiv_db_scan_each(h, k_current[i], xfer_reprefix, NULL);
    return rc;
}

static tv_err_t note_found(tv_db_ctx* h, const char* key, void* arg) {
    (void)h;
    (void)key;
    *(int*)arg = 1;
    return TV_OK;
}

/* Whether any key of the first layout is there. */
static tv_err_t holds_first_layout(tv_db_ctx* h, int* found) {
    *found = 0;
    tv_err_t rc = TV_OK;
    for (uint32_t i = 0; !rc && !*found && i < COUNT(k_old); i++) rc = kiv_db_scan_each(h, k_old[i], note_found, found);
    for (uint32_t i = 0; !rc && !*found && i < COUNT(k_old_singles); i++) rc = tv_db_exists(h, k_old_singles[i], found);
    return rc;
}

tv_err_t kiv_db_transfers(tv_db_ctx* h, const char* expected, int upgrade) {
    if (!h || !expected) return TV_EINVAL;
    char* found = NULL;
    tv_err_t rc = tv_db_get(h, "xfer:ver:str", &found);
    if (!rc && !found) rc = tv_db_get(h, "xv", &found);
    /* Without either version key a database counts as current, unless keys
     * of the first layout are still there: then it is of that layout. */
    int first = 0;
    if (!rc && !found) rc = holds_first_layout(h, &first);
    if (rc) return rc;
    static const kiv_db_step_fn steps[] = {xfer_1_to_2, xfer_2_to_3, xfer_3_to_4, xfer_4_to_5, xfer_5_to_6};
    rc = kiv_db_check_version(h, k_xfer_layer, "xfer:ver:str", found, first ? "1" : "6", expected, upgrade, steps,
                              COUNT(steps));
    free(found);
    return rc;
}
