/* tv_db_lib reply conversions: array replies into arrays of texts, blobs,
 * field/value pairs and scored members, any reply into a result tree; the
 * argument checks of the node-data layers and the free helpers. */
#include "tv_db_priv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns hiredis replies into plain C data and frees that data again. Flat array replies go through
   take_element, which moves texts out of the reply, while convert copies a reply into a recursive
   tree and leaves the reply intact. The array and tree converters clear their outputs once the
   arguments pass and fill them only after the whole reply has converted, so a failure hands
   nothing over. The caller still frees the reply itself. */
void tv_db_free_string_array(char*** array, uint32_t count) {
    if (!array || !*array) return;
    for (uint32_t i = 0; i < count; ++i) free((*array)[i]);
    free(*array);
    *array = NULL;
}

/* pptr is the address of a pointer variable, passed as void* so that one helper serves pointers to
   different types; a second call then only frees null. */
void tv_db_free_and_clear(void* pptr) {
    void** p = (void**)pptr;
    if (!p) return;
    free(*p);
    *p = NULL;
}

/* Takes element i's text out of the reply (strings and statuses are moved,
 * integers printed); nil gives an absent entry. 28690 for other kinds. */
static tv_err_t take_element(redisReply* e, char** out, uint32_t* len) {
    *out = NULL;
    if (len) *len = 0;
    switch (e->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
        *out = e->str;
        if (len) *len = (uint32_t)e->len;
        /* Ownership moves to the caller: with str null, freeReplyObject does not free the buffer a
           second time. This empties the element, so a reply can be converted this way only once. */
        e->str = NULL;
        e->len = 0;
        return TV_OK;
    case REDIS_REPLY_INTEGER: {
        char num[TV_DB_NUM_BUF];
        int n = snprintf(num, sizeof num, "%lld", e->integer);
        *out = tv_db_dup_bytes(num, (size_t)n);
        if (!*out) return TV_ENOMEM;
        if (len) *len = (uint32_t)n;
        return TV_OK;
    }
    case REDIS_REPLY_NIL: return TV_OK;
    default: return TV_EUNIMPL;
    }
}

/* For example, the array "ab", 42, nil gives strings {"ab", "42", NULL}, lens {2, 2, 0} and count
   3. The caller frees the strings with tv_db_free_string_array and lens with free. */
tv_err_t tv_db_reply_to_blobs(redisReply* reply, char*** strings, uint32_t** lens, uint32_t* count) {
    if (!reply || !strings || !count) return TV_EINVAL;
    if (reply->type != REDIS_REPLY_ARRAY) return TV_EINVAL;
    *strings = NULL;
    if (lens) *lens = NULL;
    *count = 0;
    size_t n = reply->elements;
    if (!n) return TV_OK;
    /* Zeroed entries let the error path free all n slots, even those not reached yet. */
    char** arr = calloc(n, sizeof *arr);
    uint32_t* ls = lens ? calloc(n, sizeof *ls) : NULL;
    if (!arr || (lens && !ls)) {
        free(arr);
        free(ls);
        return TV_ENOMEM;
    }
    for (size_t i = 0; i < n; ++i) {
        tv_err_t rc = take_element(reply->element[i], &arr[i], ls ? &ls[i] : NULL);
        if (rc) {
            tv_db_free_string_array(&arr, (uint32_t)n);
            free(ls);
            return rc;
        }
    }
    *strings = arr;
    if (lens) *lens = ls;
    *count = (uint32_t)n;
    return TV_OK;
}

/* Without lengths, a text holding a zero byte seems to end there; tv_db_reply_to_blobs suits
   binary values. */
tv_err_t tv_db_reply_to_strings(redisReply* reply, char*** strings, uint32_t* count) {
    return tv_db_reply_to_blobs(reply, strings, NULL, count);
}

/* Elements alternate between field and value, so four elements give two pairs and an odd number is
   refused. lens describes the values only. */
tv_err_t tv_db_reply_to_pairs(redisReply* reply, char*** fields, char*** values, uint32_t** lens, uint32_t* count) {
    if (!reply || !fields || !values || !count) return TV_EINVAL;
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements % 2) return TV_EINVAL;
    *fields = *values = NULL;
    if (lens) *lens = NULL;
    *count = 0;
    size_t n = reply->elements / 2;
    if (!n) return TV_OK;
    char** fs = calloc(n, sizeof *fs);
    char** vs = calloc(n, sizeof *vs);
    uint32_t* ls = lens ? calloc(n, sizeof *ls) : NULL;
    /* A failed allocation skips the loop and shares the cleanup below, which copes with null
       arrays. */
    tv_err_t rc = (!fs || !vs || (lens && !ls)) ? TV_ENOMEM : TV_OK;
    for (size_t i = 0; !rc && i < n; ++i) {
        rc = take_element(reply->element[2 * i], &fs[i], NULL);
        if (!rc) rc = take_element(reply->element[2 * i + 1], &vs[i], ls ? &ls[i] : NULL);
    }
    if (rc) {
        tv_db_free_string_array(&fs, (uint32_t)n);
        tv_db_free_string_array(&vs, (uint32_t)n);
        free(ls);
        return rc;
    }
    *fields = fs;
    *values = vs;
    if (lens) *lens = ls;
    *count = (uint32_t)n;
    return TV_OK;
}

tv_err_t tv_db_reply_to_scored(redisReply* reply, char*** members, double** scores, uint32_t* count) {
    if (!reply || !members || !scores || !count) return TV_EINVAL;
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements % 2) return TV_EINVAL;
    *members = NULL;
    *scores = NULL;
    *count = 0;
    size_t n = reply->elements / 2;
    if (!n) return TV_OK;
    char** ms = calloc(n, sizeof *ms);
    double* ss = calloc(n, sizeof *ss);
    tv_err_t rc = (!ms || !ss) ? TV_ENOMEM : TV_OK;
    for (size_t i = 0; !rc && i < n; ++i) {
        rc = take_element(reply->element[2 * i], &ms[i], NULL);
        redisReply* s = reply->element[2 * i + 1];
        if (!rc) {
            /* A score arrives as text such as "1.5" or as an integer; a nil or nested one fails
               the whole call, and the members already moved are freed with ms. */
            if (s->type == REDIS_REPLY_STRING || s->type == REDIS_REPLY_STATUS)
                ss[i] = strtod(s->str, NULL);
            else if (s->type == REDIS_REPLY_INTEGER)
                ss[i] = (double)s->integer;
            else
                rc = TV_EUNIMPL;
        }
    }
    if (rc) {
        tv_db_free_string_array(&ms, (uint32_t)n);
        free(ss);
        return rc;
    }
    *members = ms;
    *scores = ss;
    *count = (uint32_t)n;
    return TV_OK;
}

/* A null out means the caller does not want the number, so the reply is not even looked at. On
   failure *out keeps its old value. */
tv_err_t tv_db_reply_int(const redisReply* r, int64_t* out) {
    if (!out) return TV_OK;
    if (!r || r->type != REDIS_REPLY_INTEGER) return TV_EUNIMPL;
    *out = r->integer;
    return TV_OK;
}

/* Releases what the node owns, not the node: children lie inline in items, so freeing that block
   frees them too. */
static void free_node(tv_db_result* node) {
    if (node->type == TV_DB_RESULT_STRING || node->type == TV_DB_RESULT_STATUS) {
        free(node->u.str.str);
    } else if (node->type == TV_DB_RESULT_ARRAY) {
        for (uint32_t i = 0; i < node->u.arr.count; ++i) free_node(&node->u.arr.items[i]);
        free(node->u.arr.items);
    }
}

void tv_db_eval_result_free(tv_db_result** tree) {
    if (!tree || !*tree) return;
    free_node(*tree);
    free(*tree);
    *tree = NULL;
}

/* Fills node from r; on failure node holds what was built so far, which
 * free_node releases. */
static tv_err_t convert(redisReply* r, tv_db_result* node) {
    /* With the union zeroed, free_node finds a null pointer or a zero count when the conversion
       stops early. */
    memset(node, 0, sizeof *node);
    switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
        node->type = r->type == REDIS_REPLY_STRING ? TV_DB_RESULT_STRING : TV_DB_RESULT_STATUS;
        node->u.str.str = tv_db_dup_bytes(r->str, r->len);
        if (!node->u.str.str) return TV_ENOMEM;
        node->u.str.len = (uint32_t)r->len;
        return TV_OK;
    case REDIS_REPLY_INTEGER:
        node->type = TV_DB_RESULT_INTEGER;
        node->u.integer = r->integer;
        return TV_OK;
    case REDIS_REPLY_NIL: node->type = TV_DB_RESULT_NIL; return TV_OK;
    case REDIS_REPLY_ARRAY:
        node->type = TV_DB_RESULT_ARRAY;
        if (!r->elements) return TV_OK;
        node->u.arr.items = calloc(r->elements, sizeof *node->u.arr.items);
        if (!node->u.arr.items) return TV_ENOMEM;
        for (size_t i = 0; i < r->elements; ++i) {
            /* Counting the child before converting it lets free_node reach a half-built one: a
               failure at index 2 leaves count 3. */
            node->u.arr.count = (uint32_t)(i + 1);
            tv_err_t rc = convert(r->element[i], &node->u.arr.items[i]);
            if (rc) return rc;
        }
        return TV_OK;
    default: return TV_EUNIMPL;
    }
}

tv_err_t tv_db_reply_to_result(redisReply* reply, tv_db_result** tree) {
    if (!reply || !tree) return TV_EINVAL;
    *tree = NULL;
    tv_db_result* root = malloc(sizeof *root);
    if (!root) return TV_ENOMEM;
    tv_err_t rc = convert(reply, root);
    if (rc) {
        free_node(root);
        free(root);
        return rc;
    }
    *tree = root;
    return TV_OK;
}

int tv_db_has_str(const char* text) { return text != NULL; }

int tv_db_all_strs(const char** texts, uint32_t count) {
    if (!count) return 1;
    if (!texts) return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (!texts[i]) return 0;
    return 1;
}

/* With count 0 only a null array passes; otherwise one non-null entry is enough. */
int tv_db_any_strs(const char** texts, uint32_t count) {
    if (!count) return texts == NULL;
    if (!texts) return 0;
    for (uint32_t i = 0; i < count; ++i)
        if (texts[i]) return 1;
    return 0;
}

/* The literal text "(NULL)" counts as null too, matched exactly and with case; an empty string
   does not. */
int tv_db_is_null_text(const char* text) { return !text || !strcmp(text, "(NULL)"); }
