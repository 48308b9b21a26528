/* Token identification, splitting master tokens and cutting chunks out as
 * subchunk tokens. Every length read from a token is checked against the
 * token or the decoded table before it is used. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "authtoken_priv.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_str.h"

/* Shortest text that identification looks at, and the shortest the other
 * operations accept. */
#define IDENTIFY_MIN_LEN 30
/* Header and footer take 10 characters together, so 13 keeps them from overlapping and leaves at
   least three between them. Later code subtracts both lengths from the token length and relies on
   this to avoid wrapping below zero. */
#define HEADER_CHECK_MIN_LEN 13
/* Enough for the header characters to be read before at_header_check applies its stricter limit. */
#define SPLIT_MIN_LEN 11

/* Maps type letters to kinds and back; at_kind_of and at_letters_of both search it, so a new type
   needs one entry here. */
static const struct {
    int kind;
    const char* letters;
} k_kinds[] = {
    {AUTHTOKEN_KIND_MASTER, AUTHTOKEN_LETTERS_MASTER},     {AUTHTOKEN_KIND_AK_MASTER, AUTHTOKEN_LETTERS_AK_MASTER},
    {AUTHTOKEN_KIND_HEAD, AUTHTOKEN_LETTERS_HEAD},         {AUTHTOKEN_KIND_AK_HEAD, AUTHTOKEN_LETTERS_AK_HEAD},
    {AUTHTOKEN_KIND_SUBCHUNK, AUTHTOKEN_LETTERS_SUBCHUNK},
};

/* Compares the three letters only; version and underscore are left to the caller. strncmp stops at
   a terminator, so a shorter text is no problem and gives AUTHTOKEN_KIND_NONE. */
int at_kind_of(const char* token) {
    for (size_t i = 0; i < sizeof k_kinds / sizeof k_kinds[0]; i++)
        if (strncmp(token, k_kinds[i].letters, 3) == 0) return k_kinds[i].kind;
    return AUTHTOKEN_KIND_NONE;
}

const char* at_letters_of(int kind) {
    for (size_t i = 0; i < sizeof k_kinds / sizeof k_kinds[0]; i++)
        if (k_kinds[i].kind == kind) return k_kinds[i].letters;
    /* Never null, so the result can go straight into a format string. */
    return "???";
}

tv_err_t at_header_check(const char* token, size_t len, const char** text) {
    const char* why = NULL;
    if (len < HEADER_CHECK_MIN_LEN) {
        why = "Token is too short";
    } else {
        /* Compares from both ends inwards, as the footer is the header mirrored: a token starting
           with TMP2_ must end in _2PMT. This shows that the token was not cut short; it says
           nothing about the body. */
        for (size_t i = 0; i < AUTHTOKEN_HEADER_LEN && !why; i++)
            if (token[i] != token[len - 1 - i]) why = "Token header does not match token footer";
    }
    if (!why) return TV_OK;
    if (tv_log_get_level() > 0) tv_log_dbg("%s", why);
    /* The reason is a string constant that the caller must not free, and it is set on failure
       only. text may be null. */
    if (text) *text = why;
    return TV_EINVAL;
}

/* Reads the flags word of a version-4 token. avail must exclude the footer, otherwise footer
   characters could be decoded as flags. For example AAAAGA gives 0x18, the second cipher (8) with
   SHA-256 (16). */
tv_err_t at_read_flags(const char* p, size_t avail, uint32_t* flags) {
    unsigned char b[8];
    size_t n = 0;
    if (avail < AUTHTOKEN_FLAGS_FIELD_LEN) return TV_EINVAL;
    if (tv_base64_decode(p, AUTHTOKEN_FLAGS_FIELD_LEN, b, sizeof b, &n) != TV_OK || n < 4) return TV_EINVAL;
    *flags = at_be32(b);
    return TV_OK;
}

const char* authtoken_action_name(int action) {
    static const char* const names[] = {"download", "upload", "sync-pull", "sync-push", "sync-bidi"};
    return action >= 0 && action <= AUTHTOKEN_ACTION_SYNC_BIDI ? names[action] : "unknown";
}

const char* authtoken_hash_name(uint32_t flags) {
    /* Two flag bits choose among four digests, so every flags value has a name and the default is
       reached only by 0. */
    switch (flags & AUTHTOKEN_FLAG_DIGEST) {
    case 16: return "SHA256";
    case 32: return "SHA384";
    case 48: return "SHA512";
    default: return "SHA1";
    }
}

/* A log-safe picture of a token: its header, length and a short digest. */
static void token_tag(const char* token, size_t len, char* out, size_t size) {
    char tag[48];
    at_secret_tag(token, len, tag);
    snprintf(out, size, "%.5s... (%s)", token, tag);
}

/* Splitting */

unsigned authtoken_chunk_count(const authtoken_chunks* chunks) { return chunks ? chunks->count : 0; }

void authtoken_free_chunks(authtoken_chunks** chunks) {
    if (!chunks || !*chunks) return;
    /* The table owns its data buffer, so both are freed. Clearing the caller's pointer makes a
       second call harmless. */
    free((*chunks)->data);
    free(*chunks);
    *chunks = NULL;
}

/* The byte offset and total size of chunk index, or 22 when the table ends
 * before it (a chunk's length field never reaches past the table). */
static tv_err_t locate_chunk(const authtoken_chunks* t, unsigned index, size_t* at, size_t* size) {
    if (!(t->flags & AUTHTOKEN_FLAG_PATHLIST)) {
        /* Without path lists every record has the same size, a file count followed by chunkSize
           bytes, so the offset is a plain multiplication. With 18-byte records and a 54-byte
           table, index 2 starts at 36 and index 3 is refused. */
        size_t one = AUTHTOKEN_CHUNK_COUNT_LEN + (size_t)t->chunkSize;
        if ((size_t)index + 1 > t->len / one) return TV_EINVAL;
        *at = (size_t)index * one;
        *size = one;
        return TV_OK;
    }
    size_t pos = 0;
    /* Path-list records differ in length, so the table is walked from the start, and fetching a
       late chunk costs a pass over all those before it. */
    for (unsigned i = 0;; i++) {
        /* pos never exceeds the table length, so the subtraction can't wrap. This test also ends
           the loop for an index past the last record, when no bytes are left. */
        if (t->len - pos < AUTHTOKEN_CHUNK_VARHEAD_LEN) return TV_EINVAL;
        /* The compression mark shares the word with the length and must be masked off, or a
           compressed record would seem far too long. */
        size_t data = at_be32(t->data + pos + AUTHTOKEN_CHUNK_COUNT_LEN) & ~AUTHTOKEN_CHUNK_COMPRESSED;
        /* Compared against the bytes that remain instead of adding to pos, so a huge length can't
           overflow the sum. */
        if (data > t->len - pos - AUTHTOKEN_CHUNK_VARHEAD_LEN) return TV_EINVAL;
        if (i == index) {
            *at = pos;
            *size = AUTHTOKEN_CHUNK_VARHEAD_LEN + data;
            return TV_OK;
        }
        pos += AUTHTOKEN_CHUNK_VARHEAD_LEN + data;
    }
}

/* Counts the records and at the same time proves that they fill the table exactly.
   authtoken_start_token_split runs it before handing a table out, so later look-ups deal with
   whole records only. */
static tv_err_t count_chunks(authtoken_chunks* t) {
    if (!(t->flags & AUTHTOKEN_FLAG_PATHLIST)) {
        size_t one = AUTHTOKEN_CHUNK_COUNT_LEN + (size_t)t->chunkSize;
        /* A remainder means that the last record was cut off: with 18-byte records, 54 bytes hold
           3 chunks and 55 are refused. */
        if (t->len % one) return TV_EINVAL;
        t->count = (unsigned)(t->len / one);
        return TV_OK;
    }
    size_t pos = 0;
    unsigned n = 0;
    /* Must land exactly on the end of the table; leftover bytes too few for a record head fail in
       the next test. An empty table counts zero chunks. */
    while (pos < t->len) {
        if (t->len - pos < AUTHTOKEN_CHUNK_VARHEAD_LEN) return TV_EINVAL;
        size_t data = at_be32(t->data + pos + AUTHTOKEN_CHUNK_COUNT_LEN) & ~AUTHTOKEN_CHUNK_COMPRESSED;
        if (data > t->len - pos - AUTHTOKEN_CHUNK_VARHEAD_LEN) return TV_EINVAL;
        pos += AUTHTOKEN_CHUNK_VARHEAD_LEN + data;
        n++;
    }
    t->count = n;
    return TV_OK;
}

static int is_master_header(const char* token) {
    /* The kind is tested first because a match proves that three characters are there. The version
       test then fails on a terminator, so token[4] is not read past the end of a short text. */
    int kind = at_kind_of(token);
    return (kind == AUTHTOKEN_KIND_MASTER || kind == AUTHTOKEN_KIND_AK_MASTER) && token[3] >= '2' && token[3] <= '4' &&
           token[4] == '_';
}

/* Where a master's head text starts and how long it is: 0 or 22. */
static tv_err_t master_head_span(const char* token, size_t len, uint32_t* flags, size_t* at, size_t* n, char* why,
                                 size_t why_size) {
    /* Expects a token that passed at_header_check, whose minimum length keeps the subtractions
       below from wrapping. On success *at and *n describe a span that lies wholly between header
       and footer. */
    size_t pos = AUTHTOKEN_HEADER_LEN;
    *flags = 0;
    /* Only version 4 carries a flags field; for versions 2 and 3 the flags stay 0 and the head
       size follows the header at once. */
    if (token[3] == '4') {
        if (at_read_flags(token + pos, len - AUTHTOKEN_HEADER_LEN - pos, flags) != TV_OK) {
            snprintf(why, why_size, "Corrupt flags section");
            return TV_EINVAL;
        }
        pos += AUTHTOKEN_FLAGS_FIELD_LEN;
    }
    unsigned char b[4] = {0};
    size_t got = 0;
    /* the head size must lie before the footer */
    if (len - AUTHTOKEN_HEADER_LEN < pos + AUTHTOKEN_HEADSIZE_FIELD_LEN ||
        tv_base64_decode(token + pos, AUTHTOKEN_HEADSIZE_FIELD_LEN, b, sizeof b, &got) != TV_OK || got != 2) {
        const unsigned char* c = (const unsigned char*)token + pos;
        snprintf(why, why_size, "Invalid token header.  Unable to extract head size.  Bad base64 (%02X %02X %02X)?",
                 c[0], len > pos + 1 ? c[1] : 0, len > pos + 2 ? c[2] : 0);
        return TV_EINVAL;
    }
    pos += AUTHTOKEN_HEADSIZE_FIELD_LEN;
    *n = at_be16(b);
    /* the head must lie before the footer too */
    if (*n > len - AUTHTOKEN_HEADER_LEN - pos) {
        /* The size field can claim up to 65535 characters whatever the token's real length. For
           example AGA decodes to 0x0060, a head of 96 characters, and is accepted only if 96
           characters remain before the footer. */
        snprintf(why, why_size, "Invalid token header.  Head size %u runs past the token", (unsigned)*n);
        return TV_EINVAL;
    }
    *at = pos;
    return TV_OK;
}

tv_err_t authtoken_start_token_split(const char* token, char* head, size_t size, authtoken_chunks** chunks) {
    /* Cleared before the argument checks, so the caller can free the table whatever is returned. */
    if (chunks) *chunks = NULL;
    if (!token || !head || !chunks) return TV_EINVAL;
    size_t len = strlen(token);
    if (tv_log_get_level() > 1) {
        char tag[96];
        token_tag(token, len, tag, sizeof tag);
        tv_log_dbg("Token splitting:  Starting token %s", tag);
    }
    if (len < SPLIT_MIN_LEN) {
        tv_log_err("Token splitting:  Token is too short");
        return TV_EINVAL;
    }
    if (!is_master_header(token)) {
        tv_log_err("Token splitting:  Not a master token.  Expected a header of %s2_, %s3_, %s4_, %s2_, %s3_ or %s4_",
                   AUTHTOKEN_LETTERS_MASTER, AUTHTOKEN_LETTERS_MASTER, AUTHTOKEN_LETTERS_MASTER,
                   AUTHTOKEN_LETTERS_AK_MASTER, AUTHTOKEN_LETTERS_AK_MASTER, AUTHTOKEN_LETTERS_AK_MASTER);
        return TV_EINVAL;
    }
    /* Has to come before master_head_span, which relies on the minimum length checked here. */
    if (at_header_check(token, len, NULL) != TV_OK) return TV_EINVAL;

    uint32_t flags = 0;
    size_t at = 0, n = 0;
    char why[AUTHTOKEN_MESSAGE_SIZE];
    if (master_head_span(token, len, &flags, &at, &n, why, sizeof why) != TV_OK) {
        if (tv_log_get_level() > 1) tv_log_dbg("%s", why);
        return TV_EINVAL;
    }
    size_t flags_len = token[3] == '4' ? AUTHTOKEN_FLAGS_FIELD_LEN : 0;
    /* The head token keeps the flags field and the head text but drops the size field, which is
       why the two parts are copied separately below. */
    size_t head_len = 2 * AUTHTOKEN_HEADER_LEN + flags_len + n;
    /* The extra byte is the terminator. The test comes before the first write, so on TV_EBUFFER
       the caller's buffer is unchanged. */
    if (head_len + 1 > size) {
        tv_log_err("Token splitting:  Corrupt chunk section");
        return TV_EBUFFER;
    }
    int head_kind = at_kind_of(token) == AUTHTOKEN_KIND_MASTER ? AUTHTOKEN_KIND_HEAD : AUTHTOKEN_KIND_AK_HEAD;
    char version = flags ? '4' : '1';
    char header[AUTHTOKEN_HEADER_LEN + 1];
    snprintf(header, sizeof header, "%s%c_", at_letters_of(head_kind), version);
    char* w = head;
    memcpy(w, header, AUTHTOKEN_HEADER_LEN);
    w += AUTHTOKEN_HEADER_LEN;
    memcpy(w, token + AUTHTOKEN_HEADER_LEN, flags_len);
    w += flags_len;
    memcpy(w, token + at, n);
    w += n;
    /* Writes the footer by running backwards through the new header, so THP1_ ends the head as
       _1PHT and the result passes at_header_check. */
    for (int i = AUTHTOKEN_HEADER_LEN - 1; i >= 0; i--) *w++ = header[i];
    *w = '\0';

    const char* table = token + at + n;
    /* Everything from the end of the head up to the footer is the chunk table. */
    size_t table_len = len - AUTHTOKEN_HEADER_LEN - (size_t)(table - token);
    /* An upper bound for the decoded size: 24 characters give 26 / 4 * 3 + 3 = 21 bytes of room
       for 18 bytes of data. */
    size_t cap = (table_len + 2) / 4 * 3 + 3;
    authtoken_chunks* t = calloc(1, sizeof *t);
    unsigned char* data = malloc(cap);
    if (!t || !data) {
        tv_log_err("Token splitting:  Out of memory.  Unable to allocate %u bytes", (unsigned)cap);
        free(t);
        free(data);
        return TV_ENOMEM;
    }
    /* From here on the table owns the buffer, so authtoken_free_chunks releases both on the error
       paths below. */
    t->data = data;
    t->flags = flags;
    /* Size of a chunk as it stands in the table. With the public-key flag it is one RSA block,
       which shrinks to plainSize bytes when decrypted; otherwise both sizes are equal. */
    t->chunkSize = (flags & AUTHTOKEN_FLAG_PUBKEY) ? AUTHTOKEN_RSA_BLOCK : AUTHTOKEN_DIGEST_CHUNK;
    t->plainSize = (flags & AUTHTOKEN_FLAG_PUBKEY) ? AUTHTOKEN_RSA_PLAIN : AUTHTOKEN_DIGEST_CHUNK;
    if (tv_base64_decode(table, table_len, data, cap, &t->len) != TV_OK) {
        if (tv_log_get_level() > 1) tv_log_dbg("Token splitting:  Corrupt chunk table");
        authtoken_free_chunks(&t);
        return TV_EINVAL;
    }
    if (count_chunks(t) != TV_OK) {
        tv_log_err("Token splitting:  Partial chunk detected");
        authtoken_free_chunks(&t);
        return TV_EINVAL;
    }
    *chunks = t;
    return TV_OK;
}

tv_err_t authtoken_extract_chunk(const authtoken_chunks* chunks, unsigned index, unsigned* fileCount, char* buf,
                                 size_t size) {
    if (!chunks) return TV_EINVAL;
    if (tv_log_get_level() > 1) tv_log_dbg("Token chunk extraction:  Extracting chunk %d", (int)index);
    size_t at = 0, one = 0;
    if (index >= chunks->count || locate_chunk(chunks, index, &at, &one) != TV_OK) return AUTHTOKEN_ERANGE;
    /* Every record begins with its file count as a 16-bit big-endian number, in both table
       layouts, so no decryption is needed to read it. */
    if (fileCount) *fileCount = at_be16(chunks->data + at);
    /* Without a buffer only the count is wanted; authtoken_identify uses this to add up the files
       of a master token. */
    if (!buf) return TV_OK;
    /* Four characters for each three bytes, plus 8 for a last partial group and the terminator. An
       18-byte record needs 25 bytes and gets 32. */
    size_t text_size = one / 3 * 4 + 8;
    char* text = malloc(text_size);
    if (!text) return TV_ENOMEM;
    TV_IGNORE_RESULT(tv_base64url_encode(chunks->data + at, one, text, text_size),
                     "the text was sized for the encoding");
    char header[AUTHTOKEN_HEADER_LEN + 1], footer[AUTHTOKEN_HEADER_LEN + 1];
    /* The record is wrapped unchanged, file count included. For a 16-byte digest that makes 5 + 24
       + 5 = 34 characters, the length that authtoken_identify demands of a subchunk token. */
    snprintf(header, sizeof header, "%s1_", AUTHTOKEN_LETTERS_SUBCHUNK);
    for (int i = 0; i < AUTHTOKEN_HEADER_LEN; i++) footer[i] = header[AUTHTOKEN_HEADER_LEN - 1 - i];
    footer[AUTHTOKEN_HEADER_LEN] = '\0';
    unsigned pos = 0;
    buf[0] = '\0';
    /* The argument list has to end in a null of pointer type, since a bare NULL may be passed as
       an integer through variable arguments. */
    tv_err_t rc = tv_str_concat(buf, (unsigned)size, &pos, header, text, footer, (const char*)NULL);
    free(text);
    if (rc != TV_OK) tv_log_err("Token chunk extraction:  Overflow extracting token chunk %d", (int)index);
    return rc;
}

/* Identification */

static tv_err_t identify_fail(authtoken_info* info, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Stores the reason, resets the kind and returns 22, so callers can return its result directly.
   The arguments must not point into info->message, as the text is formatted straight into it. */
static tv_err_t identify_fail(authtoken_info* info, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tv_vsnprintf(info->message, sizeof info->message, fmt, ap);
    va_end(ap);
    info->kind = AUTHTOKEN_KIND_NONE;
    if (tv_log_get_level() > 1) tv_log_dbg("Identifying token: %s", info->message);
    return TV_EINVAL;
}

/* Keeps control bytes of a malformed token out of messages. The cast is needed because isprint is
   undefined for negative char values. */
static char printable(char c) { return isprint((unsigned char)c) ? c : '?'; }

/* Copies a terminated text that starts at *pos into out (size bytes):
 * 0, 1 when too long, 2 when not terminated inside the data. */
static int take_text(const unsigned char* data, size_t len, size_t* pos, char* out, size_t size) {
    const unsigned char* start = data + *pos;
    /* The search is limited to the decrypted bytes, since a wrong or damaged head may have no
       terminator at all. If the position is already at the end the range is empty and the text
       counts as unterminated. */
    const unsigned char* end = memchr(start, 0, len - *pos);
    if (!end) return 2;
    size_t n = (size_t)(end - start);
    /* One byte is kept for the terminator, so a text of exactly size characters is too long. *pos
       moves only on success. */
    if (n > size - 1) return 1;
    memcpy(out, start, n);
    out[n] = '\0';
    *pos += n + 1;
    return 0;
}

/* Decrypts the head text and fills the long form's fields. */
static tv_err_t decode_head(authtoken_info* info, const char* text, size_t len, uint32_t flags, int family) {
    /* The decryption may write up to len bytes, as its capacity is taken from the text length and
       not from the decoded size. */
    unsigned char* plain = malloc(len + AUTHTOKEN_CIPHER_BLOCK);
    if (!plain) return identify_fail(info, "Unable to allocate token decoding workspace");
    size_t n = 0;
    char why[AUTHTOKEN_MESSAGE_SIZE] = "";
    const char* key = info->passphrase;
    tv_err_t rc = authtoken_decrypt_token(key, info->keyFile, flags, NULL, text, len, plain, &n, why);
    if (rc != TV_OK) {
        free(plain);
        return identify_fail(info, "Unable to decrypt token.  %s", why);
    }
    tv_err_t result = TV_EINVAL;
    /* The tag is read only if more than the fixed part was decrypted; a shorter head gets 0 here
       and is turned down by the first branch. */
    uint32_t tag = n > AUTHTOKEN_HEAD_FIXED ? at_be32(plain) : 0;
    /* family is the kind of head, also when the text was taken from a master token. Each family
       accepts only its own two tags, so a head of the other family is reported in the same way as
       a wrong key. */
    uint32_t tag1 = family == AUTHTOKEN_KIND_HEAD ? AUTHTOKEN_TAG_PLAIN_1 : AUTHTOKEN_TAG_AK_1;
    uint32_t tag2 = family == AUTHTOKEN_KIND_HEAD ? AUTHTOKEN_TAG_PLAIN_2 : AUTHTOKEN_TAG_AK_2;
    if (n <= AUTHTOKEN_HEAD_FIXED) {
        identify_fail(info, "Too short");
    } else if (tag != tag1 && tag != tag2) {
        identify_fail(info, "Unable to decode token.  Encryption key mismatch?");
    } else {
        /* The second tag adds its bit to the digest already chosen by the flags: 0 becomes 16,
           SHA-256, while 32 becomes 48, SHA-512. This must come before the name is looked up. */
        if (tag == tag2) flags |= AUTHTOKEN_FLAG_SHA256;
        info->hashName = authtoken_hash_name(flags);
        /* Creation time in microseconds, computed in 64 bits: 1700000000 seconds and 250000
           microseconds give 1700000000250000. It is part of the chunk key text below, so its
           decimal form must match exactly. */
        unsigned long long created = (unsigned long long)at_be32(plain + 4) * 1000000ull + at_be32(plain + 8);
        uint32_t word = at_be32(plain + 12);
        /* One word holds two values, the action in the top byte and the user value in the lower 24
           bits. 0x02000005 means sync-pull with user value 5, and 0x80000005 means upload, since a
           set top bit selects upload whatever the other bits are. */
        unsigned top = word >> 24;
        info->action = (top & 0x80u) ? AUTHTOKEN_ACTION_UPLOAD : (int)top;
        info->userValue = word & 0xFFFFFFu;
        info->expiry = at_be32(plain + 16);
        size_t pos = AUTHTOKEN_HEAD_FIXED;
        /* The order is fixed by the format: each call moves pos behind the text it took, and what
           follows the source root is the extra data. Fields filled before a failure stay in info,
           so callers must go by the return code or the kind. */
        int t = take_text(plain, n, &pos, info->userName, sizeof info->userName);
        if (t == 1) {
            identify_fail(info, "User name overflow");
        } else if (t == 2) {
            identify_fail(info, "Unterminated user name");
        } else if ((t = take_text(plain, n, &pos, info->sourceRoot, sizeof info->sourceRoot)) == 1) {
            identify_fail(info, "File root overflow");
        } else if (t == 2) {
            identify_fail(info, "Unterminated source root");
        } else if (n - pos > AUTHTOKEN_EXTRA_MAX) {
            identify_fail(info, "Extra data overflow");
        } else {
            info->extraLength = (unsigned)(n - pos);
            /* The extra data is raw bytes without a terminator; extraLength is its only bound and
               may be 0. */
            memcpy(info->extra, plain + pos, n - pos);
            /* Symmetric tokens end the chunk key text with the passphrase, public-key tokens with
               a plain P. */
            const char* suffix = (flags & AUTHTOKEN_FLAG_PUBKEY) ? "P" : (key ? key : "");
            int w = snprintf(info->chunkKeySource, sizeof info->chunkKeySource, "%llu%s", created, suffix);
            /* snprintf reports the length it would have needed, so a value at or above the size
               means the text was cut. A cut key text would derive a wrong key, so it is wiped and
               refused. */
            if (w < 0 || (size_t)w >= sizeof info->chunkKeySource) {
                OPENSSL_cleanse(info->chunkKeySource, sizeof info->chunkKeySource);
                identify_fail(info, "Chunk encryption key overflow");
            } else {
                result = TV_OK;
            }
        }
    }
    OPENSSL_cleanse(plain, len + AUTHTOKEN_CIPHER_BLOCK);
    free(plain);
    return result;
}

tv_err_t authtoken_identify(const char* token, authtoken_info* info) {
    if (!info) return TV_EINVAL;
    /* Every output of the short form gets a default before the first check, so a caller can print
       the record after a failure too. Of the long form's fields only those reached by decode_head
       are set. */
    info->kind = AUTHTOKEN_KIND_NONE;
    info->message[0] = '\0';
    info->hashName = "Unknown";
    info->keyName = "N/A";
    info->chunkCount = 0;
    info->fileCount = 0;
    if (!token) return identify_fail(info, "Token is too short to be meaningful");
    size_t len = strlen(token);
    /* Makes sure that the header characters can be read and that at least 20 remain once header
       and footer are taken off, so the subtractions below can't wrap. */
    if (len < IDENTIFY_MIN_LEN) return identify_fail(info, "Token is too short to be meaningful");
    if (token[0] != AUTHTOKEN_LEAD || token[4] != '_')
        return identify_fail(info, "Unrecognized token header: %c%c%c%c", printable(token[0]), printable(token[1]),
                             printable(token[2]), printable(token[3]));
    if (!isdigit((unsigned char)token[3]))
        return identify_fail(info, "Bad token version.  Should be a number, not %c", printable(token[3]));
    int version = token[3] - '0';
    int kind = at_kind_of(token);
    uint32_t flags = 0;
    size_t body = AUTHTOKEN_HEADER_LEN;
    switch (kind) {
    case AUTHTOKEN_KIND_HEAD:
    case AUTHTOKEN_KIND_AK_HEAD:
        if (version == 4) {
            /* The available length leaves out header and footer, so a flags field can't be read
               from the footer. */
            if (at_read_flags(token + body, len - 2 * AUTHTOKEN_HEADER_LEN, &flags) != TV_OK)
                return identify_fail(info, "(Chunked token head) Corrupt flags section");
            body += AUTHTOKEN_FLAGS_FIELD_LEN;
        } else if (version != 1 && version != 2) {
            return identify_fail(info, "(Chunked token head) Version is %d.  We only handle 1, 2 and 4", version);
        }
        info->hashName = authtoken_hash_name(flags);
        info->chunkCount = 1;
        if (at_header_check(token, len, NULL) != TV_OK)
            return identify_fail(info, "Token header and footer don't match");
        break;
    case AUTHTOKEN_KIND_MASTER:
    case AUTHTOKEN_KIND_AK_MASTER: {
        if (version == 1)
            return identify_fail(info,
                                 "(Chunked token master) Master token version 1 is no longer used.  Your token "
                                 "generation software should be updated.");
        if (version < 2 || version > 4)
            return identify_fail(info, "(Chunked token master) Version is %d.  We only handle 2, 3 and 4", version);
        if (at_header_check(token, len, NULL) != TV_OK)
            return identify_fail(info, "Token header and footer don't match");
        /* The head token is built only from characters of the master token, so a buffer as long as
           the whole token is enough. The split is run for its checks and for the chunk table; the
           head text itself is thrown away. */
        char* head = malloc(len + 1);
        if (!head) return identify_fail(info, "Unable to allocate token decoding workspace");
        authtoken_chunks* t = NULL;
        tv_err_t rc = authtoken_start_token_split(token, head, len + 1, &t);
        free(head);
        if (rc != TV_OK) return identify_fail(info, "(Chunked token master) Badly formed");
        flags = t->flags;
        info->hashName = authtoken_hash_name(flags);
        info->chunkCount = t->count;
        for (unsigned i = 0; i < t->count; i++) {
            unsigned files = 0;
            /* The index is below the count that the split established and no text is asked for, so
               the result needs no check. */
            authtoken_extract_chunk(t, i, &files, NULL, 0);
            info->fileCount += files;
        }
        authtoken_free_chunks(&t);
        break;
    }
    case AUTHTOKEN_KIND_SUBCHUNK: {
        if (version != 1)
            return identify_fail(info, "(Chunked token subchunk) Version is %d.  We only handle 1", version);
        if (len != AUTHTOKEN_SUBCHUNK_LEN)
            return identify_fail(info,
                                 "(Chunked token subchunk) Bad length.  All subchunk tokens are 34 characters "
                                 "long.  This one is %u",
                                 (unsigned)len);
        /* 16 characters decode to 12 bytes, which fits. Only the first two are used: they are the
           file count, so 0x00 0x0C means 12 files. */
        unsigned char b[16];
        size_t n = 0;
        if (tv_base64_decode(token + body, 16, b, sizeof b, &n) != TV_OK || n < 2)
            return identify_fail(info, "(Chunked token subchunk) Corrupt file count section");
        info->fileCount = at_be16(b);
        info->chunkCount = 1;
        if (at_header_check(token, len, NULL) != TV_OK)
            return identify_fail(info, "Token header and footer don't match");
        break;
    }
    default:
        return identify_fail(info, "Unrecognized token type: %c%c%c", printable(token[0]), printable(token[1]),
                             printable(token[2]));
    }
    info->kind = kind;
    /* Anything but the long class ends here, so the caller has to set size_class before the call.
       The fields of the long form aren't touched in that case. */
    if (info->size_class != AUTHTOKEN_INFO_LONG) return TV_OK;

    /* Long form: decode the head. */
    if (kind == AUTHTOKEN_KIND_SUBCHUNK)
        return identify_fail(info, "Bad token type.  Chunked master or head required.");
    const char* text;
    size_t text_len;
    int family;
    if (kind == AUTHTOKEN_KIND_HEAD || kind == AUTHTOKEN_KIND_AK_HEAD) {
        text = token + body;
        /* body already lies behind the flags field of a version-4 token, so what is left up to the
           footer is just the encrypted head. */
        text_len = len - body - AUTHTOKEN_HEADER_LEN;
        family = kind;
    } else {
        size_t at = 0, n = 0;
        char why[AUTHTOKEN_MESSAGE_SIZE];
        /* The split above returned no positions, so the head's place is worked out again from the
           token. This also sets flags again, to the value read before. */
        if (master_head_span(token, len, &flags, &at, &n, why, sizeof why) != TV_OK)
            return identify_fail(info, "Invalid header length field");
        text = token + at;
        text_len = n;
        /* A master holds the same kind of head as the matching head token, so decode_head is told
           the head's family and not the master's kind. */
        family = kind == AUTHTOKEN_KIND_MASTER ? AUTHTOKEN_KIND_HEAD : AUTHTOKEN_KIND_AK_HEAD;
    }
    tv_err_t rc = decode_head(info, text, text_len, flags, family);
    if (rc == TV_OK) info->kind = kind;
    return rc;
}
