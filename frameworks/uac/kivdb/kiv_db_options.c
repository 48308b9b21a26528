/* The database options of the node database, read on every call from the
 * server configuration. */
#include <stdio.h>
#include <string.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"

/* Defaults of the server configuration's database options. */
#define DEFAULT_PORT_REDIS 31415u
#define DEFAULT_CONNECTION_TIMEOUT 20u
#define DEFAULT_LOAD_TIMEOUT 600u

static kiv_db_options_fn s_source;

void kiv_db_set_options_source(kiv_db_options_fn fn) { s_source = fn; }

void kiv_db_options_defaults(kiv_db_options* o) {
    memset(o, 0, sizeof *o);
    o->type = TV_DB_TYPE_REDIS;
    snprintf(o->host, sizeof o->host, "%s", "localhost");
    o->port = DEFAULT_PORT_REDIS;
    o->connection_timeout = DEFAULT_CONNECTION_TIMEOUT;
    o->load_timeout = DEFAULT_LOAD_TIMEOUT;
    snprintf(o->bind_ip_address, sizeof o->bind_ip_address, "%s", "127.0.0.1");
    snprintf(o->config_save, sizeof o->config_save, "%s", "900 1");
}

tv_err_t kiv_db_read_options(kiv_db_options* out) {
    if (!out) return TV_EINVAL;
    kiv_db_options_defaults(out);
    if (s_source) return s_source(out);
    return kiv_db_read_server_options(out);
}
