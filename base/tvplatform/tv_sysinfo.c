/* Facts about the machine, from the platform layer's system facts. */
#define _GNU_SOURCE
#include "tv_sysinfo.h"

#include <ctype.h>
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plat_sysinfo.h"
#include "tv_log.h"
#include "tv_path.h"
#include "tv_str.h"

/* Filled on first use and then only read; a racing first fill writes the same text. */
static char g_hostname[TV_SYSINFO_TEXT_MAX];
/* Set after a successful read and not before, so a failed lookup is tried again on the next call
   instead of being remembered. */
static int g_hostname_ok;

static tv_err_t fill_hostname(void) {
    if (g_hostname_ok) return TV_OK;
    /* An empty name counts as a failure too, so TV_OK implies that the cache holds some text. */
    if (plat_sys_hostname(g_hostname, sizeof g_hostname) != 0 || !g_hostname[0]) return TV_EINVAL;
    g_hostname_ok = 1;
    return TV_OK;
}

tv_err_t tv_hostname(char* buf, size_t size) {
    if (!buf || size == 0) return TV_EINVAL;
    tv_err_t rc = fill_hostname();
    if (rc) {
        buf[0] = '\0';
        return rc;
    }
    return tv_str_to(buf, g_hostname, (unsigned)size);
}

/* Lends the static cache itself, so the caller must not free the pointer; it stays valid as long
   as the process runs. On failure *out is NULL. */
tv_err_t tv_hostname_ptr(const char** out) {
    if (!out) return TV_EINVAL;
    tv_err_t rc = fill_hostname();
    *out = rc ? NULL : g_hostname;
    return rc;
}

tv_err_t tv_os_version_string(char* buf, size_t size) {
    if (!buf || size == 0) return TV_EINVAL;
    plat_os_info os;
    int e = plat_sys_os_info(&os);
    if (e) {
        buf[0] = '\0';
        return tv_err_from_errno(e);
    }
    int n = snprintf(buf, size, "%s %d.%d %s", os.sysname, os.major, os.minor, os.release);
    if (n < 0) return TV_EINVAL;
    /* snprintf returns the length of the full text without its terminator, so n equal to size
       already means a cut: "Linux 6.1 6.1.0" has 15 characters and needs a size of 16. */
    if ((size_t)n >= size) {
        TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, NULL), "only trims a cut sequence; the cut is reported by the caller");
        return TV_EBUFFER;
    }
    return TV_OK;
}

tv_err_t tv_client_id_string(char* buf, size_t size, const char* name, const char* version) {
    if (!buf || !name || !version) return TV_EINVAL;
    /* Refused before buf is touched, so its old content stays. With name "app" and version "1.2"
       the least size is 3 + 3 + 23 = 29. A size of 0 also ends here. */
    if (size < strlen(name) + strlen(version) + 23) return TV_ERANGE;
    plat_os_info os;
    int e = plat_sys_os_info(&os);
    if (e) return tv_err_from_errno(e);
    int n = snprintf(buf, size, "%s/%s, (%s %d.%d)", name, version, os.sysname, os.major, os.minor);
    if (n < 0) return TV_EINVAL;
    if ((size_t)n >= size) {
        TV_IGNORE_RESULT(tv_utf8_fix_tail(buf, NULL), "only trims a cut sequence; the cut is reported by the caller");
        return TV_EBUFFER;
    }
    return TV_OK;
}

tv_err_t tv_locale_info(tv_locale* out) {
    if (!out) return TV_EINVAL;
    memset(out, 0, sizeof *out);
    const char* cur = setlocale(LC_CTYPE, NULL);
    if (!cur) return TV_ELOCALE;
    /* Each width of 128 leaves room for the terminator. "en_US.UTF-8" fills three parts, "C" fills
       the first alone, and an "@" modifier after the codeset is dropped. "en_US" yields two parts,
       which the check below rejects. */
    int n = sscanf(cur, "%128[^_]_%128[^.].%128[^@]", out->language, out->territory, out->codeset);
    if (n != 1 && n != 3) {
        memset(out, 0, sizeof *out);
        return TV_ELOCALE;
    }
    return TV_OK;
}

/* The cast is needed because isalpha is undefined for negative char values. p[1] is read once p[0]
   has proved to be a letter, so an empty string is not overrun. */
static int has_drive_letter(const char* p) { return isalpha((unsigned char)p[0]) && p[1] == ':'; }

tv_err_t tv_disk_free(const char* path, uint64_t* bytes_per_cluster, uint64_t* avail_clusters,
                      uint64_t* total_clusters) {
    if (!path || !*path || !bytes_per_cluster || !avail_clusters || !total_clusters) return TV_EINVAL;
    if (has_drive_letter(path)) return TV_EIO;
    char sys[TV_PATH_MAX];
    if (tv_path_to_system(path, sys, sizeof sys) != TV_OK) return TV_EINVAL;
    int e = plat_sys_disk_free(sys, bytes_per_cluster, avail_clusters, total_clusters, NULL);
    return e ? tv_err_from_errno(e) : TV_OK;
}

tv_err_t tv_drive_list(tv_drive** out) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    tv_drive* d = calloc(1, sizeof *d);
    if (!d) return TV_ENOMEM;
    strcpy(d->root, "/"); /* one tree, one root */
    *out = d;
    return TV_OK;
}

void tv_drive_list_free(tv_drive** list) {
    if (!list) return;
    while (*list) {
        tv_drive* next = (*list)->next;
        free(*list);
        *list = next;
    }
}

/* One record for path; a medium that is not there gives a record with 21. */
static tv_err_t space_record(const char* path, tv_disk_space** out) {
    tv_disk_space* r = calloc(1, sizeof *r);
    if (!r) return TV_ENOMEM;
    tv_err_t rc = tv_str_to(r->path, path, sizeof r->path);
    if (rc == TV_OK && tv_path_is_unc(path) && tv_str_ends_with(path, "/") != 0)
        rc = tv_str_cat(r->path, "/", sizeof r->path);
    if (rc) {
        free(r);
        /* The buffer that ran out is the record's own path field, so the path itself is too long. */
        return rc == TV_EBUFFER ? TV_EPATHMAX : rc;
    }
    uint64_t bs = 0, avail = 0, total = 0, freeb = 0;
    char sys[TV_PATH_MAX];
    int e = tv_path_to_system(r->path, sys, sizeof sys) == TV_OK ? plat_sys_disk_free(sys, &bs, &avail, &total, &freeb)
                                                                 : EINVAL;
    /* A missing medium is still a result: the caller gets TV_OK and a record with zero byte
       counts, and has to look at its error field. */
    if (e == ENOMEDIUM || e == EIO) {
        r->error = TV_ENOTREADY;
    } else if (e) {
        free(r);
        return tv_err_from_errno(e);
    } else {
        r->total_bytes = total * bs;
        r->avail_bytes = avail * bs;
        /* Used space comes from the free count, not the available count, and the two can differ.
           With 4096-byte blocks, 100 total, 30 free and 25 available, used is 286720 and available
           102400, which together stay below the total of 409600. */
        r->used_bytes = (total - freeb) * bs;
    }
    *out = r;
    return TV_OK;
}

tv_err_t tv_disk_space_list(tv_disk_space** out, const char* path) {
    if (!out) return TV_EINVAL;
    *out = NULL;
    if (path) return space_record(path, out);
    tv_drive* drives = NULL;
    tv_err_t rc = tv_drive_list(&drives);
    tv_disk_space** tail = out;
    for (tv_drive* d = drives; rc == TV_OK && d; d = d->next) {
        rc = space_record(d->root, tail);
        /* The new record's next field is NULL from calloc, so the list is terminated after each
           step and keeps the order of the drives. */
        if (rc == TV_OK) tail = &(*tail)->next;
    }
    tv_drive_list_free(&drives);
    /* All or nothing: records linked before the failure are freed and *out returns to NULL. */
    if (rc) tv_disk_space_list_free(out);
    return rc;
}

void tv_disk_space_list_free(tv_disk_space** list) {
    if (!list) return;
    while (*list) {
        tv_disk_space* next = (*list)->next;
        free(*list);
        *list = next;
    }
}

int tv_is_wow64(void) {
    int v = 0;
    int e = plat_sys_is_wow64(&v);
    if (e) {
        tv_log_err("IsWow64Process failed with error code %d", tv_err_from_errno(e));
        return 1;
    }
    return v;
}
