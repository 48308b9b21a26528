/* Files of the plain layers: handle records, opening with portable flags,
 * reads that retry a transient system shortage, writes, seeks and truncation,
 * the portable status record, changing files (delete, rename, copy, link,
 * times) and the C runtime's streams.
 *
 * Paths are UTF-8 with "/" separators and are normalised (tv_path_to_system)
 * before every system call; a path that does not normalise gives TV_EINVAL. A failed
 * system call returns tv_err_last(). */
#ifndef TV_FILE_H
#define TV_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One system handle; -1 means none. */
typedef struct tv_handle {
    int fd;
} tv_handle;

typedef enum tv_file_type_t {
    TV_FILE_TYPE_DIR = 1,
    TV_FILE_TYPE_REG = 2,
    TV_FILE_TYPE_CHR = 3,
    TV_FILE_TYPE_OTHER = 65535
} tv_file_type_t;

/* Portable file status. file_id and nlink are filled only when asked for
 * (TV_STAT_ID) or from an open handle. */
typedef struct tv_stat {
    uint64_t file_id;
    uint64_t size;
    int type; /* tv_file_type_t */
    int mode; /* permission and type bits */
    int uid;
    int gid;
    int64_t change_time; /* seconds since 1970 */
    int64_t mod_time;
    int64_t access_time;
    int nlink;
    int32_t mod_time_ns; /* the nanoseconds within mod_time's second */
} tv_stat;

/* Flags of tv_file_stat / tv_file_stat_wide. */
#define TV_STAT_ID 0x2

/* Open flags of tv_file_open. */
#define TV_FILE_READ 0x1
#define TV_FILE_WRITE 0x2
#define TV_FILE_APPEND 0x4 /* append-only; replaces read and write */
#define TV_FILE_SHARE_READ 0x10
#define TV_FILE_SHARE_WRITE 0x20
#define TV_FILE_SHARE_DELETE 0x40
#define TV_FILE_CREATE 0x100   /* open or create; without it the file must exist */
#define TV_FILE_TRUNCATE 0x200 /* length 0 after opening */
#define TV_FILE_NO_BUFFERING 0x400
#define TV_FILE_WRITE_THROUGH 0x800

struct tv_dir_entry;

/* --- handles --- */
TV_NODISCARD tv_err_t tv_handle_init(tv_handle* h);
int tv_handle_is_valid(const tv_handle* h);
TV_NODISCARD tv_err_t tv_handle_close(tv_handle* h);

/* --- opening --- */
TV_NODISCARD tv_err_t tv_file_open(const char* path, tv_handle* h, int flags);
TV_NODISCARD tv_err_t tv_file_open_read(const char* path, tv_handle* h);
TV_NODISCARD tv_err_t tv_file_open_write(const char* path, tv_handle* h);
TV_NODISCARD tv_err_t tv_file_open_append(const char* path, tv_handle* h, int mode);
/* mode 7: the file must exist; any other mode creates it when missing. */
TV_NODISCARD tv_err_t tv_file_open_rw(const char* path, tv_handle* h, int mode);
/* Makes a missing regular file with the given permission bits, or narrows
 * an existing one's to them, without opening a file that exists: closing
 * any descriptor of a file drops every POSIX lock this process holds on it,
 * so a database another part of the process has open (SQLite locks through
 * its own descriptors) would lose its locks. A symbolic link at the path is
 * never followed (TV_EEXIST, nothing changed). */
TV_NODISCARD tv_err_t tv_file_make_private(const char* path, mode_t mode);

/* --- reading and writing --- */
/* One read; *count is set to 0 and then receives the bytes read. A read end
 * whose writer has gone gives 0 with nothing read. */
TV_NODISCARD tv_err_t tv_fileread(tv_handle* h, void* buf, size_t size, size_t* count);
TV_NODISCARD tv_err_t tv_file_write(tv_handle* h, const void* data, size_t size, size_t* count);
/* whence: 0 from the start, 1 from the current position, 2 from the end. */
TV_NODISCARD tv_err_t tv_file_seek(tv_handle* h, int64_t offset, int whence);
TV_NODISCARD tv_err_t tv_filetruncate(tv_handle* h, uint64_t length);
TV_NODISCARD tv_err_t tv_file_flush(tv_handle* h);
TV_NODISCARD tv_err_t tv_file_block_size(tv_handle* h, uint64_t* size);

/* The underlying read of tv_fileread, replaceable so that tests can inject
 * failures; NULL restores the system's read. Not for production use. */
typedef ssize_t (*tv_file_read_fn)(int fd, void* buf, size_t size);
void tv_file_set_read_fn(tv_file_read_fn fn);

/* --- status --- */
TV_NODISCARD tv_err_t tv_file_stat(const char* path, tv_stat* st, int flags);
TV_NODISCARD tv_err_t tv_file_stat_wide(const char* path, const struct tv_dir_entry* entry, tv_stat* st, int flags);
TV_NODISCARD tv_err_t tv_file_handle_stat(tv_handle* h, tv_stat* st);
TV_NODISCARD tv_err_t tv_file_setstat(tv_stat* st, const struct stat* sys);
int tv_file_exists(const char* path);

/* --- changing files --- */
TV_NODISCARD tv_err_t tv_file_delete(const char* path);
TV_NODISCARD tv_err_t tv_file_rename(const char* from, const char* to);
/* Like tv_file_rename, but an existing target is never replaced: TV_EEXIST. */
TV_NODISCARD tv_err_t tv_file_rename_noreplace(const char* from, const char* to);
TV_NODISCARD tv_err_t tv_file_copy(const char* from, const char* to);
TV_NODISCARD tv_err_t tv_file_link(const char* existing, const char* link);
/* Seconds since 1970; a negative time leaves that time unchanged; all -2
 * does nothing; -1 for modification or access time with a negative change
 * time sets both to now. */
TV_NODISCARD tv_err_t tv_file_set_times(const char* path, int64_t mod_time, int64_t access_time, int64_t change_time);
TV_NODISCARD tv_err_t tv_umask(int mask, int* old_mask);

/* Ownership and symbolic links are not offered by this library: these
 * answer as listed and change nothing. */
TV_NODISCARD tv_err_t tv_file_chown(tv_handle* h, const char* path);
TV_NODISCARD tv_err_t tv_chown_names(const char* path, const char* user, const char* group);
TV_NODISCARD tv_err_t tv_user_group_to_ids(const char* user, const char* group, int* id);
TV_NODISCARD tv_err_t tv_file_symlink(const char* target, const char* link);
TV_NODISCARD tv_err_t tv_op_not_supported(tv_handle* h, const char* path, int flag);
TV_NODISCARD tv_err_t tv_op_invalid(void);

/* --- fault injection for tests of renames and deletes ---
 * Callers that must survive failures this platform never produces (sharing
 * and lock violations, a busy network) are tested through this hook: when
 * set, tv_file_rename, tv_file_rename_noreplace and tv_file_delete ask fn first (op, the path, for a
 * rename the target as path2, and ctx) and return a non-zero answer without
 * touching anything; 0 lets the call go on. NULL removes the hook. Not for
 * production use; set it while no other thread renames or deletes. */
enum { TV_FILE_FAULT_RENAME = 1, TV_FILE_FAULT_DELETE = 2 };
typedef tv_err_t (*tv_file_fault_fn)(int op, const char* path, const char* path2, void* ctx);
void tv_file_set_fault_fn(tv_file_fault_fn fn, void* ctx);

/* --- C runtime streams --- */
TV_NODISCARD tv_err_t tv_fopen_read(const char* path, FILE** out);
TV_NODISCARD tv_err_t tv_fopen_write(const char* path, FILE** out);
/* TV_EINVAL for a null pointer, TV_EBADF when no stream is held or the close fails. */
TV_NODISCARD tv_err_t tv_fclose(FILE** stream);

#ifdef __cplusplus
}
#endif

#endif
