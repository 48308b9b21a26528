/* Custom folder icons the freedesktop way: a ".directory" file in the folder
 * whose "[Desktop Entry]" group names an icon of the program's installed
 * icon theme. Icon indices count over the program's icon groups 102, 105,
 * 106, 107, 108, 109 and 110; index 4 is named "tavela-drive-108".
 *
 * Setting writes our Icon line and the marker "X-Tavela-Icon=true"; an Icon
 * line the user had is kept aside as "X-Tavela-Previous-Icon=" and comes
 * back on reset. Reset removes only our entry: other lines stay, and the
 * file goes only when nothing else is left in it.
 *
 * Results are 0 or a POSIX errno value.
 * Thread rule: no state; calls on one folder are not serialised. */
#ifndef PLAT_FOLDERICON_H
#define PLAT_FOLDERICON_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAT_FOLDER_ICON_FILE ".directory"

/* The icon name of an index: EINVAL outside 0 to 6. */
int plat_folder_icon_name(int index, char* out, size_t size);
/* Gives the folder the icon of that index. */
int plat_folder_icon_set(const char* folder, int index);
/* Takes our icon off the folder; 0 also when it had none. */
int plat_folder_icon_reset(const char* folder);
/* Our icon name on the folder into out ("" when none). */
int plat_folder_icon_get(const char* folder, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
