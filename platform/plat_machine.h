/* Machine facts the update check names releases by: the processor width in
 * the update document's words.
 *
 * Thread rule: any thread may call. */
#ifndef PLAT_MACHINE_H
#define PLAT_MACHINE_H

#ifdef __cplusplus
extern "C" {
#endif

/* "win64" on a machine with a 64-bit processor architecture, else "win32"
 * (a static text). */
const char* plat_machine_platform_name(void);

/* Whether the architecture name (as uname reports it) is a 64-bit one. */
int plat_machine_is_64bit_arch(const char* machine);

#ifdef __cplusplus
}
#endif

#endif
