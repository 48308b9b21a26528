/* Facts about the machine: its name, the operating system's version, the
 * client identification text, the locale, free disk space and the drive
 * roots, and whether this is a 32-bit process on a 64-bit system. */
#ifndef TV_SYSINFO_H
#define TV_SYSINFO_H

#include <stddef.h>
#include <stdint.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TV_SYSINFO_TEXT_MAX 520

/* The C runtime's current locale, split into its parts. */
typedef struct tv_locale {
    char language[129];
    char territory[129];
    char codeset[129];
} tv_locale;

/* One drive root per entry ("/" separators). */
typedef struct tv_drive {
    struct tv_drive* next;
    char root[TV_SYSINFO_TEXT_MAX];
} tv_drive;

/* Space on one drive or folder; error is 0 or TV_ENOTREADY. */
typedef struct tv_disk_space {
    struct tv_disk_space* next;
    char path[TV_SYSINFO_TEXT_MAX];
    char reserved1[TV_SYSINFO_TEXT_MAX];
    char reserved2[TV_SYSINFO_TEXT_MAX];
    uint64_t total_bytes;
    uint64_t used_bytes;
    uint64_t avail_bytes; /* available to the caller */
    tv_err_t error;
} tv_disk_space;

/* The computer name (read once and cached): 0, TV_EBUFFER when cut, TV_EINVAL when it
 * cannot be read. */
TV_NODISCARD tv_err_t tv_hostname(char* buf, size_t size);
TV_NODISCARD tv_err_t tv_hostname_ptr(const char** out);

/* "<system> <major>.<minor> <release>", e.g. "Linux 6.1 6.1.0-18-amd64". */
TV_NODISCARD tv_err_t tv_os_version_string(char* buf, size_t size);

/* "<name>/<version>, (<system> <major>.<minor>)": TV_EINVAL for null texts; TV_ERANGE when
 * size is below the two lengths plus 23; TV_EBUFFER when cut. */
TV_NODISCARD tv_err_t tv_client_id_string(char* buf, size_t size, const char* name, const char* version);

/* TV_ELOCALE when the locale cannot be read or does not split into 1 or
 * 3 parts. */
TV_NODISCARD tv_err_t tv_locale_info(tv_locale* out);

/* Block size and available and total block counts of the file system that
 * holds path. TV_EINVAL for null or empty arguments; TV_EIO for a drive-letter path
 * (there are no drives here). */
TV_NODISCARD tv_err_t tv_disk_free(const char* path, uint64_t* bytes_per_cluster, uint64_t* avail_clusters,
                                   uint64_t* total_clusters);

/* Every drive root: here the one root "/". */
TV_NODISCARD tv_err_t tv_drive_list(tv_drive** out);
void tv_drive_list_free(tv_drive** list);

/* One record for path (a network root gets a trailing "/"), or with a null
 * path one per drive root. */
TV_NODISCARD tv_err_t tv_disk_space_list(tv_disk_space** out, const char* path);
void tv_disk_space_list_free(tv_disk_space** list);

/* 1 for a 32-bit process on a 64-bit system (also when the check fails). */
int tv_is_wow64(void);

#ifdef __cplusplus
}
#endif

#endif
