/* The storage-provider layer under every local file operation of a sync
 * session.
 *
 * A provider is a table of file-system operations that works below one root,
 * the docroot. The manager (raza_mgr) knows the built-in providers and finds
 * one by a docroot's scheme; a context (raza_ctx) is one provider bound to one
 * docroot, with its callback channel (pvclntl: resolved options, the provider
 * environment and the open virtual I/O handles). The rest of the engine calls
 * the front functions (raza_dir_open, raza_file_stat, ...) with a context.
 *
 * Every result is a runtime code (tv_err_t). Paths are UTF-8 with "/"
 * separators, at most TV_PATH_MAX bytes.
 *
 * Thread rule: a manager and a context are created and freed on one thread
 * (the engine's configuration thread); operations on one context may come
 * from several threads at once and keep their state on the stack or in their
 * own handles. The channel's mutex guards the open handles and their
 * completion records. */
#ifndef RAZA_H
#define RAZA_H

#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_modules.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_path.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names of the provider interface in the module registry. */
#define RAZA_IFACE "raza"
#define RAZA_VERSION "1"
#define RAZA_MAGIC "RAZA_VERSION_MAGIC_021"

/* Item type of a symbolic link in a status record (directories 1, files 2). */
#define RAZA_TYPE_LINK 7

/* Stat flags of the front functions: follow symbolic links, full record. */
#define RAZA_STAT_FOLLOW 0x1
#define RAZA_STAT_FULL 0x2

/* raza_dir_open flags: list the whole tree, depth first. */
#define RAZA_DIR_RECURSIVE 2

/* raza_item_delete / dir_create flags. */
#define RAZA_RECURSIVE 1

/* Capability flags of a context. */
#define RAZA_CAP_NO_SYMLINK 0x1
#define RAZA_CAP_NO_RESERVED1 0x4
#define RAZA_CAP_NO_RESERVED2 0x8

/* The environment settings the built-in providers read. */
#define RAZA_ENV_IO_DIRECT "IO_DIRECT"
#define RAZA_ENV_IO_SYNC "IO_SYNC"

/* Companion of an item that is encrypted at rest. */
#define RAZA_EAR_META_SUFFIX ".tav-meta"

/* Paths inside a provider: TV_PATH_MAX characters and the terminator. */
#define RAZA_PATH_SIZE (TV_PATH_MAX + 1)

typedef struct raza_ctx raza_ctx;
typedef struct raza_vio raza_vio;
typedef struct pvclntl pvclntl;

/* A name and a value; arrays end with a null name. */
typedef struct raza_pair {
    const char* name;
    const char* value;
} raza_pair;

/* Application callbacks. */
typedef void (*raza_log_fn)(raza_ctx* ctx, int level, const char* text);
/* 0: found (buffer filled); TV_ERANGE: the name is unknown to the application. */
typedef tv_err_t (*raza_app_getenv_fn)(raza_ctx* ctx, raza_vio* vio, const char* name, char* buf, size_t size,
                                       size_t* len);
typedef tv_err_t (*raza_app_setopt_fn)(raza_ctx* ctx, const char* name, void* value);
/* Completion of an operation on a vio (event number, error, text, user value). */
typedef void (*raza_app_complete_fn)(raza_ctx* ctx, int event, tv_err_t err, const char* text, void* user);

/* The provider's event function (pvclntl_cb_handler); up to five arguments
 * follow the error text. */
typedef tv_err_t (*raza_event_fn)(raza_ctx* ctx, int event, tv_err_t err, const char* text, ...);

/* Initialisation record of a provider context, in this order. */
typedef struct raza_init_params {
    const char* exec_path;
    const char* docroot;
    const char* user;           /* owner of created items, or null */
    const char* group;          /* or null */
    void* pass1;                /* passed through, not read */
    void* pass2;                /* passed through, not read */
    const char* userinfo;       /* "user[:password]", URL-escaped, or null */
    const char* partial_suffix; /* or null */
    raza_log_fn log_fn;         /* null: the runtime log */
    int log_level;              /* 0: derived from the runtime log */
    raza_app_getenv_fn getenv_fn;
    raza_app_setopt_fn setopt_fn;
    const char* const* env; /* "name=value" texts, null-terminated, or null */
    void* channel_value;
    void* options;              /* the caller's user options object (tv_uac_object), or null */
    void* conf_set;             /* configuration file set (tv_uac_conf_set), or null */
    const raza_pair* filters;   /* or null */
    const raza_pair* overrides; /* or null */
    void* pass3;                /* passed through, not read */
} raza_init_params;

/* The caller's part of the record for raza_mgr_lookup (entries 3 to 8 and
 * 11 to 19 of raza_init_params, in that order). */
typedef struct raza_lookup_options {
    const char* user;
    const char* group;
    void* pass1;
    void* pass2;
    const char* userinfo;
    const char* partial_suffix;
    raza_app_getenv_fn getenv_fn;
    raza_app_setopt_fn setopt_fn;
    const char* const* env;
    void* channel_value;
    void* options;
    void* conf_set;
    const raza_pair* filters;
    const raza_pair* overrides;
    void* pass3;
} raza_lookup_options;

/* A buffer handed to a provider's read and write operations. */
typedef struct raza_buf {
    uint32_t len;
    unsigned char* data;
} raza_buf;

/* ---- browsing records ---- */

typedef struct raza_host_info {
    char* os;
    void* reserved1;
    char* language;
    char* territory;
    char* codeset;
    char** roots;
    uint32_t root_count;
    void* reserved2;
} raza_host_info;

typedef struct raza_node {
    char* name;
    int type; /* 1 directory, 2 file, 7 symbolic link */
    int mode;
    char* owner;
    char* group;
    char* target; /* or null; "/" appended when the target is a directory */
    uint64_t size;
    int64_t change_time;
    int64_t mod_time;
    int64_t access_time;
    tv_err_t error; /* non-zero for an error node */
} raza_node;

typedef struct raza_du {
    uint64_t bytes;
    uint32_t files;
    uint32_t others;
    uint32_t dirs;
    uint32_t errors;
    uint32_t excluded;
} raza_du;

typedef struct raza_df {
    char path[RAZA_PATH_SIZE];
    char reserved1[RAZA_PATH_SIZE];
    char reserved2[RAZA_PATH_SIZE];
    uint64_t total_bytes;
    uint64_t used_bytes;
    uint64_t avail_bytes;
    uint64_t reserved3;
    tv_err_t error;
} raza_df;

/* Frees what browse_info and browse_ls hand out. */
void raza_host_info_free(raza_host_info* info);
void raza_nodes_free(raza_node** nodes, uint32_t count);

/* Multi-session range of an openwrite. */
typedef struct raza_range {
    uint64_t start;
    uint64_t length;
} raza_range;

/* ---- the operation table ---- */

typedef tv_err_t (*raza_dir_open_op)(raza_ctx* ctx, const char* path, void** handle, int flags);
typedef tv_err_t (*raza_dir_close_op)(raza_ctx* ctx, void* handle);
/* *name receives the entry's path relative to the listed directory (owned by
 * the handle, valid until the next call); EDIREND at the end. */
typedef tv_err_t (*raza_dir_next_op)(raza_ctx* ctx, void* handle, const char** name);
typedef tv_err_t (*raza_dir_create_op)(raza_ctx* ctx, const char* path, const int* mode, int flags);
typedef tv_err_t (*raza_dir_stat_op)(raza_ctx* ctx, void* handle, tv_stat* st, int flags, char* target,
                                     size_t target_size, int target_flags, tv_stat* target_st);
typedef tv_err_t (*raza_file_stat_op)(raza_ctx* ctx, const char* path, tv_stat* st, int flags, char* target,
                                      size_t target_size, int target_flags, tv_stat* target_st, int option);
typedef tv_err_t (*raza_item_delete_op)(raza_ctx* ctx, const char* path, int flags);
typedef tv_err_t (*raza_link_create_op)(raza_ctx* ctx, const char* target, const char* path);
typedef tv_err_t (*raza_file_create_op)(raza_ctx* ctx, const char* path, const int* mode, const void* data, size_t len);
typedef tv_err_t (*raza_file_contents_op)(raza_ctx* ctx, const char* path, uint64_t* size, void* buf, int64_t offset);
typedef tv_err_t (*raza_browse_info_op)(raza_ctx* ctx, raza_host_info* info);
typedef tv_err_t (*raza_browse_ls_op)(raza_ctx* ctx, const char* path, void* unused1, void* unused2,
                                      const char* const* patterns, uint32_t pattern_count, raza_node*** nodes,
                                      uint32_t* count);
typedef tv_err_t (*raza_browse_du_op)(raza_ctx* ctx, const char* path, void* unused1, void* unused2, int no_follow,
                                      const char* const* patterns, uint32_t pattern_count, const char* suffix_a,
                                      const char* suffix_b, const char* restriction, raza_du* du);
typedef tv_err_t (*raza_browse_df_op)(raza_ctx* ctx, const char* path, raza_df** entries, uint32_t* count);
typedef tv_err_t (*raza_file_md5_op)(raza_ctx* ctx, const char* path, int flag, char*** texts, uint32_t* count);
typedef tv_err_t (*raza_item_copy_op)(raza_ctx* ctx, const char* src, const char* dst, int follow, const int* mode);
typedef tv_err_t (*raza_item_rename_op)(raza_ctx* ctx, const char* src, const char* dst);
typedef tv_err_t (*raza_startread_op)(raza_ctx* ctx, raza_vio* vio, void* handle, int64_t offset);
typedef tv_err_t (*raza_startwrite_op)(raza_ctx* ctx, raza_vio* vio, void* handle, int64_t offset);
typedef tv_err_t (*raza_close_op)(raza_ctx* ctx, raza_vio* vio, void* handle);
typedef tv_err_t (*raza_openread_op)(raza_ctx* ctx, raza_vio* vio, void** handle, const char* path, int64_t size_limit);
typedef tv_err_t (*raza_openwrite_op)(raza_ctx* ctx, raza_vio* vio, void** handle, const char* path, int64_t file_size,
                                      int resume, uint64_t* low_contig, void* unused, const raza_range* range);
typedef tv_err_t (*raza_write_op)(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset,
                                  raza_buf* buf);
typedef tv_err_t (*raza_read_op)(raza_ctx* ctx, raza_vio* vio, void* handle, int discard, int64_t offset, uint32_t len,
                                 raza_buf* buf);
typedef tv_err_t (*raza_reserved_op)(raza_ctx* ctx, raza_vio* vio, void* handle);
typedef tv_err_t (*raza_disk_free_op)(raza_ctx* ctx, const char* path, uint64_t* bytes_per_cluster,
                                      uint64_t* free_clusters, uint64_t* total_clusters);
typedef tv_err_t (*raza_low_contig_op)(raza_ctx* ctx, const char* path, uint64_t* out);

typedef struct raza_ops {
    raza_dir_open_op dir_open;
    raza_dir_close_op dir_close;
    raza_dir_next_op dir_next;
    raza_dir_create_op dir_create;
    raza_dir_stat_op dir_stat;
    raza_file_stat_op file_stat;
    raza_item_delete_op item_delete;
    raza_link_create_op link_create;
    raza_file_create_op file_create;
    raza_file_contents_op file_contents;
    raza_browse_info_op browse_info;
    raza_browse_ls_op browse_ls;
    raza_browse_du_op browse_du;
    raza_browse_df_op browse_df;
    raza_file_md5_op file_md5;
    raza_item_copy_op item_copy;
    raza_item_rename_op item_rename;
    raza_startread_op startread;
    raza_startwrite_op startwrite;
    raza_close_op close;
    raza_openread_op openread;
    raza_openwrite_op openwrite;
    raza_reserved_op reserved1;
    raza_write_op write;
    raza_read_op read;
    raza_reserved_op reserved2;
    raza_disk_free_op disk_free;
    raza_low_contig_op get_low_contiguous_byte;
} raza_ops;

typedef void (*raza_destroy_fn)(raza_ctx* ctx);

/* A provider's init function: (context, size of the context structure,
 * record, configuration text or null, its length). */
typedef tv_err_t (*raza_init_fn)(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params, const char* config,
                                 size_t config_len);

/* Provider log function of a context: prefixes "raza:<name> ". */
typedef void (*raza_plog_fn)(raza_ctx* ctx, int level, const char* fmt, ...);

/* One provider bound to one docroot. */
struct raza_ctx {
    pvclntl* channel;
    void* pdata; /* the provider's own record */
    raza_log_fn app_log;
    raza_plog_fn log;
    int log_level;
    raza_event_fn event;
    char* name;
    char* docroot;
    char* storage_user;
    char* storage_password;
    uint32_t chunk_size;
    uint64_t caps;
    int path_mode; /* 0 paths as given, 2 joined to the docroot first */
    raza_destroy_fn destroy;
    raza_ops ops;
};

/* The manager: the module registry and the two paths it was given. */
typedef struct raza_mgr {
    tv_modules modules;
    char* exec_path;
    char* extra_dir;
} raza_mgr;

/* Directory handle of the front functions. */
typedef struct raza_dir {
    const void* mark;
    void* handle;
} raza_dir;

/* ---- manager and contexts ---- */

/* Registers the built-in providers (no directory is searched). options is
 * the configuration's user options object (tv_uac_object) or null: its
 * raza_whitelist and raza_blacklist (10 rules each) filter the providers; a
 * list that cannot be loaded fails the initialisation. */
TV_NODISCARD tv_err_t raza_mgr_init2(raza_mgr* mgr, const char* exec_path, const char* extra_dir, void* options);
void raza_mgr_free(raza_mgr* mgr);
/* The built-in entries ("faux", "file", "stdio", "stdio-tar" from the front). */
TV_NODISCARD tv_err_t tv_modules_probe_raza_builtin(tv_module_entry** head, const char* config);
/* The scheme of a docroot URL, or "file". */
TV_NODISCARD tv_err_t raza_docroot2name(char** name, const char* docroot);
TV_NODISCARD tv_err_t raza_mgr_lookup(raza_mgr* mgr, raza_ctx** ctx, const char* docroot,
                                      const raza_lookup_options* options, const char* config);
TV_NODISCARD tv_err_t raza_provider_create(raza_ctx** ctx, raza_init_fn init, const raza_init_params* params,
                                           const char* config);
void raza_provider_free(raza_ctx** ctx);

/* The built-in init functions. */
TV_NODISCARD tv_err_t raza_file_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params,
                                              const char* config, size_t config_len);
TV_NODISCARD tv_err_t raza_stdio_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params,
                                               const char* config, size_t config_len);
TV_NODISCARD tv_err_t raza_stdio_tar_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params,
                                                   const char* config, size_t config_len);
TV_NODISCARD tv_err_t raza_faux_provider_init(raza_ctx* ctx, size_t ctx_size, const raza_init_params* params,
                                              const char* config, size_t config_len);

/* ---- front functions ---- */

TV_NODISCARD tv_err_t raza_dir_open(raza_ctx* ctx, const char* path, raza_dir** dir, int flags);
/* *name: the next entry's relative path; skips encrypted-at-rest companions
 * and partially written files. EDIREND at the end. */
TV_NODISCARD tv_err_t raza_dir_next(raza_ctx* ctx, raza_dir* dir, const char** name);
TV_NODISCARD tv_err_t raza_dir_close(raza_ctx* ctx, raza_dir** dir);
TV_NODISCARD tv_err_t raza_dir_stat(raza_ctx* ctx, raza_dir* dir, tv_stat* st, int flags);
TV_NODISCARD tv_err_t raza_dir_create(raza_ctx* ctx, const char* path, const int* mode, int flags, void* extra);
TV_NODISCARD tv_err_t raza_file_stat(raza_ctx* ctx, const char* path, tv_stat* st, int flags, int option);
TV_NODISCARD tv_err_t raza_file_stat_ex(raza_ctx* ctx, const char* path, tv_stat* st, int flags, char* target,
                                        size_t target_size, int target_flags, tv_stat* target_st, int option);
TV_NODISCARD tv_err_t raza_item_delete(raza_ctx* ctx, const char* path, int flags);
/* *size in: room of buf, out: bytes read (null counts as 0). */
TV_NODISCARD tv_err_t raza_file_contents(raza_ctx* ctx, const char* path, uint64_t* size, void* buf, int64_t offset);

/* ---- paths ---- */

TV_NODISCARD tv_err_t raza_resolve_path(raza_ctx* ctx, const char** out, char* buf, size_t size, const char* path,
                                        int mode);
TV_NODISCARD tv_err_t raza_docroot_join(char* buf, size_t size, const char* docroot, const char* path);
/* The providers' join: no path copies the docroot; EBADPATHNAME, EDOCROOT. */
TV_NODISCARD tv_err_t raza_path_join(const char* docroot, const char* path, char* buf, size_t size);
/* 1 when path resolves to the context's docroot itself. */
int raza_is_docroot(raza_ctx* ctx, const char* path);

/* ---- environment and callback channel ---- */

/* Events a provider raises through ctx->event. */
enum {
    pvclp_cb_invalid = 0,
    pvclp_cb_write_complete = 1,
    pvclp_cb_write_flushed = 2,
    pvclp_cb_openread = 3,
    pvclp_cb_openwrite = 4,
    pvclp_cb_close = 5,
    pvclp_cb_getenv = 6,
    pvclp_cb_name = 7,
    pvclp_cb_setopt = 8,
    e_pvclp_cb_conf_bool_by_name = 9,
    e_pvclp_cb_conf_double_by_name = 10,
    e_pvclp_cb_conf_int32_by_name = 11,
    e_pvclp_cb_conf_uint32_by_name = 12,
    e_pvclp_cb_conf_int64_by_name = 13,
    e_pvclp_cb_conf_uint64_by_name = 14,
    e_pvclp_cb_conf_str_by_name = 15,
    e_pvclp_cb_conf_timeval_by_name = 16,
    e_pvclp_cb_partial_file_suffix = 17
};

/* Sources of a configuration value. */
enum { PVCLNTL_SRC_DEFAULT = 0, PVCLNTL_SRC_PROVIDER = 1, PVCLNTL_SRC_CONF = 2 };

typedef struct pvclntl_conf {
    void* options; /* the resolved user options (tv_uac_object), owned */
    struct pvclntl_conf* self;
    uint32_t chunk_size;
    int chunk_size_src;
    uint32_t max_wfiles;
    int max_wfiles_src;
    uint64_t max_mem;
    int max_mem_src;
} pvclntl_conf;

typedef struct raza_env_entry {
    char* name;
    char* value; /* null: the name alone */
} raza_env_entry;

typedef struct raza_env {
    raza_ctx* ctx;
    pvclntl_conf* conf;
    raza_app_getenv_fn getenv_fn;
    raza_env_entry* entries;
    size_t count;
    size_t cap;
} raza_env;

/* A pending data chunk of a vio. */
typedef struct raza_chunk {
    struct raza_chunk* next;    /* in the vio */
    struct raza_chunk* ch_next; /* in the channel */
    raza_buf buf;
    int64_t offset;
} raza_chunk;

enum { RAZA_VIO_READ = 1, RAZA_VIO_WRITE = 2 };
/* vio_close flags. */
enum { RAZA_VIO_WAIT = 1, RAZA_VIO_NO_EVENT = 2, RAZA_VIO_FORCE = 4 };

struct raza_vio {
    raza_ctx* ctx;
    void* handle; /* the provider's */
    void* user;
    char* name;
    int refs;
    tv_mutex lock;
    raza_chunk* chunks;
    int direction;
    tv_err_t result;
    char* error_text;
    int waiting;
    int notify;
    int done;
    tv_cond cond;
    struct raza_vio* next; /* in the channel's open list */
};

enum { PVCLNTL_STOPWATCHES = 10 };

struct pvclntl {
    raza_ctx* ctx;
    void* value;
    struct pvclntl* self;
    int closing;
    tv_mutex mutex;
    tv_cond cond;
    pvclntl_conf conf;
    pvclntl_conf* conf_ref;
    char* suffix;
    raza_env env;
    raza_env* env_ref;
    raza_chunk* chunks;
    uint32_t chunk_count;
    uint64_t chunk_bytes;
    raza_vio* vios;
    uint32_t writers;
    void* threads; /* none of the built-in providers starts one */
    uint64_t watch_start[PVCLNTL_STOPWATCHES];
    raza_app_complete_fn complete;
    raza_app_setopt_fn setopt_fn;
};

TV_NODISCARD tv_err_t pvclntl_create(pvclntl** out, raza_ctx* ctx, const raza_init_params* params, const char* config);
void pvclntl_destroy(pvclntl** channel);
void pvclntl_close_all(pvclntl* channel);
TV_NODISCARD tv_err_t pvclntl_conf_init(pvclntl_conf* conf, const raza_init_params* params);
TV_NODISCARD tv_err_t pvclntl_setopt(raza_ctx* ctx, const char* name, void* value);
TV_NODISCARD tv_err_t pvclntl_cb_handler(raza_ctx* ctx, int event, tv_err_t err, const char* text, ...);
const char* pvclntl_event_name(int event);

TV_NODISCARD tv_err_t raza_env_init(raza_env* env, raza_ctx* ctx, pvclntl_conf* conf, const raza_init_params* params,
                                    const char* config);
void raza_env_free(raza_env* env);
TV_NODISCARD tv_err_t raza_env_get_to(raza_env* env, raza_vio* vio, const char* name, char* buf, size_t size,
                                      size_t* len);
TV_NODISCARD tv_err_t raza_env_bool(raza_ctx* ctx, const char* name, int* flag);
/* 0 with the password in buf (when given, size bytes); ENOENT when none is
 * configured. The password is never logged. */
TV_NODISCARD tv_err_t raza_env_ear_password(raza_env* env, const char* path, void* unused, char* buf, size_t size);
int raza_is_ear_meta(raza_ctx* ctx, const char* name);

/* Opens a vio for the application (direction RAZA_VIO_READ or _WRITE) and
 * puts it on the channel's open list. */
TV_NODISCARD tv_err_t vio_open(pvclntl* channel, raza_vio** out, const char* name, int direction, void* handle,
                               void* user);
TV_NODISCARD tv_err_t vio_close(pvclntl* channel, raza_vio* vio, int flags);

#ifdef __cplusplus
}
#endif

#endif
