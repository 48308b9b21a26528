/* Shared inner pieces of the configuration library: the vocabulary tables,
 * the decoration record, the allocation macros and the process state the
 * lifecycle owns. */
#ifndef TV_UAC_PRIV_H
#define TV_UAC_PRIV_H

#include "tv_uac.h"

typedef struct tv_uac_tag {
    const char* name;
    int index;
    int length;
} tv_uac_tag;

extern const tv_uac_tag tv_uac_tags[TV_UAC_TAG_COUNT];
extern const short tv_uac_tags_sorted[TV_UAC_TAG_COUNT];

/* Vocabulary indexes the library itself walks. */
enum { TV_UAC_TAG_CONF = 222, TV_UAC_TAG_NAME = 142, TV_UAC_TAG_DEFAULT = 177, TV_UAC_TAG_AAA = 250 };

struct parse_xml_tracker {
    xmlNodePtr element;
    xmlNodePtr next_same_tag;
    const char* text;
    int first_tag;
    int last_tag;
    xmlNodePtr parent;
    xmlNodePtr first_child[];
};

/* The file name of a source path, for the allocation messages. */
const char* tv_uac_source_name(const char* file);

#define TV_UAC_MALLOC(size, reason) tv_uac_malloc((size), (reason), tv_uac_source_name(__FILE__), __LINE__)
#define TV_UAC_CALLOC(size, reason) tv_uac_calloc((size), (reason), tv_uac_source_name(__FILE__), __LINE__)
#define TV_UAC_STRDUP(text, reason) tv_uac_strdup((text), (reason), tv_uac_source_name(__FILE__), __LINE__)

/* The process's registry lock: every walk or change of a fitness registry
 * holds it, since entries may be replaced while searches run. */
void tv_uac_fitness_lock(void);
void tv_uac_fitness_unlock(void);
/* Registers the built-in fitness functions / frees the process registry. */
void tv_uac_fitness_register_builtins(void);
void tv_uac_fitness_free_process(void);

/* The global variables of the lifecycle (null outside initialisation). */
const tv_tree* tv_uac_global_vars(void);

/* A search over an array of entries with their arguments (operators take
 * theirs from the same position). */
xmlNodePtr parse_xml_first_match_entries(xmlNodePtr* nodes, parse_xml_search** handle, const int* codes,
                                         const char* const* args, int count);

#endif
