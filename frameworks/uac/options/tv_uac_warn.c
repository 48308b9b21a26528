/* The warning list of option objects and the consistency messages. A
 * warning is stored and logged only when a list is given; while a secret
 * value is being converted its text never reaches a warning. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mask.h"

static _Thread_local const char* t_secret;

void tv_uac_mask_begin(const char* secret) { t_secret = (secret && *secret) ? secret : NULL; }
void tv_uac_mask_end(void) { t_secret = NULL; }
int tv_uac_mask_active(void) { return t_secret != NULL; }

/* Replaces every occurrence of the secret in text (in place, cut at size). */
static void mask_secret(char* text, size_t size, const char* secret) {
    size_t slen = strlen(secret);
    char out[TV_UAC_WARNING_TEXT];
    size_t o = 0;
    for (const char* p = text; *p && o + 1 < sizeof out;) {
        if (strncmp(p, secret, slen) == 0) {
            size_t m = strlen(TV_MASK_TEXT);
            if (o + m + 1 >= sizeof out) break;
            memcpy(out + o, TV_MASK_TEXT, m);
            o += m;
            p += slen;
        } else {
            out[o++] = *p++;
        }
    }
    out[o] = '\0';
    snprintf(text, size, "%s", out);
}

static void add_warning_v(tv_uac_warning** list, tv_err_t code, int severity, const char* format, va_list ap) {
    if (!list) return; /* nobody asked: neither stored nor logged */
    char text[TV_UAC_WARNING_TEXT];
    if (format)
        vsnprintf(text, sizeof text, format, ap);
    else
        tv_err_desc(code, text, sizeof text);
    if (t_secret) mask_secret(text, sizeof text, t_secret);
    tv_uac_warning* w = TV_UAC_MALLOC(sizeof *w, "Warning list element.  Warning list truncated");
    if (w) {
        w->code = code;
        w->severity = severity;
        memcpy(w->text, text, sizeof text);
        w->next = *list;
        *list = w;
    }
    /* The log line goes through the general redaction as well: a value
     * written as name=value or a URL with user information stays hidden. */
    size_t len = 0;
    char* masked = tv_mask_secrets(text, strlen(text), 0, &len);
    tv_log_err("tavela.conf parsing error: %s", masked ? masked : TV_MASK_TEXT);
    free(masked);
}

void tv_uac_add_warning(tv_uac_warning** list, tv_err_t code, int severity, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    add_warning_v(list, code, severity, format, ap);
    va_end(ap);
}

void tv_uac_report_error(tv_uac_warning** list, tv_err_t code, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    add_warning_v(list, code, 1, format, ap);
    va_end(ap);
}

void tv_uac_free_warnings(tv_uac_warning** list) {
    if (!list) return;
    while (*list) {
        tv_uac_warning* next = (*list)->next;
        free(*list);
        *list = next;
    }
}

size_t tv_uac_warning_count(const tv_uac_warning* list) {
    size_t n = 0;
    for (; list; list = list->next) n++;
    return n;
}

void tv_uac_config_message(int severity, tv_err_t* result, tv_uac_warning** list, const char* format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (severity >= 0) {
        tv_uac_add_warning(list, TV_EINVAL, severity, "%s", text);
        if (result) *result = TV_EINVAL;
    } else if (severity == -1) {
        tv_log_msg("Configuration: %s", text);
    } else {
        tv_log_dbg("Configuration: %s", text);
    }
}
