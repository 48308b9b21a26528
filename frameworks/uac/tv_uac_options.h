/* Option objects of the configuration library: the class framework with
 * single inheritance and table-driven option descriptors, the sixteen value
 * types with their labels, scales and units, schedules (cron values), the
 * warning list, serialisation as XML and single-option "conf.d" fragments.
 *
 * Threads: a class is initialised and its defaults object built once, under
 * the library's own guard; after that the class and its defaults are only
 * read. An object belongs to one thread at a time; a counted object's
 * references are guarded by its own lock. The converters keep no state. */
#ifndef TV_UAC_OPTIONS_H
#define TV_UAC_OPTIONS_H

#include <libxml/tree.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tv_uac_conf_set;

/* ---- warnings ------------------------------------------------------------ */

#define TV_UAC_WARNING_TEXT 1024

typedef struct tv_uac_warning {
    tv_err_t code;
    int severity; /* 1 for ordinary warnings */
    struct tv_uac_warning* next;
    char text[TV_UAC_WARNING_TEXT];
} tv_uac_warning;

/* Adds a warning at the head of *list and logs it as "tavela.conf parsing
 * error: %s"; with no list nothing is stored or logged. A null format takes
 * the system description of the code. */
void tv_uac_add_warning(tv_uac_warning** list, tv_err_t code, int severity, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void tv_uac_report_error(tv_uac_warning** list, tv_err_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void tv_uac_free_warnings(tv_uac_warning** list);
/* Severity 0 or more: a warning with code 22 and *result 22; -1: the normal
 * log line "Configuration: %s"; lower: the same at debug level. */
void tv_uac_config_message(int severity, tv_err_t* result, tv_uac_warning** list, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
/* Number of entries of a list. */
size_t tv_uac_warning_count(const tv_uac_warning* list);

/* ---- value types ---------------------------------------------------------- */

enum {
    TV_UAC_TYPE_END = -1,
    TV_UAC_LOOKUP = 0,
    TV_UAC_BOOLEAN = 1,
    TV_UAC_INT64 = 2,
    TV_UAC_UINT64 = 3,
    TV_UAC_INT32 = 4,
    TV_UAC_UINT32 = 5,
    TV_UAC_OCTAL32 = 6,
    TV_UAC_DOUBLE = 7,
    TV_UAC_TIME = 8,
    TV_UAC_BPS = 9,
    TV_UAC_CHAR_PTR = 10,
    TV_UAC_TRIMMED_CHAR_PTR = 11,
    TV_UAC_BLANKABLE_CHAR_PTR = 12,
    TV_UAC_CRON = 13,
    TV_UAC_STRING_LIST = 14,
    TV_UAC_RANGE = 15,
    TV_UAC_NO_VALUE = 16,
    TV_UAC_TYPE_COUNT = 16
};

/* Size of the to-text output buffers and of checker messages. */
#define TV_UAC_TEXT_MAX 8192
#define TV_UAC_MESSAGE_MAX 512
/* The text that stands for no value. */
#define TV_UAC_NULL_TEXT "TV_NULL"
/* Marker item that ends a string list. */
#define TV_UAC_LIST_END '\x1a'

typedef struct tv_uac_time {
    int32_t sec;
    int32_t usec;
} tv_uac_time;

typedef struct tv_uac_range {
    int64_t low, high;
} tv_uac_range;

#define TV_UAC_CRON_ENTRIES 256
#define TV_UAC_CRON_EXPRESSION 128
#define TV_UAC_CRON_VALUE 64

typedef struct tv_uac_cron_entry {
    char expression[TV_UAC_CRON_EXPRESSION];
    char value[TV_UAC_CRON_VALUE];
} tv_uac_cron_entry;

typedef struct tv_uac_cron {
    int owns_text;
    char* text; /* the ranges text, or null */
    tv_uac_cron_entry entries[TV_UAC_CRON_ENTRIES];
    int count;
} tv_uac_cron;

/* The names and descriptions of the types, by code. */
const char* tv_uac_type_name(int type);
const char* tv_uac_type_description(int type);

/* Shared texts that are never freed: the empty text of a "char_ptr" option
 * without element text, and the blank marker of "blankable_char_ptr". */
extern char tv_uac_empty_text[];
extern char tv_uac_blank_marker[];

/* Text parsers: "TV_NULL" leaves the value; a bad text keeps it and adds a
 * warning with TV_EUACPARSE. */
void tv_uac_set_int_from_string(const char* text, const char* name, const char* values, int32_t* value,
                                tv_uac_warning** warnings);
void tv_uac_set_boolean_from_string(const char* text, const char* name, const char* values, int32_t* value,
                                    tv_uac_warning** warnings);
void tv_uac_set_int64_from_string(const char* text, const char* name, const char* values, int64_t* value,
                                  tv_uac_warning** warnings);
void tv_uac_set_u64_from_string(const char* text, const char* name, const char* values, uint64_t* value,
                                tv_uac_warning** warnings);
void tv_uac_set_int32_from_string(const char* text, const char* name, const char* values, int32_t* value,
                                  tv_uac_warning** warnings);
void tv_uac_set_uint_from_string(const char* text, const char* name, const char* values, uint32_t* value,
                                 tv_uac_warning** warnings);
void tv_uac_set_octal_from_string(const char* text, const char* name, const char* values, uint32_t* value,
                                  tv_uac_warning** warnings);
void tv_uac_set_double_from_string(const char* text, const char* name, const char* values, double* value,
                                   tv_uac_warning** warnings);
void tv_uac_set_time_from_string(const char* text, const char* name, const char* values, tv_uac_time* value,
                                 tv_uac_warning** warnings);
void tv_uac_set_bps_from_string(const char* text, const char* name, const char* values, uint64_t* value,
                                tv_uac_warning** warnings);
void tv_uac_set_range_from_string(const char* text, const char* name, const char* values, tv_uac_range* value,
                                  tv_uac_warning** warnings);

/* 0; 2 for an empty text ("Empty value"); 22 with the reason otherwise. */
tv_err_t tv_uac_time_from_string(const char* text, tv_uac_time* value, const char** reason);
tv_err_t tv_uac_bps_from_string(const char* text, uint64_t* value, const char** reason, int power2);
/* Write into out (at least 128 bytes); largest_unit 4 allows weeks. */
void tv_uac_time_to_text(int64_t sec, int32_t usec, int largest_unit, char* out);
void tv_uac_bps_to_text(uint64_t value, char* out, int power2);

/* Labels: 0 with the position of the label's value; 22 (and the message
 * "Lookup value not in list..." in msg, TV_UAC_MESSAGE_MAX bytes) when absent. */
tv_err_t tv_uac_lookup_find(const char* text, const char* list, char* msg, const char** position);
/* Replaces *text by its label's value (copied into buf of TV_UAC_TEXT_MAX
 * bytes): 0, 2 without a list, 22 when no label, TV_EBUFFER when too long. */
tv_err_t tv_uac_lookup_translate(const char** text, const char* list, char* buf, char* msg);
/* The value formatted with format (or alt_format), replaced by its label. */
void tv_uac_value_to_label(int64_t value, char* out, const char* list, const char* format, const char* alt_format);

/* Turns a number parse (rc and the end of the digits) into 0 or TV_EINVAL /
 * TV_ERANGE with the reason; only white space or the terminator may follow. */
tv_err_t tv_uac_numeric_result(tv_err_t rc, const char* end, const char** reason, char terminator);

/* Value as text (out: TV_UAC_TEXT_MAX bytes); "TV_NULL" with null_text. */
tv_err_t tv_uac_option_to_text(int type, const void* value, int null_text, char* out, const char* values);

/* Checkers: 0 when valid, 22 (or the parser's code) with the reason. */
tv_err_t tv_uac_check_text(int type, const char* text, const char* values, const char** reason, char* msg);
/* Renderers: the text as it goes into XML (out: TV_UAC_TEXT_MAX bytes). */
tv_err_t tv_uac_render_text(int type, const char* text, char* out, const char* values);

/* String lists: NUL-separated items ending with the item "\x1a". */
const char* tv_uac_string_list_next(const char* item);
size_t tv_uac_string_list_size(const char* list);
tv_err_t tv_uac_string_list_item_to_array(const char* list, const char** array, size_t length);
tv_err_t tv_uac_string_list_to_xml(const char* list, char* out, int item_index);
/* Copies text escaping the double quote, the ampersand and "<": 0,
 * TV_EBUFFER when it does not fit (out then holds a terminated prefix). */
tv_err_t tv_uac_escape_string_for_xml(char* dest, const char* text, size_t capacity);

/* ---- schedules ------------------------------------------------------------- */

tv_uac_cron* tv_uac_cron_alloc(void);
/* The element reader: null when the element yields no entry. */
tv_uac_cron* tv_uac_cron_from_element(xmlNodePtr element, const char* values, tv_uac_warning** warnings,
                                      const tv_tree* vars);
void tv_uac_set_cron_from_string(tv_uac_cron* cron, const char* text, int copy, tv_uac_warning** warnings);
/* 1 when an entry was made. */
int tv_uac_schedule_range_to_cron(tv_uac_cron_entry* entry, const char* part, tv_uac_warning** warnings);
void tv_uac_days_to_cron(const char* days, char* out, size_t size);
tv_err_t tv_uac_cron_to_text(const tv_uac_cron* cron, char* out, const char* values);
tv_err_t tv_uac_cron_check(const char* text, const char* reserved, const char** reason);
tv_err_t tv_uac_cron_render(const char* text, char* out, const char* values);
void tv_uac_cron_release(tv_uac_cron** cron, const tv_uac_cron* default_value);

/* ---- classes and objects ----------------------------------------------------- */

/* One option of a class: the descriptor table drives reading, the generic
 * form, typed reads, serialisation and release. */
typedef struct tv_uac_option_def {
    const char* name;
    int type;
    const int* path;          /* vocabulary indexes ending with -1 */
    const char* default_text; /* parsed once into the defaults object; null for none */
    const char* values;       /* value list; for "string_list" null means "item" */
    int item_index;           /* "string_list": vocabulary index of the item element */
    int number;               /* unique across all classes */
    int secret;               /* never shown, written or logged in the clear */
    size_t offset;            /* of the value in the object */
    const char* description;
} tv_uac_option_def;

/* Row of the generic form. */
typedef struct tv_uac_option_desc {
    int type;
    const char* name;
    const char* values;
    const char* quoted_values;
    const char* description;
    xmlNodePtr found;
    int is_set;
    xmlNodePtr* alternates;
    int number;
    uint64_t value; /* the value word when the form was built */
    void* value_ptr;
    const void* default_ptr;
    int in_hook;
} tv_uac_option_desc;

typedef struct tv_uac_object tv_uac_object;
typedef struct tv_uac_class tv_uac_class;

/* Per-option state of an object. */
typedef struct tv_uac_option_state {
    xmlNodePtr found;
    int is_set;
    xmlNodePtr* alternates;
} tv_uac_option_state;

/* Operations 4 to 20; a null entry is filled from the parent on first use. */
typedef struct tv_uac_class_ops {
    tv_err_t (*check_member)(tv_uac_object* obj, const char* name, const char* text, const char** reason, char* msg);
    tv_err_t (*render_member)(tv_uac_object* obj, const char* name, const char* text, char* out);
    char* (*serialize_to_xml)(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                              int (*filter)(const tv_uac_option_desc*, char*, char*, const char*, const char*, int));
    tv_uac_object* (*get_defaults)(void);
    const int* (*member_path)(tv_uac_object* obj, const char* name);
    int (*member_number)(tv_uac_object* obj, const char* name);
    tv_uac_option_desc* (*get_generic_form)(tv_uac_object* obj, size_t* count);
    tv_err_t (*set_member)(tv_uac_object* obj, const char* name, const char* text, tv_uac_warning** warnings);
    tv_err_t (*set_member_by_index)(tv_uac_object* obj, int index, const char* text, tv_uac_warning** warnings);
    tv_err_t (*member_description)(tv_uac_object* obj, const char* name, const char** description,
                                   tv_uac_warning** warnings);
    tv_err_t (*validate)(tv_uac_object* obj, tv_uac_warning** warnings);
    tv_err_t (*check_consistency)(tv_uac_object* obj, tv_uac_warning** warnings, int level);
    tv_err_t (*write_to_conf_d)(tv_uac_object* obj, struct tv_uac_conf_set** set, tv_uac_warning** warnings,
                                const char* name, const char* text, const char* conf_path);
    tv_uac_object* (*duplicate)(tv_uac_object* obj);
    tv_err_t (*post_create)(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags);
    void (*release_children)(tv_uac_object* obj);
    tv_err_t (*on_member_changed)(tv_uac_object* obj);
} tv_uac_class_ops;

typedef int (*tv_uac_serialize_filter)(const tv_uac_option_desc* desc, char* value, char* comment, const char* prefix,
                                       const char* indent, int path_length);

/* Class bits of the first flag word. */
enum {
    TV_UAC_CLASS_ROOT = 0x1,
    TV_UAC_CLASS_BASE = 0x10,
    TV_UAC_CLASS_USER = 0x20,
    TV_UAC_CLASS_DOCROOT = 0x40,
    TV_UAC_CLASS_TRUNK = 0x80,
    TV_UAC_CLASS_DATABASE = 0x100,
    TV_UAC_CLASS_CENTRAL_SERVER = 0x200,
    TV_UAC_CLASS_HTTP_SERVER = 0x400,
    TV_UAC_CLASS_SERVER = 0x2000,
    TV_UAC_CLASS_PROVIDER = 0x4000,
    TV_UAC_CLASS_PROCESS = 0x8000,
    TV_UAC_CLASS_RPROXY = 0x20000,
    TV_UAC_CLASS_CLIENT = 0x40000,
    TV_UAC_CLASS_LOGGING = 0x80000
};

struct tv_uac_class {
    uint32_t flags[2];
    tv_uac_class* parent;
    void (*release)(tv_uac_object* obj, int free_storage); /* null: the parent's */
    void (*class_init)(tv_uac_class* cls);                 /* null: tv_uac_class_init */
    void* reserved;
    tv_uac_class_ops ops;
    const tv_uac_option_def* options; /* null for classes without options */
    size_t option_count;
    const char* class_name;
    size_t object_size; /* of the class's object, which begins with tv_uac_object */
    /* Filled on first use. */
    int initialised;
    tv_uac_object* defaults;
};

struct tv_uac_object {
    /* root part */
    tv_uac_class* cls;
    int counted;
    int lock_count;
    pthread_mutex_t lock;
    int finished;
    /* base part */
    tv_uac_warning* warnings;
    tv_uac_option_desc* generic_form;
    size_t generic_count;
    tv_tree* vars;
    tv_uac_object* child;
    /* class part shared by every class */
    tv_uac_option_state* state; /* one per option */
    xmlNodePtr first_node;
    int in_hook;
    int is_defaults;
};

/* The root and the "base" classes. */
extern tv_uac_class tv_uac_root_class;
extern tv_uac_class tv_uac_base_class;

/* Fills the null operations of cls from parent and ORs its bits in. */
void tv_uac_class_inherit(tv_uac_class* parent, tv_uac_class* cls);
/* Initialises a class (and its ancestors) once. */
void tv_uac_class_init(tv_uac_class* cls);
/* 1 when obj is an instance of a class carrying the bit. */
int tv_uac_is_instance(const tv_uac_object* obj, uint32_t class_bit);

/* The defaults object of a class, built once from the default texts. */
tv_uac_object* tv_uac_class_defaults(tv_uac_class* cls);

/* The shared constructor: storage null allocates the class's object size.
 * Reads every option from the node set (alternates collected when asked),
 * with a copy of the global variables merged with vars. */
tv_uac_object* tv_uac_object_create(tv_uac_class* cls, void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes,
                                    int flags, int alternates, const tv_tree* vars);
tv_err_t tv_uac_object_init(tv_uac_object* obj);
void tv_uac_object_release(tv_uac_object* obj, int free_storage);
/* Switches reference counting on for obj with one reference held. */
tv_err_t tv_uac_object_make_counted(tv_uac_object* obj);
/* Adds a reference to a counted object. */
tv_err_t tv_uac_object_retain(tv_uac_object* obj);
/* 1 when the object is to be destroyed now, 0 when references remain. */
int tv_uac_object_unref(tv_uac_object* obj);
void tv_uac_object_free(tv_uac_object* obj, int free_storage);
tv_uac_warning* tv_uac_object_warnings(tv_uac_object* obj);

/* The element an option is read from; alternates (when asked for) receive
 * every match in match order, at most TV_UAC_MAX_ALTERNATES. */
#define TV_UAC_MAX_ALTERNATES 100
xmlNodePtr tv_uac_find_option_node(const int* path, xmlNodePtr* nodes, xmlNodePtr* found, xmlNodePtr** alternates,
                                   const tv_tree* vars);

/* Option reading functions, one per type. */
int32_t tv_uac_get_int_option(int32_t def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found,
                              tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
int32_t tv_uac_get_boolean_option(int32_t def, const int* path, xmlNodePtr* nodes, const char* values,
                                  xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                  const tv_tree* vars);
int64_t tv_uac_get_int64_option(int64_t def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found,
                                tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
uint64_t tv_uac_get_uint64_option(uint64_t def, const int* path, xmlNodePtr* nodes, const char* values,
                                  xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                  const tv_tree* vars);
int32_t tv_uac_get_int32_option(int32_t def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found,
                                tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
uint32_t tv_uac_get_uint32_option(uint32_t def, const int* path, xmlNodePtr* nodes, const char* values,
                                  xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                  const tv_tree* vars);
uint32_t tv_uac_get_octal_option(uint32_t def, const int* path, xmlNodePtr* nodes, const char* values,
                                 xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                 const tv_tree* vars);
double tv_uac_get_double_option(double def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found,
                                tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
tv_uac_time tv_uac_get_time_option(tv_uac_time def, const int* path, xmlNodePtr* nodes, const char* values,
                                   xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                   const tv_tree* vars);
uint64_t tv_uac_get_bps_option(uint64_t def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found,
                               tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
char* tv_uac_get_char_ptr_option(char* def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found,
                                 tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
char* tv_uac_get_string_option(char* def, const int* path, xmlNodePtr* nodes, const char* values, xmlNodePtr* found,
                               tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
char* tv_uac_get_blankable_string_option(char* def, const int* path, xmlNodePtr* nodes, const char* values,
                                         xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                         const tv_tree* vars);
tv_uac_cron* tv_uac_get_cron_option(tv_uac_cron* def, const int* path, xmlNodePtr* nodes, const char* values,
                                    xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                    const tv_tree* vars);
char* tv_uac_get_string_list_option(char* def, const int* path, xmlNodePtr* nodes, int item_index, xmlNodePtr* found,
                                    tv_uac_warning** warnings, xmlNodePtr** alternates, const tv_tree* vars);
tv_uac_range tv_uac_get_range_option(tv_uac_range def, const int* path, xmlNodePtr* nodes, const char* values,
                                     xmlNodePtr* found, tv_uac_warning** warnings, xmlNodePtr** alternates,
                                     const tv_tree* vars);

/* The dispatching operations. */
tv_err_t tv_uac_set_member(tv_uac_object* obj, const char* name, const char* text, tv_uac_warning** warnings);
tv_err_t tv_uac_set_member_by_index(tv_uac_object* obj, int index, const char* text, tv_uac_warning** warnings);
const int* tv_uac_member_path(tv_uac_object* obj, const char* name);
int tv_uac_member_number(tv_uac_object* obj, const char* name);
tv_err_t tv_uac_member_description(tv_uac_object* obj, const char* name, const char** description,
                                   tv_uac_warning** warnings);
tv_err_t tv_uac_check_member(tv_uac_object* obj, const char* name, const char* text, const char** reason, char* msg);
tv_err_t tv_uac_render_member(tv_uac_object* obj, const char* name, const char* text, char* out);
tv_uac_option_desc* tv_uac_get_generic_form(tv_uac_object* obj, size_t* count);
tv_err_t tv_uac_check_consistency(tv_uac_object* obj, tv_uac_warning** warnings, int level);
tv_err_t tv_uac_validate(tv_uac_object* obj, tv_uac_warning** warnings);
char* tv_uac_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                              tv_uac_serialize_filter filter);
tv_err_t tv_uac_write_to_conf_d(tv_uac_object* obj, struct tv_uac_conf_set** set, tv_uac_warning** warnings,
                                const char* name, const char* text, const char* conf_path);
tv_uac_object* tv_uac_duplicate(tv_uac_object* obj);

/* Base implementations the classes inherit. */
tv_err_t tv_uac_base_set_member(tv_uac_object* obj, const char* name, const char* text, tv_uac_warning** warnings);
char* tv_uac_base_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                                   tv_uac_serialize_filter filter);
tv_err_t tv_uac_base_write_to_conf_d(tv_uac_object* obj, struct tv_uac_conf_set** set, tv_uac_warning** warnings,
                                     const char* name, const char* text, const char* conf_path);
/* A new object of obj's class with the global variables only and a direct
 * copy of every option that is set. */
tv_uac_object* tv_uac_base_duplicate(tv_uac_object* obj);

/* Typed reads by name: 0; 2 for an unknown option; 22 when the option's
 * storage group does not fit. The string stays owned by the object. */
tv_err_t tv_uac_object_get_boolean(tv_uac_object* obj, const char* name, int32_t* out);
tv_err_t tv_uac_object_get_int32(tv_uac_object* obj, const char* name, int32_t* out);
tv_err_t tv_uac_object_get_uint32(tv_uac_object* obj, const char* name, uint32_t* out);
tv_err_t tv_uac_object_get_int64(tv_uac_object* obj, const char* name, int64_t* out);
tv_err_t tv_uac_object_get_uint64(tv_uac_object* obj, const char* name, uint64_t* out);
tv_err_t tv_uac_object_get_double(tv_uac_object* obj, const char* name, double* out);
tv_err_t tv_uac_object_get_time(tv_uac_object* obj, const char* name, tv_uac_time* out);
tv_err_t tv_uac_object_get_string(tv_uac_object* obj, const char* name, const char** out);

/* The option's value as text (TV_UAC_TEXT_MAX bytes): "TV_NULL" when not
 * set unless forced. */
tv_err_t tv_uac_option_text(const tv_uac_option_desc* desc, char* out, int force);
/* 1 when the option must never be shown in the clear. */
int tv_uac_option_is_secret(const tv_uac_option_def* def);
/* A path option's value (out: 520 bytes) with a leading "~/" read as
 * "$(home)/" and the object's variables expanded; an error leaves the
 * warning "Unable to parse path string" on the object. */
tv_err_t tv_uac_expand_path(char* out, const char* path, tv_uac_object* obj);
/* Frees a value unless it is the default's (or a shared text). */
tv_err_t tv_uac_option_release_value(int type, void* value, const void* default_value);

#ifdef __cplusplus
}
#endif

#endif
