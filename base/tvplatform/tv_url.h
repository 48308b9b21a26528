/* The URL object: uriparser's parsed-URI record used directly, with plain
 * functions around it for parsing, per-component getters and setters,
 * composing any subset of components, normalising, escaping, query and
 * user-info splitting, and resolving a file path against a base URL.
 *
 * A record either points into the text it was parsed from (which must then
 * outlive it) or owns every range (after tv_url_make_owner, building and
 * appending a path). Every uriparser result is mapped by tv_url_error.
 *
 * Component getters come in three shapes: a copy (new text, caller frees, null
 * when absent or out of memory), a length, and a "to_buffer" form that writes
 * at most capacity - 1 bytes and a NUL (TV_EBUFFER when cut, TV_EINVAL for a null buffer
 * or capacity 0, an empty text for an absent component). Setters take the
 * record, the text and a third argument that is not read; a null or empty text
 * sets an empty (present) component. */
#ifndef TV_URL_H
#define TV_URL_H

#include <stddef.h>

#include <uriparser/Uri.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef UriUriA tv_url;
typedef UriQueryListA tv_url_query;

/* Component bits, used by every mask. */
enum {
    TV_URL_SCHEME = 1,
    TV_URL_USERINFO = 2,
    TV_URL_HOST = 4,
    TV_URL_PORT = 8,
    TV_URL_PATH = 16,
    TV_URL_QUERY = 32,
    TV_URL_FRAGMENT = 64,
    TV_URL_ALL = 127
};

/* Flags of tv_url_append_path. */
enum { TV_URL_APPEND_ESCAPE = 1, TV_URL_APPEND_NORMALIZE = 2 };

/* One name/value pair for tv_url_build; an array ends with a null name. */
typedef struct tv_url_pair {
    const char* name;
    const char* value; /* null: the name alone */
} tv_url_pair;

/* Destination sizes the escaping and file-name conversions need. */
#define TV_URL_ESCAPE_SIZE(len) (3 * (size_t)(len) + 1)
#define TV_URL_FILENAME_SIZE(len) (8 + 3 * (size_t)(len) + 1)

/* uriparser result to code: success TV_OK, syntax TV_EINVAL, memory TV_ENOMEM, too large TV_EBUFFER,
 * anything else TV_ERANGE. */
TV_NODISCARD tv_err_t tv_url_error(int uri_result);

/* ---- record ---- */
tv_url* tv_url_new(void);
void tv_url_free(tv_url* url);
void tv_url_init(tv_url* url);
void tv_url_clear(tv_url* url);
TV_NODISCARD tv_err_t tv_url_parse(tv_url* url, const char* text);
TV_NODISCARD tv_err_t tv_url_set(tv_url* url, const char* text);
TV_NODISCARD tv_err_t tv_url_make_owner(tv_url* url);
TV_NODISCARD tv_err_t tv_url_normalize(tv_url* url, unsigned mask);

/* ---- components ---- */
char* tv_url_get_scheme(const tv_url* url);
TV_NODISCARD tv_err_t tv_url_scheme_to_buffer(char* buf, const tv_url* url, size_t cap);
TV_NODISCARD tv_err_t tv_url_set_scheme(tv_url* url, const char* text, int unused);

int tv_url_has_userinfo(const tv_url* url);
char* tv_url_get_userinfo(const tv_url* url);
TV_NODISCARD tv_err_t tv_url_userinfo_to_buffer(char* buf, const tv_url* url, size_t cap);
TV_NODISCARD tv_err_t tv_url_set_userinfo(tv_url* url, const char* text, int unused);

int tv_url_has_host(const tv_url* url);
char* tv_url_get_host(const tv_url* url);
size_t tv_url_host_length(const tv_url* url);
TV_NODISCARD tv_err_t tv_url_host_to_buffer(char* buf, const tv_url* url, size_t cap);
TV_NODISCARD tv_err_t tv_url_set_host(tv_url* url, const char* text, int unused);

char* tv_url_get_port(const tv_url* url);
TV_NODISCARD tv_err_t tv_url_port_to_buffer(char* buf, const tv_url* url, size_t cap);
TV_NODISCARD tv_err_t tv_url_set_port(tv_url* url, const char* text, int unused);

/* The path is the segments joined by "/", without a leading "/". */
int tv_url_has_path(const tv_url* url);
char* tv_url_get_path(const tv_url* url);
size_t tv_url_path_length(const tv_url* url);
TV_NODISCARD tv_err_t tv_url_path_to_buffer(char* buf, const tv_url* url, size_t cap);
/* Writes at buf + *pos, advances *pos and keeps a NUL behind. */
TV_NODISCARD tv_err_t tv_url_path_to_buffer_at(char* buf, const tv_url* url, size_t cap, size_t* pos);

int tv_url_has_query(const tv_url* url);
const char* tv_url_query_first(const tv_url* url);
char* tv_url_get_query(const tv_url* url);
size_t tv_url_query_length(const tv_url* url);
TV_NODISCARD tv_err_t tv_url_set_query(tv_url* url, const char* text, int unused);

const char* tv_url_fragment_first(const tv_url* url);
char* tv_url_get_fragment(const tv_url* url);
TV_NODISCARD tv_err_t tv_url_set_fragment(tv_url* url, const char* text, int unused);

/* ---- text as a whole ---- */
/* The components selected by mask as new text in *out (caller frees). */
TV_NODISCARD tv_err_t tv_url_compose(const tv_url* url, unsigned mask, char** out);
TV_NODISCARD tv_err_t tv_url_compose_into(char* buf, const tv_url* url, size_t cap, unsigned mask);
TV_NODISCARD tv_err_t tv_url_to_buffer(char* buf, const tv_url* url, size_t cap);
TV_NODISCARD tv_err_t tv_url_to_buffer_at(char* buf, const tv_url* url, size_t cap, size_t* pos);

/* ---- building ---- */
/* Zeroes url and fills it from parts (any but scheme may be null); pairs is
 * an array ended by a null name, joined with ";". A non-zero mask normalises
 * the result. Any failure leaves a cleared record. */
TV_NODISCARD tv_err_t tv_url_build(tv_url* url, unsigned normalize_mask, const char* scheme, const char* user,
                                   const char* password, const char* host, const char* port, const char* path,
                                   const tv_url_pair* pairs, const char* fragment);

/* Appends the "/"-separated segments of text to the path (flags:
 * TV_URL_APPEND_ESCAPE, TV_URL_APPEND_NORMALIZE). Makes the record own its
 * memory. */
TV_NODISCARD tv_err_t tv_url_append_path(tv_url* url, const char* text, int flags);

/* Resolves a file path against a base URL (taken as a directory) and writes
 * the result, with the base's query and fragment, into buf. */
TV_NODISCARD tv_err_t tv_url_resolve_file(const char* base, const char* file, char* buf, size_t cap);

/* ---- text functions ---- */
/* Percent-escapes every byte but the unreserved ones into dst, which must
 * hold TV_URL_ESCAPE_SIZE(length); spaces and line breaks are escaped like
 * any byte. Returns the end of the written text (its NUL), or null for null
 * arguments. */
char* tv_url_escape(char* dst, const char* text);
char* tv_url_escape_range(char* dst, const char* text, size_t len);

/* Decodes %XX in place; "+" and line breaks stay as they are. */
TV_NODISCARD tv_err_t tv_url_unescape(char* text);

/* "user:password" with both parts escaped, as new text in *out (the password
 * part only when a password is given); null and 0 when neither is given. */
TV_NODISCARD tv_err_t tv_url_userinfo_make(char** out, const char* user, const char* password);

/* Cuts at the first ":" and returns unescaped copies; either out may be null.
 * Without a ":" the password is null. */
TV_NODISCARD tv_err_t tv_url_userinfo_split(char** user, char** password, const char* text);

/* A file name as a URI reference: "X:..." as a Windows name, anything else as
 * a Unix one. dst must hold TV_URL_FILENAME_SIZE(strlen(name)). */
TV_NODISCARD tv_err_t tv_url_from_filename(char* dst, const char* name);

/* 1 when text starts with a scheme name (2 or more characters) and ":" as a
 * URL does; a drive letter is not a scheme. */
int tv_url_has_scheme(const char* text);

/* ---- queries ---- */
/* Splits the record's query ("+" read as space); *list is null when there is
 * no query. Free with tv_url_node_free. */
TV_NODISCARD tv_err_t tv_url_query_split(tv_url_query** list, const tv_url* url);
/* Splits the query of text when it is a URL, else the whole text. */
TV_NODISCARD tv_err_t tv_url_query_split_text(tv_url_query** list, const char* text);
void tv_url_node_free(tv_url_query** list);

#ifdef __cplusplus
}
#endif

#endif
