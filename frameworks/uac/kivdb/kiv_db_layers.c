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
#include <strings.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"
#include "tvplatform/tv_digest.h"
#include "tvplatform/tv_sock.h"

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

/* How the last field of an old value is read: numbers and fixed words hold
 * no colon, while a name is the user's text and may hold any number of them.
 * (The pair value, whose text fields are not all last, is read further on.) */
enum {
    LAST_FIXED = 0,     /* every field ends at its colon */
    LAST_TAKES_REST = 1 /* the last field is a name: all the text left */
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

/* Reads the string at key; 22 when there is none. */
static tv_err_t read_value(tv_db_ctx* h, const char* key, char** value) {
    tv_err_t rc = tv_db_get(h, key, value);
    return !rc && !*value ? TV_EINVAL : rc;
}

static void log_parts_missing(const char* key, uint32_t n) {
    kiv_db_log(TV_DB_LOG_ERR, k_mirra, "value at key='%s' does not hold %u parts", key, n);
}

/* Reads the string at key and splits it into the list's fields. */
static tv_err_t read_split(tv_db_ctx* h, const char* key, uint32_t n, int last, char** value, const char** parts) {
    tv_err_t rc = read_value(h, key, value);
    if (!rc) {
        rc = split_parts(*value, parts, n, last);
        if (rc) log_parts_missing(key, n);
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

/* Whether key holds a hash already (a step run again), through *hash. */
static tv_err_t holds_hash(tv_db_ctx* h, const char* key, int* hash) {
    int type = TV_DB_KEY_NONE;
    tv_err_t rc = tv_db_type(h, key, &type);
    *hash = !rc && type == TV_DB_KEY_HASH;
    return rc;
}

/* Turns the string at key into the hash of the list's fields; a key that is
 * a hash already is left as it is. */
static tv_err_t string_to_hash(tv_db_ctx* h, const char* key, const char* const* names, uint32_t n, int last) {
    int converted = 0;
    tv_err_t rc = holds_hash(h, key, &converted);
    if (rc || converted) return rc;
    char* value = NULL;
    const char* parts[PARTS_MAX];
    rc = read_split(h, key, n, last, &value, parts);
    as_hash a = {key, names, parts, n};
    if (!rc) rc = kiv_db_atomically(h, replace_with_hash, &a);
    free(value);
    return rc;
}

/* ---- the old pair value ----
 *
 * Thirteen fields joined by colons, five of which may hold colons of their
 * own: the pair's name is the user's text, the local and the remote host may
 * be IPv6 addresses (a responder records the connection's two addresses), and
 * the two paths that end the value may be any text. The others hold none:
 * user names, the remote address (the store writes an IPv4 address there),
 * fixed words and a UUID. A value with c colons beyond the twelve between the
 * fields can so be read in every way of giving those c colons to the five
 * fields, and it is taken as read when the strongest evidence it has leaves
 * exactly one reading:
 *  - the pair's session ids ("yi:<sid>" keys whose value is the pair id) are
 *    the SHA-1 of a path of the pair, its remote host and its name, so a
 *    reading whose fields give one of them is the one the engine wrote;
 *  - without such a reading, one whose ldir begins as an absolute local path
 *    and whose rhost_ip reads as an IPv4 address has the form the store
 *    writes, and the others have not.
 * A value still read in more than one way is kept whole under its own field,
 * with the fields on which every reading left agrees, and logged: nothing is
 * lost, every key of the layer takes its current form, and the pair's next
 * session writes its record again. */

enum {
    PAIR_FIELDS = 13,
    PAIR_NAME = 0,
    PAIR_LHOST = 2,
    PAIR_RHOST = 4,
    PAIR_RHOST_IP = 5,
    PAIR_RDIR = 11,
    PAIR_LDIR = 12,
    /* The readings grow as the fourth power of the colons beyond the twelve;
     * a value with more than this many is kept whole untried. */
    PAIR_EXTRA_COLONS_MAX = 24,
    IPV4_TEXT_MAX = 15,
    SHA1_SIZE = 20,
    SHA1_HEX_SIZE = 41
};

/* The field that keeps a pair value whole when it cannot be told apart. */
static const char k_pair_kept[] = "v1_value";

/* The fields that may hold colons but the last, which takes what is left. */
static const uint32_t k_pair_free[] = {PAIR_NAME, PAIR_LHOST, PAIR_RHOST, PAIR_RDIR};

typedef struct text_span {
    const char* at;
    size_t len;
} text_span;

static int span_equal(const text_span* a, const text_span* b) {
    return a->len == b->len && memcmp(a->at, b->at, a->len) == 0;
}

/* Readings of one kind of evidence: how many, the first, and which of its
 * fields every one of them has alike. */
typedef struct pair_readings {
    uint32_t count;
    text_span first[PAIR_FIELDS];
    uint32_t agreed; /* bit i: field i */
} pair_readings;

static void readings_add(pair_readings* r, const text_span* f) {
    if (r->count++ == 0) {
        memcpy(r->first, f, sizeof r->first);
        r->agreed = (1u << PAIR_FIELDS) - 1;
        return;
    }
    for (uint32_t i = 0; i < PAIR_FIELDS; i++) {
        if (!span_equal(&r->first[i], &f[i])) r->agreed &= ~(1u << i);
    }
}

/* The next way of giving at most extra colons to the free fields but the
 * last (share counts them per field), like an odometer; 0 after the last. */
static int next_share(uint32_t* share, uint32_t n, uint32_t extra) {
    uint32_t used = 0;
    for (uint32_t i = 0; i < n; i++) used += share[i];
    for (uint32_t i = 0; i < n; i++) {
        if (used < extra) {
            share[i]++;
            return 1;
        }
        used -= share[i];
        share[i] = 0;
    }
    return 0;
}

/* The fields of value when the free fields take share's colons beyond their
 * own; colons are the value's colons in order. */
static void pair_reading(const char* value, const char* const* colons, const uint32_t* share, text_span* f) {
    uint32_t take[PAIR_FIELDS] = {0};
    for (uint32_t i = 0; i < COUNT(k_pair_free); i++) take[k_pair_free[i]] = share[i];
    const char* start = value;
    uint32_t c = 0;
    for (uint32_t i = 0; i + 1 < PAIR_FIELDS; i++) {
        c += take[i];
        f[i].at = start;
        f[i].len = (size_t)(colons[c] - start);
        start = colons[c++] + 1;
    }
    f[PAIR_LDIR].at = start;
    f[PAIR_LDIR].len = strlen(start);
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

/* Whether a reading has the form the store writes: an absolute ldir and an
 * IPv4 address as rhost_ip. */
static int has_written_form(const text_span* f) {
    const text_span* ip = &f[PAIR_RHOST_IP];
    char text[IPV4_TEXT_MAX + 1];
    if (ip->len > IPV4_TEXT_MAX) return 0;
    memcpy(text, ip->at, ip->len);
    text[ip->len] = '\0';
    tv_sockaddr addr;
    int v6 = 0;
    /* ldir ends the value, so its text ends where the value does */
    return starts_local_absolute(f[PAIR_LDIR].at) && tv_addr_parse(text, &addr, &v6) == TV_OK && !v6;
}

/* Whether the reading's path (one of its two), remote host and name give one
 * of the sids; buf has room for the value's length. */
static tv_err_t gives_sid(const text_span* f, const kiv_db_string_list* sids, char* buf, int* match) {
    static const uint32_t k_dirs[] = {PAIR_LDIR, PAIR_RDIR};
    *match = 0;
    for (uint32_t d = 0; !*match && sids->count && d < COUNT(k_dirs); d++) {
        const text_span parts[] = {f[k_dirs[d]], f[PAIR_RHOST], f[PAIR_NAME]};
        size_t n = 0;
        for (uint32_t i = 0; i < COUNT(parts); i++) {
            memcpy(buf + n, parts[i].at, parts[i].len);
            n += parts[i].len;
        }
        unsigned char digest[SHA1_SIZE];
        char hex[SHA1_HEX_SIZE];
        tv_err_t rc = tv_sha1(digest, buf, n);
        if (rc) return rc;
        tv_hex20(hex, digest);
        for (uint32_t i = 0; !*match && i < sids->count; i++) *match = strcasecmp(hex, sids->items[i]) == 0;
    }
    return TV_OK;
}

/* What is written of one pair value: the fields known, and the whole text
 * under its own field when the fields could not all be told apart. */
typedef struct pair_fields {
    const char* names[PAIR_FIELDS + 1];
    const char* values[PAIR_FIELDS + 1];
    uint32_t n;
    int whole;   /* the value is kept whole */
    char* texts; /* the values' storage */
} pair_fields;

/* A value's readings by the evidence they have: all of them, those that give
 * a sid, those that give one and have the written form, those of that form. */
typedef struct pair_evidence {
    pair_readings all, sid, sid_form, form;
} pair_evidence;

/* Weighs every reading of value. 22 when it has fewer than twelve colons;
 * *tried 0 when it has too many to try. */
static tv_err_t weigh_readings(const char* value, const kiv_db_string_list* sids, pair_evidence* e, int* tried) {
    const char* colons[PAIR_FIELDS - 1 + PAIR_EXTRA_COLONS_MAX];
    uint32_t k = 0;
    *tried = 1;
    for (const char* c = strchr(value, ':'); c && *tried; c = strchr(c + 1, ':')) {
        if (k < COUNT(colons))
            colons[k++] = c;
        else
            *tried = 0;
    }
    if (k < PAIR_FIELDS - 1) return TV_EINVAL;
    if (!*tried) return TV_OK;
    char* buf = (char*)malloc(strlen(value) + 1);
    if (!buf) return TV_ENOMEM;
    uint32_t share[COUNT(k_pair_free)] = {0};
    tv_err_t rc = TV_OK;
    do {
        text_span f[PAIR_FIELDS];
        pair_reading(value, colons, share, f);
        int sid = 0;
        rc = gives_sid(f, sids, buf, &sid);
        int form = has_written_form(f);
        readings_add(&e->all, f);
        if (sid) readings_add(&e->sid, f);
        if (sid && form) readings_add(&e->sid_form, f);
        if (form) readings_add(&e->form, f);
    } while (!rc && next_share(share, COUNT(share), k - (PAIR_FIELDS - 1)));
    free(buf);
    return rc;
}

/* The readings the strongest evidence leaves; null when none were tried. */
static const pair_readings* strongest(const pair_evidence* e, int tried) {
    if (!tried) return NULL;
    if (e->all.count == 1) return &e->all;
    if (e->sid.count) return e->sid_form.count ? &e->sid_form : &e->sid;
    return e->form.count ? &e->form : &e->all;
}

static tv_err_t read_pair(const char* value, const kiv_db_string_list* sids, pair_fields* out) {
    pair_evidence e;
    memset(&e, 0, sizeof e);
    memset(out, 0, sizeof *out);
    int tried = 0;
    tv_err_t rc = weigh_readings(value, sids, &e, &tried);
    if (rc) return rc;
    const pair_readings* left = strongest(&e, tried);
    out->texts = (char*)malloc(strlen(value) + PAIR_FIELDS);
    if (!out->texts) return TV_ENOMEM;
    char* t = out->texts;
    for (uint32_t i = 0; left && i < PAIR_FIELDS; i++) {
        if (!(left->agreed & (1u << i))) continue;
        memcpy(t, left->first[i].at, left->first[i].len);
        t[left->first[i].len] = '\0';
        out->names[out->n] = k_pair[i];
        out->values[out->n++] = t;
        t += left->first[i].len + 1;
    }
    out->whole = !left || left->count != 1;
    if (out->whole) {
        out->names[out->n] = k_pair_kept;
        out->values[out->n++] = value;
    }
    return TV_OK;
}

/* Turns the pair's string into its hash of the fields read (see above). */
static tv_err_t pair_string_to_hash(tv_db_ctx* h, const char* key, const kiv_db_string_list* sids) {
    char* value = NULL;
    pair_fields f;
    memset(&f, 0, sizeof f);
    tv_err_t rc = read_value(h, key, &value);
    if (!rc) {
        rc = read_pair(value, sids, &f);
        if (rc == TV_EINVAL) log_parts_missing(key, PAIR_FIELDS);
    }
    as_hash a = {key, f.names, f.values, f.n};
    if (!rc) rc = kiv_db_atomically(h, replace_with_hash, &a);
    if (!rc && f.whole) {
        kiv_db_log(TV_DB_LOG_ERR, k_mirra,
                   "value at key='%s' reads as more than one pair; kept whole in its field '%s' beside the %u "
                   "fields that every reading gives alike",
                   key, k_pair_kept, f.n - 1);
    }
    free(f.texts);
    free(value);
    return rc;
}

typedef struct find_sids {
    const char* pair;         /* the pair id looked for */
    kiv_db_string_list* sids; /* the suffixes of the "yi:" keys that hold it */
} find_sids;

static tv_err_t match_sid(tv_db_ctx* h, const char* key, void* arg) {
    find_sids* f = (find_sids*)arg;
    char* v = NULL;
    tv_err_t rc = tv_db_get(h, key, &v);
    if (!rc && v && strcmp(v, f->pair) == 0) rc = kiv_db_string_list_add(f->sids, key + strlen("yi:"));
    free(v);
    return rc;
}

static tv_err_t pair_to_hash(tv_db_ctx* h, const char* key, void* arg) {
    (void)arg;
    kiv_db_string_list sids = {0};
    find_sids f = {key + strlen("ym:"), &sids};
    tv_err_t rc = kiv_db_scan_each(h, "yi:", match_sid, &f);
    int converted = 0;
    if (!rc) rc = holds_hash(h, key, &converted);
    if (!rc && !converted) rc = pair_string_to_hash(h, key, &sids);
    if (!rc && sids.count) rc = tv_db_hset(h, key, "sid", sids.items[0]);
    kiv_db_string_list_clear(&sids);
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
