/* JSON values over yajl's tree: look-ups, members, deep copies, generation. */
#include "tv_json.h"
#include "tv_str.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* True when the brackets of the text, outside strings, nest deeper than the
 * limit. Malformed text is left to yajl to describe. */
static int nested_too_deep(const char* text, int limit) {
    int depth = 0;
    int in_string = 0;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (in_string) {
            if (c == '\\') {
                if (p[1]) ++p;
            } else if (c == '"') {
                in_string = 0;
            }
        } else if (c == '"') {
            in_string = 1;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return 1;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return 0;
}

tv_err_t tv_json_parse(const char* text, char* errbuf, size_t errsize, tv_json_value** out) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    if (!text) return TV_EINVAL;
    char dummy[1];
    if (!errbuf || errsize == 0) {
        errbuf = dummy;
        errsize = sizeof dummy;
    }
    errbuf[0] = '\0';
    if (nested_too_deep(text, TV_JSON_MAX_DEPTH)) {
        TV_IGNORE_RESULT(tv_str_to(errbuf, "nesting too deep", errsize > UINT_MAX ? UINT_MAX : (unsigned)errsize),
                         "an error or display text may be cut to its buffer");
        return TV_EINVAL;
    }
    *out = yajl_tree_parse(text, errbuf, errsize);
    return *out ? TV_OK : TV_EINVAL;
}

void tv_json_free(tv_json_value* value) { yajl_tree_free(value); }

tv_err_t tv_json_new(int kind, tv_json_value** out) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    if (kind < TV_JSON_UNSET || kind > TV_JSON_NULL) return TV_EINVAL;
    tv_json_value* v = calloc(1, sizeof *v);
    if (!v) return TV_ENOMEM;
    v->type = (yajl_type)kind;
    *out = v;
    return TV_OK;
}

tv_err_t tv_json_new_string(const char* text, tv_json_value** out) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    if (!text) return TV_EINVAL;
    tv_json_value* v = calloc(1, sizeof *v);
    if (!v) return TV_ENOMEM;
    v->u.string = strdup(text);
    if (!v->u.string) {
        free(v);
        return TV_ENOMEM;
    }
    v->type = yajl_t_string;
    *out = v;
    return TV_OK;
}

tv_err_t tv_json_new_integer(int64_t number, tv_json_value** out) {
    if (!out) return TV_EINVAL;
    tv_json_value* v = calloc(1, sizeof *v);
    *out = v;
    if (!v) return TV_ENOMEM;
    v->type = yajl_t_number;
    v->u.number.i = number;
    v->u.number.flags = TV_JSON_INT_VALID;
    return TV_OK;
}

tv_err_t tv_json_lookup_object(tv_json_value* root, tv_json_path* spec) {
    if (!root || !spec || !spec->keys) return TV_EINVAL;
    spec->result = yajl_tree_get(root, spec->keys, (yajl_type)spec->kind);
    return YAJL_IS_OBJECT(spec->result) ? TV_OK : TV_EINVAL;
}

tv_err_t tv_json_lookup_string(tv_json_value* root, tv_json_path* spec, const char* expected) {
    if (!root || !spec || !spec->keys) return TV_EINVAL;
    spec->result = yajl_tree_get(root, spec->keys, (yajl_type)spec->kind);
    if (!YAJL_IS_STRING(spec->result)) return TV_EINVAL;
    if (expected && (!spec->result->u.string || strcmp(spec->result->u.string, expected) != 0)) return TV_EINVAL;
    return TV_OK;
}

size_t tv_json_object_index(const tv_json_value* object, const char* key) {
    if (!YAJL_IS_OBJECT(object)) return 0;
    size_t n = object->u.object.len;
    if (!key) return n;
    for (size_t i = 0; i < n; ++i) {
        const char* k = object->u.object.keys[i];
        if (k && strcmp(k, key) == 0) return i;
    }
    return n;
}

tv_json_value* tv_json_object_get(const tv_json_value* object, const char* key) {
    if (!YAJL_IS_OBJECT(object) || !key) return NULL;
    size_t i = tv_json_object_index(object, key);
    return i < object->u.object.len ? object->u.object.values[i] : NULL;
}

tv_err_t tv_json_object_set(tv_json_value* object, const char* key, tv_json_value* value) {
    if (!YAJL_IS_OBJECT(object) || !key || !value) return TV_EINVAL;
    size_t n = object->u.object.len;
    size_t i = tv_json_object_index(object, key);
    if (i < n) {
        if (object->u.object.values[i] != value) {
            tv_json_free(object->u.object.values[i]);
            object->u.object.values[i] = value;
        }
        return TV_OK;
    }
    /* Grow both arrays first; a failure leaves the object as it was (a larger
     * allocation is harmless, the count decides what is in use). */
    const char** keys = realloc((void*)object->u.object.keys, (n + 1) * sizeof *keys);
    if (!keys) return TV_ENOMEM;
    object->u.object.keys = keys;
    yajl_val* values = realloc(object->u.object.values, (n + 1) * sizeof *values);
    if (!values) return TV_ENOMEM;
    object->u.object.values = values;
    char* key_copy = strdup(key);
    if (!key_copy) return TV_ENOMEM;
    keys[n] = key_copy;
    values[n] = value;
    object->u.object.len = n + 1;
    return TV_OK;
}

tv_err_t tv_json_object_set_copy(tv_json_value* object, const char* key, const tv_json_value* value) {
    if (!YAJL_IS_OBJECT(object) || !key || !value) return TV_EINVAL;
    tv_json_value* copy = NULL;
    tv_err_t rc = tv_json_copy(value, &copy);
    if (rc) return rc;
    rc = tv_json_object_set(object, key, copy);
    if (rc) tv_json_free(copy);
    return rc;
}

static tv_err_t copy_number(const tv_json_value* src, tv_json_value* dst) {
    unsigned flags = src->u.number.flags;
    if (flags & TV_JSON_INT_VALID) {
        dst->u.number.i = src->u.number.i;
        dst->u.number.flags = TV_JSON_INT_VALID;
    } else if (flags & TV_JSON_DOUBLE_VALID) {
        dst->u.number.d = src->u.number.d;
        dst->u.number.flags = TV_JSON_DOUBLE_VALID;
    } else if (src->u.number.r) {
        dst->u.number.r = strdup(src->u.number.r);
        if (!dst->u.number.r) return TV_ENOMEM;
    }
    return TV_OK;
}

static tv_err_t copy_object(const tv_json_value* src, tv_json_value* dst) {
    size_t n = src->u.object.len;
    if (n == 0) return TV_OK;
    dst->u.object.keys = calloc(n, sizeof *dst->u.object.keys);
    dst->u.object.values = calloc(n, sizeof *dst->u.object.values);
    if (!dst->u.object.keys || !dst->u.object.values) return TV_ENOMEM;
    for (size_t i = 0; i < n; ++i) {
        /* Count each member as it lands so that a failure part-way frees
         * exactly what was built. */
        const char* k = src->u.object.keys[i];
        char* kc = strdup(k ? k : "");
        if (!kc) return TV_ENOMEM;
        tv_json_value* vc = NULL;
        tv_err_t rc = tv_json_copy(src->u.object.values[i], &vc);
        if (rc) {
            free(kc);
            return rc;
        }
        dst->u.object.keys[i] = kc;
        dst->u.object.values[i] = vc;
        dst->u.object.len = i + 1;
    }
    return TV_OK;
}

static tv_err_t copy_array(const tv_json_value* src, tv_json_value* dst) {
    size_t n = src->u.array.len;
    if (n == 0) return TV_OK;
    dst->u.array.values = calloc(n, sizeof *dst->u.array.values);
    if (!dst->u.array.values) return TV_ENOMEM;
    for (size_t i = 0; i < n; ++i) {
        tv_json_value* vc = NULL;
        tv_err_t rc = tv_json_copy(src->u.array.values[i], &vc);
        if (rc) return rc;
        dst->u.array.values[i] = vc;
        dst->u.array.len = i + 1;
    }
    return TV_OK;
}

tv_err_t tv_json_copy(const tv_json_value* value, tv_json_value** out) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    tv_json_value* c = calloc(1, sizeof *c);
    if (!c) return TV_ENOMEM;
    if (!value) {
        *out = c;
        return TV_OK;
    }
    c->type = value->type;
    tv_err_t rc = TV_OK;
    switch ((int)value->type) {
    case TV_JSON_STRING:
        if (value->u.string) {
            c->u.string = strdup(value->u.string);
            if (!c->u.string) rc = TV_ENOMEM;
        }
        break;
    case TV_JSON_NUMBER: rc = copy_number(value, c); break;
    case TV_JSON_OBJECT: rc = copy_object(value, c); break;
    case TV_JSON_ARRAY: rc = copy_array(value, c); break;
    default: break;
    }
    if (rc) {
        tv_json_free(c);
        return rc;
    }
    *out = c;
    return TV_OK;
}

tv_err_t tv_json_gen_error(int s) {
    switch (s) {
    case yajl_gen_status_ok: return TV_OK;
    case yajl_max_depth_exceeded: return TV_EEND;
    case yajl_gen_no_buf: return TV_EBUFFER;
    case yajl_gen_keys_must_be_strings:
    case yajl_gen_in_error_state:
    case yajl_gen_generation_complete:
    case yajl_gen_invalid_number:
    case yajl_gen_invalid_string: return TV_EINVAL;
    default: return TV_EINTERNAL1;
    }
}

tv_err_t tv_json_gen_new(tv_json_gen** out) {
    if (!out) return TV_EINVAL;
    *out = yajl_gen_alloc(NULL);
    return *out ? TV_OK : TV_ENOMEM;
}

void tv_json_gen_free(tv_json_gen* gen) {
    if (gen) yajl_gen_free(gen);
}

tv_err_t tv_json_gen_buffer(tv_json_gen* gen, const char** text, size_t* len) {
    if (!gen || !text || !len) return TV_EINVAL;
    const unsigned char* buf = NULL;
    tv_err_t rc = tv_json_gen_error(yajl_gen_get_buf(gen, &buf, len));
    *text = (const char*)buf;
    return rc;
}

tv_err_t tv_json_gen_map_open(tv_json_gen* gen) { return gen ? tv_json_gen_error(yajl_gen_map_open(gen)) : TV_EINVAL; }

tv_err_t tv_json_gen_map_close(tv_json_gen* gen) {
    return gen ? tv_json_gen_error(yajl_gen_map_close(gen)) : TV_EINVAL;
}

tv_err_t tv_json_gen_array_open(tv_json_gen* gen) {
    return gen ? tv_json_gen_error(yajl_gen_array_open(gen)) : TV_EINVAL;
}

tv_err_t tv_json_gen_array_close(tv_json_gen* gen) {
    return gen ? tv_json_gen_error(yajl_gen_array_close(gen)) : TV_EINVAL;
}

tv_err_t tv_json_gen_key(tv_json_gen* gen, const char* key) {
    if (!gen || !key) return TV_EINVAL;
    return tv_json_gen_error(yajl_gen_string(gen, (const unsigned char*)key, strlen(key)));
}

tv_err_t tv_json_gen_string(tv_json_gen* gen, const char* text, size_t len) {
    if (!gen || !text) return TV_EINVAL;
    return tv_json_gen_error(yajl_gen_string(gen, (const unsigned char*)text, len));
}

tv_err_t tv_json_gen_integer(tv_json_gen* gen, int64_t number) {
    return gen ? tv_json_gen_error(yajl_gen_integer(gen, (long long)number)) : TV_EINVAL;
}

tv_err_t tv_json_gen_double(tv_json_gen* gen, double number) {
    return gen ? tv_json_gen_error(yajl_gen_double(gen, number)) : TV_EINVAL;
}

tv_err_t tv_json_gen_bool(tv_json_gen* gen, int flag) {
    return gen ? tv_json_gen_error(yajl_gen_bool(gen, flag)) : TV_EINVAL;
}

tv_err_t tv_json_gen_null(tv_json_gen* gen) { return gen ? tv_json_gen_error(yajl_gen_null(gen)) : TV_EINVAL; }

tv_err_t tv_json_gen_value(tv_json_gen* gen, const tv_json_value* v) {
    if (!gen || !v) return TV_EINVAL;
    tv_err_t rc;
    switch ((int)v->type) {
    case TV_JSON_STRING:
        if (!v->u.string) return TV_EINVAL;
        return tv_json_gen_string(gen, v->u.string, strlen(v->u.string));
    case TV_JSON_NUMBER:
        if (v->u.number.flags & TV_JSON_INT_VALID) return tv_json_gen_integer(gen, v->u.number.i);
        if (v->u.number.flags & TV_JSON_DOUBLE_VALID) return tv_json_gen_double(gen, v->u.number.d);
        if (!v->u.number.r) return TV_EINVAL;
        return tv_json_gen_error(yajl_gen_number(gen, v->u.number.r, strlen(v->u.number.r)));
    case TV_JSON_OBJECT:
        if ((rc = tv_json_gen_map_open(gen))) return rc;
        for (size_t i = 0; i < v->u.object.len; ++i) {
            if ((rc = tv_json_gen_key(gen, v->u.object.keys[i]))) return rc;
            if ((rc = tv_json_gen_value(gen, v->u.object.values[i]))) return rc;
        }
        return tv_json_gen_map_close(gen);
    case TV_JSON_ARRAY:
        if ((rc = tv_json_gen_array_open(gen))) return rc;
        for (size_t i = 0; i < v->u.array.len; ++i)
            if ((rc = tv_json_gen_value(gen, v->u.array.values[i]))) return rc;
        return tv_json_gen_array_close(gen);
    case TV_JSON_TRUE: return tv_json_gen_bool(gen, 1);
    case TV_JSON_FALSE: return tv_json_gen_bool(gen, 0);
    case TV_JSON_NULL: return tv_json_gen_null(gen);
    default: return TV_EINVAL;
    }
}
