/* Named local sockets in the per-user folder, and their peers' uids. */
#include "plat_localsock.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "plat_pipe.h"

enum { LOCALSOCK_FOLDER_MAX = 4096 };

/* Zero (the kernel's answer) until a test installs its own. */
static _Atomic(int (*)(int, unsigned*)) g_localsock_resolver;

/* The name becomes a file name inside the folder: anything that could
 * leave the folder or name the folder itself is refused. */
static int plain_component(const char* name) {
    if (!name || !name[0]) return 0;
    if (strchr(name, '/')) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    return 1;
}

int plat_localsock_path(const char* data_root, const char* name, char* out, size_t cap) {
    if (!plain_component(name) || !out || cap == 0) return PLAT_PIPE_BAD_PATH;
    char folder[LOCALSOCK_FOLDER_MAX];
    int rc = plat_pipe_folder(data_root, folder, sizeof folder);
    if (rc != PLAT_PIPE_OK) return rc;
    struct sockaddr_un addr;
    int n = snprintf(out, cap, "%s/%s", folder, name);
    if (n < 0 || (size_t)n >= cap || (size_t)n >= sizeof addr.sun_path) return PLAT_PIPE_BAD_PATH;
    return PLAT_PIPE_OK;
}

int plat_localsock_peer_uid(int fd, unsigned* uid) {
    int (*resolver)(int, unsigned*) = atomic_load(&g_localsock_resolver);
    if (!uid) return PLAT_PIPE_ERROR;
    if (resolver) return resolver(fd, uid);
    return plat_pipe_peer_uid(fd, uid);
}

void plat_localsock_set_uid_resolver(int (*fn)(int fd, unsigned* uid)) { atomic_store(&g_localsock_resolver, fn); }
