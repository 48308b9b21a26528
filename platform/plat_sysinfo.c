/* System facts stand-in (see plat_sysinfo.h). */
#define _GNU_SOURCE
#include "plat_sysinfo.h"

#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

static atomic_int g_wow64_override = -1;

int plat_sys_hostname(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    struct utsname u;
    if (uname(&u) != 0) return errno;
    if (strlen(u.nodename) >= size) return ERANGE;
    strcpy(out, u.nodename);
    return 0;
}

int plat_sys_os_info(plat_os_info* out) {
    if (!out) return EINVAL;
    memset(out, 0, sizeof *out);
    struct utsname u;
    if (uname(&u) != 0) return errno;
    snprintf(out->sysname, sizeof out->sysname, "%s", u.sysname);
    snprintf(out->release, sizeof out->release, "%s", u.release);
    snprintf(out->machine, sizeof out->machine, "%s", u.machine);
    if (sscanf(u.release, "%d.%d", &out->major, &out->minor) < 1) out->major = out->minor = 0;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    out->cpu_count = n > 0 ? (int)n : 1;
    return 0;
}

int plat_sys_exe_path(char* out, size_t size) {
    if (!out || size == 0) return EINVAL;
    ssize_t n = readlink("/proc/self/exe", out, size);
    if (n < 0) return errno;
    if ((size_t)n >= size) return ERANGE; /* readlink does not say how long the whole text is */
    out[n] = '\0';
    return 0;
}

void plat_sys_set_wow64_override(int value) { atomic_store(&g_wow64_override, value); }

int plat_sys_is_wow64(int* out) {
    if (!out) return EINVAL;
    int forced = atomic_load(&g_wow64_override);
    if (forced == 0 || forced == 1) {
        *out = forced;
        return 0;
    }
    *out = 0;
    if (sizeof(void*) >= 8) return 0;
    struct utsname u;
    if (uname(&u) != 0) return errno;
    *out = strstr(u.machine, "64") != NULL;
    return 0;
}

int plat_sys_disk_free(const char* path, uint64_t* block_size, uint64_t* avail_blocks, uint64_t* total_blocks,
                       uint64_t* free_blocks) {
    if (!path || !*path || !block_size || !avail_blocks || !total_blocks) return EINVAL;
    struct statvfs st;
    if (statvfs(path, &st) != 0) return errno;
    *block_size = st.f_frsize ? st.f_frsize : st.f_bsize;
    *avail_blocks = st.f_bavail;
    *total_blocks = st.f_blocks;
    if (free_blocks) *free_blocks = st.f_bfree;
    return 0;
}
