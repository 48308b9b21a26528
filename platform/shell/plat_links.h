/* Favourite links of the desktop program's task folders, the Linux way.
 *
 * The "Links" folder is $XDG_DATA_HOME/Tavela/Links (default
 * ~/.local/share/Tavela/Links); plat_links_set_dir replaces it (tests). A
 * link is our own small text file "<name>.lnk" in that folder:
 *
 *   [TavelaLink]
 *   Target=<absolute folder>
 *   IconFile=<icon file>
 *   IconIndex=<number>
 *
 * Its visible form is one line "file://<folder> <name>" in the GTK bookmarks
 * file ($XDG_CONFIG_HOME/gtk-3.0/bookmarks, default ~/.config/...), the
 * folder percent-encoded. Creating, retargeting, renaming and removing a
 * link add, change or drop exactly its own line; every other line stays as
 * it was.
 *
 * Results are 0 or a POSIX errno value.
 * Thread rule: the folder override is process-wide and set before use; the
 * file operations may run on any thread but are not serialised with each
 * other. */
#ifndef PLAT_LINKS_H
#define PLAT_LINKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_LINK_SUFFIX ".lnk"
/* A link name has 1 to this many characters (not bytes). */
#define PLAT_LINK_NAME_MAX 100
#define PLAT_LINK_PATH_MAX 4096

typedef struct {
    char target[PLAT_LINK_PATH_MAX];
    char icon_file[PLAT_LINK_PATH_MAX];
    int icon_index;
} plat_link_info;

/* Replaces the Links folder (null or "" returns to the default). */
void plat_links_set_dir(const char* dir);
/* The Links folder's path (whether or not it exists). */
int plat_links_dir(char* out, size_t size);
/* Makes the Links folder and its missing parents. */
int plat_links_make_dir(void);

/* Whether name can name a link: 1 to PLAT_LINK_NAME_MAX characters of
 * valid UTF-8, one path component (no "/", not "." or ".."), no control
 * characters. 1 or 0. */
int plat_link_name_ok(const char* name);
/* "<Links folder>/<name>.lnk": EINVAL for a name that cannot name a link,
 * ENOENT when the Links folder does not exist. */
int plat_link_path(const char* name, char* out, size_t size);

/* Writes the link (replacing any file there) and adds its bookmark line. */
int plat_link_create(const char* link_path, const char* target, const char* icon_file, int icon_index);
/* Reads a link file: ENOENT when missing, EINVAL when it is not one of ours. */
int plat_link_resolve(const char* link_path, plat_link_info* out);
/* Points the link at target, keeping its icon, and moves its bookmark line
 * along. Nothing is written when it already points there. */
int plat_link_retarget(const char* link_path, const char* target);
/* Renames the link file (EEXIST when to exists: nothing is replaced) and
 * gives its bookmark line the new name. */
int plat_link_rename(const char* from, const char* to);
/* Deletes a link and its bookmark line. Only a regular ".lnk" file directly
 * inside the Links folder is ever deleted: any other path is EPERM and stays.
 * 0 when the file is already gone. */
int plat_link_remove(const char* link_path);

/* The GTK bookmarks file's path. */
int plat_bookmarks_path(char* out, size_t size);
/* The bookmark line of a folder and a label, without the line break. */
int plat_bookmark_line(const char* folder, const char* label, char* out, size_t size);
/* Whether the bookmarks file holds exactly that line: 1 or 0. */
int plat_bookmark_present(const char* folder, const char* label);

#ifdef __cplusplus
}
#endif

#endif
