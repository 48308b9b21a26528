/* System facts stand-in: the machine's name, the operating system's name and
 * version, processor facts, the running program's path, free disk space and
 * the 32-on-64-bit question, read from the real system (uname, sysconf,
 * /proc, statvfs).
 *
 * Results are 0 or a POSIX errno value; callers above map them. */
#ifndef PLAT_SYSINFO_H
#define PLAT_SYSINFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char sysname[65]; /* "Linux" */
    char release[65]; /* the full release text, e.g. "6.1.0-18-amd64" */
    char machine[65]; /* the processor architecture, e.g. "x86_64" */
    int major;        /* leading numbers of the release */
    int minor;
    int cpu_count; /* processors online */
} plat_os_info;

/* The machine's network name; ERANGE when it does not fit. */
int plat_sys_hostname(char* out, size_t size);

int plat_sys_os_info(plat_os_info* out);

/* The running program's full path from /proc/self/exe; ERANGE when it does not fit. */
int plat_sys_exe_path(char* out, size_t size);

/* Sets *out to 1 when this is a 32-bit process on a 64-bit system. A value set
 * with plat_sys_set_wow64_override (0 or 1) is answered instead of the real
 * fact, so the 32-bit view of the registry can be exercised on a 64-bit build;
 * -1 returns to the real fact. */
int plat_sys_is_wow64(int* out);
void plat_sys_set_wow64_override(int value);

/* Block size and the available (to the caller), total and free block counts
 * of the file system that holds path. free_blocks may be null. */
int plat_sys_disk_free(const char* path, uint64_t* block_size, uint64_t* avail_blocks, uint64_t* total_blocks,
                       uint64_t* free_blocks);

#ifdef __cplusplus
}
#endif

#endif
