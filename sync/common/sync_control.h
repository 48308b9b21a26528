/* Process-wide switches of the sync engine that the program's frame sets.
 *
 * Thread rule: written on the main thread when the log level changes; the
 * engine's threads only read it, so a reader may see the old value once. */
#ifndef SYNC_CONTROL_H
#define SYNC_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How much the engine logs: 0 (the start) keeps its session records to
 * itself; above 0 it writes them. The application log sets 2 at its trace
 * level and 0 otherwise. */
extern int32_t Sync_debug_level;

#ifdef __cplusplus
}
#endif

#endif
