/* Start and end of the configuration library. So far the least form: a
 * per-process reference count that later work fills with the loading and
 * release of the configuration file set. */
#ifndef TV_UAC_H
#define TV_UAC_H

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the configuration library once per process; later calls only
 * count. 0. */
tv_err_t tv_uac_initialize(void);

/* Releases the configuration file set and deinitialises the library when the
 * last initialisation is released; nothing when none is held. */
void tv_uac_mgr(void);

/* How many initialisations are held. */
int tv_uac_init_count(void);

#ifdef __cplusplus
}
#endif

#endif
