/* Custom folder icons in ".directory" files (see plat_foldericon.h). */
#define _GNU_SOURCE
#include "plat_foldericon.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "plat_shellfile.h"

#define ICON_GROUP "[Desktop Entry]"
#define ICON_KEY "Icon="
#define ICON_MARKER "X-Tavela-Icon=true"
#define PREVIOUS_KEY "X-Tavela-Previous-Icon="
#define ICON_PATH_MAX 4096

static const int kIconGroups[] = {102, 105, 106, 107, 108, 109, 110};

int plat_folder_icon_name(int index, char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    if (index < 0 || index >= (int)(sizeof kIconGroups / sizeof kIconGroups[0])) return EINVAL;
    return shellfile_fit(snprintf(out, size, "tavela-drive-%d", kIconGroups[index]), size);
}

static int starts(const char* line, size_t n, const char* key) {
    size_t k = strlen(key);
    return n >= k && strncmp(line, key, k) == 0;
}

static int is_line(const char* line, size_t n, const char* text) {
    return n == strlen(text) && !strncmp(line, text, n);
}

/* What one pass over the file found, and the file rewritten without our
 * entry (and, when restore is set, with the user's Icon line back). */
typedef struct {
    int ours;            /* the marker was there */
    char icon[512];      /* the Icon value next to our marker */
    char previous[512];  /* the user's Icon value we kept aside */
    char user_icon[512]; /* an Icon line of the user's, found without our marker */
    int has_user_icon;
} icon_scan;

static void copy_value(const char* line, size_t n, size_t key, char* out, size_t size) {
    size_t v = n - key < size - 1 ? n - key : size - 1;
    memcpy(out, line + key, v);
    out[v] = '\0';
}

/* Learns what is there. Our Icon line is the one in the group of
 * the marker; every Icon line outside our group stays untouched. */
static void scan(const char* text, icon_scan* s) {
    memset(s, 0, sizeof *s);
    int in_group = 0;
    for (const char* p = text; *p;) {
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n > 0 && p[0] == '[') in_group = is_line(p, n, ICON_GROUP);
        if (in_group && is_line(p, n, ICON_MARKER)) s->ours = 1;
        if (in_group && starts(p, n, PREVIOUS_KEY))
            copy_value(p, n, strlen(PREVIOUS_KEY), s->previous, sizeof s->previous);
        p += n + (end ? 1 : 0);
    }
    in_group = 0;
    for (const char* p = text; *p;) {
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n > 0 && p[0] == '[') in_group = is_line(p, n, ICON_GROUP);
        if (in_group && starts(p, n, ICON_KEY)) {
            if (s->ours) {
                copy_value(p, n, strlen(ICON_KEY), s->icon, sizeof s->icon);
            } else {
                copy_value(p, n, strlen(ICON_KEY), s->user_icon, sizeof s->user_icon);
                s->has_user_icon = 1;
            }
        }
        p += n + (end ? 1 : 0);
    }
}

/* The text without our group lines (Icon, marker, kept-aside value); the
 * Icon line in our group is dropped only when it is ours. */
static void strip(const char* text, const icon_scan* s, shellfile_buf* out, int* other_lines, int* has_group) {
    int in_group = 0;
    *other_lines = 0;
    *has_group = 0;
    for (const char* p = text; *p;) {
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n > 0 && p[0] == '[') in_group = is_line(p, n, ICON_GROUP);
        int drop = in_group && (is_line(p, n, ICON_MARKER) || starts(p, n, PREVIOUS_KEY) ||
                                (starts(p, n, ICON_KEY) && (s->ours || s->has_user_icon)));
        if (!drop) {
            if (in_group && is_line(p, n, ICON_GROUP))
                *has_group = 1;
            else if (n > 0)
                ++*other_lines;
            shellfile_buf_add(out, p, n);
            shellfile_buf_add(out, "\n", 1);
        }
        p += n + (end ? 1 : 0);
    }
}

static int file_path(const char* folder, char* out, size_t size) {
    if (!folder || !*folder) return EINVAL;
    return shellfile_fit(snprintf(out, size, "%s/%s", folder, PLAT_FOLDER_ICON_FILE), size);
}

/* Inserts lines right after the group header (adding the group when
 * missing). */
static void insert_in_group(const shellfile_buf* base, const char* lines, shellfile_buf* out) {
    const char* text = base->data ? base->data : "";
    const char* at = NULL;
    for (const char* p = text; *p && !at;) {
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (is_line(p, n, ICON_GROUP)) at = p + n + (end ? 1 : 0);
        p += n + (end ? 1 : 0);
    }
    if (!at) {
        shellfile_buf_adds(out, ICON_GROUP "\n");
        shellfile_buf_adds(out, lines);
        shellfile_buf_adds(out, text);
        return;
    }
    shellfile_buf_add(out, text, (size_t)(at - text));
    shellfile_buf_adds(out, lines);
    shellfile_buf_adds(out, at);
}

int plat_folder_icon_set(const char* folder, int index) {
    char name[64], path[ICON_PATH_MAX];
    int rc = plat_folder_icon_name(index, name, sizeof name);
    if (rc || (rc = file_path(folder, path, sizeof path))) return rc;
    char* text = NULL;
    size_t len = 0;
    rc = plat_textfile_read(path, SHELLFILE_MAX, &text, &len);
    if (rc && rc != ENOENT) return rc;
    icon_scan s;
    scan(text ? text : "", &s);
    shellfile_buf base, out;
    shellfile_buf_init(&base);
    shellfile_buf_init(&out);
    int other = 0, group = 0;
    strip(text ? text : "", &s, &base, &other, &group);
    free(text);

    char lines[1200];
    const char* previous = s.ours ? s.previous : (s.has_user_icon ? s.user_icon : "");
    if (previous[0])
        snprintf(lines, sizeof lines, "%s%s\n%s\n%s%s\n", ICON_KEY, name, ICON_MARKER, PREVIOUS_KEY, previous);
    else
        snprintf(lines, sizeof lines, "%s%s\n%s\n", ICON_KEY, name, ICON_MARKER);
    insert_in_group(&base, lines, &out);
    rc = base.err ? base.err : out.err;
    if (!rc) rc = plat_textfile_replace(path, out.data, out.len, 0644);
    shellfile_buf_free(&base);
    shellfile_buf_free(&out);
    return rc;
}

int plat_folder_icon_reset(const char* folder) {
    char path[ICON_PATH_MAX];
    int rc = file_path(folder, path, sizeof path);
    if (rc) return rc;
    char* text = NULL;
    size_t len = 0;
    rc = plat_textfile_read(path, SHELLFILE_MAX, &text, &len);
    if (rc == ENOENT) return 0;
    if (rc) return rc;
    icon_scan s;
    scan(text, &s);
    if (!s.ours) {
        free(text);
        return 0;
    }
    shellfile_buf base, out;
    shellfile_buf_init(&base);
    shellfile_buf_init(&out);
    int other = 0, group = 0;
    strip(text, &s, &base, &other, &group);
    free(text);
    if (s.previous[0]) {
        char line[600];
        snprintf(line, sizeof line, "%s%s\n", ICON_KEY, s.previous);
        insert_in_group(&base, line, &out);
        other = 1;
    } else {
        shellfile_buf_add(&out, base.data ? base.data : "", base.len);
    }
    rc = base.err ? base.err : out.err;
    if (!rc) {
        if (other == 0) {
            if (unlink(path) != 0 && errno != ENOENT) rc = errno;
        } else {
            rc = plat_textfile_replace(path, out.data, out.len, 0644);
        }
    }
    shellfile_buf_free(&base);
    shellfile_buf_free(&out);
    return rc;
}

int plat_folder_icon_get(const char* folder, char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    out[0] = '\0';
    char path[ICON_PATH_MAX];
    int rc = file_path(folder, path, sizeof path);
    if (rc) return rc;
    char* text;
    size_t len;
    rc = plat_textfile_read(path, SHELLFILE_MAX, &text, &len);
    if (rc == ENOENT) return 0;
    if (rc) return rc;
    icon_scan s;
    scan(text, &s);
    free(text);
    if (s.ours) return shellfile_fit(snprintf(out, size, "%s", s.icon), size);
    return 0;
}
