/* The local provider's record, shared by its operation files. */
#ifndef RAZA_FILE_PRIV_H
#define RAZA_FILE_PRIV_H

#include "raza.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct raza_file_data {
    char docroot[RAZA_PATH_SIZE];
    int docroot_len;
    int docroot_set;
    int dir_mode;
    int file_mode;
    int exit_on_error;
    void* owner; /* never set: owners are not changed on this platform */
    int io_direct;
    int io_sync;
    int fail_on_attr_error;
} raza_file_data;

/* Fills the browsing entries of the local provider's table. */
void raza_file_browse_ops(raza_ops* ops);

/* The local provider's contents and space operations below a docroot,
 * shared with the stream providers. */
TV_NODISCARD tv_err_t raza_local_contents(const char* docroot, const char* path, uint64_t* size, void* buf,
                                          int64_t offset);
TV_NODISCARD tv_err_t raza_local_disk_free(const char* docroot, const char* path, uint64_t* bpc, uint64_t* freec,
                                           uint64_t* total);

#ifdef __cplusplus
}
#endif

#endif
