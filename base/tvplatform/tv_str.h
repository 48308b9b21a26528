/* Bounded text copies and appends, formatting, small string utilities, a
 * wildcard matcher, UTF-8 / UTF-16 conversion, UTF-8 validation and repair,
 * and per-call-site scratch buffers.
 *
 * Text is UTF-8 everywhere; sizes are in bytes and include the terminator.
 * Every bounded operation fits (0), cuts (TV_EBUFFER: still terminated and
 * never ending in part of a multi-byte character) or refuses (TV_EINVAL, with a log
 * line and the buffer emptied). Append positions are optional pointers to the
 * current length of the text in the buffer; a null pointer means position 0. */
#ifndef TV_STR_H
#define TV_STR_H

#include <stdarg.h>
#include <stddef.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bounded copies and appends */

/* Copies at most size - 1 bytes of src into buf and terminates it.
 * 0 when all fit, TV_EBUFFER when cut, TV_EINVAL for bad arguments. */
TV_NODISCARD tv_err_t tv_str_to(char* buf, const char* src, unsigned size);
/* Appends at most max bytes of src (max < 0: all) at *pos and advances it. */
TV_NODISCARD tv_err_t tv_str_ncat_at(char* buf, const char* src, int max, unsigned size, unsigned* pos);
TV_NODISCARD tv_err_t tv_str_append(char* buf, const char* src, unsigned size, unsigned* pos);
/* Appends at the buffer's current length. */
TV_NODISCARD tv_err_t tv_str_cat(char* buf, const char* src, unsigned size);
/* Appends up to nine pieces ended by a null pointer; stops at the first
 * failure and returns its code. More than nine pieces give TV_EINVAL. */
TV_NODISCARD tv_err_t tv_str_concat(char* buf, unsigned size, unsigned* pos, ...);
/* Appends src without its leading and trailing white space. */
TV_NODISCARD tv_err_t tv_trimmed_str_to(char* buf, const char* src, unsigned size, unsigned* pos);
/* Heap copy of at most max bytes; null when memory is short or text is null. */
char* tv_str_ndup(const char* text, size_t max);

/* Formatting */

/* The formatted length when it fit (or, with a null buffer and size 0, the
 * length needed), with errno set to 0. When cut: the length the buffer holds,
 * with errno set to ERANGE; that is size - 1 unless a multi-byte character
 * would have been split, which is then left out whole. A fit and a cut can
 * return the same number, so callers that care test errno. Always terminated.
 * A null buffer with a non-zero size counts as a cut and returns size - 1. */
int tv_snprintf(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
/* The formatted length with errno 0, or size when cut (terminated, with no
 * split multi-byte character) with errno set to ERANGE. */
int tv_vsnprintf(char* buf, size_t size, const char* format, va_list ap) __attribute__((format(printf, 3, 0)));
TV_NODISCARD tv_err_t tv_str_printf_append(char* buf, unsigned size, unsigned* pos, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
TV_NODISCARD tv_err_t tv_str_vprintf_append(char* buf, unsigned size, unsigned* pos, const char* format, va_list ap)
    __attribute__((format(printf, 4, 0)));

/* Utilities */

char* tv_strtok(char* text, const char* delimiters, char** context);
/* Replaces every from by to in place; returns the end of the text. */
char* tv_str_replace_char(char* text, char from, char to);
/* 0 when text ends with suffix, else 1 (also for null arguments). */
int tv_str_ends_with(const char* text, const char* suffix);
size_t tv_str_count_char(const char* text, char c);
/* dest must hold 12 bytes. Returns dest. */
char* tv_itoa(int value, char* dest);
/* "*" any run, "?" any one character, "\" makes the next one literal;
 * case-sensitive. 0 on a match, 1 otherwise. */
int tv_wildcard_match(const char* pattern, const char* text);
/* Frees memory from posix_memalign/aligned_alloc; TV_EINVAL for null. */
TV_NODISCARD tv_err_t tv_aligned_free(void* mem);

/* Encodings. Sizes are in bytes and include the terminator; a null buffer
 * with *size 0 asks for the size. TV_ERANGE with the needed size written
 * back when the buffer is too small; TV_EINVAL for invalid input. On success *size
 * holds the bytes written. */
TV_NODISCARD tv_err_t tv_utf8_to_wide(const char* text, char16_t* buf, size_t* size);
TV_NODISCARD tv_err_t tv_wide_to_utf8(const char16_t* text, char* buf, size_t* size);

/* Removes an incomplete multi-byte sequence from the end of buf. When len is
 * given it holds the text's length on entry and the adjusted length on return. */
TV_NODISCARD tv_err_t tv_utf8_fix_tail(char* buf, size_t* len);
/* 1 when the text up to its terminator (at most max bytes) is valid UTF-8. */
int tv_utf8_is_valid(const char* text, size_t max);
/* Bytes of complete valid characters from the start, at most max. */
size_t tv_utf8_valid_prefix_len(const char* text, size_t max);
/* Null when the sequence starting at bytes is valid, else its first bad byte
 * (bytes + avail when the sequence runs past the available bytes). */
const char* tv_utf8_check_seq(const char* bytes, size_t avail);
/* Copies src, replacing each invalid sequence by repl (null: U+FFFD). *size
 * is the destination size on entry and the text length on return. 0 when
 * src was valid, TV_EILLUTFSTR when something was replaced, TV_EBUFFER when
 * cut, TV_EINVAL for bad arguments. */
TV_NODISCARD tv_err_t tv_utf8_sanitize(char* dst, const char* src, size_t* size, const char* repl, size_t repl_len);

/* Scratch buffers: one heap buffer per call site (keyed by line), in place of
 * large stack arrays. state: 0 not initialised, 1 ready, 2 failed. */
typedef struct tv_stack_slot {
    void* buf;
    int key;
} tv_stack_slot;

void* tv_stack_slots_alloc(const char* file, const char* func, int line, size_t size, tv_stack_slot* slots, int count,
                           int* state);
/* Frees every buffer when state is not 0 and resets the table; returns 1. */
int tv_stack_slots_free(tv_stack_slot* slots, int count, int* state);

#ifdef __cplusplus
}
#endif

#endif
