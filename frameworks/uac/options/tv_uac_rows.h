/* Option tables of the server family written as rows with element paths as
 * text ("spankv/sstore/type"; empty: the option's own name); each class turns
 * its rows into descriptors once, when it is first initialised. */
#ifndef TV_UAC_ROWS_H
#define TV_UAC_ROWS_H

#include <stddef.h>

#include "tv_uac_options.h"

typedef struct tv_uac_row {
    const char* name;
    int type;
    const char* path;
    const char* default_text; /* null for none */
    const char* values;
    size_t offset;
} tv_uac_row;

/* Most elements of one row's path. */
#define TV_UAC_ROW_PATH_MAX 8

/* Fills defs (count entries) and paths (count * (TV_UAC_ROW_PATH_MAX + 1)
 * ints) from the rows, numbering them from first_number; an element name
 * outside the vocabulary is logged and ends the path there. */
void tv_uac_rows_to_defs(const tv_uac_row* rows, size_t count, int first_number, tv_uac_option_def* defs, int* paths);

/* The index of an option of a class by name, or -1. */
int tv_uac_def_index(const tv_uac_class* cls, const char* name);

/* The class's defaults object, built once; an empty default text of a text
 * option is the shared empty text there, not a missing value. completed is
 * the class's own flag. */
tv_uac_object* tv_uac_rows_defaults(tv_uac_class* cls, int* completed);

#endif
