/* Rows of the server family's option tables turned into descriptors. */
#include "tv_uac_rows.h"

#include <pthread.h>
#include <string.h>

#include "tv_uac.h"
#include "tvplatform/tv_log.h"

/* Row i owns the TV_UAC_ROW_PATH_MAX + 1 ints from paths + i * 9, the ninth being room for the end
   mark. "spankv/sstore/type" becomes three tags and TV_UAC_PATH_END. The descriptors keep pointers
   into paths and to the rows' texts, so both must live as long as defs. */
void tv_uac_rows_to_defs(const tv_uac_row* rows, size_t count, int first_number, tv_uac_option_def* defs, int* paths) {
    for (size_t i = 0; i < count; i++) {
        const tv_uac_row* r = &rows[i];
        int* path = paths + i * (TV_UAC_ROW_PATH_MAX + 1);
        const char* p = r->path && *r->path ? r->path : r->name;
        int n = 0;
        while (*p && n < TV_UAC_ROW_PATH_MAX) {
            const char* slash = strchr(p, '/');
            size_t len = slash ? (size_t)(slash - p) : strlen(p);
            char element[64];
            /* Only the lookup copy is cut to 63 bytes; p still moves on by the full len, so the
               next element starts in the right place. */
            if (len >= sizeof element) len = sizeof element - 1;
            memcpy(element, p, len);
            element[len] = '\0';
            int tag = tv_uac_tag_index(element);
            if (tag < 0) {
                /* A table row naming an element outside the vocabulary is a
                 * build fault: the option then reads nothing. */
                tv_log_err("Option %s: element %s is not in the vocabulary", r->name, element);
                break;
            }
            path[n++] = tag;
            p += len;
            if (*p == '/') p++;
        }
        path[n] = TV_UAC_PATH_END;
        tv_uac_option_def* d = &defs[i];
        memset(d, 0, sizeof *d);
        d->name = r->name;
        d->type = r->type;
        d->path = path;
        d->default_text = r->default_text;
        d->values = r->values;
        d->number = first_number + (int)i;
        d->offset = r->offset;
        d->description = "0";
    }
}

int tv_uac_def_index(const tv_uac_class* cls, const char* name) {
    if (!cls || !name) return -1;
    for (size_t i = 0; i < cls->option_count; i++)
        if (strcmp(cls->options[i].name, name) == 0) return (int)i;
    return -1;
}

/* One lock serves the classes together; it is taken only until a class's completed flag is set. */
static pthread_mutex_t g_rows_lock = PTHREAD_MUTEX_INITIALIZER;

tv_uac_object* tv_uac_rows_defaults(tv_uac_class* cls, int* completed) {
    tv_uac_object* d = tv_uac_class_defaults(cls);
    /* The acquire load pairs with the release store below: a thread that sees 1 here also sees the
       filled-in texts and needs no lock. */
    if (!d || __atomic_load_n(completed, __ATOMIC_ACQUIRE)) return d;
    pthread_mutex_lock(&g_rows_lock);
    /* Tested again under the lock, as another thread may have finished while this one waited. */
    if (!*completed) {
        for (size_t i = 0; i < cls->option_count; i++) {
            const tv_uac_option_def* def = &cls->options[i];
            char** value = (char**)(void*)((char*)d + def->offset);
            int text_type = def->type == TV_UAC_CHAR_PTR || def->type == TV_UAC_TRIMMED_CHAR_PTR;
            if (text_type && def->default_text && !*def->default_text && !*value) *value = tv_uac_empty_text;
        }
        __atomic_store_n(completed, 1, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_rows_lock);
    return d;
}
