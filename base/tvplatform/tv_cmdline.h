/* The command line as one text: splitting it into arguments and quoting
 * arguments so that they split back the same.
 *
 * The rules are those of the other desktop platform's C runtime. The first
 * argument names the program: double quotes group it and backslashes are
 * plain. In every later argument double quotes group, "" inside quotes is
 * one quote, and backslashes are plain unless they stand before a quote:
 * then each pair gives one backslash, and an odd one out makes the quote a
 * plain character. Blanks and tabs separate arguments. Process start splits
 * with these rules; a second instance of the desktop program quotes with them. */
#ifndef TV_CMDLINE_H
#define TV_CMDLINE_H

#ifndef __cplusplus
#include <uchar.h>
#endif

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Splits a UTF-16 command line. Returns a null-ended heap array of heap
 * UTF-8 texts (free it with tv_cmdline_free) and its length through *argc
 * when argc is given; NULL with *err set otherwise: TV_EINVAL for a line
 * without arguments or one that does not convert to UTF-8, TV_ENOMEM. */
char** tv_cmdline_split(const char16_t* cmdline, int* argc, tv_err_t* err);

/* Frees what tv_cmdline_split returned; null is allowed. */
void tv_cmdline_free(char** argv);

/* The argument as it goes into a command line: unchanged when it is not
 * empty and holds no blank, tab or double quote (a program name: no blank
 * or tab, and no double quote at its start), otherwise in double quotes with
 * what the rules above need escaped. A heap text the caller frees; NULL with
 * *err set: TV_EINVAL for a null argument or a program name the rules cannot
 * carry (one holding a double quote that must go in quotes), TV_ENOMEM. */
char* tv_cmdline_quote(const char* arg, int is_program, tv_err_t* err);

#ifdef __cplusplus
}
#endif

#endif
