/* Starting a program detached: the program runs in a session of its own,
 * is never waited for and outlives the caller. Used to hand over to an
 * installer package.
 *
 * Thread rule: any thread may call. */
#ifndef PLAT_LAUNCH_H
#define PLAT_LAUNCH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs program (a path; no search of PATH) with the arguments args[0..count)
 * after its own name. Standard input and output go to /dev/null. Returns 0
 * once the program has been started (its image replaced ours), otherwise the
 * errno of the failing step: the error of exec (ENOENT, EACCES ...) when the
 * program could not be started, EINVAL for bad arguments. */
int plat_launch_detached(const char* program, const char* const* args, size_t count);

#ifdef __cplusplus
}
#endif

#endif
