/* Helpers shared by the storage-provider layer's own files. */
#ifndef RAZA_PRIV_H
#define RAZA_PRIV_H

#include <stddef.h>

#include "raza.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of text with secrets masked, for a log line (free()); null when
 * memory runs out. */
char* raza_mask(const char* text);
/* Overwrites a buffer that held a password. */
void raza_wipe(void* buf, size_t size);
/* Fills st from lstat (flags without RAZA_STAT_FOLLOW) or stat of path, with
 * symbolic links as RAZA_TYPE_LINK. */
TV_NODISCARD tv_err_t raza_sys_stat(const char* path, tv_stat* st, int flags);
/* Converts a system status record. */
void raza_stat_from_sys(tv_stat* st, const void* sys);
/* The containment test of a joined path against a docroot. */
TV_NODISCARD tv_err_t raza_in_root(const char* root, const char* path);
/* A log function of a provider: formats and hands the line to ctx->log. */
#define RAZA_LOG(ctx, level, ...)                                \
    do {                                                         \
        if ((ctx)->log) (ctx)->log((ctx), (level), __VA_ARGS__); \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
