/* The "server" and "client" option classes with the server's companion lists
 * (authentication providers, init processes, reverse-proxy rules), the
 * catalogue classes "http_server", "database" and "central_server", and the
 * cached server object of the process's current configuration set.
 *
 * Threads: as for every option object, an object belongs to one thread at a
 * time. The cached server object is built once per installed set under its
 * own lock and may be read from several threads; it stays valid until
 * another set is installed with tv_uac_install_conf_set (or the process set
 * is released), which drops it together with the set it was read from. */
#ifndef TV_UAC_SERVER_OPTIONS_H
#define TV_UAC_SERVER_OPTIONS_H

#include "tv_uac_options.h"
/* The generated member tables, structs and class records of the classes. */
#include "tv_uac_central_server_options_gen.h"
#include "tv_uac_client_options_gen.h"
#include "tv_uac_database_options_gen.h"
#include "tv_uac_http_server_options_gen.h"
#include "tv_uac_process_options_gen.h"
#include "tv_uac_provider_options_gen.h"
#include "tv_uac_rproxy_options_gen.h"
#include "tv_uac_server_options_gen.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tv_uac_conf_set;

/* Bytes of an expanded path. */
#define TV_UAC_EXPANDED_PATH 520
/* Longest XML text of a server object with its companion sections. */
#define TV_UAC_SERVER_XML_MAX 65535

/* ---- companion lists of the server ------------------------------------------ */

/* One object per element (a node set holding only it); "post" is unused. */
tv_uac_object* tv_uac_provider_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                      int alternates, const tv_tree* vars);
tv_uac_object* tv_uac_process_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                     int alternates, const tv_tree* vars);
tv_uac_object* tv_uac_rproxy_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                    int alternates, const tv_tree* vars);

/* The list builders: the first object of a new list in document order, or
 * null when nothing matches. With a type pattern only the providers whose
 * type matches it; when none does, one default provider of that type. With
 * variables the rule builder keeps only the best-fitting rule. */
tv_uac_provider_options* tv_uac_get_provider_options(struct tv_uac_conf_set* set, const tv_tree* vars,
                                                     const char* type_pattern);
tv_uac_process_options* tv_uac_get_process_options(struct tv_uac_conf_set* set, const tv_tree* vars);
tv_uac_rproxy_options* tv_uac_get_rproxy_options(struct tv_uac_conf_set* set, const tv_tree* vars);

/* ---- server ------------------------------------------------------------------- */

tv_uac_object* tv_uac_create_server_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars);
/* From every "server" element of the set; a null set, or none, gives every
 * default. Null only when memory runs out. Release with tv_uac_object_free. */
tv_uac_server_options* tv_uac_get_server_options(tv_uac_server_options* obj, struct tv_uac_conf_set* set);
/* The base text, then the "authentication", "initd" and "rproxy" sections of
 * the lists that are not empty; with any section, null when the whole text
 * would need more than TV_UAC_SERVER_XML_MAX characters (never a cut text).
 * While the rule section is written, the server's own options of the first
 * rule are left out of the base text, so the text reads back as the same
 * rules. The caller frees the text. */
char* tv_uac_server_serialize_to_xml(tv_uac_object* obj, const char* prefix, const char* indent, int all,
                                     tv_uac_serialize_filter filter);
/* The server object of the current configuration set, built on first use and
 * rebuilt after another set is installed; not to be released by the caller.
 * Null only when memory runs out. */
tv_uac_server_options* tv_uac_get_server_options_cached(void);

/* ---- client -------------------------------------------------------------------- */

tv_uac_object* tv_uac_create_client_object(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int flags,
                                           int alternates, const tv_tree* vars);
/* From every "client" element of the set; a null set, or none, gives every
 * default. Null only when memory runs out. */
tv_uac_client_options* tv_uac_get_client_options(tv_uac_client_options* obj, struct tv_uac_conf_set* set);

/* ---- catalogue classes -------------------------------------------------------- */

/* A null node set gives every default. */
tv_uac_object* tv_uac_http_server_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                         int alternates, const tv_tree* vars);
tv_uac_object* tv_uac_database_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes, int post,
                                      int alternates, const tv_tree* vars);
/* path_vars (may be null) expands the variables of the two path options into
 * their "_expanded" buffers; vars is merged into the object's own tree. */
tv_uac_object* tv_uac_central_server_create(void* storage, struct tv_uac_conf_set* set, xmlNodePtr* nodes,
                                            const tv_tree* path_vars, int alternates, const tv_tree* vars);

#ifdef __cplusplus
}
#endif

#endif
