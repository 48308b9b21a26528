/* The login session number of this process: what tells the program's
 * per-session local endpoints apart when one user is logged in more than
 * once. It is the kernel's audit session id (procfs "self/sessionid");
 * where the system keeps none (the file is missing, unreadable or holds the
 * "unset" value), the uid stands in, so each user still gets a number of
 * their own.
 *
 * Thread rule: any thread may ask; installing a source is meant for test
 * set-up and is not synchronised with reads in flight beyond the atomic swap
 * of the pointer. */
#ifndef PLAT_SESSION_H
#define PLAT_SESSION_H

#ifdef __cplusplus
extern "C" {
#endif

/* The session number of this process. */
unsigned long plat_session_id(void);

/* The same, reading "<proc_root>/self/sessionid" (for tests that lay out
 * their own file). */
unsigned long plat_session_id_in(const char* proc_root);

/* The session number of the process whose procfs folder is proc_dir
 * ("/proc/<pid>"), read the same way; its owner's uid stands in when the
 * kernel keeps none, and (unsigned long)-1 when the folder cannot be read. */
unsigned long plat_session_id_of(const char* proc_dir);

/* Installs a replacement source (for tests); NULL restores the real one. */
void plat_session_set_source(unsigned long (*fn)(void));

#ifdef __cplusplus
}
#endif

#endif
