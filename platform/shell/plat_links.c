/* Favourite links and their bookmark lines (see plat_links.h). */
#define _GNU_SOURCE
#include "plat_links.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_shellfile.h"

#define LINK_GROUP "[TavelaLink]"
#define LINK_TARGET_KEY "Target="
#define LINK_ICON_FILE_KEY "IconFile="
#define LINK_ICON_INDEX_KEY "IconIndex="
/* A link file is a few lines; anything bigger is not one of ours. */
#define LINK_FILE_MAX (3 * PLAT_LINK_PATH_MAX)
#define BOOKMARK_LINE_MAX (3 * PLAT_LINK_PATH_MAX + 4 * PLAT_LINK_NAME_MAX + 16)

static char g_links_dir[PLAT_LINK_PATH_MAX];

void plat_links_set_dir(const char* dir) { snprintf(g_links_dir, sizeof g_links_dir, "%s", dir ? dir : ""); }

/* $name followed by sub, else $HOME, fallback and sub. */
static int home_based(const char* name, const char* fallback, const char* sub, char* out, size_t size) {
    const char* base = getenv(name);
    if (base && *base == '/') return shellfile_fit(snprintf(out, size, "%s%s", base, sub), size);
    const char* home = getenv("HOME");
    if (!home || !*home) return ENOENT;
    return shellfile_fit(snprintf(out, size, "%s/%s%s", home, fallback, sub), size);
}

int plat_links_dir(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    if (g_links_dir[0]) return shellfile_fit(snprintf(out, size, "%s", g_links_dir), size);
    return home_based("XDG_DATA_HOME", ".local/share", "/Tavela/Links", out, size);
}

int plat_links_make_dir(void) {
    char dir[PLAT_LINK_PATH_MAX];
    int rc = plat_links_dir(dir, sizeof dir);
    return rc ? rc : plat_make_dirs(dir, 0755);
}

int plat_bookmarks_path(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    return home_based("XDG_CONFIG_HOME", ".config", "/gtk-3.0/bookmarks", out, size);
}

/* Characters of valid UTF-8 text, or -1 when it is not valid. */
static long utf8_chars(const char* s) {
    long n = 0;
    const unsigned char* p = (const unsigned char*)s;
    while (*p) {
        int extra;
        if (*p < 0x80)
            extra = 0;
        else if ((*p & 0xE0) == 0xC0 && *p >= 0xC2)
            extra = 1;
        else if ((*p & 0xF0) == 0xE0)
            extra = 2;
        else if ((*p & 0xF8) == 0xF0 && *p <= 0xF4)
            extra = 3;
        else
            return -1;
        ++p;
        for (int i = 0; i < extra; ++i, ++p)
            if ((*p & 0xC0) != 0x80) return -1;
        ++n;
    }
    return n;
}

int plat_link_name_ok(const char* name) {
    if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    for (const unsigned char* p = (const unsigned char*)name; *p; ++p)
        if (*p == '/' || *p < 0x20 || *p == 0x7F) return 0;
    long chars = utf8_chars(name);
    return chars >= 1 && chars <= PLAT_LINK_NAME_MAX;
}

int plat_link_path(const char* name, char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    out[0] = '\0';
    if (!plat_link_name_ok(name)) return EINVAL;
    char dir[PLAT_LINK_PATH_MAX];
    int rc = plat_links_dir(dir, sizeof dir);
    if (rc) return rc;
    struct stat st;
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return ENOENT;
    rc = shellfile_fit(snprintf(out, size, "%s/%s%s", dir, name, PLAT_LINK_SUFFIX), size);
    if (rc) out[0] = '\0';
    return rc;
}

/* The link's name: its file name without ".lnk". */
static int link_label(const char* link_path, char* out, size_t size) {
    const char* base = strrchr(link_path, '/');
    base = base ? base + 1 : link_path;
    size_t len = strlen(base);
    size_t suffix = strlen(PLAT_LINK_SUFFIX);
    if (len > suffix && strcmp(base + len - suffix, PLAT_LINK_SUFFIX) == 0) len -= suffix;
    if (len >= size) return ERANGE;
    memcpy(out, base, len);
    out[len] = '\0';
    return 0;
}

/* ---- bookmark lines ---- */

int plat_bookmark_line(const char* folder, const char* label, char* out, size_t size) {
    static const char hex[] = "0123456789ABCDEF";
    if (!folder || *folder != '/' || !label || !out) return EINVAL;
    /* A line break in either part would start a bookmark line of its own. */
    if (strpbrk(label, "\r\n")) return EINVAL;
    size_t pos = 0;
    int n = snprintf(out, size, "file://");
    if (shellfile_fit(n, size)) return ERANGE;
    pos = (size_t)n;
    for (const unsigned char* p = (const unsigned char*)folder; *p; ++p) {
        const int plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                          strchr("/-._~!$&'()*+,;=:@", *p) != NULL;
        if (pos + 4 >= size) return ERANGE;
        if (plain) {
            out[pos++] = (char)*p;
        } else {
            out[pos++] = '%';
            out[pos++] = hex[*p >> 4];
            out[pos++] = hex[*p & 0xF];
        }
    }
    out[pos] = '\0';
    return shellfile_fit(snprintf(out + pos, size - pos, " %s", label), size - pos);
}

/* Rewrites the bookmarks file: drops every line equal to remove (when not
 * null) and appends add (when not null and not already present). */
static int bookmarks_edit(const char* remove, const char* add) {
    char path[PLAT_LINK_PATH_MAX];
    int rc = plat_bookmarks_path(path, sizeof path);
    if (rc) return rc;
    char* text = NULL;
    size_t len = 0;
    rc = plat_textfile_read(path, SHELLFILE_MAX, &text, &len);
    if (rc == ENOENT) {
        if (!add) return 0;
        text = NULL;
    } else if (rc) {
        return rc;
    }

    shellfile_buf out;
    shellfile_buf_init(&out);
    int changed = 0, present = 0;
    const char* p = text ? text : "";
    while (*p) {
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        const int is_remove = remove && strlen(remove) == n && strncmp(p, remove, n) == 0;
        const int is_add = add && strlen(add) == n && strncmp(p, add, n) == 0;
        if (is_remove && !is_add) {
            changed = 1;
        } else {
            if (is_add) present = 1;
            shellfile_buf_add(&out, p, n);
            shellfile_buf_add(&out, "\n", 1);
        }
        p += n + (end ? 1 : 0);
    }
    if (add && !present) {
        shellfile_buf_adds(&out, add);
        shellfile_buf_add(&out, "\n", 1);
        changed = 1;
    }
    free(text);
    if (out.err) {
        rc = out.err;
    } else if (changed) {
        char dir[PLAT_LINK_PATH_MAX];
        snprintf(dir, sizeof dir, "%s", path);
        char* slash = strrchr(dir, '/');
        if (slash) *slash = '\0';
        rc = plat_make_dirs(dir, 0700);
        if (!rc) rc = plat_textfile_replace(path, out.data ? out.data : "", out.len, 0600);
    }
    shellfile_buf_free(&out);
    return rc;
}

int plat_bookmark_present(const char* folder, const char* label) {
    char line[BOOKMARK_LINE_MAX];
    char path[PLAT_LINK_PATH_MAX];
    if (plat_bookmark_line(folder, label, line, sizeof line) || plat_bookmarks_path(path, sizeof path)) return 0;
    char* text;
    size_t len;
    if (plat_textfile_read(path, SHELLFILE_MAX, &text, &len) != 0) return 0;
    int found = 0;
    size_t n = strlen(line);
    for (const char* p = text; p && *p && !found; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : NULL)
        found = strncmp(p, line, n) == 0 && (p[n] == '\n' || p[n] == '\0');
    free(text);
    return found;
}

/* Replaces the link's old bookmark line (when it had one) by its new one. */
static int bookmark_move(const char* old_folder, const char* old_label, const char* folder, const char* label) {
    char before[BOOKMARK_LINE_MAX], after[BOOKMARK_LINE_MAX];
    int have_before = old_folder && old_label && plat_bookmark_line(old_folder, old_label, before, sizeof before) == 0;
    int have_after = folder && label && plat_bookmark_line(folder, label, after, sizeof after) == 0;
    if (!have_before && !have_after) return 0;
    return bookmarks_edit(have_before ? before : NULL, have_after ? after : NULL);
}

/* ---- link files ---- */

static int has_line_break(const char* s) { return s && strpbrk(s, "\r\n") != NULL; }

static int write_link(const char* link_path, const char* target, const char* icon_file, int icon_index) {
    char text[LINK_FILE_MAX];
    int n = snprintf(text, sizeof text, "%s\n%s%s\n%s%s\n%s%d\n", LINK_GROUP, LINK_TARGET_KEY, target,
                     LINK_ICON_FILE_KEY, icon_file ? icon_file : "", LINK_ICON_INDEX_KEY, icon_index);
    if (shellfile_fit(n, sizeof text)) return ERANGE;
    return plat_textfile_replace(link_path, text, (size_t)n, 0644);
}

int plat_link_create(const char* link_path, const char* target, const char* icon_file, int icon_index) {
    if (!link_path || !target || *target != '/') return EINVAL;
    /* One value a line: a line break would smuggle a key of its own in. */
    if (has_line_break(target) || has_line_break(icon_file)) return EINVAL;
    plat_link_info before;
    const int had = plat_link_resolve(link_path, &before) == 0;
    int rc = write_link(link_path, target, icon_file, icon_index);
    if (rc) return rc;
    char label[PLAT_LINK_PATH_MAX];
    if (link_label(link_path, label, sizeof label)) return 0;
    return bookmark_move(had ? before.target : NULL, had ? label : NULL, target, label);
}

/* Copies the value of line (after key) into out when line starts with key. */
static int take_value(const char* line, size_t n, const char* key, char* out, size_t size) {
    size_t k = strlen(key);
    if (n < k || strncmp(line, key, k) != 0) return 0;
    if (n - k >= size) return -1;
    memcpy(out, line + k, n - k);
    out[n - k] = '\0';
    return 1;
}

int plat_link_resolve(const char* link_path, plat_link_info* out) {
    if (!link_path || !out) return EINVAL;
    memset(out, 0, sizeof *out);
    char* text;
    size_t len;
    int rc = plat_textfile_read(link_path, SHELLFILE_MAX, &text, &len);
    if (rc) return rc;
    int ok = len <= LINK_FILE_MAX && strncmp(text, LINK_GROUP "\n", strlen(LINK_GROUP) + 1) == 0;
    int have_target = 0;
    char index[32] = "";
    for (const char* p = text; ok && *p;) {
        const char* end = strchr(p, '\n');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        int got = take_value(p, n, LINK_TARGET_KEY, out->target, sizeof out->target);
        if (got == 1) have_target = 1;
        if (!got) got = take_value(p, n, LINK_ICON_FILE_KEY, out->icon_file, sizeof out->icon_file);
        if (!got) got = take_value(p, n, LINK_ICON_INDEX_KEY, index, sizeof index);
        if (got < 0) ok = 0;
        p += n + (end ? 1 : 0);
    }
    free(text);
    if (!ok || !have_target || out->target[0] != '/') return EINVAL;
    if (index[0]) {
        char* end;
        long v = strtol(index, &end, 10);
        if (*end || v < INT_MIN || v > INT_MAX) return EINVAL;
        out->icon_index = (int)v;
    }
    return 0;
}

int plat_link_retarget(const char* link_path, const char* target) {
    if (!link_path || !target || *target != '/' || has_line_break(target)) return EINVAL;
    plat_link_info info;
    int rc = plat_link_resolve(link_path, &info);
    if (rc) return rc;
    if (strcmp(info.target, target) == 0) return 0;
    rc = write_link(link_path, target, info.icon_file, info.icon_index);
    if (rc) return rc;
    char label[PLAT_LINK_PATH_MAX];
    if (link_label(link_path, label, sizeof label)) return 0;
    return bookmark_move(info.target, label, target, label);
}

int plat_link_rename(const char* from, const char* to) {
    if (!from || !to) return EINVAL;
    plat_link_info info;
    const int resolved = plat_link_resolve(from, &info) == 0;
    /* Another file at the new name is never replaced. */
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
        int err = errno;
        if (err != EINVAL && err != ENOSYS) return err;
        /* A file system without the flag: a hard link refuses an existing name too. */
        if (link(from, to) != 0) return errno;
        if (unlink(from) != 0) return errno;
    }
    if (!resolved) return 0;
    char before[PLAT_LINK_PATH_MAX], after[PLAT_LINK_PATH_MAX];
    if (link_label(from, before, sizeof before) || link_label(to, after, sizeof after)) return 0;
    return bookmark_move(info.target, before, info.target, after);
}

int plat_link_remove(const char* link_path) {
    if (!link_path || !*link_path) return EINVAL;
    const char* slash = strrchr(link_path, '/');
    if (!slash) return EPERM;
    const char* base = slash + 1;
    size_t len = strlen(base), suffix = strlen(PLAT_LINK_SUFFIX);
    if (len <= suffix || strcmp(base + len - suffix, PLAT_LINK_SUFFIX) != 0) return EPERM;

    /* The file's own folder must be the Links folder itself, however the
     * path spells it: compared as resolved paths. */
    char dir[PLAT_LINK_PATH_MAX], links[PLAT_LINK_PATH_MAX];
    if (shellfile_fit(snprintf(dir, sizeof dir, "%.*s", (int)(slash - link_path), link_path), sizeof dir))
        return ERANGE;
    if (dir[0] == '\0') snprintf(dir, sizeof dir, "/");
    int rc = plat_links_dir(links, sizeof links);
    if (rc) return rc;
    char real_dir[PATH_MAX], real_links[PATH_MAX];
    struct stat st;
    if (!realpath(links, real_links)) {
        /* No Links folder: no file can be inside it. */
        if (errno != ENOENT) return errno;
        return lstat(link_path, &st) != 0 && errno == ENOENT ? 0 : EPERM;
    }
    if (!realpath(dir, real_dir)) return errno == ENOENT ? EPERM : errno;
    if (strcmp(real_dir, real_links) != 0) return EPERM;

    if (lstat(link_path, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(st.st_mode)) return EPERM;
    plat_link_info info;
    const int resolved = plat_link_resolve(link_path, &info) == 0;
    if (unlink(link_path) != 0) return errno;
    if (!resolved) return 0;
    char label[PLAT_LINK_PATH_MAX];
    if (link_label(link_path, label, sizeof label)) return 0;
    return bookmark_move(info.target, label, NULL, NULL);
}
