/* The node database's view of the server configuration: the database
 * options of the current configuration set's cached "server" object. */
#include <stdio.h>
#include <string.h>

#include "kiv_db.h"
#include "kiv_db_priv.h"
#include "tv_uac.h"

/* Copies an option text; a text longer than its room is refused, not cut. */
static tv_err_t copy_option(char* out, size_t size, const char* value) {
    if (!value) return TV_OK;
    if (strlen(value) >= size) return TV_EBUFFER;
    memcpy(out, value, strlen(value) + 1);
    return TV_OK;
}

static uint32_t seconds(tv_uac_time t) { return t.sec > 0 ? (uint32_t)t.sec : 0u; }

tv_err_t kiv_db_read_server_options(kiv_db_options* o) {
    tv_uac_server_options* s = tv_uac_get_server_options_cached();
    if (!s) return TV_ENOMEM;
    o->type = s->db_type;
    o->port = s->db_port;
    o->connection_timeout = seconds(s->db_connection_timeout);
    o->load_timeout = seconds(s->db_load_timeout);
    tv_err_t rc = copy_option(o->host, sizeof o->host, s->db_host);
    if (!rc) rc = copy_option(o->dir, sizeof o->dir, s->db_dir);
    if (!rc) rc = copy_option(o->log_dir, sizeof o->log_dir, s->db_log_dir);
    if (!rc) rc = copy_option(o->bind_ip_address, sizeof o->bind_ip_address, s->db_bind_ip_address);
    if (!rc) rc = copy_option(o->config_save, sizeof o->config_save, s->db_config_save);
    return rc;
}
