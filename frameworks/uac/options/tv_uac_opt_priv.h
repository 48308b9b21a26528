/* Inner pieces shared by the option sources: the masking of a secret value
 * in warnings, and small text helpers. */
#ifndef TV_UAC_OPT_PRIV_H
#define TV_UAC_OPT_PRIV_H

#include "../conf/tv_uac_priv.h"
#include "tv_uac_options.h"

/* While a secret option's text is being converted, every warning added on
 * this thread shows TV_MASK_TEXT in its place. Null ends it. */
void tv_uac_mask_begin(const char* secret);
void tv_uac_mask_end(void);
/* 1 while a secret is being converted on this thread. */
int tv_uac_mask_active(void);

/* Trims leading and trailing white space of text into out (size bytes,
 * longer texts are cut). */
void tv_uac_trim_copy(const char* text, char* out, size_t size);

/* Reads one text with the type's text parser into the value at value
 * (strings: a new copy or a shared text). */
void tv_uac_parse_text_into(int type, const char* text, const char* name, const char* values, int item_index,
                            void* value, tv_uac_warning** warnings);
/* Element readers of every type: replace *value from the element. */
void tv_uac_read_element_into(int type, xmlNodePtr element, const char* values, int item_index, void* value,
                              const void* default_value, tv_uac_warning** warnings, const tv_tree* vars);
/* Bytes of a value of the type in an object. */
size_t tv_uac_value_size(int type);
/* Copies a value (strings, lists and cron values deeply unless they are the
 * default's); 0 or 8. */
tv_err_t tv_uac_value_copy(int type, void* dest, const void* src, const void* default_value);
/* The string list built from the item children of element; null for none. */
char* tv_uac_string_list_from_element(xmlNodePtr element, int item_index, const tv_tree* vars);

/* After the generated first steps of a constructor: the class's own
 * post_create and on_member_changed, where it has them. Null stays null. */
tv_uac_object* tv_uac_finish_create(tv_uac_object* obj, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post);

#endif
