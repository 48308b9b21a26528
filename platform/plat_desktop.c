/* Desktop integration (see plat_desktop.h). */
#define _GNU_SOURCE
#include "plat_desktop.h"
#include "plat_textfile.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Sizes count the closing NUL, so the longest path that fits is 4095 characters. */
#define DESKTOP_PATH_MAX 4096
/* mimeapps.list and desktop entries are small; a bigger file is not ours to
 * rewrite. */
#define DESKTOP_FILE_MAX (1024 * 1024)
/* Ownership rests on this line alone: entries written with another marker text would no longer
   count as ours and could be neither replaced nor removed. */
#define DESKTOP_MARKER "X-Tavela-Generated=true"
#define DEFAULTS_GROUP "[Default Applications]"

extern char** environ;

/* An empty string means no override, which is also the state before plat_desktop_set_machine_dirs
   is first called. No lock guards these two buffers. */
static char g_machine_apps[DESKTOP_PATH_MAX];
static char g_machine_config[DESKTOP_PATH_MAX];

void plat_desktop_set_machine_dirs(const char* apps_dir, const char* config_dir) {
    snprintf(g_machine_apps, sizeof g_machine_apps, "%s", apps_dir ? apps_dir : "");
    snprintf(g_machine_config, sizeof g_machine_config, "%s", config_dir ? config_dir : "");
}

/* Turns an snprintf result into 0 or ERANGE. snprintf returns the length it wanted to write
   without the NUL, so n equal to size is already a cut text: with size 4096, 4095 fits and 4096
   does not. */
static int fit(int n, size_t size) { return n < 0 || (size_t)n >= size ? ERANGE : 0; }

/* $name, else $HOME followed by fallback. */
static int home_based(const char* name, const char* fallback, const char* sub, char* out, size_t size) {
    const char* base = getenv(name);
    /* An empty variable counts as unset. The caller's sub brings its own slash: XDG_DATA_HOME=/d
       gives /d/applications, while HOME=/h alone gives /h/.local/share/applications. */
    if (base && *base) return fit(snprintf(out, size, "%s%s", base, sub), size);
    const char* home = getenv("HOME");
    if (!home || !*home) return ENOENT;
    return fit(snprintf(out, size, "%s/%s%s", home, fallback, sub), size);
}

/* The first folder of a colon list in $name (or dflt), followed by sub. */
static int first_of_list(const char* name, const char* dflt, const char* sub, char* out, size_t size) {
    const char* list = getenv(name);
    if (!list || !*list) list = dflt;
    /* Stops at the first colon or at the end of the text, so "/a:/b" yields the two characters
       "/a" and a list without a colon is taken whole. */
    size_t len = strcspn(list, ":");
    return fit(snprintf(out, size, "%.*s%s", (int)len, list, sub), size);
}

int plat_desktop_apps_dir(plat_desktop_scope scope, char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    if (scope == PLAT_DESKTOP_USER) return home_based("XDG_DATA_HOME", ".local/share", "/applications", out, size);
    /* The override is the complete folder, so no "/applications" is added to it as is done for the
       XDG list. */
    if (g_machine_apps[0]) return fit(snprintf(out, size, "%s", g_machine_apps), size);
    return first_of_list("XDG_DATA_DIRS", "/usr/share", "/applications", out, size);
}

int plat_desktop_config_dir(plat_desktop_scope scope, char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    if (scope == PLAT_DESKTOP_USER) return home_based("XDG_CONFIG_HOME", ".config", "", out, size);
    if (g_machine_config[0]) return fit(snprintf(out, size, "%s", g_machine_config), size);
    return first_of_list("XDG_CONFIG_DIRS", "/etc/xdg", "", out, size);
}

int plat_desktop_autostart_dir(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    return home_based("XDG_CONFIG_HOME", ".config", "/autostart", out, size);
}

static int has_marker(const char* text) {
    /* The marker counts only as a whole line: it must start the text or follow a line break, and
       must end at a line break or at the end of the text. A hit in the middle of a line, such as
       in a Name value, is stepped over and the search goes on. */
    for (const char* p = text; (p = strstr(p, DESKTOP_MARKER)) != NULL; p += 1)
        if ((p == text || p[-1] == '\n') && (p[strlen(DESKTOP_MARKER)] == '\n' || !p[strlen(DESKTOP_MARKER)])) return 1;
    return 0;
}

int plat_desktop_entry_is_ours(const char* dir, const char* file_name) {
    char path[DESKTOP_PATH_MAX];
    if (!dir || !file_name || fit(snprintf(path, sizeof path, "%s/%s", dir, file_name), sizeof path)) return 0;
    char* text;
    size_t len;
    /* A file that is absent, unreadable or over the size limit counts as not ours. Callers that
       treat absence differently must test for it first, as the write and remove functions do. */
    if (plat_textfile_read(path, DESKTOP_FILE_MAX, &text, &len) != 0) return 0;
    int ours = has_marker(text);
    free(text);
    return ours;
}

/* Appends s to the buffer, escaped for a quoted Exec argument and then for a
 * desktop entry string value: inside quotes ", `, $ and \ take a backslash,
 * and every backslash of the result is doubled by the string escaping. */
static int append_quoted(char* out, size_t size, size_t* pos, const char* s) {
    const char* p = s;
    if (*pos + 1 >= size) return ERANGE;
    out[(*pos)++] = '"';
    for (; *p; ++p) {
        const char c = *p;
        /* A line break cannot be carried inside the one-line Exec value, so the whole append
           fails. The buffer then holds an unfinished text that callers must discard. */
        if (c == '\n' || c == '\r') return EINVAL;
        const char* piece;
        char one[2] = {c, '\0'};
        /* A double quote becomes two backslashes and the quote, and a single backslash becomes
           four. The C literals double this once more. */
        if (c == '"')
            piece = "\\\\\"";
        else if (c == '`')
            piece = "\\\\`";
        else if (c == '$')
            piece = "\\\\$";
        else if (c == '\\')
            piece = "\\\\\\\\";
        else
            piece = one;
        size_t n = strlen(piece);
        /* The 2 reserves room for the closing quote and the NUL that follow the loop. */
        if (*pos + n + 2 >= size) return ERANGE;
        memcpy(out + *pos, piece, n);
        *pos += n;
    }
    out[(*pos)++] = '"';
    /* The position is left on the NUL, not after it, so a caller can go on appending there. */
    out[*pos] = '\0';
    return 0;
}

int plat_desktop_entry_runs(const char* dir, const char* file_name, const char* program) {
    /* The leading line break ties the match to the start of a line, which works because
       plat_desktop_write_entry puts Exec below other lines. */
    static const char exec_key[] = "\nExec=";
    char path[DESKTOP_PATH_MAX];
    if (!dir || !file_name || !program || fit(snprintf(path, sizeof path, "%s/%s", dir, file_name), sizeof path))
        return 0;
    /* The Exec line as written begins with the quoted program, whose
     * closing quote tells it from a longer path that begins the same. */
    char line[DESKTOP_PATH_MAX];
    size_t pos = sizeof exec_key - 1;
    memcpy(line, exec_key, pos + 1);
    /* Quoting goes through the same function as writing, so the two texts agree byte for byte. If
       one side changed its escaping, existing entries would no longer be recognised. */
    if (append_quoted(line, sizeof line, &pos, program) != 0) return 0;
    char* text;
    size_t len;
    if (plat_textfile_read(path, DESKTOP_FILE_MAX, &text, &len) != 0) return 0;
    const int runs = has_marker(text) && strstr(text, line) != NULL;
    free(text);
    return runs;
}

static int has_line_break(const char* s) { return s && (strchr(s, '\n') || strchr(s, '\r')); }

int plat_desktop_write_entry(const char* dir, const char* file_name, const char* name, const char* program,
                             const char* args, const char* mime_types) {
    /* A slash in file_name would place the entry outside dir, so it is refused. */
    if (!dir || !file_name || !name || !program || !*program || strchr(file_name, '/')) return EINVAL;
    /* A line break would let a value start a line of its own. */
    if (has_line_break(name) || has_line_break(args) || has_line_break(mime_types)) return EINVAL;
    char path[DESKTOP_PATH_MAX];
    if (fit(snprintf(path, sizeof path, "%s/%s", dir, file_name), sizeof path)) return ERANGE;
    /* Absence must be tested apart from ownership, since plat_desktop_entry_is_ours gives 0 for
       both. This comes before the folder is made, so a refusal changes nothing on disk. */
    if (access(path, F_OK) == 0 && !plat_desktop_entry_is_ours(dir, file_name)) return EEXIST;
    int rc = plat_make_dirs(dir, 0755);
    if (rc) return rc;

    char exec[DESKTOP_PATH_MAX];
    size_t pos = 0;
    exec[0] = '\0';
    if ((rc = append_quoted(exec, sizeof exec, &pos, program)) != 0) return rc;
    /* pos stands on the NUL after the closing quote, so program /opt/a with args "-x %u" gives
       "/opt/a" -x %u. The arguments are not escaped; the caller must supply them in Exec syntax. */
    if (args && *args && fit(snprintf(exec + pos, sizeof exec - pos, " %s", args), sizeof exec - pos)) return ERANGE;

    char text[3 * DESKTOP_PATH_MAX];
    /* A non-null mime_types marks the entry as a handler: it gains the MimeType line and is hidden
       from menus by NoDisplay=true. The marker comes last on a line of its own, as has_marker
       requires. */
    int n = snprintf(text, sizeof text,
                     "[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nTerminal=false\nNoDisplay=%s\n%s%s%s"
                     "%s\n",
                     name, exec, mime_types ? "true" : "false", mime_types ? "MimeType=" : "",
                     mime_types ? mime_types : "", mime_types ? "\n" : "", DESKTOP_MARKER);
    if (fit(n, sizeof text)) return ERANGE;
    return plat_textfile_replace(path, text, (size_t)n, 0644);
}

int plat_desktop_remove_entry(const char* dir, const char* file_name) {
    char path[DESKTOP_PATH_MAX];
    if (!dir || !file_name || fit(snprintf(path, sizeof path, "%s/%s", dir, file_name), sizeof path)) return EINVAL;
    if (access(path, F_OK) != 0) return 0;
    if (!plat_desktop_entry_is_ours(dir, file_name)) return EPERM;
    /* ENOENT counts as success because the file may have vanished since the access test, and
       absence is the wanted result. */
    return unlink(path) == 0 || errno == ENOENT ? 0 : errno;
}

/* ---- mimeapps.list ---- */

static int mimeapps_path(plat_desktop_scope scope, char* out, size_t size, char* dir, size_t dsize) {
    /* The folder is handed back beside the file path because write_default_line has to create it
       before writing. */
    int rc = plat_desktop_config_dir(scope, dir, dsize);
    if (rc) return rc;
    return fit(snprintf(out, size, "%s/mimeapps.list", dir), size);
}

/* Finds, in text, the line "mime=..." inside the defaults group: its start
 * and end (after the line break) and where the group's last line ends.
 * *group_end stays -1 without the group. */
typedef struct {
    /* These are byte offsets into the searched text, with the end one past the last byte, so they
       can be passed straight to splice_write. */
    long line_start, line_end; /* -1 when no line */
    long group_end;            /* -1 when no group */
} defaults_pos;

/* Walks the text once, line by line. For "[Default Applications]\na/b=x\n" and a/b, the header
   takes bytes 0 to 22, so line_start is 23 and both line_end and group_end are 29. The scan does
   not stop at a match, so among duplicate lines the last one is reported. */
static defaults_pos find_default(const char* text, const char* mime) {
    defaults_pos r = {-1, -1, -1};
    size_t mlen = strlen(mime);
    int in_group = 0;
    const char* p = text;
    while (*p) {
        const char* eol = strchr(p, '\n');
        /* A last line without a line break ends at the NUL, which also ends the loop. */
        const char* next = eol ? eol + 1 : p + strlen(p);
        size_t len = (size_t)((eol ? eol : next) - p);
        if (len > 0 && p[0] == '[') {
            /* Comparing the length first makes the header match exact. Any other line starting
               with "[" closes the group, so the same key under another heading is ignored. */
            in_group = len == strlen(DEFAULTS_GROUP) && strncmp(p, DEFAULTS_GROUP, len) == 0;
            if (in_group) r.group_end = next - text;
        } else if (in_group) {
            r.group_end = next - text;
            /* The length test keeps p[mlen] inside the line, and the "=" test keeps text/x from
               matching a line for text/xml. */
            if (len > mlen && strncmp(p, mime, mlen) == 0 && p[mlen] == '=') {
                r.line_start = p - text;
                r.line_end = next - text;
            }
        }
        p = next;
    }
    return r;
}

/* Writes text with [from, to) replaced by insert. */
static int splice_write(const char* path, const char* text, size_t len, long from, long to, const char* insert) {
    size_t ins = strlen(insert);
    size_t out_len = (size_t)from + ins + (len - (size_t)to);
    /* The extra byte keeps the request above zero when the only line is deleted; malloc(0) may
       return NULL, which would look like a lack of memory. */
    char* out = malloc(out_len + 1);
    if (!out) return ENOMEM;
    memcpy(out, text, (size_t)from);
    memcpy(out + from, insert, ins);
    memcpy(out + from + ins, text + to, len - (size_t)to);
    int rc = plat_textfile_replace(path, out, out_len, 0644);
    free(out);
    return rc;
}

int plat_desktop_get_default(plat_desktop_scope scope, const char* mime, char* out, size_t size) {
    if (!mime || !out || size == 0) return EINVAL;
    out[0] = '\0';
    char path[DESKTOP_PATH_MAX], dir[DESKTOP_PATH_MAX];
    int rc = mimeapps_path(scope, path, sizeof path, dir, sizeof dir);
    if (rc) return rc;
    char* text;
    size_t len;
    rc = plat_textfile_read(path, DESKTOP_FILE_MAX, &text, &len);
    /* No file means no default: success, with out already emptied above. */
    if (rc == ENOENT) return 0;
    if (rc) return rc;
    defaults_pos at = find_default(text, mime);
    if (at.line_start >= 0) {
        const char* v = text + at.line_start + strlen(mime) + 1;
        /* Stopping at a carriage return as well keeps it out of the value. The value is returned
           as stored, so a list such as "a.desktop;b.desktop;" comes back whole. */
        size_t vlen = strcspn(v, "\r\n");
        rc = fit(snprintf(out, size, "%.*s", (int)vlen, v), size);
    }
    free(text);
    return rc;
}

static int write_default_line(plat_desktop_scope scope, const char* mime, const char* entry) {
    char path[DESKTOP_PATH_MAX], dir[DESKTOP_PATH_MAX];
    int rc = mimeapps_path(scope, path, sizeof path, dir, sizeof dir);
    if (rc) return rc;
    if ((rc = plat_make_dirs(dir, 0755)) != 0) return rc;
    char* text = NULL;
    size_t len = 0;
    rc = plat_textfile_read(path, DESKTOP_FILE_MAX, &text, &len);
    /* Any error but a missing file ends here, before anything is written, so a file that could not
       be read or is too big is never overwritten with a nearly empty one. */
    if (rc && rc != ENOENT) return rc;
    if (!text) {
        text = strdup("");
        if (!text) return ENOMEM;
    }
    char line[DESKTOP_PATH_MAX];
    defaults_pos at = find_default(text, mime);
    /* The whole line is replaced, so other handlers listed on it are dropped and entry becomes the
       only one. */
    if (at.line_start >= 0) {
        rc = fit(snprintf(line, sizeof line, "%s=%s\n", mime, entry), sizeof line);
        if (!rc) rc = splice_write(path, text, len, at.line_start, at.line_end, line);
    } else if (at.group_end >= 0) {
        /* The group's last line may lack its line break at the file's end. */
        const int needs_break = at.group_end > 0 && text[at.group_end - 1] != '\n';
        rc = fit(snprintf(line, sizeof line, "%s%s=%s\n", needs_break ? "\n" : "", mime, entry), sizeof line);
        if (!rc) rc = splice_write(path, text, len, at.group_end, at.group_end, line);
    } else {
        /* A new group goes at the end of the file, set off by an empty line. Text ending in "x"
           without a line break first gets one to finish that line, then another for the gap; an
           empty file gets neither. */
        const int needs_break = len > 0 && text[len - 1] != '\n';
        rc = fit(snprintf(line, sizeof line, "%s%s%s\n%s=%s\n", needs_break ? "\n" : "", len > 0 ? "\n" : "",
                          DEFAULTS_GROUP, mime, entry),
                 sizeof line);
        if (!rc) rc = splice_write(path, text, len, (long)len, (long)len, line);
    }
    free(text);
    return rc;
}

/* The path of the system's xdg-mime, or "" when it is not installed. */
static void find_tool(const char* tool, char* out, size_t size) {
    out[0] = '\0';
    const char* path = getenv("PATH");
    if (!path || !*path) path = "/usr/bin:/bin";
    while (*path) {
        size_t len = strcspn(path, ":");
        char candidate[DESKTOP_PATH_MAX];
        /* Empty PATH elements are skipped, and so is a folder whose candidate path would be too
           long. The first executable hit wins, as in a shell's search order. */
        if (len > 0 && !fit(snprintf(candidate, sizeof candidate, "%.*s/%s", (int)len, path, tool), sizeof candidate) &&
            access(candidate, X_OK) == 0) {
            snprintf(out, size, "%s", candidate);
            return;
        }
        path += len;
        if (*path == ':') ++path;
    }
}

/* Reports no result, whether the tool is absent, fails to start or fails. plat_desktop_set_default
   judges the outcome by reading the file again. */
static void run_xdg_mime(const char* mime, const char* entry) {
    char tool[DESKTOP_PATH_MAX];
    find_tool("xdg-mime", tool, sizeof tool);
    if (!tool[0]) return;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {tool, (char*)"default", (char*)entry, (char*)mime, NULL};
    pid_t pid;
    if (posix_spawn(&pid, tool, &actions, NULL, argv, environ) == 0) {
        int status;
        /* The wait must finish before the caller reads mimeapps.list, or it could miss the tool's
           change. A signal may interrupt waitpid, hence the retry. */
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

int plat_desktop_set_default(plat_desktop_scope scope, const char* mime, const char* entry) {
    /* An "=" in mime would move the split between key and value, and a line break in either text
       would start a line of its own. */
    if (!mime || !*mime || !entry || !*entry || has_line_break(mime) || has_line_break(entry) || strchr(mime, '='))
        return EINVAL;
    if (scope == PLAT_DESKTOP_USER) run_xdg_mime(mime, entry);
    char current[DESKTOP_PATH_MAX];
    /* A failed read, for example a value too long for the buffer, is not fatal: control falls
       through to writing the line. */
    if (plat_desktop_get_default(scope, mime, current, sizeof current) == 0) {
        /* xdg-mime writes "entry" or "entry;". */
        size_t n = strlen(entry);
        /* Only a value naming entry alone counts as done. With "a.desktop;b.desktop;" stored and
           a.desktop wanted, the line is written again. */
        if (strncmp(current, entry, n) == 0 && (current[n] == '\0' || strcmp(current + n, ";") == 0)) return 0;
    }
    return write_default_line(scope, mime, entry);
}

int plat_desktop_unset_default(plat_desktop_scope scope, const char* mime, const char* entry) {
    if (!mime || !*mime || !entry || !*entry) return EINVAL;
    char path[DESKTOP_PATH_MAX], dir[DESKTOP_PATH_MAX];
    int rc = mimeapps_path(scope, path, sizeof path, dir, sizeof dir);
    if (rc) return rc;
    char* text;
    size_t len;
    rc = plat_textfile_read(path, DESKTOP_FILE_MAX, &text, &len);
    if (rc == ENOENT) return 0;
    if (rc) return rc;
    defaults_pos at = find_default(text, mime);
    if (at.line_start < 0) {
        free(text);
        return 0;
    }
    /* Rebuild the value list without our entry. */
    const char* v = text + at.line_start + strlen(mime) + 1;
    size_t vlen = strcspn(v, "\r\n");
    char kept[DESKTOP_PATH_MAX];
    size_t kpos = 0;
    int removed = 0;
    const char* p = v;
    /* Copies the items to keep, giving each a closing ";" and leaving out empty ones. Removing
       a.desktop from "a.desktop;b.desktop;" leaves "b.desktop;". Lengths are compared too, so a
       longer name starting the same is kept. */
    while (p < v + vlen) {
        size_t item = strcspn(p, ";\r\n");
        if (item > (size_t)(v + vlen - p)) item = (size_t)(v + vlen - p);
        if (item == strlen(entry) && strncmp(p, entry, item) == 0) {
            removed = 1;
        } else if (item > 0) {
            /* The 2 covers the ";" after the item and the final NUL. */
            if (kpos + item + 2 >= sizeof kept) {
                free(text);
                return ERANGE;
            }
            memcpy(kept + kpos, p, item);
            kpos += item;
            kept[kpos++] = ';';
        }
        p += item;
        if (p < v + vlen && *p == ';') ++p;
    }
    kept[kpos] = '\0';
    /* Without a match the file is not rewritten, so another program's line keeps its exact form. */
    if (!removed) {
        free(text);
        return 0;
    }
    char line[DESKTOP_PATH_MAX];
    line[0] = '\0';
    /* With nothing kept, line stays empty and the splice deletes the whole line; the group header
       remains. */
    if (kpos > 0) rc = fit(snprintf(line, sizeof line, "%s=%s\n", mime, kept), sizeof line);
    if (!rc) rc = splice_write(path, text, len, at.line_start, at.line_end, line);
    free(text);
    return rc;
}

static int desktop_env_set(const char* name) {
    const char* value = getenv(name);
    return value && *value;
}

int plat_desktop_can_show_windows(int argc, char* const* argv) {
    /* Starts past the program name and stops before the last argument, because "-platform" counts
       only when something follows it. */
    for (int i = 1; i + 1 < argc && argv[i]; ++i)
        if (strcmp(argv[i], "-platform") == 0) return 1;
    const char* platform = getenv("QT_QPA_PLATFORM");
    /* Comparing prefixes lets variants such as "wayland-egl" or "xcb" with options still require a
       display, while "offscreen" answers 1 at once. */
    if (platform && *platform && strncmp(platform, "xcb", 3) != 0 && strncmp(platform, "wayland", 7) != 0) return 1;
    return desktop_env_set("DISPLAY") || desktop_env_set("WAYLAND_DISPLAY");
}
