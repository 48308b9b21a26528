/* Small files that the platform layer reads whole and rewrites in one step
 * (desktop entries, bookmarks, link files, folder settings), and the folders
 * they live in. Error results are errno values, 0 for success. */
#ifndef PLAT_TEXTFILE_H
#define PLAT_TEXTFILE_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes dir and its missing parents with mode; folders that exist are left
 * as they are. ERANGE for a path beyond PATH_MAX. */
int plat_make_dirs(const char* dir, mode_t mode);
/* The whole file into a new NUL-terminated buffer the caller frees: *out is
 * null and the result ENOENT when the file is missing, EFBIG when it holds
 * more than max bytes (a file that large is not one of ours). */
int plat_textfile_read(const char* path, size_t max, char** out, size_t* len);
/* Replaces path with text through a temp file beside it and a rename, so a
 * reader sees the old or the new content, never a part. */
int plat_textfile_replace(const char* path, const char* text, size_t len, mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
