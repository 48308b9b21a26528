/* File security descriptors stand-in (see plat_ntsec.h). */
#define _GNU_SOURCE
#include "plat_ntsec.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Entry flags, in the order the text form writes them. */
#define ACE_OI 0x01u
#define ACE_CI 0x02u
#define ACE_NP 0x04u
#define ACE_IO 0x08u
#define ACE_ID 0x10u

static const struct {
    const char* name;
    unsigned bit;
} k_ace_flags[] = {{"OI", ACE_OI}, {"CI", ACE_CI}, {"NP", ACE_NP}, {"IO", ACE_IO}, {"ID", ACE_ID}};

/* The entry types an access list may hold; the object types carry GUIDs. */
static const char* const k_ace_types[] = {"A", "D", "OA", "OD"};

/* Access-right codes of the text form. */
static const char* const k_rights[] = {"GA", "GR", "GW", "GX", "RC", "SD", "WD", "WO", "RP", "WP",
                                       "CC", "DC", "LC", "SW", "LO", "DT", "CR", "FA", "FR", "FW",
                                       "FX", "KA", "KR", "KW", "KX", "NR", "NW", "NX"};

/* Two-letter SID aliases and the SIDs they stand for. */
static const struct {
    const char* alias;
    const char* sid;
} k_aliases[] = {
    {"WD", "S-1-1-0"},      {"CO", "S-1-3-0"},      {"CG", "S-1-3-1"},      {"NU", "S-1-5-2"},
    {"IU", "S-1-5-4"},      {"SU", "S-1-5-6"},      {"AN", "S-1-5-7"},      {"PS", "S-1-5-10"},
    {"AU", "S-1-5-11"},     {"SY", "S-1-5-18"},     {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},
    {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"BG", "S-1-5-32-546"}, {"PU", "S-1-5-32-547"},
    {"SO", "S-1-5-32-549"}, {"BO", "S-1-5-32-551"}, {"RD", "S-1-5-32-555"}, {"AC", "S-1-15-2-1"},
};

/* Longest access-right text (every code once, or a number). */
#define RIGHTS_MAX 64u
#define GUID_LEN 36u
/* Most sub-authorities a SID holds. */
#define SID_SUBS_MAX 15
/* Lines the recorder keeps; older ones go first. */
#define RECORD_MAX 512u

typedef struct ace {
    char type[3];
    unsigned flags;
    char rights[RIGHTS_MAX + 1];
    char guid[GUID_LEN + 1];
    char iguid[GUID_LEN + 1];
    char sid[PLAT_NTSEC_SID_MAX];
} ace;

struct plat_ntsec_desc {
    char* owner;
    char* group;
    unsigned control;
    ace* aces;
    size_t count, cap;
};

/* ---------------------------------------------------------------- tests */

typedef struct fault {
    struct fault* next;
    char op[16];
    unsigned long code;
    unsigned count;
} fault;

static pthread_mutex_t g_ntsec_lock = PTHREAD_MUTEX_INITIALIZER;
static fault* g_faults;
static char* g_calls[RECORD_MAX];
static size_t g_first, g_ncalls;

void plat_ntsec_fail_next(const char* op, unsigned long code, unsigned count) {
    if (!op || strlen(op) >= sizeof((fault*)0)->op) return;
    fault* f = calloc(1, sizeof *f);
    if (!f) return;
    strcpy(f->op, op);
    f->code = code;
    f->count = count;
    pthread_mutex_lock(&g_ntsec_lock);
    f->next = g_faults;
    g_faults = f;
    pthread_mutex_unlock(&g_ntsec_lock);
}

/* The injected failure of op, or 0. */
static unsigned long injected(const char* op) {
    unsigned long code = 0;
    pthread_mutex_lock(&g_ntsec_lock);
    for (fault* f = g_faults; f; f = f->next) {
        if (f->count && strcmp(f->op, op) == 0) {
            --f->count;
            code = f->code;
            break;
        }
    }
    pthread_mutex_unlock(&g_ntsec_lock);
    return code;
}

static void record(const char* line) {
    char* copy = strdup(line);
    if (!copy) return;
    pthread_mutex_lock(&g_ntsec_lock);
    if (g_ncalls == RECORD_MAX) {
        free(g_calls[g_first]);
        g_calls[g_first] = copy;
        g_first = (g_first + 1) % RECORD_MAX;
    } else {
        g_calls[(g_first + g_ncalls++) % RECORD_MAX] = copy;
    }
    pthread_mutex_unlock(&g_ntsec_lock);
}

size_t plat_ntsec_calls(char* out, size_t size) {
    size_t total = 0;
    if (out && size) out[0] = '\0';
    pthread_mutex_lock(&g_ntsec_lock);
    for (size_t i = 0; i < g_ncalls; ++i) {
        const char* line = g_calls[(g_first + i) % RECORD_MAX];
        const size_t n = strlen(line);
        if (out && total + n + 1 < size) {
            memcpy(out + total, line, n);
            out[total + n] = '\n';
            out[total + n + 1] = '\0';
        }
        total += n + 1;
    }
    pthread_mutex_unlock(&g_ntsec_lock);
    return total;
}

void plat_ntsec_reset(void) {
    pthread_mutex_lock(&g_ntsec_lock);
    while (g_faults) {
        fault* f = g_faults;
        g_faults = f->next;
        free(f);
    }
    for (size_t i = 0; i < g_ncalls; ++i) free(g_calls[(g_first + i) % RECORD_MAX]);
    g_first = g_ncalls = 0;
    pthread_mutex_unlock(&g_ntsec_lock);
}

/* ------------------------------------------------------------- grammar */

static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
static int is_upper(char c) { return c >= 'A' && c <= 'Z'; }

/* Reads a decimal number of at most max from *p: 0 on success. */
static int read_number(const char** p, uint64_t max, uint64_t* out) {
    const char* s = *p;
    if (!is_digit(*s)) return -1;
    uint64_t v = 0;
    for (; is_digit(*s); ++s) {
        v = v * 10 + (uint64_t)(*s - '0');
        if (v > max) return -1;
    }
    *out = v;
    *p = s;
    return 0;
}

/* Reads one SID from *p (an alias or the S-1- form) into out in S-1- form. */
static unsigned long read_sid(const char** p, char* out, size_t size) {
    const char* s = *p;
    if (s[0] == 'S' && s[1] == '-') {
        char buf[PLAT_NTSEC_SID_MAX];
        size_t len = 0;
        uint64_t v = 0;
        s += 2;
        /* revision 1 only */
        if (read_number(&s, 1, &v) != 0 || v != 1) return PLAT_NTSEC_INVALID_SID;
        if (*s != '-') return PLAT_NTSEC_INVALID_SID;
        ++s;
        /* the identifier authority is a 48-bit number */
        if (read_number(&s, 0xFFFFFFFFFFFFull, &v) != 0) return PLAT_NTSEC_INVALID_SID;
        len = (size_t)snprintf(buf, sizeof buf, "S-1-%llu", (unsigned long long)v);
        int subs = 0;
        while (*s == '-') {
            ++s;
            if (++subs > SID_SUBS_MAX || read_number(&s, 0xFFFFFFFFull, &v) != 0) return PLAT_NTSEC_INVALID_SID;
            len += (size_t)snprintf(buf + len, sizeof buf - len, "-%llu", (unsigned long long)v);
        }
        if (len + 1 > size) return PLAT_NTSEC_INVALID_PARAMETER;
        memcpy(out, buf, len + 1);
        *p = s;
        return PLAT_NTSEC_OK;
    }
    if (!is_upper(s[0]) || !is_upper(s[1])) return PLAT_NTSEC_INVALID_SID;
    for (size_t i = 0; i < sizeof k_aliases / sizeof k_aliases[0]; ++i) {
        if (s[0] == k_aliases[i].alias[0] && s[1] == k_aliases[i].alias[1]) {
            if (strlen(k_aliases[i].sid) + 1 > size) return PLAT_NTSEC_INVALID_PARAMETER;
            strcpy(out, k_aliases[i].sid);
            *p = s + 2;
            return PLAT_NTSEC_OK;
        }
    }
    return PLAT_NTSEC_INVALID_SID;
}

unsigned long plat_ntsec_sid_parse(const char* text, char* out, size_t size) {
    const unsigned long fail = injected("sid_parse");
    if (fail) return fail;
    if (!text || !out) return PLAT_NTSEC_INVALID_PARAMETER;
    const char* p = text;
    const unsigned long rc = read_sid(&p, out, size);
    if (rc != PLAT_NTSEC_OK) return rc;
    /* the whole text must be the SID */
    return *p ? PLAT_NTSEC_INVALID_SID : PLAT_NTSEC_OK;
}

/* The field of an entry up to the next ';' or ')': its length. */
static size_t field_len(const char* s) { return strcspn(s, ";)"); }

static int valid_guid(const char* s, size_t n) {
    if (n != GUID_LEN) return 0;
    for (size_t i = 0; i < n; ++i) {
        const int dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i])) return 0;
    }
    return 1;
}

/* Access rights: a number (decimal or 0x hex, 32 bits) or a run of codes,
 * each at most once. */
static int valid_rights(const char* s, size_t n) {
    if (n == 0 || n > RIGHTS_MAX) return 0;
    if (is_digit(s[0])) {
        size_t i = 0;
        uint64_t v = 0;
        if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            if (n > 10) return 0;
            for (i = 2; i < n; ++i)
                if (!is_hex(s[i])) return 0;
            return 1;
        }
        for (; i < n; ++i) {
            if (!is_digit(s[i])) return 0;
            v = v * 10 + (uint64_t)(s[i] - '0');
            if (v > 0xFFFFFFFFull) return 0;
        }
        return 1;
    }
    if (n % 2) return 0;
    for (size_t i = 0; i < n; i += 2) {
        int known = 0;
        for (size_t k = 0; k < sizeof k_rights / sizeof k_rights[0]; ++k)
            if (s[i] == k_rights[k][0] && s[i + 1] == k_rights[k][1]) known = 1;
        if (!known) return 0;
        for (size_t j = 0; j < i; j += 2)
            if (s[j] == s[i] && s[j + 1] == s[i + 1]) return 0;
    }
    return 1;
}

static unsigned long add_ace(plat_ntsec_desc* d, const ace* a) {
    if (d->count == d->cap) {
        const size_t cap = d->cap ? d->cap * 2 : 4;
        ace* grown = realloc(d->aces, cap * sizeof *grown);
        if (!grown) return PLAT_NTSEC_NOT_ENOUGH_MEMORY;
        d->aces = grown;
        d->cap = cap;
    }
    d->aces[d->count++] = *a;
    return PLAT_NTSEC_OK;
}

/* One entry "(type;flags;rights;guid;guid;sid)" from *p (at the "("). */
static unsigned long read_ace(const char** p, ace* out) {
    const char* s = *p + 1;
    memset(out, 0, sizeof *out);
    size_t n = field_len(s);
    int typed = 0;
    for (size_t i = 0; i < sizeof k_ace_types / sizeof k_ace_types[0]; ++i)
        if (n == strlen(k_ace_types[i]) && strncmp(s, k_ace_types[i], n) == 0) typed = 1;
    if (!typed || s[n] != ';') return PLAT_NTSEC_INVALID_ACL;
    memcpy(out->type, s, n);
    s += n + 1;

    n = field_len(s);
    if (n % 2 || s[n] != ';') return PLAT_NTSEC_INVALID_ACL;
    for (size_t i = 0; i < n; i += 2) {
        unsigned bit = 0;
        for (size_t k = 0; k < sizeof k_ace_flags / sizeof k_ace_flags[0]; ++k)
            if (s[i] == k_ace_flags[k].name[0] && s[i + 1] == k_ace_flags[k].name[1]) bit = k_ace_flags[k].bit;
        if (!bit || (out->flags & bit)) return PLAT_NTSEC_INVALID_ACL;
        out->flags |= bit;
    }
    s += n + 1;

    n = field_len(s);
    if (!valid_rights(s, n) || s[n] != ';') return PLAT_NTSEC_INVALID_ACL;
    memcpy(out->rights, s, n);
    s += n + 1;

    /* Only the object types name an object and an inherited-object type. */
    const int object = out->type[0] == 'O';
    char* guids[2] = {out->guid, out->iguid};
    for (int g = 0; g < 2; ++g) {
        n = field_len(s);
        if (s[n] != ';' || (n && (!object || !valid_guid(s, n)))) return PLAT_NTSEC_INVALID_ACL;
        memcpy(guids[g], s, n);
        s += n + 1;
    }

    const unsigned long rc = read_sid(&s, out->sid, sizeof out->sid);
    if (rc != PLAT_NTSEC_OK) return rc;
    if (*s != ')') return PLAT_NTSEC_INVALID_ACL;
    *p = s + 1;
    return PLAT_NTSEC_OK;
}

/* An access list: flags, then entries, up to the next part or the end. */
static unsigned long read_dacl(const char** p, plat_ntsec_desc* d) {
    const char* s = *p;
    d->control |= PLAT_NTSEC_DACL_PRESENT;
    for (;;) {
        if (s[0] == 'P' && s[1] != ':') {
            if (d->control & PLAT_NTSEC_DACL_PROTECTED) return PLAT_NTSEC_INVALID_SECURITY_DESCR;
            d->control |= PLAT_NTSEC_DACL_PROTECTED;
            ++s;
        } else if (s[0] == 'A' && (s[1] == 'I' || s[1] == 'R')) {
            const unsigned bit = s[1] == 'I' ? PLAT_NTSEC_DACL_AUTO_INHERITED : PLAT_NTSEC_DACL_AUTO_INHERIT_REQ;
            if (d->control & bit) return PLAT_NTSEC_INVALID_SECURITY_DESCR;
            d->control |= bit;
            s += 2;
        } else {
            break;
        }
    }
    while (*s == '(') {
        ace a;
        unsigned long rc = read_ace(&s, &a);
        if (rc == PLAT_NTSEC_OK) rc = add_ace(d, &a);
        if (rc != PLAT_NTSEC_OK) return rc;
    }
    *p = s;
    return PLAT_NTSEC_OK;
}

void plat_ntsec_free(plat_ntsec_desc* desc) {
    if (!desc) return;
    free(desc->owner);
    free(desc->group);
    free(desc->aces);
    free(desc);
}

static unsigned long parse_text(const char* text, plat_ntsec_desc** out) {
    *out = NULL;
    if (strlen(text) > PLAT_NTSEC_TEXT_MAX) return PLAT_NTSEC_INVALID_SECURITY_DESCR;
    plat_ntsec_desc* d = calloc(1, sizeof *d);
    if (!d) return PLAT_NTSEC_NOT_ENOUGH_MEMORY;
    unsigned long rc = PLAT_NTSEC_OK;
    unsigned seen = 0;
    const char* s = text;
    while (rc == PLAT_NTSEC_OK && *s) {
        /* Each part at most once; the system audit list is not kept here. */
        const char part = s[0];
        const unsigned bit = part == 'O' ? 1u : part == 'G' ? 2u : part == 'D' ? 4u : 0u;
        if (!bit || s[1] != ':' || (seen & bit)) {
            rc = PLAT_NTSEC_INVALID_SECURITY_DESCR;
            break;
        }
        seen |= bit;
        s += 2;
        if (part == 'D') {
            rc = read_dacl(&s, d);
            continue;
        }
        char sid[PLAT_NTSEC_SID_MAX];
        rc = read_sid(&s, sid, sizeof sid);
        if (rc != PLAT_NTSEC_OK) break;
        char** slot = part == 'O' ? &d->owner : &d->group;
        *slot = strdup(sid);
        if (!*slot) rc = PLAT_NTSEC_NOT_ENOUGH_MEMORY;
    }
    if (rc != PLAT_NTSEC_OK) {
        plat_ntsec_free(d);
        return rc;
    }
    *out = d;
    return PLAT_NTSEC_OK;
}

unsigned long plat_ntsec_from_text(const char* text, plat_ntsec_desc** out) {
    if (!out) return PLAT_NTSEC_INVALID_PARAMETER;
    *out = NULL;
    const unsigned long fail = injected("from_text");
    if (fail) return fail;
    if (!text) return PLAT_NTSEC_INVALID_PARAMETER;
    return parse_text(text, out);
}

/* A growing text. */
typedef struct {
    char* s;
    size_t len, cap;
    int failed;
} text_buf;

static void put(text_buf* t, const char* piece) {
    const size_t n = strlen(piece);
    if (t->failed) return;
    if (t->len + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap : 128;
        while (t->len + n + 1 > cap) cap *= 2;
        char* grown = realloc(t->s, cap);
        if (!grown) {
            t->failed = 1;
            return;
        }
        t->s = grown;
        t->cap = cap;
    }
    memcpy(t->s + t->len, piece, n + 1);
    t->len += n;
}

static void put_ace(text_buf* t, const ace* a) {
    put(t, "(");
    put(t, a->type);
    put(t, ";");
    for (size_t k = 0; k < sizeof k_ace_flags / sizeof k_ace_flags[0]; ++k)
        if (a->flags & k_ace_flags[k].bit) put(t, k_ace_flags[k].name);
    put(t, ";");
    put(t, a->rights);
    put(t, ";");
    put(t, a->guid);
    put(t, ";");
    put(t, a->iguid);
    put(t, ";");
    put(t, a->sid);
    put(t, ")");
}

/* The text of parts without the fault hook. */
static char* compose(const plat_ntsec_desc* d, unsigned parts) {
    text_buf t = {NULL, 0, 0, 0};
    put(&t, "");
    if ((parts & PLAT_NTSEC_OWNER) && d->owner) {
        put(&t, "O:");
        put(&t, d->owner);
    }
    if ((parts & PLAT_NTSEC_GROUP) && d->group) {
        put(&t, "G:");
        put(&t, d->group);
    }
    if ((parts & PLAT_NTSEC_DACL) && (d->control & PLAT_NTSEC_DACL_PRESENT)) {
        put(&t, "D:");
        if (d->control & PLAT_NTSEC_DACL_PROTECTED) put(&t, "P");
        if (d->control & PLAT_NTSEC_DACL_AUTO_INHERIT_REQ) put(&t, "AR");
        if (d->control & PLAT_NTSEC_DACL_AUTO_INHERITED) put(&t, "AI");
        for (size_t i = 0; i < d->count; ++i) put_ace(&t, &d->aces[i]);
    }
    if (t.failed) {
        free(t.s);
        return NULL;
    }
    return t.s;
}

unsigned long plat_ntsec_to_text(const plat_ntsec_desc* desc, unsigned parts, char** out) {
    if (!out) return PLAT_NTSEC_INVALID_PARAMETER;
    *out = NULL;
    const unsigned long fail = injected("to_text");
    if (fail) return fail;
    if (!desc) return PLAT_NTSEC_INVALID_PARAMETER;
    *out = compose(desc, parts);
    return *out ? PLAT_NTSEC_OK : PLAT_NTSEC_NOT_ENOUGH_MEMORY;
}

const char* plat_ntsec_owner(const plat_ntsec_desc* desc) { return desc ? desc->owner : NULL; }
const char* plat_ntsec_group(const plat_ntsec_desc* desc) { return desc ? desc->group : NULL; }
unsigned plat_ntsec_control(const plat_ntsec_desc* desc) { return desc ? desc->control : 0; }

unsigned long plat_ntsec_set_control(plat_ntsec_desc* desc, unsigned mask, unsigned bits) {
    const unsigned changeable =
        PLAT_NTSEC_DACL_AUTO_INHERIT_REQ | PLAT_NTSEC_DACL_AUTO_INHERITED | PLAT_NTSEC_DACL_PROTECTED;
    if (!desc || (mask & ~changeable)) return PLAT_NTSEC_INVALID_PARAMETER;
    desc->control = (desc->control & ~mask) | (bits & mask);
    return PLAT_NTSEC_OK;
}

/* ------------------------------------------------------------- storage */

static unsigned long from_errno(int e) {
    switch (e) {
    case ENOENT: return PLAT_NTSEC_FILE_NOT_FOUND;
    case ENOTDIR: return PLAT_NTSEC_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ELOOP: return PLAT_NTSEC_ACCESS_DENIED;
    case ENOTSUP: return PLAT_NTSEC_NOT_SUPPORTED;
    case ENOSPC:
    case EDQUOT: return PLAT_NTSEC_DISK_FULL;
    case E2BIG:
    case ERANGE: return PLAT_NTSEC_INVALID_ACL;
    case ENOMEM: return PLAT_NTSEC_NOT_ENOUGH_MEMORY;
    default: return PLAT_NTSEC_INVALID_PARAMETER;
    }
}

/* Reads the stored text into buf (size bytes, one more for the NUL): its
 * length, or -1 with errno set. */
static ssize_t read_text(const char* path, int fd, int follow, char* buf, size_t size) {
    return fd >= 0  ? fgetxattr(fd, PLAT_NTSEC_XATTR, buf, size)
           : follow ? getxattr(path, PLAT_NTSEC_XATTR, buf, size)
                    : lgetxattr(path, PLAT_NTSEC_XATTR, buf, size);
}

/* Most stored texts are a few hundred bytes. They are read into a buffer on
 * the stack first: the kernel allocates as much as the buffer offered for
 * every read, so offering the largest size each time cost a 64 KiB
 * allocation per look-up. Only a longer text is read again at full size. */
#define SHORT_TEXT_MAX 1024u

/* The stored text of a path (fd < 0) or an open file into *text: the
 * caller's short buffer, or a new one it frees when it differs. An item
 * without the attribute, or on a file system without extended attributes,
 * has the empty text. */
static unsigned long load_text(const char* path, int fd, int follow, char* short_text, char** text) {
    *text = short_text;
    ssize_t n = read_text(path, fd, follow, short_text, SHORT_TEXT_MAX);
    if (n < 0 && errno == ERANGE) {
        *text = malloc(PLAT_NTSEC_TEXT_MAX + 1);
        if (!*text) {
            *text = short_text;
            return PLAT_NTSEC_NOT_ENOUGH_MEMORY;
        }
        n = read_text(path, fd, follow, *text, PLAT_NTSEC_TEXT_MAX);
    }
    if (n < 0 && errno != ENODATA && errno != ENOTSUP) return from_errno(errno);
    if (n < 0) n = 0;
    (*text)[n] = '\0';
    /* A stored text with a NUL inside was not written by this layer. */
    return strlen(*text) == (size_t)n ? PLAT_NTSEC_OK : PLAT_NTSEC_INVALID_SECURITY_DESCR;
}

/* The stored descriptor of a path (fd < 0) or an open file (load_text). */
static unsigned long load(const char* path, int fd, int follow, plat_ntsec_desc** out) {
    *out = NULL;
    char short_text[SHORT_TEXT_MAX + 1];
    char* text = NULL;
    unsigned long rc = load_text(path, fd, follow, short_text, &text);
    if (rc == PLAT_NTSEC_OK) rc = parse_text(text, out);
    if (text != short_text) free(text);
    return rc;
}

static void keep_parts(plat_ntsec_desc* d, unsigned parts) {
    if (!(parts & PLAT_NTSEC_OWNER)) {
        free(d->owner);
        d->owner = NULL;
    }
    if (!(parts & PLAT_NTSEC_GROUP)) {
        free(d->group);
        d->group = NULL;
    }
    if (!(parts & PLAT_NTSEC_DACL)) {
        d->control = 0;
        d->count = 0;
    }
}

unsigned long plat_ntsec_get_named(const char* path, unsigned parts, plat_ntsec_desc** out) {
    if (!out) return PLAT_NTSEC_INVALID_PARAMETER;
    *out = NULL;
    if (!path) return PLAT_NTSEC_INVALID_PARAMETER;
    char line[PATH_MAX + 64];
    snprintf(line, sizeof line, "get_named %s parts=0x%x", path, parts);
    record(line);
    const unsigned long fail = injected("get_named");
    if (fail) return fail;
    struct stat st;
    if (stat(path, &st) != 0) return from_errno(errno);
    unsigned long rc = load(path, -1, 1, out);
    if (rc == PLAT_NTSEC_OK) keep_parts(*out, parts);
    return rc;
}

/* The parent folder of an absolute path into out; 0 when there is one. */
static int parent_of(const char* path, char* out, size_t size) {
    const size_t n = strlen(path);
    if (n == 0 || n >= size) return -1;
    memcpy(out, path, n + 1);
    size_t end = n;
    while (end > 1 && out[end - 1] == '/') out[--end] = '\0';
    char* slash = strrchr(out, '/');
    if (!slash) return -1;
    if (slash == out)
        slash[1] = '\0';
    else
        *slash = '\0';
    return 0;
}

/* The lists of the last folders entries were taken from, parsed, keyed by
 * their stored text: a folder's text is still read for every item placed in
 * it, so a list changed in between is the one taken, but the same text is
 * parsed once. */
#define PARENT_CACHE_SIZE 4u

typedef struct parent_list {
    char* text;
    plat_ntsec_desc* desc;
} parent_list;

static pthread_mutex_t g_parent_lock = PTHREAD_MUTEX_INITIALIZER;
/* Most recently used first. */
static parent_list g_parents[PARENT_CACHE_SIZE];

/* The parsed list of text, parsed now if no cached one has that text; the
 * caller holds g_parent_lock, and the list stays valid while it does. */
static unsigned long parent_list_of(const char* text, const plat_ntsec_desc** out) {
    size_t i = 0;
    while (i < PARENT_CACHE_SIZE && g_parents[i].text && strcmp(g_parents[i].text, text) != 0) ++i;
    if (i == PARENT_CACHE_SIZE || !g_parents[i].text) {
        plat_ntsec_desc* d = NULL;
        const unsigned long rc = parse_text(text, &d);
        if (rc != PLAT_NTSEC_OK) return rc;
        char* copy = strdup(text);
        if (!copy) {
            plat_ntsec_free(d);
            return PLAT_NTSEC_NOT_ENOUGH_MEMORY;
        }
        if (i == PARENT_CACHE_SIZE) --i;
        free(g_parents[i].text);
        plat_ntsec_free(g_parents[i].desc);
        g_parents[i].text = copy;
        g_parents[i].desc = d;
    }
    const parent_list found = g_parents[i];
    memmove(&g_parents[1], &g_parents[0], i * sizeof g_parents[0]);
    g_parents[0] = found;
    *out = found.desc;
    return PLAT_NTSEC_OK;
}

/* Inheritable entries of the parent's list, as this item takes them: a file
 * takes object-inherit entries, a folder container-inherit entries (and
 * object-inherit ones as inherit-only, to pass them on); no-propagate entries
 * stop at this level. */
static unsigned long take_inherited(plat_ntsec_desc* d, const char* path, int is_dir) {
    char parent[PATH_MAX];
    if (parent_of(path, parent, sizeof parent) != 0 || strcmp(parent, path) == 0) return PLAT_NTSEC_OK;
    char short_text[SHORT_TEXT_MAX + 1];
    char* text = NULL;
    /* A parent that cannot be read passes nothing on. */
    if (load_text(parent, -1, 1, short_text, &text) != PLAT_NTSEC_OK) {
        if (text != short_text) free(text);
        return PLAT_NTSEC_OK;
    }
    pthread_mutex_lock(&g_parent_lock);
    const plat_ntsec_desc* p = NULL;
    unsigned long rc = PLAT_NTSEC_OK;
    const int parsed = parent_list_of(text, &p) == PLAT_NTSEC_OK;
    for (size_t i = 0; parsed && rc == PLAT_NTSEC_OK && i < p->count; ++i) {
        ace a = p->aces[i];
        const unsigned f = a.flags;
        if (!is_dir) {
            if (!(f & ACE_OI)) continue;
            a.flags = ACE_ID;
        } else if (f & ACE_CI) {
            a.flags = (f & ACE_NP) ? ACE_ID : (ACE_ID | (f & (ACE_OI | ACE_CI)));
        } else if ((f & ACE_OI) && !(f & ACE_NP)) {
            a.flags = ACE_ID | ACE_OI | ACE_IO;
        } else {
            continue;
        }
        rc = add_ace(d, &a);
    }
    pthread_mutex_unlock(&g_parent_lock);
    if (text != short_text) free(text);
    return rc;
}

/* The common body of the setters; kind is what the caller has just seen of
 * path with lstat, KIND_UNSEEN when it has not looked. */
enum { KIND_UNSEEN, KIND_FILE, KIND_DIR };

static unsigned long set_common(const char* path, int fd, int kind, unsigned parts, const char* owner,
                                const char* group, const plat_ntsec_desc* dacl, const char* op) {
    char osid[PLAT_NTSEC_SID_MAX], gsid[PLAT_NTSEC_SID_MAX];
    char* dtext = dacl ? compose(dacl, PLAT_NTSEC_DACL) : NULL;
    char line[PATH_MAX + 2 * PLAT_NTSEC_SID_MAX + 512];
    snprintf(line, sizeof line, "%s %s parts=0x%x owner=%s group=%s dacl=%s", op, path, parts, owner ? owner : "-",
             group ? group : "-", dtext ? dtext : "-");
    free(dtext);
    record(line);
    const unsigned long fail = injected(op);
    if (fail) return fail;
    const unsigned known =
        PLAT_NTSEC_OWNER | PLAT_NTSEC_GROUP | PLAT_NTSEC_DACL | PLAT_NTSEC_PROTECTED_DACL | PLAT_NTSEC_UNPROTECTED_DACL;
    if ((parts & ~known) || ((parts & PLAT_NTSEC_PROTECTED_DACL) && (parts & PLAT_NTSEC_UNPROTECTED_DACL)))
        return PLAT_NTSEC_INVALID_PARAMETER;
    if (((parts & PLAT_NTSEC_OWNER) && !owner) || ((parts & PLAT_NTSEC_GROUP) && !group) ||
        ((parts & PLAT_NTSEC_DACL) && !dacl))
        return PLAT_NTSEC_INVALID_PARAMETER;
    unsigned long rc;
    if ((parts & PLAT_NTSEC_OWNER) && (rc = plat_ntsec_sid_parse(owner, osid, sizeof osid)) != PLAT_NTSEC_OK) return rc;
    if ((parts & PLAT_NTSEC_GROUP) && (rc = plat_ntsec_sid_parse(group, gsid, sizeof gsid)) != PLAT_NTSEC_OK) return rc;

    if (kind == KIND_UNSEEN) {
        struct stat st;
        if ((fd >= 0 ? fstat(fd, &st) : lstat(path, &st)) != 0) return from_errno(errno);
        /* A link's own attribute cannot be kept; its target is not ours to
         * change through the link. */
        if (S_ISLNK(st.st_mode)) return PLAT_NTSEC_ACCESS_DENIED;
        kind = S_ISDIR(st.st_mode) ? KIND_DIR : KIND_FILE;
    }
    plat_ntsec_desc* d = NULL;
    rc = load(path, fd, 0, &d);
    if (rc != PLAT_NTSEC_OK) return rc;
    if (parts & PLAT_NTSEC_OWNER) {
        free(d->owner);
        d->owner = strdup(osid);
        if (!d->owner) rc = PLAT_NTSEC_NOT_ENOUGH_MEMORY;
    }
    if (rc == PLAT_NTSEC_OK && (parts & PLAT_NTSEC_GROUP)) {
        free(d->group);
        d->group = strdup(gsid);
        if (!d->group) rc = PLAT_NTSEC_NOT_ENOUGH_MEMORY;
    }
    if (rc == PLAT_NTSEC_OK && (parts & PLAT_NTSEC_DACL)) {
        const int protect = (parts & PLAT_NTSEC_PROTECTED_DACL)     ? 1
                            : (parts & PLAT_NTSEC_UNPROTECTED_DACL) ? 0
                                                                    : !!(dacl->control & PLAT_NTSEC_DACL_PROTECTED);
        d->count = 0;
        d->control = PLAT_NTSEC_DACL_PRESENT | (protect ? PLAT_NTSEC_DACL_PROTECTED : PLAT_NTSEC_DACL_AUTO_INHERITED);
        /* Entries the caller marked inherited are replaced by what the
         * parent passes on now. */
        for (size_t i = 0; rc == PLAT_NTSEC_OK && i < dacl->count; ++i)
            if (!(dacl->aces[i].flags & ACE_ID)) rc = add_ace(d, &dacl->aces[i]);
        if (rc == PLAT_NTSEC_OK && !protect) rc = take_inherited(d, path, kind == KIND_DIR);
    }
    char* text = rc == PLAT_NTSEC_OK ? compose(d, PLAT_NTSEC_OWNER | PLAT_NTSEC_GROUP | PLAT_NTSEC_DACL) : NULL;
    plat_ntsec_free(d);
    if (rc != PLAT_NTSEC_OK) return rc;
    if (!text) return PLAT_NTSEC_NOT_ENOUGH_MEMORY;
    const size_t n = strlen(text);
    const int r = n > PLAT_NTSEC_TEXT_MAX ? (errno = E2BIG, -1)
                  : fd >= 0               ? fsetxattr(fd, PLAT_NTSEC_XATTR, text, n, 0)
                                          : lsetxattr(path, PLAT_NTSEC_XATTR, text, n, 0);
    const int e = errno;
    free(text);
    return r == 0 ? PLAT_NTSEC_OK : from_errno(e);
}

unsigned long plat_ntsec_set_named(const char* path, unsigned parts, const char* owner, const char* group,
                                   const plat_ntsec_desc* dacl) {
    if (!path || !*path) return PLAT_NTSEC_INVALID_PARAMETER;
    return set_common(path, -1, KIND_UNSEEN, parts, owner, group, dacl, "set_named");
}

unsigned long plat_ntsec_set_named_seen(const char* path, int is_dir, unsigned parts, const char* owner,
                                        const char* group, const plat_ntsec_desc* dacl) {
    if (!path || !*path) return PLAT_NTSEC_INVALID_PARAMETER;
    return set_common(path, -1, is_dir ? KIND_DIR : KIND_FILE, parts, owner, group, dacl, "set_named");
}

unsigned long plat_ntsec_set_handle(int fd, unsigned parts, const char* owner, const char* group,
                                    const plat_ntsec_desc* dacl) {
    if (fd < 0) return PLAT_NTSEC_INVALID_PARAMETER;
    /* The path behind the handle: for the parent's entries and the record. */
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0) return from_errno(errno);
    path[n] = '\0';
    return set_common(path, fd, KIND_UNSEEN, parts, owner, group, dacl, "set_handle");
}
