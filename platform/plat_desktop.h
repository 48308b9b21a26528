/* Desktop integration the freedesktop way: desktop entries (a URL-scheme
 * handler, a log-in autostart entry) and the default handler of a MIME type
 * in mimeapps.list. Everything written carries the marker line
 * "X-Tavela-Generated=true"; removal touches only what carries it, and a
 * default is only removed when it names our entry.
 *
 * Folders: for the user, $XDG_DATA_HOME/applications (default
 * ~/.local/share/applications), $XDG_CONFIG_HOME (default ~/.config) for
 * mimeapps.list and $XDG_CONFIG_HOME/autostart; for the machine, the
 * "applications" folder of the first of $XDG_DATA_DIRS (default
 * /usr/share) and the first of $XDG_CONFIG_DIRS (default /etc/xdg), both
 * replaceable with plat_desktop_set_machine_dirs.
 *
 * Results are 0 or a POSIX errno value.
 * Thread rule: the folder override is process-wide and set before use; the
 * file operations may run on any thread but are not serialised with each
 * other. */
#ifndef PLAT_DESKTOP_H
#define PLAT_DESKTOP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { PLAT_DESKTOP_USER = 0, PLAT_DESKTOP_MACHINE = 1 } plat_desktop_scope;

/* Replaces the machine scope's applications and configuration folders
 * (null or "" returns to the XDG default for that one). */
void plat_desktop_set_machine_dirs(const char* apps_dir, const char* config_dir);

int plat_desktop_apps_dir(plat_desktop_scope scope, char* out, size_t size);
int plat_desktop_config_dir(plat_desktop_scope scope, char* out, size_t size);
/* The user's autostart folder. */
int plat_desktop_autostart_dir(char* out, size_t size);

/* Writes dir/file_name (creating dir) as an application entry named name
 * whose Exec is the program, quoted and escaped, followed by a blank and
 * args (taken as written; may be null). mime_types (may be null) becomes the
 * MimeType line. Replaces an entry of ours; EEXIST for a foreign file of
 * that name, which stays. */
int plat_desktop_write_entry(const char* dir, const char* file_name, const char* name, const char* program,
                             const char* args, const char* mime_types);

/* Removes dir/file_name when it is ours: 0 when removed or absent, EPERM
 * when a foreign file of that name stays. */
int plat_desktop_remove_entry(const char* dir, const char* file_name);

/* Whether dir/file_name exists and carries our marker. */
int plat_desktop_entry_is_ours(const char* dir, const char* file_name);

/* Whether dir/file_name is ours and its Exec runs program (as
 * plat_desktop_write_entry writes it): one install's entry among several
 * that share the name. 1 or 0. */
int plat_desktop_entry_runs(const char* dir, const char* file_name, const char* program);

/* Makes entry the default handler of mime in the scope's mimeapps.list
 * ("[Default Applications]", "mime=entry"). For the user the system's
 * xdg-mime tool is asked first when installed; the line is written here
 * when it is missing afterwards. */
int plat_desktop_set_default(plat_desktop_scope scope, const char* mime, const char* entry);

/* Removes entry from the default handlers of mime (the whole line when it
 * names nothing else); another program's default stays. 0 also when there
 * was nothing to remove. */
int plat_desktop_unset_default(plat_desktop_scope scope, const char* mime, const char* entry);

/* The default handler line's value of mime into out ("" when none). */
int plat_desktop_get_default(plat_desktop_scope scope, const char* mime, char* out, size_t size);

/* Whether a program can put up a window: "-platform NAME" among its
 * arguments or a QT_QPA_PLATFORM other than xcb or wayland (a platform that
 * needs no display server, the caller's choice), or a display in the
 * environment (DISPLAY, WAYLAND_DISPLAY). 1 or 0. */
int plat_desktop_can_show_windows(int argc, char* const* argv);

#ifdef __cplusplus
}
#endif

#endif
