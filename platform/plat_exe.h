/* Executable file names: the programs of the install tree are known by their
 * names with the Windows suffix ("tvcp.exe", "tavelacrypt.exe"); this gives
 * the suffix executables carry on this system, so callers can turn such a
 * name into the real file name.
 *
 * Thread rule: any thread may call. */
#ifndef PLAT_EXE_H
#define PLAT_EXE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The suffix of executable files here: "" (a static text). */
const char* plat_exe_suffix(void);

#ifdef __cplusplus
}
#endif

#endif
