/* A re-entrant command-line option parser in the getopt_long manner.
 *
 * All parser state lives in a caller-owned tv_getopt_state, so two threads
 * may parse at once. Arguments are never reordered: parsing stops at the first
 * non-option unless the option string begins with "-", in which case each
 * non-option is returned in order as option 1 with its text in optarg.
 * Error messages go to the state's printer (standard error by default). */
#ifndef TV_GETOPT_H
#define TV_GETOPT_H

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* has_arg values of a long option. */
enum { TV_NO_ARGUMENT = 0, TV_REQUIRED_ARGUMENT = 1, TV_OPTIONAL_ARGUMENT = 2 };

/* How the long option being parsed was introduced (prefix_kind). */
enum { TV_GETOPT_PREFIX_DASH = 0, TV_GETOPT_PREFIX_DASHDASH = 1, TV_GETOPT_PREFIX_W = 2 };

typedef void (*tv_getopt_printer_fn)(const char* text);
typedef void (*tv_getopt_ctx_printer_fn)(void* context, const char* text);

/* One long option; a table of them ends with a record whose name is null. */
typedef struct tv_getopt_option {
    const char* name; /* without the dashes */
    int has_arg;      /* TV_NO_ARGUMENT, TV_REQUIRED_ARGUMENT, TV_OPTIONAL_ARGUMENT */
    int* flag;        /* null, or where val is stored (the call then returns 0) */
    int val;
} tv_getopt_option;

typedef struct tv_getopt_state {
    tv_getopt_printer_fn printer;         /* shows an error message */
    tv_getopt_ctx_printer_fn ctx_printer; /* used instead of printer when set */
    void* context;                        /* passed to ctx_printer */
    char* optarg;                         /* argument of the option just returned */
    int optind;                           /* next argument to look at (0 counts as 1) */
    int opterr;                           /* 0 silences error messages */
    int optopt;                           /* option that caused the last error */
    int prefix_kind;                      /* TV_GETOPT_PREFIX_*, -1 before any long option */
    const char* nextchar;                 /* position inside the current argument */
} tv_getopt_state;

/* Fills the state from the fixed starting template: standard-error printer,
 * optind 1, opterr 1, optopt '?', no argument in progress. */
void tv_getopt_init(tv_getopt_state* state);

/* Parses the next option. Returns the option character, the long option's val
 * (0 when it was stored through its flag), 1 for an in-order non-option, '?'
 * for an error, ':' for a missing argument when optstring begins with ":", or
 * -1 when the options are over (optind then indexes the first remaining
 * argument). A null optstring gives -1. longindex, when given, receives the
 * index of the long option matched. */
int tv_getopt_long(tv_getopt_state* state, int argc, char* const argv[], const char* optstring,
                   const tv_getopt_option* longopts, int* longindex);

/* Stores printer in *slot and returns what was there before. */
tv_getopt_printer_fn tv_getopt_set_printer(tv_getopt_printer_fn* slot, tv_getopt_printer_fn printer);

/* The default printer: the text and a line feed on standard error. */
void tv_getopt_print_stderr(const char* text);

#ifdef __cplusplus
}
#endif

#endif
