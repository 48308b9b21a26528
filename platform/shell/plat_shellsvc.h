/* The desktop shell's services that this system lacks, as our own small
 * stand-ins, and the program's per-user temporary folder.
 *
 * Show-item service: where the reveal of a file cannot reach a file manager
 * (or a test wants to see what would be shown), the request is recorded
 * here while recording is on.
 *
 * Shell-window service: no namespace root of ours exists yet, so a request
 * to open a window on it is recorded, and from then on a window on that
 * root counts as shown. plat_shellwin_wait polls for it the way the program
 * waits for a new window (20 tries 500 ms apart), with the sleep injectable.
 *
 * Temporary folder: "${TMPDIR:-/tmp}/tavela-<uid>", mode 0700, ours; the
 * copy folder "tvcopy" lies in it and is deleted without following any
 * symbolic link.
 *
 * Results are 0 or a POSIX errno value unless said otherwise.
 * Thread rule: the recorders are process-wide and locked; any thread may
 * call. */
#ifndef PLAT_SHELLSVC_H
#define PLAT_SHELLSVC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The class identifier of the program's namespace root, generated once. */
#define PLAT_SHELL_ROOT_ID "{D440A552-2D01-408F-8271-54B50C4E250D}"
#define PLAT_SHELLWIN_WAIT_TRIES 20
#define PLAT_SHELLWIN_WAIT_MS 500
#define PLAT_SHELL_COPY_FOLDER "tvcopy"
/* At most this many requests of each service are kept; older ones go. */
#define PLAT_SHELL_RECORD_MAX 64

/* ---- show-item service ---- */

/* Recording on (1) or off (0); turning it on forgets earlier requests. */
void plat_showitem_set_recording(int on);
int plat_showitem_recording(void);
/* Records a request to show path selected in its folder: ENOTCONN while
 * recording is off (the caller then uses the system's ways). */
int plat_showitem_show(const char* path);
size_t plat_showitem_count(void);
/* The i-th request, oldest first: ERANGE past the end. */
int plat_showitem_get(size_t i, char* out, size_t size);

/* ---- shell-window service ---- */

/* Records a request for a new window on the root; the window then counts
 * as shown. */
int plat_shellwin_browse(const char* root_id);
/* 1 when a window on the root is shown, else 0. */
int plat_shellwin_has_window(const char* root_id);
/* Forgets every request and window. */
void plat_shellwin_reset(void);
size_t plat_shellwin_count(void);
int plat_shellwin_get(size_t i, char* out, size_t size);

typedef void (*plat_sleep_fn)(unsigned ms, void* ctx);
/* Looks up to tries times for a window on the root, sleeping interval_ms
 * between looks (sleep null: the real sleep). Returns the look that found
 * it (1 for the first) or 0 when none did. */
int plat_shellwin_wait(const char* root_id, int tries, unsigned interval_ms, plat_sleep_fn sleep, void* ctx);

/* ---- temporary folder ---- */

/* Makes and checks the per-user temporary folder: a folder of another user,
 * or a symbolic link in its place, is EPERM. */
int plat_shell_temp_dir(char* out, size_t size);
/* "<temporary folder>/tvcopy" (the folder is made, the copy folder not). */
int plat_shell_copy_dir(char* out, size_t size);
/* Deletes path and everything in it without following symbolic links (a
 * link is removed, never what it points to) and without leaving its file
 * system. 0 when it does not exist. */
int plat_shell_delete_tree(const char* path);

#ifdef __cplusplus
}
#endif

#endif
