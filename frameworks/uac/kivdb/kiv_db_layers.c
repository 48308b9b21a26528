/* The admin, mirra and events layers: version checks and the upgrade steps
 * that bring older key layouts to the current one. Older layouts kept the
 * admin keys in database 1 and the mirra keys in database 2; every check
 * selects the database of the call again before it returns.
 *
 * The old numbered databases held only their layer's keys, so a move out of
 * one takes every key of the layer's first letter. A step that turns a key
 * into another form writes the new form and drops the old one in one
 * transaction, and passes over a key that already has the new form: a step
 * cut off at any command runs again from the start and ends as an uncut one. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"

#define COUNT(a) ((uint32_t)(sizeof(a) / sizeof((a)[0])))
enum { ADMIN_DB = 1, MIRRA_DB = 2 };

static const char k_admin[] = "kiv_db_admin";
static const char k_mirra[] = "kiv_db_mirra";
static const char k_events[] = "kiv_db_events";

/* The version key of a layer whose older layout lived in database old_db:
 * read here, else there, else "1" when marker exists there, else current. */
static tv_err_t read_moved_version(tv_db_ctx* h, const char* key, int32_t old_db, const char* marker,
                                   const char* current, char** found, const char** assumed) {
    *found = NULL;
    *assumed = current;
    tv_err_t rc = tv_db_get(h, key, found);
    if (rc || *found) return rc;
    int32_t home = h->db;
    rc = tv_db_select(h, old_db);
    if (!rc) rc = tv_db_get(h, key, found);
    int exists = 0;
    if (!rc && !*found) rc = tv_db_exists(h, marker, &exists);
    if (!rc && exists) *assumed = "1";
    return kiv_db_reselect(h, home, rc);
}

/* ---- admin ---- */

static tv_err_t add_to_ns(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return tv_db_sadd_str(h, "ns", key);
}

static tv_err_t admin_1_to_2(tv_db_ctx* h) {
    int32_t home = h->db;
    tv_err_t rc = tv_db_select(h, ADMIN_DB);
    if (!rc) rc = kiv_db_scan_each(h, "nu:", add_to_ns, NULL);
    return kiv_db_reselect(h, home, rc);
}

static tv_err_t admin_2_to_3(tv_db_ctx* h) {
    tv_err_t rc = kiv_db_scan_move(h, "n", ADMIN_DB, NULL, NULL);
    if (!rc) rc = kiv_db_move_key(h, "cm", ADMIN_DB, NULL, NULL);
    if (!rc) rc = kiv_db_rename_if_exists(h, "cm", "pkv:clmaster:str", NULL, NULL, NULL);
    return rc;
}

static tv_err_t admin_3_to_4(tv_db_ctx* h) { return tv_db_del(h, "tbl:admin:{set}"); }

tv_err_t kiv_db_admin(tv_db_ctx* h, const char* expected, int upgrade) {
    if (!h || !expected) return TV_EINVAL;
    int32_t home = h->db;
    char* found = NULL;
    const char* assumed = NULL;
    tv_err_t rc = read_moved_version(h, "nv", ADMIN_DB, "nc:ri", "4", &found, &assumed);
    static const kiv_db_step_fn steps[] = {admin_1_to_2, admin_2_to_3, admin_3_to_4};
    if (!rc) rc = kiv_db_check_version(h, k_admin, "nv", found, assumed, expected, upgrade, steps, COUNT(steps));
    free(found);
    return kiv_db_reselect(h, home, rc);
}

/* ---- mirra ---- */

static const char* const k_pair[] = {"pair_name",       "luser",     "lhost",        "ruser",         "rhost",
                                     "rhost_ip",        "direction", "inode_format", "checksum_type", "dedupe_enabled",
                                     "drex_session_id", "rdir",      "ldir"};
static const char* const k_state[] = {"start_time",    "current_time",      "total_paths",    "pending_paths",
                                      "syncd_paths",   "error_paths",       "conflict_paths", "pot_conflict_paths",
                                      "deleted_paths", "transferred_bytes", "deleted_bytes",  "deduped_bytes",
                                      "condition"};
static const char* const k_totals[] = {"cumulative_transferred_bytes", "cumulative_deduped_bytes",
                                       "cumulative_deleted_bytes"};
static const char* const k_file[] = {"size", "mtime", "bytes_written", "status", "fnid", "checksum", "filename"};
static const char* const k_counters[] = {"current_time",          "total_paths",
                                         "pending_paths",         "syncd_paths",
                                         "error_paths",           "conflict_paths",
                                         "pot_conflict_paths",    "deleted_paths",
                                         "file_paths_scanned",    "dir_paths_scanned",
                                         "special_paths_scanned", "symlink_paths_scanned",
                                         "errors_paths_scanned",  "total_transferred_bytes",
                                         "deduped_bytes"};

#define PARTS_MAX 16

/* How the last fields of an old value are read: numbers and fixed words hold
 * no colon, while a name or a path is the user's text and may hold any
 * number of them. */
enum {
    LAST_FIXED = 0,      /* every field ends at its colon */
    LAST_TAKES_REST = 1, /* the last field is a name: all the text left */
    LAST_TWO_PATHS = 2   /* the last two are paths, see split_dirs */
};

/* Splits a value at its colons into exactly n parts (in place); a colon that
 * ends the text ends the last part. With LAST_TAKES_REST the last part is
 * all the text after the (n-1)th colon, colons and all. 22 for fewer parts,
 * or for more when the last field is fixed. */
static tv_err_t split_parts(char* value, const char** parts, uint32_t n, int last) {
    uint32_t k = 0;
    char* p = value;
    while (*p) {
        if (k == n) return TV_EINVAL;
        parts[k++] = p;
        if (k == n && last == LAST_TAKES_REST) break;
        char* colon = strchr(p, ':');
        if (!colon) break;
        *colon = '\0';
        p = colon + 1;
    }
    return k == n ? TV_OK : TV_EINVAL;
}

/* Whether text begins as an absolute local path of this system does. */
static int starts_local_absolute(const char* text) {
#ifdef _WIN32
    return ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) && text[1] == ':' &&
           (text[2] == '/' || text[2] == '\\');
#else
    return text[0] == '/';
#endif
}

/* The two paths that end an old pair value, "rdir:ldir", cut apart in place.
 * Either may hold colons, so the cut is the first colon where the ldir, an
 * absolute local path, can begin; a text with a single colon is cut there
 * whatever follows. 22 when no colon qualifies. */
static tv_err_t split_dirs(char* dirs, const char** rdir, const char** ldir) {
    char* first = strchr(dirs, ':');
    if (!first) return TV_EINVAL;
    char* cut = strchr(first + 1, ':') ? NULL : first;
    for (char* c = first; !cut && c; c = strchr(c + 1, ':')) {
        if (starts_local_absolute(c + 1)) cut = c;
    }
    if (!cut) return TV_EINVAL;
    *cut = '\0';
    *rdir = dirs;
    *ldir = cut + 1;
    return TV_OK;
}

/* Splits value into the n fields of a list whose last fields are read as
 * last says. */
static tv_err_t split_fields(char* value, const char** parts, uint32_t n, int last) {
    if (last != LAST_TWO_PATHS) return split_parts(value, parts, n, last);
    if (n < 2) return TV_EINVAL;
    tv_err_t rc = split_parts(value, parts, n - 1, LAST_TAKES_REST);
    /* the paths' part, found again as a writable pointer into value */
    char* dirs = rc ? NULL : value + (parts[n - 2] - value);
    return rc ? rc : split_dirs(dirs, &parts[n - 2], &parts[n - 1]);
}

/* Reads the string at key and splits it into the list's fields. */
static tv_err_t read_split(tv_db_ctx* h, const char* key, uint32_t n, int last, char** value, const char** parts) {
    tv_err_t rc = tv_db_get(h, key, value);
    if (!rc && !*value) rc = TV_EINVAL;
    if (!rc) {
        rc = split_fields(*value, parts, n, last);
        if (rc) kiv_db_log(TV_DB_LOG_ERR, k_mirra, "value at key='%s' does not hold %u parts", key, n);
    }
    return rc;
}

static tv_err_t write_hash(tv_db_ctx* h, const char* key, const char* const* names, const char** parts, uint32_t n) {
    return tv_db_hmset(h, key, (const char**)names, parts, n);
}

/* A string value split into fields and written back under its own key as a
 * hash of them. */
typedef struct as_hash {
    const char* key;
    const char* const* names;
    const char** parts;
    uint32_t n;
} as_hash;

static tv_err_t replace_with_hash(tv_db_ctx* h, void* arg) {
    const as_hash* a = (const as_hash*)arg;
    tv_err_t rc = tv_db_del(h, a->key);
    return rc ? rc : write_hash(h, a->key, a->names, a->parts, a->n);
}

/* Turns the string at key into the hash of the list's fields; a key that is
 * a hash already (a step run again) is left as it is. */
static tv_err_t string_to_hash(tv_db_ctx* h, const char* key, const char* const* names, uint32_t n, int last) {
    int type = TV_DB_KEY_NONE;
    tv_err_t rc = tv_db_type(h, key, &type);
    if (rc || type == TV_DB_KEY_HASH) return rc;
    char* value = NULL;
    const char* parts[PARTS_MAX];
    rc = read_split(h, key, n, last, &value, parts);
    as_hash a = {key, names, parts, n};
    if (!rc) rc = kiv_db_atomically(h, replace_with_hash, &a);
    free(value);
    return rc;
}

typedef struct find_sid {
    const char* pair; /* the pair id looked for */
    char* sid;        /* the suffix of the "yi:" key that holds it */
} find_sid;

static tv_err_t match_sid(tv_db_ctx* h, const char* key, void* arg) {
    find_sid* f = (find_sid*)arg;
    if (f->sid) return TV_OK;
    char* v = NULL;
    tv_err_t rc = tv_db_get(h, key, &v);
    if (!rc && v && strcmp(v, f->pair) == 0) {
        f->sid = strdup(key + 3);
        if (!f->sid) rc = TV_ENOMEM;
    }
    free(v);
    return rc;
}

static tv_err_t pair_to_hash(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    tv_err_t rc = string_to_hash(h, key, k_pair, COUNT(k_pair), LAST_TWO_PATHS);
    find_sid f = {key + 3, NULL};
    if (!rc) rc = kiv_db_scan_each(h, "yi:", match_sid, &f);
    if (!rc && f.sid) rc = tv_db_hset(h, key, "sid", f.sid);
    free(f.sid);
    return rc;
}

/* "yt:" and "ya:" values go into the pair's hash "ym:<id>". */
static tv_err_t into_pair(tv_db_ctx* h, const char* key, const char* const* names, uint32_t n) {
    char* value = NULL;
    const char* parts[PARTS_MAX];
    char pair[KIV_DB_LONG_KEY_SIZE];
    tv_err_t rc = read_split(h, key, n, LAST_FIXED, &value, parts);
    if (!rc) rc = kiv_db_key(pair, sizeof pair, "%s:%s", "ym", key + 3);
    if (!rc) rc = write_hash(h, pair, names, parts, n);
    if (!rc) rc = tv_db_del(h, key);
    free(value);
    return rc;
}

static tv_err_t state_to_pair(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return into_pair(h, key, k_state, COUNT(k_state));
}

static tv_err_t totals_to_pair(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return into_pair(h, key, k_totals, COUNT(k_totals));
}

static tv_err_t trim_path(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    char* v = NULL;
    tv_err_t rc = tv_db_get(h, key, &v);
    char* colon = v ? strchr(v, ':') : NULL;
    if (!rc && colon) {
        *colon = '\0';
        rc = tv_db_set(h, key, v);
    }
    free(v);
    return rc;
}

static tv_err_t file_to_hash(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return string_to_hash(h, key, k_file, COUNT(k_file), LAST_TAKES_REST);
}

/* The writes of one counters value: the sequence's next number, the record
 * under it, and the old key made the sorted set that names the record. */
typedef struct counters_writes {
    const char* key;
    const char* seq_key;
    const char* seq;
    const char* rec_key;
    const char** parts;
    double score;
} counters_writes;

static tv_err_t write_counters(tv_db_ctx* h, void* arg) {
    const counters_writes* w = (const counters_writes*)arg;
    /* The number is the sequence's INCR, computed before the transaction,
     * whose commands only queue. */
    tv_err_t rc = tv_db_set(h, w->seq_key, w->seq);
    if (!rc) rc = write_hash(h, w->rec_key, k_counters, w->parts, COUNT(k_counters));
    if (!rc) rc = tv_db_del(h, w->key);
    if (!rc) rc = tv_db_zadd(h, w->key, w->score, w->seq);
    return rc;
}

static tv_err_t counters_to_record(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    int type = TV_DB_KEY_NONE;
    tv_err_t rc = tv_db_type(h, key, &type);
    if (rc || type == TV_DB_KEY_ZSET) return rc; /* turned into its record already */
    char* value = NULL;
    char* last = NULL;
    const char* parts[PARTS_MAX];
    const char* pair = key + 3;
    char seq_key[KIV_DB_LONG_KEY_SIZE], rec_key[KIV_DB_LONG_KEY_SIZE], seq[24];
    rc = read_split(h, key, COUNT(k_counters), LAST_FIXED, &value, parts);
    if (!rc) rc = kiv_db_key(seq_key, sizeof seq_key, "ye:%s", pair);
    if (!rc) rc = tv_db_get(h, seq_key, &last);
    long long n = (last ? kiv_db_parse_i64(last) : 0) + 1;
    snprintf(seq, sizeof seq, "%lld", n);
    if (!rc) rc = kiv_db_key(rec_key, sizeof rec_key, "%s:%s:%lld", "yr", pair, n);
    counters_writes w = {key, seq_key, seq, rec_key, parts, rc ? 0 : (double)kiv_db_parse_i64(parts[0])};
    if (!rc) rc = kiv_db_atomically(h, write_counters, &w);
    free(last);
    free(value);
    return rc;
}

static tv_err_t mirra_1_to_2(tv_db_ctx* h) {
    int32_t home = h->db;
    tv_err_t rc = tv_db_select(h, MIRRA_DB);
    /* pairs first: the state and totals are written into their hashes */
    if (!rc) rc = kiv_db_scan_each(h, "ym:", pair_to_hash, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "yt:", state_to_pair, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "ya:", totals_to_pair, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "yp:", trim_path, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "yf:", file_to_hash, NULL);
    if (!rc) rc = kiv_db_scan_each(h, "yc:", counters_to_record, NULL);
    return kiv_db_reselect(h, home, rc);
}

static tv_err_t queue_pair(tv_db_ctx* h, const char* key, void* arg) {
    (void)h;
    return kiv_db_string_list_add((kiv_db_string_list*)arg, key + 3);
}

/* The writes that make a list the sorted set of its members: the list moves
 * to its temporary name (when it is still under its own), the members go
 * into the set with score 0, and the temporary key goes. */
typedef struct list_writes {
    const char* key;
    const char* tmp;
    int rename;
    char** items;
    uint32_t n;
} list_writes;

static tv_err_t write_list_as_zset(tv_db_ctx* h, void* arg) {
    const list_writes* w = (const list_writes*)arg;
    tv_err_t rc = w->rename ? tv_db_rename(h, w->key, w->tmp) : TV_OK;
    for (uint32_t i = 0; !rc && i < w->n; i++) rc = tv_db_zadd(h, w->key, 0, w->items[i]);
    return rc ? rc : tv_db_del(h, w->tmp);
}

/* Reads the list at from (the key itself, or its temporary name that an
 * older cut-off run left behind) and writes it as the sorted set at key. */
static tv_err_t list_into_zset(tv_db_ctx* h, const char* key, const char* tmp, int rename) {
    char** items = NULL;
    uint32_t n = 0;
    tv_err_t rc = tv_db_lrange_str(h, rename ? key : tmp, 0, 0, 1, 1, &items, &n);
    list_writes w = {key, tmp, rename, items, n};
    if (!rc) rc = kiv_db_atomically(h, write_list_as_zset, &w);
    tv_db_free_string_array(&items, n);
    return rc;
}

static tv_err_t list_to_zset(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    int type = 0;
    tv_err_t rc = tv_db_type(h, key, &type);
    if (rc || type != TV_DB_KEY_LIST) return rc;
    char tmp[KIV_DB_LONG_KEY_SIZE];
    rc = kiv_db_key(tmp, sizeof tmp, "tmp:%s", key);
    return rc ? rc : list_into_zset(h, key, tmp, 1);
}

/* A list an earlier run moved to "tmp:yl:..." and did not finish. */
static tv_err_t finish_moved_list(tv_db_ctx* h, const char* tmp, void* arg) {
    (void)arg;
    int type = 0;
    tv_err_t rc = tv_db_type(h, tmp, &type);
    if (rc || type != TV_DB_KEY_LIST) return rc;
    return list_into_zset(h, tmp + strlen("tmp:"), tmp, 0);
}

static tv_err_t mirra_2_to_3(tv_db_ctx* h) {
    int32_t home = h->db;
    int exists = 0;
    tv_err_t rc = tv_db_select(h, MIRRA_DB);
    if (!rc) rc = tv_db_exists(h, "yn", &exists);
    if (!rc && exists) {
        kiv_db_string_list pairs = {0};
        rc = kiv_db_scan_each(h, "ym:", queue_pair, &pairs);
        if (!rc && pairs.count) {
            double* scores = (double*)calloc(pairs.count, sizeof(double));
            rc = scores ? tv_db_zadd_multi(h, "yq", scores, (const char**)pairs.items, pairs.count) : TV_ENOMEM;
            free(scores);
        }
        kiv_db_string_list_clear(&pairs);
        if (!rc) rc = kiv_db_scan_each(h, "tmp:yl:", finish_moved_list, NULL);
        if (!rc) rc = kiv_db_scan_each(h, "yl:", list_to_zset, NULL);
        if (!rc) rc = kiv_db_scan_rename(h, "yx:", "yt:", NULL, NULL, NULL);
    }
    return kiv_db_reselect(h, home, rc);
}

static tv_err_t mirra_3_to_4(tv_db_ctx* h) { return kiv_db_scan_move(h, "y", MIRRA_DB, NULL, NULL); }

static tv_err_t mirra_4_to_5(tv_db_ctx* h) { return tv_db_del(h, "tbl:mirra:{set}"); }

tv_err_t kiv_db_mirra(tv_db_ctx* h, const char* expected, int upgrade) {
    if (!h || !expected) return TV_EINVAL;
    int32_t home = h->db;
    char* found = NULL;
    const char* assumed = NULL;
    tv_err_t rc = read_moved_version(h, "yv", MIRRA_DB, "yn", "5", &found, &assumed);
    static const kiv_db_step_fn steps[] = {mirra_1_to_2, mirra_2_to_3, mirra_3_to_4, mirra_4_to_5};
    if (!rc) rc = kiv_db_check_version(h, k_mirra, "yv", found, assumed, expected, upgrade, steps, COUNT(steps));
    free(found);
    return kiv_db_reselect(h, home, rc);
}

/* ---- events ---- */

/* Every member of a sorted set written again with its numeric value as score. */
tv_err_t kiv_db_rescore(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    char** members = NULL;
    uint32_t n = 0;
    tv_err_t rc = tv_db_zrange(h, key, 0, 0, 1, 1, &members, NULL, &n);
    for (uint32_t i = 0; !rc && i < n; i++) rc = tv_db_zadd(h, key, (double)kiv_db_parse_i64(members[i]), members[i]);
    tv_db_free_string_array(&members, n);
    return rc;
}

static tv_err_t events_1_to_2(tv_db_ctx* h) { return kiv_db_scan_each(h, "evnt:enid:{zset}:", kiv_db_rescore, NULL); }

static tv_err_t layers_reprefix(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    return kiv_db_key_reprefix(h, key);
}

static tv_err_t events_2_to_3(tv_db_ctx* h) {
    tv_err_t rc = tv_db_del(h, "tbl:evnt:{set}");
    /* No other layer's family begins with "e": every such key is an event
     * key, whatever layout it had. */
    return rc ? rc : kiv_db_scan_each(h, "e", layers_reprefix, NULL);
}

tv_err_t kiv_db_events(tv_db_ctx* h, const char* expected, int upgrade) {
    if (!h || !expected) return TV_EINVAL;
    char* found = NULL;
    tv_err_t rc = tv_db_get(h, "evnt:ver:str", &found);
    if (rc) return rc;
    static const kiv_db_step_fn steps[] = {events_1_to_2, events_2_to_3};
    rc = kiv_db_check_version(h, k_events, "evnt:ver:str", found, "3", expected, upgrade, steps, COUNT(steps));
    free(found);
    return rc;
}
