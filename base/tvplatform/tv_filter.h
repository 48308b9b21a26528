/* Include and exclude rules over slash-separated paths, and a plain wildcard
 * test of names.
 *
 * A filter list is an ordered list of rules, each an action ("+" include,
 * "-" exclude) and a glob pattern with "?", "*", "**", character sets and
 * POSIX classes, compiled once into a code string (one code per pattern
 * byte) so that matching walks codes without parsing. The first rule that
 * decides wins; a path no rule decides is included unless its name is hidden
 * (starts with "."). A list is built once and then only read; building and
 * destroying must not overlap with matching. */
#ifndef TV_FILTER_H
#define TV_FILTER_H

#include <stddef.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A singly linked list in insertion order, its elements from the caller's
 * allocator (the process heap when none is given). */
typedef void* (*tv_list_alloc_fn)(size_t size);
typedef void (*tv_list_free_fn)(void* mem);

typedef struct tv_list_elem {
    struct tv_list_elem* next;
    void* data;
} tv_list_elem;

typedef struct tv_list {
    tv_list_elem* head;
    tv_list_elem* tail;
    size_t count;
    tv_list_alloc_fn alloc;
    tv_list_free_fn free;
} tv_list;

TV_NODISCARD tv_err_t tv_list_create(tv_list** out, tv_list_alloc_fn alloc, tv_list_free_fn free_fn);
/* Frees every element through the list's free function, then the list, and
 * clears *list. */
void tv_list_destroy(tv_list** list);
/* The next element's data after *cursor (the first when *cursor is null),
 * null at the end; *cursor advances. */
void* tv_list_next(const tv_list* list, void** cursor);

/* Rule kinds. */
enum { TV_FILTER_PLAIN = 1, TV_FILTER_DIR_ONLY = 2, TV_FILTER_TRAILING_STAR = 3 };
/* Kinds of the path a match asks about. */
enum { TV_FILTER_QUERY_DIR = 1, TV_FILTER_QUERY_FILE = 2 };

typedef struct tv_filter_rule {
    const char* action;  /* the rule text up to its first blank */
    const char* pattern; /* UTF-8 */
    const char* codes;   /* one code per pattern byte, strlen(pattern) long */
    int value;           /* the caller's, reported when the rule decides */
    int kind;
    int depth; /* "/" after the first character, -1 when anchored or with a
                  component-starting "**" */
} tv_filter_rule;

/* Compiles and appends a rule. TV_EINVAL for an action not starting with "+" or "-"
 * or a pattern error (*error_position, when given, receives the offending
 * byte's index); TV_EILLUTFSTR for a pattern that is not UTF-8; TV_ENOMEM without
 * memory. */
TV_NODISCARD tv_err_t tv_filter_list_add(tv_list* list, const char* action, const char* pattern, int value,
                                         int* error_position);

/* TV_OK when path (which must begin with "/") is included, TV_EPATHMATCH
 * when excluded; *value receives the deciding rule's value, 0 when no rule
 * decided. query is TV_FILTER_QUERY_DIR or _FILE (else TV_EINVAL). keep_hidden
 * includes undecided hidden names. TV_EILLUTFSTR for a path that is not UTF-8 within
 * TV_PATH_MAX bytes. */
TV_NODISCARD tv_err_t tv_filter_list_match(const tv_list* list, int query, const char* path, int* value,
                                           int keep_hidden);

/* Matches one compiled pattern against text that starts at a path component
 * (at_component_start: whether its first character starts one). 0 on a
 * match; TV_EPATHMATCH on a mismatch; TV_EDIREND when a directory's text ends
 * where the pattern goes on with "/"; TV_EILLUTFSTR for text that is not UTF-8
 * within TV_PATH_MAX bytes. *position (optional) receives the text index where
 * matching stopped. */
TV_NODISCARD tv_err_t tv_filter_pattern_match(const char* pattern, const char* codes, int query, int at_component_start,
                                              const char* text, int* position);

/* 0 when name matches spec ("*" any run, "?" one character, letters compared
 * without regard to case, several specs separated by ";"); when either is
 * empty the two must be equal. 1 for a null argument or a mismatch; TV_EINVAL for
 * text that is not UTF-8. */
TV_NODISCARD tv_err_t tv_path_match_spec(const char* name, const char* spec);

#ifdef __cplusplus
}
#endif

#endif
