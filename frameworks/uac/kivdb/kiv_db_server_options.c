/* The node database's view of the server configuration: the database
 * options of the current configuration set's cached "server" object. */
#include "kiv_db.h"
#include "kiv_db_priv.h"

tv_err_t kiv_db_read_server_options(kiv_db_options* o) {
    (void)o;
    return TV_ENOTPRESENT;
}
