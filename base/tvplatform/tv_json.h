/* JSON values of the plain runtime: yajl's tree values used directly, with
 * path look-ups, member access that keeps insertion order, deep copies and a
 * generator whose every status is mapped to a tv_err_t code.
 *
 * Ownership: a value owns its strings, arrays and children; freeing a value
 * frees its whole subtree. A member stored with tv_json_object_set belongs
 * to its object from then on. All memory is the C heap's, as yajl frees it. */
#ifndef TV_JSON_H
#define TV_JSON_H

#include <stddef.h>
#include <stdint.h>

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct yajl_val_s tv_json_value;
typedef struct yajl_gen_t tv_json_gen;

/* Kinds, in yajl's numbering. 0 is a node that was allocated but never set. */
enum {
    TV_JSON_UNSET = 0,
    TV_JSON_STRING = 1,
    TV_JSON_NUMBER = 2,
    TV_JSON_OBJECT = 3,
    TV_JSON_ARRAY = 4,
    TV_JSON_TRUE = 5,
    TV_JSON_FALSE = 6,
    TV_JSON_NULL = 7,
    TV_JSON_ANY = 8 /* only as a wanted kind in a path look-up */
};

/* Number flags. */
enum { TV_JSON_INT_VALID = 1, TV_JSON_DOUBLE_VALID = 2 };

/* A path look-up: keys is a NULL-terminated array of member names, kind the
 * wanted kind; the node found (or NULL) is stored in result. */
typedef struct tv_json_path {
    const char** keys;
    int kind;
    tv_json_value* result;
} tv_json_path;

/* Deepest nesting of arrays and objects that tv_json_parse accepts. yajl
 * builds and frees its trees recursively, so a text from outside nested far
 * deeper than any real message would exhaust the stack; the generator itself
 * stops at 128 levels. */
#define TV_JSON_MAX_DEPTH 1024

/* Parses text into a tree. 0 and the tree in *out, or TV_EINVAL with yajl's
 * message in errbuf (when given) and *out NULL; a text nested deeper than
 * TV_JSON_MAX_DEPTH is refused the same way before yajl sees it. */
TV_NODISCARD tv_err_t tv_json_parse(const char* text, char* errbuf, size_t errsize, tv_json_value** out);

/* Frees a value and its subtree; NULL is ignored. */
void tv_json_free(tv_json_value* value);

/* New single nodes, for callers that build trees: a node of the given kind
 * with no content (objects and arrays empty), a string holding a copy of the
 * text, a number holding only a valid 64-bit integer. 0, TV_EINVAL or TV_ENOMEM. */
TV_NODISCARD tv_err_t tv_json_new(int kind, tv_json_value** out);
TV_NODISCARD tv_err_t tv_json_new_string(const char* text, tv_json_value** out);
TV_NODISCARD tv_err_t tv_json_new_integer(int64_t number, tv_json_value** out);

/* 0 when the node at the path exists and is an object, else TV_EINVAL. */
TV_NODISCARD tv_err_t tv_json_lookup_object(tv_json_value* root, tv_json_path* spec);

/* 0 when the node at the path exists, is a string and, when expected is not
 * NULL, equals it byte for byte; else TV_EINVAL. */
TV_NODISCARD tv_err_t tv_json_lookup_string(tv_json_value* root, tv_json_path* spec, const char* expected);

/* The member's value, or NULL for a non-object, a NULL key or an absent key.
 * Keys compare byte for byte; the first equal key wins. */
tv_json_value* tv_json_object_get(const tv_json_value* object, const char* key);

/* Position of the key among the members; the member count when absent (0
 * for a NULL or non-object value). */
size_t tv_json_object_index(const tv_json_value* object, const char* key);

/* Stores value under key; the object takes ownership. An existing member is
 * freed and replaced in place. TV_EINVAL for a non-object or a NULL argument,
 * TV_ENOMEM when growing fails (the value then still belongs to the caller). */
TV_NODISCARD tv_err_t tv_json_object_set(tv_json_value* object, const char* key, tv_json_value* value);

/* As tv_json_object_set with a deep copy of value; value stays the caller's. */
TV_NODISCARD tv_err_t tv_json_object_set_copy(tv_json_value* object, const char* key, const tv_json_value* value);

/* Deep copy. A number keeps one representation only: the integer when valid,
 * else the double when valid, else its text. Copying NULL gives a new node of
 * kind 0. 0 or TV_ENOMEM (TV_EINVAL for a NULL out). */
TV_NODISCARD tv_err_t tv_json_copy(const tv_json_value* value, tv_json_value** out);

/* Maps a yajl generator status to a code: 0 ok -> TV_OK; 2 (depth)
 * TV_EEND; 6 (no buffer) TV_EBUFFER; above 7 TV_EINTERNAL1; 1, 3, 4, 5, 7
 * TV_EINVAL. */
TV_NODISCARD tv_err_t tv_json_gen_error(int yajl_status);

/* A generator with yajl's default configuration; its buffer belongs to it. */
TV_NODISCARD tv_err_t tv_json_gen_new(tv_json_gen** out);
void tv_json_gen_free(tv_json_gen* gen);

/* The text written so far; valid until the generator is freed or written to. */
TV_NODISCARD tv_err_t tv_json_gen_buffer(tv_json_gen* gen, const char** text, size_t* len);

TV_NODISCARD tv_err_t tv_json_gen_map_open(tv_json_gen* gen);
TV_NODISCARD tv_err_t tv_json_gen_map_close(tv_json_gen* gen);
TV_NODISCARD tv_err_t tv_json_gen_array_open(tv_json_gen* gen);
TV_NODISCARD tv_err_t tv_json_gen_array_close(tv_json_gen* gen);
TV_NODISCARD tv_err_t tv_json_gen_key(tv_json_gen* gen, const char* key);
TV_NODISCARD tv_err_t tv_json_gen_string(tv_json_gen* gen, const char* text, size_t len);
TV_NODISCARD tv_err_t tv_json_gen_integer(tv_json_gen* gen, int64_t number);
TV_NODISCARD tv_err_t tv_json_gen_double(tv_json_gen* gen, double number);
TV_NODISCARD tv_err_t tv_json_gen_bool(tv_json_gen* gen, int flag);
TV_NODISCARD tv_err_t tv_json_gen_null(tv_json_gen* gen);

/* Writes a whole value; NULL or an unknown kind (0 included) gives TV_EINVAL.
 * The first failing step ends the walk and its code is returned. */
TV_NODISCARD tv_err_t tv_json_gen_value(tv_json_gen* gen, const tv_json_value* value);

#ifdef __cplusplus
}
#endif

#endif
