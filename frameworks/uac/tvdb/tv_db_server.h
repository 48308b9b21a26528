/* The starter of a local key-value server: locates the server program
 * "tavelaredisd" in the transfer product's install tree ("sbin", then
 * "bin"), composes the server's whole configuration as lines and starts the
 * program by its absolute path with the arguments {program, "-"} in a new
 * session, writing the lines to its standard input. The server daemonizes
 * itself and writes its own pid file; the caller polls until a connection
 * succeeds. Only the redis server type can be started.
 *
 * Values are checked before anything starts: a value with a line break (it
 * would add a configuration line of its own) or a bind address that does not
 * parse is refused with TV_EINVAL. Paths are written in the server's own
 * quoting.
 *
 * Threads: the settings are process-wide and unguarded; they are set and
 * used from one connect path at a time. */
#ifndef TV_DB_SERVER_H
#define TV_DB_SERVER_H

#include <stddef.h>

#include "tvplatform/tv_err.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extra configuration lines of one start. */
#define TV_DB_SERVER_EXTRA_MAX 127
/* The data directory and log file hold at most this many characters. */
#define TV_DB_SERVER_DIR_MAX 519
/* A snapshot rule holds fewer characters than this. */
#define TV_DB_SERVER_SAVE_SIZE 64
/* The configuration text fed to the server. */
#define TV_DB_SERVER_CONFIG_MAX 4095
/* The port of the pid path when none is given. */
#define TV_DB_SERVER_DEFAULT_PORT 31415

/* Starts a server: extra lines follow reserved, ending with a null pointer.
 * A line that begins with an item name and a blank replaces that item; any
 * other comes before the items. 0 when the program was started. */
TV_NODISCARD tv_err_t tv_db_server_start(const char* type, int port, const void* reserved, ...);
/* Starts from a DB spec; with a bind address, with the one line "bind <addr>". */
TV_NODISCARD tv_err_t tv_db_server_parse_spec(const char* spec, const char* bind, const void* reserved);
TV_NODISCARD tv_err_t tv_db_server_start_spec(const char* spec, const void* reserved);

TV_NODISCARD tv_err_t tv_db_server_set_base_dir(const char* type, const char* dir);
TV_NODISCARD tv_err_t tv_db_server_set_data_dir(const char* dir);
TV_NODISCARD tv_err_t tv_db_server_set_log_file(const char* dir, int port);
TV_NODISCARD tv_err_t tv_db_server_set_save(const char* rule);
/* "<base>/var/run/redis.<port>.pid"; TV_ENOENT when the base directory does
 * not exist. */
TV_NODISCARD tv_err_t tv_db_server_pid_path(char* buf, size_t size, int port);

/* Forgets every setting and the located program, as at process start. */
void tv_db_server_reset(void);

#ifdef __cplusplus
}
#endif

#endif
