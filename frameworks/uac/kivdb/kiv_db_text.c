/* Shared texts of the node database: the string-list record. */
#include "kiv_db.h"

#include <stdlib.h>
#include <string.h>

/* Room of a fresh list's array; it doubles when full. */
#define KIV_DB_LIST_FIRST_ROOM 4u

void kiv_db_string_list_clear(kiv_db_string_list* list) {
    if (!list) return;
    free(list->text);
    list->text = NULL;
    for (uint32_t i = 0; i < list->count && list->items; i++) free(list->items[i]);
    free(list->items);
    list->items = NULL;
    list->count = 0;
    list->capacity = 0;
}

tv_err_t kiv_db_string_list_add(kiv_db_string_list* list, const char* item) {
    if (!list || !item) return TV_EINVAL;
    if (list->count == list->capacity) {
        uint32_t room = list->capacity ? list->capacity * 2u : KIV_DB_LIST_FIRST_ROOM;
        /* the count is 32-bit: a list that would outgrow it is refused */
        if (room <= list->capacity) return TV_ENOMEM;
        char** grown = (char**)realloc(list->items, (size_t)room * sizeof(char*));
        if (!grown) return TV_ENOMEM;
        list->items = grown;
        list->capacity = room;
    }
    char* copy = strdup(item);
    if (!copy) return TV_ENOMEM;
    list->items[list->count++] = copy;
    return TV_OK;
}
