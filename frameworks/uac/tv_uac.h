/* The configuration library: counted start and stop, finding and loading
 * "tavela.conf" with its "conf.d" fragments into a configuration file set,
 * the element vocabulary and the reader, the configuration heap, decoration
 * and search paths over the parsed trees, fitness rules, a user's node set,
 * and the group lookup providers.
 *
 * Threads: start and stop, the fitness registry, the group lookup cache, the
 * heap's free lists and the pool of search handles are each guarded by their
 * own lock. A configuration file set, a heap and a search handle belong to
 * one thread at a time. */
#ifndef TV_UAC_H
#define TV_UAC_H

#include <libxml/tree.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- configuration heap -------------------------------------------------- */

/* Data bytes of an ordinary chunk; larger pieces get a chunk of their own. */
#define TV_UAC_HEAP_CHUNK_SIZE 65536

/* Called with the size that could not be had and the heap's owner. */
typedef void (*tv_uac_heap_failure_fn)(size_t size, void* owner);

typedef struct tv_uac_heap_chunk {
    struct tv_uac_heap_chunk* next; /* the older chunk */
    size_t used;                    /* bytes handed out; above the chunk size for a dedicated chunk */
    void* last;                     /* the last piece handed out */
} tv_uac_heap_chunk;

typedef struct tv_uac_heap {
    void* owner;
    tv_uac_heap_failure_fn on_failure;
    tv_uac_heap_chunk* chunks; /* the current chunk, linking to the older ones */
} tv_uac_heap;

/* 0 in every case; *heap is null when no controller could be had. */
tv_err_t tv_uac_heap_create(tv_uac_heap** heap, void* owner, tv_uac_heap_failure_fn on_failure);
/* A piece of size bytes at a multiple of align (0 means 8, at most 16) from
 * the start of the chunk's data; null after the failure callback. */
void* tv_uac_heap_alloc(tv_uac_heap* heap, size_t size, size_t align);
void* tv_uac_heap_zalloc(tv_uac_heap* heap, size_t size, size_t align);
/* A copy in the heap; an empty text gives a shared empty text; null for null. */
char* tv_uac_heap_strdup(tv_uac_heap* heap, const char* text);
/* Empties the slot and recycles the chunks and the controller. 0. */
tv_err_t tv_uac_heap_destroy(tv_uac_heap** heap);
/* A chunk of size data bytes (malloc); null after the message. */
tv_uac_heap_chunk* tv_uac_heap_chunk_alloc(size_t size);
/* Start of a chunk's data. */
void* tv_uac_heap_chunk_data(tv_uac_heap_chunk* chunk);

/* Figures for tests and benchmarks: chunks a heap holds, and the recycled
 * chunks and controllers waiting on the process's free lists. */
size_t tv_uac_heap_chunk_count(const tv_uac_heap* heap);
size_t tv_uac_heap_free_chunk_count(void);
size_t tv_uac_heap_free_controller_count(void);

/* Allocation wrappers that log "<op> failed.  file: %s  line: %d ..." with
 * the reason on failure. */
void* tv_uac_malloc(size_t size, const char* reason, const char* file, int line);
void* tv_uac_calloc(size_t size, const char* reason, const char* file, int line);
char* tv_uac_strdup(const char* text, const char* reason, const char* file, int line);

/* ---- element vocabulary and reader -------------------------------------- */

/* Number of names in the element vocabulary. */
#define TV_UAC_TAG_COUNT 376
/* Index of "Move_Up_to_Parent" in search paths: the parent of the match. */
#define TV_UAC_TAG_UP 0
/* What the lookup answers for a name outside the vocabulary. */
#define TV_UAC_TAG_NONE (-9)

/* The name's index after alias mapping, or -9. */
int tv_uac_tag_index(const char* name);
/* The name of an index, or null after an error message. */
const char* tv_uac_tag_name(int index);
/* The alias target or the name itself. */
const char* tv_uac_tag_alias(const char* name);

struct tv_uac_conf_set;

/* Reads one file (or, when the text begins with "<", the XML text itself).
 * With a set, the root element must be "CONF" (any case) with the set's
 * version; a refused root leaves a document without root element. 0 with
 * the document, 2 when no reader could be made, TV_EXMLPARSER (28682) for
 * malformed XML or a document with a DTD. */
tv_err_t tv_uac_read_conf_file(const char* path_or_text, struct tv_uac_conf_set* set, xmlDocPtr* doc);
xmlDocPtr tv_uac_read_conf_tree(const char* path_or_text, struct tv_uac_conf_set* set);
xmlNodePtr tv_uac_root_element(xmlDocPtr doc);
void tv_uac_free_tree(xmlDocPtr doc);
const char* tv_uac_node_name(xmlNodePtr node);
/* The node's content when it is text, else the content of its first text
 * child, else null. */
const char* tv_uac_xml_node_text(xmlNodePtr node);
/* Moves the elements of the old layout to their present places. 0. */
tv_err_t parse_xml_migrate_legacy(xmlDocPtr doc);

/* ---- configuration file set and node sets -------------------------------- */

/* Most files of one set: the main file and up to 99 fragments. */
#define TV_UAC_MAX_FILES 100

typedef struct parse_xml_tracker parse_xml_tracker;

typedef struct tv_uac_conf_set {
    int32_t version;                        /* of the first file's root; -1 until read */
    xmlDocPtr documents[TV_UAC_MAX_FILES];  /* in load order */
    xmlNodePtr roots[TV_UAC_MAX_FILES + 1]; /* null-terminated; position is precedence */
    int32_t count;                          /* documents loaded and decorated */
    parse_xml_tracker* tracker;             /* shared by the roots */
    tv_uac_heap* heap;                      /* owns the set and its decoration */
} tv_uac_conf_set;

/* Null-terminated elements in precedence order; freed by the caller with free. */
typedef xmlNodePtr* tv_uac_node_set;

/* Bit 0 of the load flags: walk no "conf.d" folder. */
#define TV_UAC_LOAD_NO_CONFD 1

/* 0 with the path of "tavela.conf"; 0 with the path of a "tavela.conf"
 * beside a "conf.d" folder when only that was found; 2 when neither was. */
tv_err_t tv_uac_find_conf(const char* exe_path, char* out, size_t size);
/* Loads the file (null: found from the executable's folder; text starting
 * with "<": the XML itself) with its "conf.d" fragments; null means the
 * defaults apply. */
tv_uac_conf_set* tv_uac_load_conf_file_set(const char* path_or_xml_text, int flags);
tv_uac_conf_set* tv_uac_load_conf(const char* path_or_xml_text, int flags);
/* 1 when the file was added, else 0. */
int tv_uac_load_additional_conf_file(const char* path, tv_uac_conf_set* set, int flags);
tv_err_t tv_uac_release_conf_file_set(tv_uac_conf_set* set);
/* The set's version, 0 for a null set. */
int tv_uac_conf_version(const tv_uac_conf_set* set);
/* Number of loaded files, 0 for a null set. */
int tv_uac_conf_set_count(const tv_uac_conf_set* set);
/* The document of file i (0 is the first loaded), null beyond the count. */
xmlDocPtr tv_uac_conf_document(const tv_uac_conf_set* set, int i);

/* The node set of a user: its entries, its groups' entries, the defaults.
 * A null realm is "*". Null when nothing matched. */
tv_uac_node_set tv_uac_get_user(tv_uac_conf_set* set, const char* name, const char* realm, int reserved);
tv_uac_node_set tv_uac_get_user_or_group(tv_uac_conf_set* set, const char* name, const char* realm, int reserved,
                                         int group_mode);
/* Every element of the set that matches the search path (at most 100); the
 * path is int entries ending with -1, see the search layer below. */
tv_uac_node_set tv_uac_alloc_root_node(tv_uac_conf_set* set, ...);

/* Process-wide sets. Installing releases the previous process set and makes
 * the new one both the process and the current set. */
void tv_uac_install_conf_set(tv_uac_conf_set* set);
tv_uac_conf_set* tv_uac_process_conf_set(void);
tv_uac_conf_set* tv_uac_current_conf_set(void);
/* Called when the process set changes, to drop objects cached from it. */
typedef void (*tv_uac_set_change_fn)(void);
void tv_uac_set_change_hook(tv_uac_set_change_fn fn);

/* Copies path (at most 520 bytes), makes it absolute and normalises it: -1
 * when it cannot be made absolute, else the normaliser's result. */
int tv_uac_normalize_path(const char* path, char* out, size_t size);

/* ---- lifecycle -------------------------------------------------------------- */

struct tv_uac_group_provider;
typedef void (*tv_uac_group_installer)(struct tv_uac_group_provider** tail);

/* Counted start (capped at 1000000); the first call sets up the XML layer,
 * the global variables, the fitness functions and the group providers. 0. */
tv_err_t tv_uac_initialize(void);
tv_err_t tv_uac_initialize_once(tv_uac_group_installer installer);
/* Counted stop; the last one tears everything down, nothing when none is held. */
void tv_uac_deinitialize(void);
/* Releases the process set, then tv_uac_deinitialize. */
void tv_uac_mgr(void);
/* How many initialisations are held. */
int tv_uac_init_count(void);

typedef void (*tv_uac_cleanup_fn)(void* arg);
/* Runs at the last tv_uac_deinitialize, newest first. */
void tv_uac_register_cleanup(tv_uac_cleanup_fn fn, void* arg);
/* A new tree holding copies of "hostname" and "short_hostname". */
tv_err_t tv_uac_copy_global_vars(tv_tree** out);

/* ---- decoration and search paths ----------------------------------------- */

/* Path operators of the variable-argument form; -5 .. -2 are followed by a
 * const char* argument. Flags accumulate for the level the next index opens. */
enum {
    TV_UAC_PATH_END = -1,
    TV_UAC_OP_PATTERN_ELEMENT = -2, /* the element's text is a pattern the argument must match */
    TV_UAC_OP_PATTERN_ARG = -3,     /* the argument is a pattern the element's text must match */
    TV_UAC_OP_EXACT = -4,           /* byte-for-byte equality */
    TV_UAC_OP_NUMBER = -5,          /* equal as numbers */
    TV_UAC_FLAG_LOWER = -6,         /* compare in lower case */
    TV_UAC_FLAG_TRIM = -7,          /* trim white space */
    TV_UAC_FLAG_TRIM_USER = -8      /* trim and normalise as user names */
};

/* Most levels of one search path. */
#define TV_UAC_SEARCH_LEVELS 32

typedef struct parse_xml_search parse_xml_search;
typedef struct tv_uac_fitness_function tv_uac_fitness_function;

tv_err_t parse_xml_initialize(void);
tv_err_t parse_xml_deinitialize(void);
parse_xml_tracker* parse_xml_tracker_new(tv_uac_heap* heap);
tv_err_t parse_xml_decorate_tree(xmlNodePtr root, parse_xml_tracker** tracker, tv_uac_heap* heap);
tv_err_t parse_xml_undecorate_tree(xmlNodePtr node);

xmlNodePtr parse_xml_get_first_matching_node_args(xmlNodePtr* nodes, parse_xml_search** handle, va_list path,
                                                  const tv_tree* vars, tv_uac_fitness_function* registry, int* total);
xmlNodePtr parse_xml_get_first_matching_node(xmlNodePtr* nodes, parse_xml_search** handle, ...);
xmlNodePtr parse_xml_get_first_matching_node_array(xmlNodePtr* nodes, parse_xml_search** handle, const int* path,
                                                   const tv_tree* vars, tv_uac_fitness_function* registry, int* total);
xmlNodePtr parse_xml_get_next_matching_node(parse_xml_search* handle, int* total);
/* The first match with the highest total fitness of 0 or more, or null. */
xmlNodePtr parse_xml_get_best_matching_node(xmlNodePtr* nodes, const int* path, const tv_tree* vars,
                                            tv_uac_fitness_function* registry);
tv_err_t parse_xml_free_search_handle(parse_xml_search* handle);
/* The text of the first match of the path, or null. */
const char* tv_uac_find_text(xmlNodePtr* nodes, ...);
/* 1 when the element's text passes the level's test. */
int parse_xml_compare_text(const char* text, const char* arg, int op, int flags);
/* Flag bits of parse_xml_compare_text. */
enum { TV_UAC_CMP_TRIM = 1, TV_UAC_CMP_NORMALIZE = 2, TV_UAC_CMP_LOWER = 4 };

xmlNodePtr tv_uac_conf_find_first(tv_uac_conf_set* set, parse_xml_search** handle, ...);
xmlNodePtr tv_uac_conf_find_next(parse_xml_search* handle);
/* Handles currently taken from the pool. */
size_t parse_xml_search_handles_in_use(void);
/* Candidates examined by all searches whose handles were freed, for figures. */
unsigned long long parse_xml_search_visits(void);

/* ---- fitness rules ---------------------------------------------------------- */

/* Size of every fitness message buffer. */
#define TV_UAC_FITNESS_MSG 512

/* (parameter, the variable's value or null, result 0 or 1, message buffer). */
typedef tv_err_t (*tv_uac_fitness_fn)(const char* param, const char* value, int* result, char* msg);
/* The value of a variable, or null. */
typedef const char* (*tv_uac_var_lookup_fn)(const tv_tree* vars, const char* name);

struct tv_uac_fitness_function {
    int length;
    char name[64];
    tv_uac_fitness_fn fn;
    tv_uac_fitness_function* next;
};

/* The head of the process's registry. */
tv_uac_fitness_function* tv_uac_get_fitness_functions(void);
/* Adds or replaces (returning the old function) in *registry, or in the
 * process registry when registry is null. */
tv_uac_fitness_fn tv_uac_register_fitness_function(tv_uac_fitness_function** registry, tv_uac_fitness_fn fn,
                                                   const char* name);
void tv_uac_free_fitness_functions(tv_uac_fitness_function** registry);
tv_uac_fitness_function* tv_uac_find_fitness_function(const char* attribute, tv_uac_fitness_function* registry);
tv_err_t tv_uac_eval_formula(const char* formula, int* value, tv_uac_var_lookup_fn lookup, const tv_tree* vars,
                             tv_uac_fitness_function* registry, char* msg);
tv_err_t tv_uac_call_fitness_function(const char* name, const char* param, const char* value, int* result,
                                      tv_uac_fitness_function* registry, tv_uac_fitness_fn override, char* msg,
                                      tv_uac_heap* heap);
int tv_uac_element_fitness(xmlNodePtr element, tv_uac_var_lookup_fn lookup, const tv_tree* vars,
                           tv_uac_fitness_function* registry, char* msg, const char* formula_attribute);
void tv_uac_fitness_message(char* msg, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* The variable tree's own lookup. */
const char* tv_uac_tree_lookup(const tv_tree* vars, const char* name);

/* The registered functions. */
tv_err_t tv_uac_fitness_alternatives(const char* param, const char* value, int* result, char* msg);
tv_err_t tv_uac_fitness_domain(const char* param, const char* value, int* result, char* msg);
tv_err_t tv_uac_fitness_address(const char* param, const char* value, int* result, char* msg);
tv_err_t tv_uac_fitness_classes(const char* param, const char* value, int* result, char* msg);

/* ---- group lookup ------------------------------------------------------------- */

/* Bytes of one entry of a group table; the entry begins with the name. */
#define TV_UAC_GROUP_ENTRY_SIZE 1040
/* Most plug-in libraries one installer keeps loaded. */
#define TV_UAC_MAX_GROUP_MODULES 16

typedef struct tv_uac_group_entry {
    char name[TV_UAC_GROUP_ENTRY_SIZE];
} tv_uac_group_entry;

typedef struct tv_uac_group_table {
    uint32_t count;
    uint32_t reserved;
    tv_uac_group_entry entries[];
} tv_uac_group_table;

typedef struct tv_uac_group_sorted {
    int number;
    char name[512];
    const tv_uac_group_entry* entry;
} tv_uac_group_sorted;

typedef struct tv_uac_group_provider {
    void (*load)(const tv_uac_group_table* groups, struct tv_uac_group_provider* self);
    /* Marks bit i of bits (word i/32) for each group i the user is in; 1 when any. */
    int (*find)(void* reserved, const char* user, uint32_t* bits, struct tv_uac_group_provider* self);
    void (*free)(struct tv_uac_group_provider* self);
    struct tv_uac_group_provider* next;
    int module_count;
    void* modules[TV_UAC_MAX_GROUP_MODULES];
    const tv_uac_group_table* groups;
    tv_uac_group_sorted* sorted_groups;
    uint32_t sorted_count;
} tv_uac_group_provider;

/* The entry point a group plug-in ("*.tveu") exports; it may append
 * providers at the tail slot. */
typedef void (*tv_uac_group_plugin_fn)(tv_uac_group_provider** tail);
#define TV_UAC_GROUP_PLUGIN_ENTRY "get_external_group_objects"

/* The built-in installer: plug-ins beside the executable, then the
 * built-in provider (local groups and the domain directory). */
void tv_uac_install_windows_groups(tv_uac_group_provider** tail);
/* The same with the plug-ins of folder. */
void tv_uac_install_groups_from(tv_uac_group_provider** tail, const char* folder);
void tv_uac_windows_groups_load(const tv_uac_group_table* groups, tv_uac_group_provider* self);
int _uac_windows_groups_find_user_groups(void* reserved, const char* user, uint32_t* bits, tv_uac_group_provider* self);
void tv_uac_windows_groups_free(tv_uac_group_provider* self);
int tv_uac_group_search(const char* name, const tv_uac_group_sorted* sorted, uint32_t count);
/* The head of the process's provider list. */
tv_uac_group_provider* tv_uac_group_providers(void);
/* Frees every provider of a list, in list order, and empties it. */
void tv_uac_free_group_providers(tv_uac_group_provider** head);

#ifdef __cplusplus
}
#endif

#include "tv_uac_options.h"
/* server, client and catalogue option classes */
#include "tv_uac_server_options.h"

/* ---- user and transfer options, docroots, trunks, logging settings -------- */

/* The generated member tables and structs of the four classes. */
#include "tv_uac_docroot_options_gen.h"
#include "tv_uac_logging_options_gen.h"
#include "tv_uac_trunk_options_gen.h"
#include "tv_uac_user_options_gen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trunks. The constructor's flags go to post_create only. */
tv_uac_trunk_options* tv_uac_trunk_create(tv_uac_trunk_options* obj, tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                          int want_alternates, const tv_tree* vars);
/* The trunk whose "id" equals id as a number (every such trunk of the set,
 * in document order); every option at its default when none matches or
 * there is no set. Null only when no object can be had. */
tv_uac_trunk_options* tv_uac_get_trunk_options(tv_uac_trunk_options* obj, tv_uac_conf_set* set, int32_t id);

/* Logging settings. At most this many elements make up one application's
 * settings; later ones are not read. */
#define TV_UAC_LOGGING_LIST_MAX 63
tv_uac_logging_options* tv_uac_logging_create(tv_uac_logging_options* obj, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                              int flags, int want_alternates, const tv_tree* vars);
/* The settings of one application class (null: the variable "logging_class"
 * of vars, else the empty text): the user's "logging" elements, then the
 * global CONF/logging/log_setting elements, whose "classes" patterns (";"
 * separated, wildcards) match it. Null only when no object can be had. */
tv_uac_logging_options* tv_uac_get_logging_options(tv_uac_conf_set* set, const char* class_name, const tv_tree* vars,
                                                   xmlNodePtr* user_nodes);

/* Docroots. The constructor reads one "path" element; expand_vars (may be
 * null) expands "absolute" and "show_as" into the derived fields. */
tv_uac_docroot* tv_uac_create_docroot_object(tv_uac_docroot* obj, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                             const tv_tree* expand_vars, int want_alternates, const tv_tree* vars);
tv_err_t tv_uac_docroot_post_create(tv_uac_docroot* docroot, const tv_tree* expand_vars);
/* Every file_system/access/paths/path of the node set (those whose fitness
 * rules refuse match_vars left out), longest shown path first, without two
 * shown paths equal regardless of case (the earlier wins). Null when there
 * is none. Releasing the first releases the list. */
tv_uac_docroot* tv_uac_get_docroot_list(tv_uac_docroot* obj, xmlNodePtr* nodes, const tv_tree* expand_vars,
                                        const tv_tree* match_vars);

/* User and transfer options. */
typedef struct tv_uac_user_identity {
    const char* user_name;      /* may be null */
    const tv_tree* caller_vars; /* may be null; for matching docroots */
} tv_uac_user_identity;

/* One user's object: its entries, its groups' entries, the defaults (null
 * set or a user that matches nothing: groups and defaults, or defaults
 * only). realm null for any realm. Release with tv_uac_object_free(obj, 1). */
tv_uac_user_options* tv_uac_get_user_options(tv_uac_user_options* obj, tv_uac_conf_set* set, const char* user,
                                             const char* realm);
/* The same with every option's alternates kept when asked for, and the
 * caller's variables copied into the object's before any option is read. */
tv_uac_user_options* tv_uac_get_user_options_ex(tv_uac_user_options* obj, tv_uac_conf_set* set, const char* user,
                                                const char* realm, int want_alternates, const tv_tree* caller_vars);
/* From a node set the caller keeps (null: every option at its default). */
tv_uac_user_options* tv_uac_get_user_options_from_nodes(tv_uac_user_options* obj, tv_uac_conf_set* set,
                                                        xmlNodePtr* nodes, const char* user);
tv_uac_user_options* tv_uac_user_create(tv_uac_user_options* obj, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                        const tv_uac_user_identity* identity, int want_alternates,
                                        const tv_tree* caller_vars);
/* The user's variables, trunks, docroots and logging settings. */
tv_err_t tv_uac_user_post_create(tv_uac_user_options* obj, tv_uac_conf_set* set, xmlNodePtr* nodes,
                                 const tv_uac_user_identity* identity);
/* Stores "realm", "name", "user", "NAME", "USER" and (when domain is not
 * null) "domain" and "DOMAIN", replacing earlier values. */
tv_err_t tv_uac_user_set_variables(tv_tree* vars, const char* user, const char* domain, const char* realm);
/* The cross-option rules: level 3 (validate) and 0 the checks of the
 * settings, -1 the content-protection rule; 22 when a finding became a
 * warning, else 0. */
tv_err_t tv_uac_user_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level);
/* A new object carrying exactly the options set in obj; null on failure. */
tv_uac_object* tv_uac_user_duplicate(tv_uac_object* obj);
/* Recomputes raza_chunk_size unless the configuration gave it. */
tv_err_t tv_uac_user_on_member_changed(tv_uac_object* obj);

/* Typed read of a "string_list" option by name: 0; 2 for an unknown
 * option; 22 for another type. The list stays owned by the object. */
tv_err_t tv_uac_object_get_string_list(tv_uac_object* obj, const char* name, const char** out);

#ifdef __cplusplus
}
#endif

#endif
