// The engine configuration: the install tree's folders found from the running
// program, the user's option set from "tavela.conf", the docroot and the
// mapping between wire paths (relative to the docroot) and local paths, and the
// process-wide settings other engine parts read (Sync_settings).
//
// Thread rule: a Sync_config and Sync_settings are written on the thread that
// starts the engine, before any session exists; afterwards sessions and
// engine threads only read them, except Load_settings(access key), which runs
// on the peer link's thread while a responder session is set up and replaces
// the docroot fields and the provider. No lock protects them: the order of
// start-up does. The provider alone is shared: a session holds the one it
// was built with until it ends, whatever a later load puts in its place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sync_logger.h"
#include "sync_storage_layer.h"

class Sync_instance_params;
namespace Tavela {
namespace Sync {
class Symlink_filter;
}
}  // namespace Tavela
struct tv_uac_conf_set;
struct tv_uac_user_options;
struct _xmlDoc;

// Failure of this part, and a path outside the docroot.
constexpr int32_t SYNC_ERR_CONFIG = 45093;   // 0xb025
constexpr int32_t SYNC_ERR_DOCROOT = 45072;  // 0xb010

// Where the snapshot store keeps its databases (the kind from
// "mirra_db_spec": 0 disk, 1 LMS, 2 memory; and the SQLite VFS name). The
// store sits above this floor, so it installs its setter here when it is
// linked in, and each load of the configuration hands it the choice; with
// none installed the choice goes nowhere.
using Sync_storage_setter = void (*)(int kind, const std::string& vfs_name);
// Installs the setter (null: none); returns the one installed before. Any
// thread; the setter is called on the thread that loads the configuration.
Sync_storage_setter Set_sync_storage_setter(Sync_storage_setter setter);

// The process-wide settings the configuration writes (the last load wins).
struct Sync_settings {
    static Sync_settings& Get();
    // Back to the values the process starts with (the loaded set is kept).
    void Reset();

    uint64_t activity_files_max = 100000;
    bool activity_logging = false;
    bool management_activity_logging = false;
    int32_t kv_port = 31415;
    std::string local_node_id;
    std::string local_cluster_id;
    bool files_filelock_enabled = false;
    int32_t files_filelock_restriction = 0;  // 0 none, 1 write
    int32_t peer_request_timeout_ms = 30000;
    int32_t transfer_connection_timeout_ms = 20000;
    int32_t session_event_timeout_ms = 20000;
    int32_t peer_session_timeout_ms = 10000;
    std::vector<std::string> global_filter_rules;
    std::string file_event_log_path;
    std::string db_location;
    int32_t db_kind = 0;  // 0 Disk, 1 LMS, 2 Memory
    int32_t identity_source = 0;
    std::string identity;
    // The loaded configuration file set; installed as the process set, which
    // the configuration library releases when the next set is installed.
    tv_uac_conf_set* conf_set = nullptr;
    // Rules files may be read from standard input (server side only: a
    // desktop host would block on it for ever).
    bool stdin_rules_allowed = false;
};

// An access key as the peer link's responder sees it.
struct Sync_access_key_info {
    std::string id;
    std::string storage;  // its docroot
};

class Sync_config {
public:
    // conf_file and user may be null (empty). In server mode the environment
    // variable TAVELA_AUTH_TOKEN=token turns both transfer authorisations to
    // "?allow:token"; the desktop (client mode) never reads it. storage is
    // the provider layer the docroot is loaded through; it outlives the
    // configuration and every provider the configuration handed out.
    Sync_config(const char* program_arg, const char* conf_file, const char* user, bool is_server,
                const Sync_storage_layer& storage);
    ~Sync_config();
    Sync_config(const Sync_config&) = delete;
    Sync_config& operator=(const Sync_config&) = delete;

    // Locate_paths, then Load_settings; the first non-zero code.
    [[nodiscard]] int32_t Init(const Sync_instance_params& params, std::string& error_text);
    [[nodiscard]] int32_t Locate_paths(const Sync_instance_params& params);
    [[nodiscard]] int32_t Load_settings(std::string& error_text);
    [[nodiscard]] int32_t Load_settings(const Sync_access_key_info& access_key);
    // principal_is_admin comes from the authenticated token's claims.
    [[nodiscard]] int32_t Load_access_key_settings(const Sync_access_key_info& access_key,
                                                   const std::string& principal_id, bool principal_is_admin);
    // Releases the provider of the docroot loaded before and sets up the
    // docroot's own: a direct one for a plain path, the URI scheme's provider
    // (through the manager) otherwise.
    [[nodiscard]] int32_t Load_docroot(const std::string& docroot);
    // Initialises the provider manager for bin_dir, once; 0 or the layer's code.
    [[nodiscard]] int32_t Init_raza_manager();
    [[nodiscard]] int32_t Set_override(const std::string& name, const std::string& value);
    [[nodiscard]] int32_t Apply_overrides(tv_uac_user_options* options);
    [[nodiscard]] int32_t Reckon_xattr_settings(tv_uac_user_options* options, std::string& error_text);

    // A local path below the docroot as a wire path ("/" for the docroot
    // itself); SYNC_ERR_DOCROOT for a path outside it.
    [[nodiscard]] int32_t Local_path_to_wire(const std::string& local_path, std::string& wire_path) const;
    // A wire path as a local path below the docroot; SYNC_ERR_DOCROOT for a
    // wire path with a ".." component, a NUL, a "\" or a drive prefix.
    [[nodiscard]] int32_t Wire_path_to_local(const std::string& wire_path, std::string& local_path) const;

    // The mode for a new directory: directory_create_mode when configured,
    // otherwise mode with directory_create_grant_mask's bits added.
    uint32_t Effective_mode(uint32_t mode) const;
    // Creates a directory with Effective_mode(mode) set explicitly (the
    // process's creation mask stays as it is). 0 or the runtime's code.
    [[nodiscard]] int32_t Create_directory(const std::string& path, uint32_t mode) const;

    // The symbolic-link filter of a session on this configuration's docroot:
    // a direct filter over a plain docroot, otherwise one over the URI path.
    std::unique_ptr<Tavela::Sync::Symlink_filter> Make_symlink_filter() const;

    int64_t Watchd_scan_period() const { return watchd_scan_period_; }

    const std::string& Root_dir() const { return root_dir_; }
    const std::string& Bin_dir() const { return bin_dir_; }
    const std::string& Etc_dir() const { return etc_dir_; }
    const std::string& Var_dir() const { return var_dir_; }
    const std::string& Port_dir() const { return port_dir_; }
    const std::string& Sync_port_dir() const { return sync_port_dir_; }
    const std::string& Log_dir() const { return log_dir_; }
    const std::string& Conf_file() const { return conf_file_; }
    const std::string& User() const { return user_; }
    bool Is_server() const { return is_server_ != 0; }
    bool Plain_docroot() const { return plain_docroot_ != 0; }
    const std::string& Plain_docroot_path() const { return plain_docroot_path_; }
    const std::string& Uri_path() const { return uri_path_; }
    const std::string& Docroot_uri() const { return docroot_uri_; }
    int32_t Acl_mode() const { return acl_mode_; }
    int32_t Xattr_mode() const { return xattr_mode_; }
    tv_uac_user_options* User_options() const { return user_options_; }
    // The docroot's provider; null before a docroot loaded, or after a load
    // failed. Any thread.
    std::shared_ptr<raza_ctx> Provider() const { return std::atomic_load(&provider_); }
    bool Raza_manager_ready() const { return raza_manager_ready_; }
    const std::map<std::string, std::string>& Overrides() const { return overrides_; }

private:
    void Log_named(int32_t level, const char* operation, const std::string& text) const;
    void Release_user_options();
    void Replace_provider(raza_ctx* provider);
    // With a configuration of several option sets: the user's option set
    // again, narrowed to the sets keyed to the docroot's provider, with the
    // overrides on top. 0 or SYNC_ERR_CONFIG.
    [[nodiscard]] int32_t Filter_options_for_provider(const std::string& docroot);

    std::unique_ptr<Sync_logger> logger_;
    std::string bin_dir_;
    std::string root_dir_;
    std::string etc_dir_;
    std::string var_dir_;
    std::string port_dir_;
    std::string sync_port_dir_;
    std::string log_dir_;
    std::string conf_file_;
    std::string user_;
    std::string program_arg_;
    std::map<std::string, std::string> overrides_;
    tv_uac_user_options* user_options_ = nullptr;
    // The option sets user_options_ replaced, which sessions may still read,
    // and the set narrowed for each provider name (user_options_ or kept)
    // with the result of applying the overrides to it.
    std::vector<tv_uac_user_options*> kept_options_;
    std::map<std::string, std::pair<tv_uac_user_options*, int32_t>> narrowed_options_;
    bool raza_manager_ready_ = false;
    raza_mgr* raza_manager_ = nullptr;
    uint8_t plain_docroot_ = 0;
    std::shared_ptr<raza_ctx> provider_;
    std::string uri_path_;
    std::string docroot_uri_;
    std::string plain_docroot_path_;
    uint8_t is_server_ = 0;
    bool quiet_ = false;
    int32_t acl_mode_ = 0;
    int32_t xattr_mode_ = 0;
    int64_t watchd_scan_period_ = 0;
    const Sync_storage_layer& storage_;
};

// The text of the last node that expression selects in the parsed document:
// 22 for a missing argument or size <= 0, 28682 when the expression cannot be
// evaluated, 28677 when the text does not fit in size - 1 bytes, 2 when
// nothing matches, 0 on success.
[[nodiscard]] int32_t Xpath_get_text(_xmlDoc* document, const char* expression, char* out, int32_t size);

// The access key's identifier text.
std::ostream& Print_access_key(std::ostream& out, const Sync_access_key_info& access_key);

// One log line collected piece by piece; Flush writes it to the runtime's
// debug log when logging is on and the engine's level is at least level,
// then empties it.
class Sync_debug_line {
public:
    std::ostream& Stream() { return stream_; }
    void Flush(int32_t level);
    void Reset() { stream_.str(std::string()); }

private:
    std::ostringstream stream_;
};

// The mode of a preserve_acls / preserve_xattrs text: 0 for none or empty,
// 1 native, 2 metafile, -1 for any other text.
int32_t Xattr_mode_from_text(const std::string& text);

// Whether every segment of a wire path (a path the peer names) is acceptable
// below the docroot: no "..", no NUL, no backslash and no drive prefix. The
// peer-side handlers of the algorithm check their paths with it too.
bool Wire_path_is_contained(const std::string& wire);

constexpr int32_t SYNC_XATTR_NATIVE = 1;
constexpr int32_t SYNC_XATTR_METAFILE = 2;
