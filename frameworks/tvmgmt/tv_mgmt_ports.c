/* Management port files: reading a folder of ".port" (required) and
 * ".optport" (optional) files into port entries, and connecting a context
 * from them. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tv_mgmt_sock.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"

#define REQUIRED_SUFFIX ".port"
#define OPTIONAL_SUFFIX ".optport"
#define NO_SUCH_PATH 3 /* the system's code for a missing path, beside 2 for a missing file */

enum { PORT_FILE_OK = 0, PORT_FILE_BAD_REQUIRED = -1, PORT_FILE_BAD_OPTIONAL = -2 };

static int ends_with(const char* name, const char* suffix) {
    size_t n = strlen(name), s = strlen(suffix);
    return n > s && memcmp(name + n - s, suffix, s) == 0;
}

/* Parses one port file into *entry. */
static int parse_port_file(const char* path, int optional, tv_mgmt_port* entry) {
    const char* kind = optional ? " optional" : " required";
    tv_handle h;
    TV_IGNORE_RESULT(tv_handle_init(&h), "fails only for a null argument, never passed here");
    tv_err_t rc = tv_file_open_read(path, &h);
    if (rc != TV_OK) {
        char t[128];
        tv_log_err("Cannot open%s management port file %s: %s (%d)", kind, path, tv_err_desc(rc, t, sizeof t), (int)rc);
        return optional ? PORT_FILE_BAD_OPTIONAL : PORT_FILE_BAD_REQUIRED;
    }
    char text[TV_MGMT_PORT_FILE_MAX + 1];
    size_t got = 0;
    rc = tv_fileread(&h, text, TV_MGMT_PORT_FILE_MAX, &got);
    TV_IGNORE_RESULT(tv_handle_close(&h), "closing a handle only read from, or on clean-up: nothing to recover");
    if (rc != TV_OK) {
        tv_log_err("Cannot read%s management port file %s (%d)", kind, path, (int)rc);
        if (!optional) fprintf(stderr, "Cannot read%s management port file %s (%d).\n", kind, path, (int)rc);
        return optional ? PORT_FILE_BAD_OPTIONAL : PORT_FILE_BAD_REQUIRED;
    }
    text[got] = '\0';
    if (got == TV_MGMT_PORT_FILE_MAX && !memchr(text, '\n', got) && !memchr(text, '\r', got) &&
        !memchr(text, ' ', got)) {
        tv_log_err("management port spec in%s file %s too long", kind, path);
        if (!optional) fprintf(stderr, "management port spec in%s file %s too long", kind, path);
        return optional ? PORT_FILE_BAD_OPTIONAL : PORT_FILE_BAD_REQUIRED;
    }
    /* [host:][s|S]port, then a blank, a line end or the end. */
    const char* colon = strchr(text, ':');
    const char* p = colon ? colon + 1 : text;
    int filtered = 0;
    if (*p == 's' || *p == 'S') {
        filtered = 1;
        ++p;
    }
    char* end = NULL;
    errno = 0;
    long port = strtol(p, &end, 10);
    int valid = end != p && errno == 0 && port >= 1 && port <= 65535 &&
                (*end == ' ' || *end == '\r' || *end == '\n' || *end == '\0');
    if (!valid) {
        tv_log_err("Management port file %s specifies invalid port number", path);
        if (!optional) fprintf(stderr, "Management port file %s specifies invalid port number '%s'.\n", path, text);
        return optional ? PORT_FILE_BAD_OPTIONAL : PORT_FILE_BAD_REQUIRED;
    }
    entry->host = NULL;
    if (colon && colon > text) {
        entry->host = strndup(text, (size_t)(colon - text));
        if (!entry->host) return optional ? PORT_FILE_BAD_OPTIONAL : PORT_FILE_BAD_REQUIRED;
    }
    entry->port = (uint16_t)port;
    entry->optional = optional;
    entry->filtered = filtered;
    return PORT_FILE_OK;
}

static int same_endpoint(const tv_mgmt_port* a, const tv_mgmt_port* b) {
    if (a->port != b->port) return 0;
    if (!a->host || !b->host) return !a->host && !b->host;
    return strcmp(a->host, b->host) == 0;
}

/* One pass over the folder: 0, -1 (folder) or -2 (a required file). */
static int read_pass(const char* dir, int optional, tv_mgmt_port* ports, int* count) {
    tv_dir d;
    TV_IGNORE_RESULT(tv_dir_init(&d), "fails only for a null argument, never passed here");
    tv_err_t rc = tv_dir_open(dir, &d);
    if (rc != TV_OK) {
        if (rc == TV_ENOENT || rc == NO_SUCH_PATH) {
            if (tv_log_get_level() >= 1) tv_log_dbg("No port files directory %s", dir);
        } else {
            tv_log_msg("Cannot open management port files directory %s (%d)", dir, (int)rc);
        }
        return -1;
    }
    const char* suffix = optional ? OPTIONAL_SUFFIX : REQUIRED_SUFFIX;
    size_t dir_len = strlen(dir);
    int result = 0;
    tv_dir_entry entry;
    while (tv_dir_read(&d, &entry) == TV_OK) {
        if (!ends_with(entry.name, suffix)) continue;
        if (*count >= TV_MGMT_MAX_SOCKETS) {
            tv_log_err("Too many management channels requested (max %d).\n", TV_MGMT_MAX_SOCKETS);
            if (!optional) {
                fprintf(stderr, "Too many management channels requested (max %d).\n", TV_MGMT_MAX_SOCKETS);
                result = -2;
            }
            break;
        }
        if (dir_len + strlen(entry.name) + 2 >= TV_PATH_MAX) {
            tv_log_err("Cannot open management port file %s/%s: path too long (%u)", dir, entry.name,
                       (unsigned)dir_len);
            if (optional) continue;
            fprintf(stderr, "Cannot open management port file %s: path too long.\n", dir);
            result = -2;
            break;
        }
        char path[TV_PATH_MAX];
        if (tv_path_join(dir, entry.name, path, sizeof path) != 0) continue;
        tv_mgmt_port* next = &ports[*count];
        if (parse_port_file(path, optional, next) != PORT_FILE_OK) {
            if (optional) continue;
            result = -2;
            break;
        }
        int duplicate = -1;
        for (int i = 0; i < *count && duplicate < 0; ++i)
            if (same_endpoint(&ports[i], next)) duplicate = i;
        if (duplicate >= 0) {
            if (tv_log_get_level() >= 1)
                tv_log_dbg("ignore duplicate management port %s:%hu", next->host ? next->host : "localhost",
                           next->port);
            if (!optional) ports[duplicate].optional = 0;
            free(next->host);
            next->host = NULL;
            continue;
        }
        if (tv_log_get_level() >= 2)
            tv_log_dbg("DREX management port: %s:%d", next->host ? next->host : "localhost", next->port);
        (*count)++;
    }
    TV_IGNORE_RESULT(tv_dir_close(&d), "closing after use or on a failure path: nothing to recover");
    return result;
}

int tv_mgmt_read_port_files(const char* dir, tv_mgmt_port* ports, int* count) {
    if (!dir || !ports || !count || *count < 0) return -1;
    int rc = read_pass(dir, 0, ports, count);
    if (rc != 0) return rc;
    return read_pass(dir, 1, ports, count);
}

void tv_mgmt_free_ports(tv_mgmt_port* ports, int count) {
    if (!ports) return;
    for (int i = 0; i < count; ++i) {
        free(ports[i].host);
        ports[i].host = NULL;
    }
}

int tv_mgmt_connect_context(tv_mgmt_context* ctx, const char* dir, tv_mgmt_port* ports, int* count, size_t raw_size,
                            int quiet) {
    if (!ctx || !ports || !count) return TV_EINVAL;
    if (!quiet && raw_size != 0 && tv_mgmt_drexmgr_io_init(ctx, raw_size) != 0) {
        ctx->error = TV_ENOMEM;
        snprintf(ctx->error_text, sizeof ctx->error_text, "memory allocation failure.");
        return TV_ENOMEM;
    }
    if (dir && tv_mgmt_read_port_files(dir, ports, count) == -2) {
        snprintf(ctx->error_text, sizeof ctx->error_text, "unable to read port files.");
        return TV_EINVAL;
    }
    if (*count == 0) return 0;
    /* A context already set up keeps its tables and connections: setting it up
     * again would drop them without closing or freeing. */
    if (!ctx->sockets && tv_mgmt_init(ctx) != 0) {
        tv_log_err("memory allocation failure initializing management");
        if (!quiet) {
            ctx->error = TV_ENOMEM;
            snprintf(ctx->error_text, sizeof ctx->error_text, "memory allocation failure.");
        }
        return TV_ENOMEM;
    }
    for (int i = 0; i < *count; ++i) {
        const tv_mgmt_port* p = &ports[i];
        if (tv_mgmt_connect(ctx, p->host, p->port, p->optional, p->filtered) >= 0) continue;
        const char* host = p->host ? p->host : "localhost";
        tv_log_err("%s management connection to %s:%u failed", p->optional ? "optional" : "required", host,
                   (unsigned)p->port);
        if (!p->optional) {
            snprintf(ctx->error_text, sizeof ctx->error_text, "required management connection to port %s:%u failed.\n",
                     host, (unsigned)p->port);
            return TV_ECONNREFUSED;
        }
    }
    return 0;
}
