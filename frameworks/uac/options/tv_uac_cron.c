/* Schedule values: the "ranges" and "cron" schedule elements, ranges texts
 * turned into cron entries, the checker, the writer and the release. A
 * value holds at most TV_UAC_CRON_ENTRIES entries; further ones are left out
 * with a warning. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "tv_uac_opt_priv.h"
#include "tvplatform/tv_num.h"

/* Longest range part read. */
#define PART_MAX 8192

static const char k_ranges_open[] = "<schedule format=\"ranges\">";
static const char k_schedule_close[] = "</schedule>";

tv_uac_cron* tv_uac_cron_alloc(void) {
    return TV_UAC_CALLOC(sizeof(tv_uac_cron), "CRON structure.  Cron data will not be available");
}

/* Adds one entry; 0 when the value is full (the warning is left once). */
static int add_entry(tv_uac_cron* cron, const char* expression, const char* value, tv_uac_warning** warnings) {
    if (cron->count >= TV_UAC_CRON_ENTRIES) {
        if (cron->count == TV_UAC_CRON_ENTRIES) {
            tv_uac_report_error(warnings, TV_EUACPARSE,
                                "Schedule holds more than %d entries.  Entries after the first %d are left out.",
                                TV_UAC_CRON_ENTRIES, TV_UAC_CRON_ENTRIES);
            cron->count++; /* remembers that the warning was given */
        }
        return 0;
    }
    tv_uac_cron_entry* e = &cron->entries[cron->count++];
    snprintf(e->expression, sizeof e->expression, "%s", expression ? expression : "");
    snprintf(e->value, sizeof e->value, "%s", value ? value : "");
    return 1;
}

/* The count after the overflow marker is taken back. */
static void settle_count(tv_uac_cron* cron) {
    if (cron->count > TV_UAC_CRON_ENTRIES) cron->count = TV_UAC_CRON_ENTRIES;
}

void tv_uac_days_to_cron(const char* days, char* out, size_t size) {
    static const char* const k_days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    size_t o = 0;
    const char* p = days;
    while (*p && !isspace((unsigned char)*p) && o + 1 < size) {
        int hit = -1;
        for (int d = 0; d < 7 && hit < 0; d++)
            if (strncasecmp(p, k_days[d], 3) == 0) hit = d;
        if (hit >= 0) {
            out[o++] = (char)('0' + hit);
            p += 3;
        } else {
            out[o++] = *p++;
        }
    }
    out[o] = '\0';
}

int tv_uac_schedule_range_to_cron(tv_uac_cron_entry* entry, const char* part, tv_uac_warning** warnings) {
    const char* start = strstr(part, "start=");
    const char* end = strstr(part, "end=");
    const char* days = strstr(part, "days=");
    const char* capacity = strstr(part, "capacity=");
    if (!capacity) {
        if (tv_str_to_int64(part) > 0) {
            char trimmed[TV_UAC_CRON_VALUE];
            tv_uac_trim_copy(part, trimmed, sizeof trimmed);
            entry->expression[0] = '\0';
            snprintf(entry->value, sizeof entry->value, "%s", trimmed);
            return 1;
        }
        tv_uac_report_error(warnings, TV_EUACPARSE, "Missing capacity.  Value provided is %s", part);
        return 0;
    }
    int present = (start != NULL) + (end != NULL) + (days != NULL);
    if (present != 0 && present != 3) {
        tv_uac_report_error(warnings, TV_EUACPARSE, "Either all of start, end and days must be present or none");
        return 0;
    }
    if (present == 0) {
        snprintf(entry->expression, sizeof entry->expression, "* %s * * %s", "*", "*");
    } else {
        int first = (int)(((tv_atol(start + 6) % 24) + 24) % 24);
        int last = (int)(((tv_atol(end + 4) % 24) + 23) % 24);
        char hours[24], dayfield[64];
        if (first == last)
            snprintf(hours, sizeof hours, "%d", first);
        else
            snprintf(hours, sizeof hours, "%d-%d", first, last);
        tv_uac_days_to_cron(days + 5, dayfield, sizeof dayfield);
        snprintf(entry->expression, sizeof entry->expression, "* %s * * %s", hours, dayfield);
    }
    const char* v = capacity + 9;
    snprintf(entry->value, sizeof entry->value, "%.*s", (int)strcspn(v, " "), v);
    return 1;
}

void tv_uac_set_cron_from_string(tv_uac_cron* cron, const char* text, int copy, tv_uac_warning** warnings) {
    if (!cron) return;
    if (cron->owns_text) free(cron->text);
    cron->text = NULL;
    cron->owns_text = 0;
    if (!text) return;
    /* The value keeps a copy of its own whatever the copy switch says: a
     * borrowed text could be freed while the value still points at it. */
    (void)copy;
    cron->text = TV_UAC_STRDUP(text, "CRON human to machine readable workspace");
    if (!cron->text) return;
    cron->owns_text = 1;
    const char* p = cron->text;
    for (;;) {
        size_t n = strcspn(p, ";");
        char part[PART_MAX];
        snprintf(part, sizeof part, "%.*s", (int)(n < PART_MAX ? n : PART_MAX - 1), p);
        tv_uac_cron_entry e;
        if (tv_uac_schedule_range_to_cron(&e, part, warnings)) add_entry(cron, e.expression, e.value, warnings);
        if (!p[n]) break;
        p += n + 1;
    }
    settle_count(cron);
}

static xmlNodePtr child_named(xmlNodePtr parent, const char* name) {
    for (xmlNodePtr c = parent ? parent->children : NULL; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && strcmp((const char*)c->name, name) == 0) return c;
    return NULL;
}

tv_uac_cron* tv_uac_cron_from_element(xmlNodePtr element, const char* values, tv_uac_warning** warnings,
                                      const tv_tree* vars) {
    (void)values;
    (void)vars;
    if (!element) return NULL;
    tv_uac_cron* cron = tv_uac_cron_alloc();
    if (!cron) return NULL;
    int seen_ranges = 0;
    for (xmlNodePtr s = element->children; s; s = s->next) {
        if (s->type != XML_ELEMENT_NODE || strcmp((const char*)s->name, "schedule") != 0) continue;
        for (xmlAttrPtr a = s->properties; a; a = a->next) {
            if (strcmp((const char*)a->name, "format") != 0) continue;
            const char* format = (a->children && a->children->content) ? (const char*)a->children->content : "";
            if (strcmp(format, "cron") == 0 && !seen_ranges) {
                for (xmlNodePtr cps = s->children; cps; cps = cps->next) {
                    if (cps->type != XML_ELEMENT_NODE || strcmp((const char*)cps->name, "change_points") != 0) continue;
                    for (xmlNodePtr cp = cps->children; cp; cp = cp->next) {
                        if (cp->type != XML_ELEMENT_NODE || strcmp((const char*)cp->name, "change_point") != 0)
                            continue;
                        xmlNodePtr epoch = child_named(cp, "epoch");
                        xmlNodePtr value = child_named(cp, "value");
                        if (epoch && value)
                            add_entry(cron, tv_uac_xml_node_text(epoch), tv_uac_xml_node_text(value), warnings);
                    }
                }
                break;
            }
            if (strcmp(format, "ranges") == 0 || strcmp(format, "cron") == 0) {
                seen_ranges = 1;
                const char* text = tv_uac_xml_node_text(s);
                if (text) {
                    int had = cron->count;
                    tv_uac_set_cron_from_string(cron, text, 1, warnings);
                    if (had > TV_UAC_CRON_ENTRIES) cron->count = had;
                }
                break;
            }
        }
    }
    settle_count(cron);
    if (cron->count == 0) {
        xmlNodePtr value = child_named(element, "value");
        const char* text = value ? tv_uac_xml_node_text(value) : NULL;
        if (text) add_entry(cron, "", text, warnings);
    }
    if (cron->count == 0) {
        tv_uac_cron_release(&cron, NULL);
        return NULL;
    }
    return cron;
}

/* Appends the escaped text; 0 when it does not fit. */
static int put(char* out, size_t* len, const char* text, int escape) {
    if (escape) {
        if (tv_uac_escape_string_for_xml(out + *len, text, TV_UAC_TEXT_MAX - *len) != TV_OK) return 0;
        *len += strlen(out + *len);
        return 1;
    }
    size_t n = strlen(text);
    if (*len + n >= TV_UAC_TEXT_MAX) return 0;
    memcpy(out + *len, text, n + 1);
    *len += n;
    return 1;
}

tv_err_t tv_uac_cron_to_text(const tv_uac_cron* cron, char* out, const char* values) {
    (void)values;
    size_t len = 0;
    out[0] = '\0';
    int ok = 1;
    if (cron && cron->text) {
        ok = put(out, &len, k_ranges_open, 0) && put(out, &len, cron->text, 1) && put(out, &len, k_schedule_close, 0);
    } else if (cron && cron->count > 0) {
        ok = put(out, &len, "<schedule format=\"cron\"><change_points>", 0);
        for (int i = 0; ok && i < cron->count; i++)
            ok = put(out, &len, "<change_point><epoch>", 0) && put(out, &len, cron->entries[i].expression, 1) &&
                 put(out, &len, "</epoch><value>", 0) && put(out, &len, cron->entries[i].value, 1) &&
                 put(out, &len, "</value></change_point>", 0);
        ok = ok && put(out, &len, "</change_points></schedule>", 0);
    } else {
        ok = put(out, &len, "<undefined />", 0);
    }
    if (!ok) {
        out[0] = '\0';
        return TV_EBUFFER;
    }
    return TV_OK;
}

static const char CRON_R_RANGE[] = "Malformed numeric.  Out of range";
static const char CRON_R_AFTER[] = "Malformed numeric.  Invalid characters after the number";
static const char CRON_R_MALFORMED[] =
    "Malformed numeric.  1234, 0x12FF (hex), 0X12FF (hex), 0777 (octal) or %101010 (binary) are OK";

/* 0 when text is one number with only white space after it. */
static tv_err_t whole_number(const char* text, int64_t* v, const char** reason) {
    const char* end = NULL;
    tv_err_t rc = tv_str_to_number(text, v, &end);
    if (rc == TV_ERANGE) return *reason = CRON_R_RANGE, TV_EINVAL;
    if (rc != TV_OK) return *reason = CRON_R_MALFORMED, TV_EINVAL;
    while (isspace((unsigned char)*end)) end++;
    if (*end) return *reason = CRON_R_AFTER, TV_EINVAL;
    return TV_OK;
}

static int valid_days(const char* v, const char** reason) {
    static const char* const k_days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    const char* p = v;
    char last_sep = 0;
    for (;;) {
        int ok = 0;
        for (int d = 0; d < 7 && !ok; d++) ok = strncmp(p, k_days[d], 3) == 0;
        if (!ok) {
            if (*p == '-' && last_sep == '-') return *reason = "Two consecutive \"-\" separators", 0;
            return *reason = "Invalid weekday.  Must be sun, mon, tue, wed, thu, fri or sat", 0;
        }
        p += 3;
        if (!*p) return 1;
        if (*p != ',' && *p != '-') return *reason = "Invalid weekday.  Must be sun, mon, tue, wed, thu, fri or sat", 0;
        if (*p == '-' && p[1] == '-') return *reason = "Two consecutive \"-\" separators", 0;
        last_sep = *p++;
    }
}

static tv_err_t check_part(char* part, const char** reason) {
    while (isspace((unsigned char)*part)) part++;
    if (!*part) return *reason = "Empty field", TV_EINVAL;
    int64_t v = 0;
    const char* ignored;
    if (whole_number(part, &v, &ignored) == TV_OK) return TV_OK;
    int fields = 0;
    for (char* p = part; *p;) {
        while (isspace((unsigned char)*p)) p++;
        if (!*p) break;
        fields++;
        while (*p && !isspace((unsigned char)*p)) p++;
    }
    int start = 0, end = 0, days = 0, capacity = 0;
    char* save = NULL;
    for (char* f = strtok_r(part, " \t\r\n", &save); f; f = strtok_r(NULL, " \t\r\n", &save)) {
        char* eq = strchr(f, '=');
        if (!eq) {
            *reason =
                fields == 1 ? NULL : "Field with no equal sign (whitespace before and after equal signs is forbidden)";
            return TV_EINVAL;
        }
        *eq = '\0';
        const char* val = eq + 1;
        if (strcmp(f, "start") == 0 || strcmp(f, "end") == 0) {
            int is_start = f[0] == 's';
            const char* why = NULL;
            if (whole_number(val, &v, &why) != TV_OK) return *reason = why, TV_EINVAL;
            if (v < 0 || v > 24)
                return *reason = is_start ? "Invalid numeric in start field (must from 0 to 24)"
                                          : "Invalid numeric in end field (must from 0 to 24)",
                       TV_EINVAL;
            if (is_start)
                start = 1;
            else
                end = 1;
        } else if (strcmp(f, "days") == 0) {
            if (!valid_days(val, reason)) return TV_EINVAL;
            days = 1;
        } else if (strcmp(f, "capacity") == 0) {
            const char* why = NULL;
            if (!*val) return *reason = "Invalid numeric in capacity field", TV_EINVAL;
            if (whole_number(val, &v, &why) != TV_OK) return *reason = why, TV_EINVAL;
            capacity = 1;
        } else {
            return *reason = "Unrecognized cron tag", TV_EINVAL;
        }
    }
    if (!capacity) return *reason = "No capacity field", TV_EINVAL;
    int present = start + end + days;
    if (present != 0 && present != 3) return *reason = "Must have all of start, end and days or none", TV_EINVAL;
    return TV_OK;
}

tv_err_t tv_uac_cron_check(const char* text, const char* reserved, const char** reason) {
    (void)reserved;
    const char* dummy;
    if (!reason) reason = &dummy;
    *reason = NULL;
    char buf[TV_UAC_TEXT_MAX];
    snprintf(buf, sizeof buf, "%s", text ? text : "");
    char* p = buf;
    size_t open = strlen(k_ranges_open);
    if (strncmp(p, k_ranges_open, open) == 0) p += open;
    size_t n = strlen(p), close = strlen(k_schedule_close);
    if (n >= close && strcmp(p + n - close, k_schedule_close) == 0) p[n - close] = '\0';
    for (;;) {
        char* semi = strchr(p, ';');
        if (semi) *semi = '\0';
        tv_err_t rc = check_part(p, reason);
        if (rc != TV_OK) return rc;
        if (!semi) return TV_OK;
        p = semi + 1;
    }
}

tv_err_t tv_uac_cron_render(const char* text, char* out, const char* values) {
    (void)values;
    if (!text) text = "";
    while (isspace((unsigned char)*text)) text++;
    if (strcmp(text, TV_UAC_NULL_TEXT) == 0) {
        snprintf(out, TV_UAC_TEXT_MAX, "%s", text);
        return TV_OK;
    }
    size_t len = 0;
    out[0] = '\0';
    if (!put(out, &len, k_ranges_open, 0) || !put(out, &len, text, 1) || !put(out, &len, k_schedule_close, 0)) {
        out[0] = '\0';
        return TV_EBUFFER;
    }
    return TV_OK;
}

void tv_uac_cron_release(tv_uac_cron** cron, const tv_uac_cron* default_value) {
    if (!cron || !*cron) return;
    if (*cron != default_value) {
        if ((*cron)->owns_text) free((*cron)->text);
        free(*cron);
    }
    *cron = NULL;
}
