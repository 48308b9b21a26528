// The engine configuration (see sync_config.h).
#include "sync_config.h"

#include <libxml/xpath.h>
#include <sys/stat.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "sync_params.h"
#include "sync_symlink.h"
#include "tv_uac.h"
#include "tv_uac_server_options.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_progdir.h"
#include "tvplatform/tv_tree.h"
#include "tvplatform/tv_url.h"
#include "tvplatform/tv_vars.h"

namespace {

constexpr const char* PRODUCT_INFO_FILE = "product-info.mf";
constexpr const char* CONF_FILE_NAME = "tavela.conf";
constexpr const char* ENGINE_VERSION = "3.8.0.163156";
constexpr const char* TOKEN_ENV = "TAVELA_AUTH_TOKEN";
constexpr const char* TOKEN_OVERRIDE_VALUE = "?allow:token";
constexpr const char* FILE_EVENT_LOG_XPATH = "//CONF/debug/mirra/file_event_log";
// The variable the configuration library's fitness rule matches an option
// element's provider attribute against; the providers narrow their own
// option sets by the same name.
constexpr const char* PROVIDER_FILTER_KEY = "raza_provider";
// An octal option left undefined reads as all bits set.
constexpr uint32_t OCTAL_UNDEFINED = 0xFFFFFFFFu;

// Constant-initialised, so a setter installed by another file's static
// initialiser is never overwritten by this one's.
std::atomic<Sync_storage_setter> g_storage_setter{nullptr};

std::string Normalized(const std::string& path) {
    char out[TV_PATH_MAX];
    if (tv_path_normalize(path.c_str(), out, sizeof out) != 0) return std::string();
    return out;
}

std::string Parent_of(const std::string& path) {
    char out[TV_PATH_MAX];
    if (path.empty() || tv_path_parent(path.c_str(), out, sizeof out) < 0) return std::string();
    return out;
}

std::string Joined(const std::string& dir, const std::string& name) {
    char out[TV_PATH_MAX];
    if (tv_path_join(dir.c_str(), name.c_str(), out, sizeof out) != 0) return std::string();
    return out;
}

bool Is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

tv_uac_object* Object_of(tv_uac_user_options* options) { return reinterpret_cast<tv_uac_object*>(options); }

std::string String_option(tv_uac_object* obj, const char* name) {
    const char* value = nullptr;
    if (!obj || tv_uac_object_get_string(obj, name, &value) != 0 || !value) return std::string();
    return value;
}

bool Bool_option(tv_uac_object* obj, const char* name) {
    int32_t value = 0;
    if (!obj || tv_uac_object_get_boolean(obj, name, &value) != 0) return false;
    return value != 0;
}

uint32_t Uint_option(tv_uac_object* obj, const char* name, uint32_t fallback) {
    uint32_t value = fallback;
    if (!obj || tv_uac_object_get_uint32(obj, name, &value) != 0) return fallback;
    return value;
}

int32_t Int_option(tv_uac_object* obj, const char* name, int32_t fallback) {
    int32_t value = fallback;
    if (!obj || tv_uac_object_get_int32(obj, name, &value) != 0) return fallback;
    return value;
}

}  // namespace

bool Wire_path_is_contained(const std::string& wire) {
    if (wire.find('\0') != std::string::npos || wire.find('\\') != std::string::npos) return false;
    bool first = true;
    size_t start = 0;
    while (start <= wire.size()) {
        size_t end = wire.find('/', start);
        if (end == std::string::npos) end = wire.size();
        const std::string_view part(wire.data() + start, end - start);
        if (part == "..") return false;
        if (first && !part.empty()) {
            // "C:" (or "C:x") as the first component names another drive.
            if (part.size() >= 2 && std::isalpha(static_cast<unsigned char>(part[0])) && part[1] == ':') return false;
            first = false;
        }
        start = end + 1;
    }
    return true;
}

Sync_settings& Sync_settings::Get() {
    static Sync_settings settings;
    return settings;
}

void Sync_settings::Reset() {
    tv_uac_conf_set* kept = conf_set;
    *this = Sync_settings();
    conf_set = kept;
}

int32_t Xattr_mode_from_text(const std::string& text) {
    if (text.empty() || text == "none") return 0;
    if (text == "native") return SYNC_XATTR_NATIVE;
    if (text == "metafile") return SYNC_XATTR_METAFILE;
    return -1;
}

Sync_storage_setter Set_sync_storage_setter(Sync_storage_setter setter) { return g_storage_setter.exchange(setter); }

Sync_config::Sync_config(const char* program_arg, const char* conf_file, const char* user, bool is_server,
                         const Sync_storage_layer& storage)
    : logger_(new Sync_logger("Sync_config")),
      conf_file_(conf_file ? conf_file : ""),
      user_(user ? user : ""),
      program_arg_(program_arg ? program_arg : ""),
      is_server_(is_server ? 1 : 0),
      storage_(storage) {
    Sync_settings::Get().stdin_rules_allowed = is_server;
    // The token override only ever applies to an engine a peer started; the
    // desktop's engine must not take transfer rights from its environment.
    if (!is_server) return;
    const char* token = std::getenv(TOKEN_ENV);
    if (!token) return;
    if (strcasecmp(token, "token") == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
            << "Token override: authorization_transfer_in_value and authorization_transfer_out_value = "
            << TOKEN_OVERRIDE_VALUE;
        TV_IGNORE_RESULT(Set_override("authorization_transfer_in_value", TOKEN_OVERRIDE_VALUE),
                         "no option set exists yet: the override is stored and applied by the load");
        TV_IGNORE_RESULT(Set_override("authorization_transfer_out_value", TOKEN_OVERRIDE_VALUE),
                         "no option set exists yet: the override is stored and applied by the load");
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Ignoring unknown token override: " << token;
    }
}

Sync_config::~Sync_config() {
    Replace_provider(nullptr);
    if (raza_manager_) storage_.Free_manager(raza_manager_);
    Release_user_options();
}

void Sync_config::Replace_provider(raza_ctx* provider) {
    std::shared_ptr<raza_ctx> owned;
    if (provider) {
        const Sync_storage_layer* layer = &storage_;
        owned.reset(provider, [layer](raza_ctx* ctx) { layer->Free_provider(ctx); });
    }
    std::atomic_store(&provider_, std::move(owned));
}

int32_t Sync_config::Init_raza_manager() {
    if (raza_manager_ready_) return 0;
    const int32_t rc = storage_.Init_manager(bin_dir_, &raza_manager_);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to initialize raza manager, error=" << rc;
        return rc;
    }
    raza_manager_ready_ = true;
    return 0;
}

void Sync_config::Release_user_options() {
    if (user_options_) tv_uac_object_free(Object_of(user_options_), 1);
    user_options_ = nullptr;
    for (tv_uac_user_options* kept : kept_options_) tv_uac_object_free(Object_of(kept), 1);
    kept_options_.clear();
    narrowed_options_.clear();
}

void Sync_config::Log_named(int32_t level, const char* operation, const std::string& text) const {
    SYNC_LOG(logger_.get(), level) << operation << ": " << text;
}

int32_t Sync_config::Init(const Sync_instance_params& params, std::string& error_text) {
    // A quiet start writes errors only, whatever level the file asks for: the
    // level is applied while the engine starts, so its caller cannot narrow
    // it afterwards without losing lines to the race.
    quiet_ = params.quiet == "1";
    int32_t rc = Locate_paths(params);
    if (rc != 0) {
        error_text = "Unable to locate resource files";
        return rc;
    }
    return Load_settings(error_text);
}

int32_t Sync_config::Locate_paths(const Sync_instance_params& params) {
    if (!params.conf_file.empty()) conf_file_ = params.conf_file;

    char program[TV_PATH_MAX];
    if (tv_get_module_path(program, sizeof program) < 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error determining executable path.";
        return SYNC_ERR_CONFIG;
    }
    bin_dir_ = Parent_of(program);
    const std::string parent = Parent_of(bin_dir_);
    if (parent.empty())
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error determining parent of the executable directory";
    const std::string grandparent = Parent_of(parent);

    root_dir_.clear();
    for (const std::string& dir : {bin_dir_, parent, grandparent}) {
        if (!dir.empty() && Exists(Joined(dir, PRODUCT_INFO_FILE))) {
            root_dir_ = dir;
            break;
        }
    }
    if (root_dir_.empty()) root_dir_ = parent.empty() ? bin_dir_ : parent;

    std::string found_conf;
    for (const std::string& dir : {bin_dir_, parent, grandparent}) {
        if (dir.empty()) continue;
        for (const std::string& candidate : {Joined(dir, CONF_FILE_NAME), Joined(Joined(dir, "etc"), CONF_FILE_NAME)}) {
            if (!candidate.empty() && Exists(candidate)) {
                found_conf = Normalized(candidate);
                break;
            }
        }
        if (!found_conf.empty()) break;
    }
    etc_dir_ = found_conf.empty() ? Joined(root_dir_, "etc") : Parent_of(found_conf);
    if (conf_file_.empty()) conf_file_ = found_conf;

    var_dir_.clear();
    if (parent.empty()) {
        if (Exists("/var")) var_dir_ = "/var";
    } else {
        for (const std::string& dir : {root_dir_, parent}) {
            if (Exists(Joined(dir, "var"))) {
                var_dir_ = Joined(dir, "var");
                break;
            }
        }
    }
    if (var_dir_.empty()) var_dir_ = Joined(root_dir_, "var");

    port_dir_ = Joined(var_dir_, "run/tavela");
    sync_port_dir_ = port_dir_;
    if (log_dir_.empty()) log_dir_ = Joined(var_dir_, "log");

    if (Sync_debug_level > 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path root dir     : " << root_dir_;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path bin dir      : " << bin_dir_;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path etc dir      : " << etc_dir_;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path var dir      : " << var_dir_;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path port dir     : " << port_dir_;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path sync port dir: " << sync_port_dir_;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path log dir      : " << log_dir_;
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Path conf file    : " << conf_file_;
    }
    if (root_dir_.empty() || bin_dir_.empty() || etc_dir_.empty() || var_dir_.empty() || port_dir_.empty() ||
        log_dir_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Error determining mandatory paths.";
        return SYNC_ERR_CONFIG;
    }
    return 0;
}

int32_t Sync_config::Set_override(const std::string& name, const std::string& value) {
    overrides_[name] = value;
    return Apply_overrides(user_options_);
}

int32_t Sync_config::Apply_overrides(tv_uac_user_options* options) {
    if (!options) return 0;
    int32_t result = 0;
    for (const auto& entry : overrides_) {
        tv_uac_warning* warnings = nullptr;
        if (tv_uac_set_member(Object_of(options), entry.first.c_str(), entry.second.c_str(), &warnings) != 0)
            result = SYNC_ERR_CONFIG;
        tv_uac_free_warnings(&warnings);
    }
    return result;
}

int32_t Sync_config::Reckon_xattr_settings(tv_uac_user_options* options, std::string& error_text) {
    static const char* const op = "Sync_config::Reckon_xattr_settings";
    tv_uac_object* obj = Object_of(options);
    const std::string acls = String_option(obj, "preserve_acls");
    if (!acls.empty()) {
        Log_named(SYNC_LOG_DEBUG, op, "UAC sets preserve_acls to " + acls);
        acl_mode_ = Xattr_mode_from_text(acls);
    }
    const std::string xattrs = String_option(obj, "preserve_xattrs");
    if (!xattrs.empty()) {
        Log_named(SYNC_LOG_DEBUG, op, "UAC sets preserve_xattrs to " + xattrs);
        xattr_mode_ = Xattr_mode_from_text(xattrs);
        if (xattr_mode_ == SYNC_XATTR_NATIVE) {
            error_text = "preserve-xattrs=native not supported on this platform";
            return SYNC_ERR_CONFIG;
        }
    }
    return 0;
}

int32_t Sync_config::Load_settings(std::string& error_text) {
    static const char* const op = "Sync_config::Load_settings";
    Sync_settings& settings = Sync_settings::Get();
    const bool required = is_server_ != 0 || !user_.empty();
    int32_t result = 0;
    bool loaded = false;

    if (!conf_file_.empty()) {
        tv_uac_conf_set* set = tv_uac_load_conf_file_set(conf_file_.c_str(), 0);
        if (set) {
            loaded = true;
            // Installing releases the set installed before (ours, when we
            // loaded one) and drops what was cached from it.
            settings.conf_set = set;
            tv_uac_install_conf_set(set);
            Release_user_options();
            user_options_ = tv_uac_get_user_options(nullptr, set, user_.empty() ? nullptr : user_.c_str(), nullptr);
            if (user_options_) {
                SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
                    << "Configuration: using \"" << conf_file_ << "\", user " << (user_.empty() ? "-" : user_);
                result = Apply_overrides(user_options_);
            } else {
                error_text = "Can't parse configuration file";
                Log_named(SYNC_LOG_ERROR, op, error_text);
                result = SYNC_ERR_CONFIG;
            }
        }
    }
    if (!loaded) {
        if (required) {
            error_text = "tavela.conf not found";
            Log_named(SYNC_LOG_ERROR, op, error_text);
            return SYNC_ERR_CONFIG;
        }
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "No configuration file";
    }
    {
        std::ostringstream action;
        Print_symlink_action(action, Sync_static_symlink_action);
        SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << action.str() << " statically defined";
    }
    tv_uac_object* srv = nullptr;
    tv_uac_server_options* server = nullptr;

    if (result == 0) {
        if (!user_options_) {
            user_options_ =
                tv_uac_get_user_options(nullptr, settings.conf_set, user_.empty() ? nullptr : user_.c_str(), nullptr);
            if (!user_options_) {
                error_text = "Unable to create user option set";
                Log_named(SYNC_LOG_ERROR, op, error_text);
                return SYNC_ERR_CONFIG;
            }
            // An override the option set refuses fails the load, as it does
            // when the options come from a file.
            result = Apply_overrides(user_options_);
            if (result != 0) {
                error_text = "Unable to apply the configuration overrides";
                Log_named(SYNC_LOG_ERROR, op, error_text);
                return result;
            }
        }
        const tv_uac_docroot* first = user_options_->docroots;
        const bool has_absolute = first && first->absolute && first->absolute[0];
        if (!user_.empty()) {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << (has_absolute ? "Configured docroot=" + std::string(first->expanded_absolute) : "No docroot");
        }
        // A docroot that is configured but expands to nothing is refused:
        // the empty path would be read as no bound at all.
        if (required && has_absolute && !first->expanded_absolute[0]) {
            error_text = "The docroot " + std::string(first->absolute) + " expands to an empty path";
            Log_named(SYNC_LOG_ERROR, op, error_text);
            return SYNC_ERR_CONFIG;
        }
        const std::string docroot = required && has_absolute ? std::string(first->expanded_absolute) : std::string();
        Log_named(SYNC_LOG_DEBUG, op, "user=" + user_ + " docroot=" + Url_without_password(docroot));
        const int32_t rc = Load_docroot(docroot);
        if (rc != 0) {
            Log_named(SYNC_LOG_ERROR, op, "Unable to load docroot, error=" + std::to_string(rc));
            error_text = "Unable to load docroot";
            return SYNC_ERR_CONFIG;
        }
        tv_uac_object* obj = Object_of(user_options_);
        if (Bool_option(obj, "transfer_encryption_content_protection_required")) {
            error_text = "mirra does not allow content protection";
            Log_named(SYNC_LOG_ERROR, op, error_text);
            result = SYNC_ERR_CONFIG;
        }
        if (Reckon_xattr_settings(user_options_, error_text) != 0) {
            Log_named(SYNC_LOG_ERROR, op, error_text);
            result = SYNC_ERR_CONFIG;
        }
        server = tv_uac_get_server_options(nullptr, settings.conf_set);
        srv = reinterpret_cast<tv_uac_object*>(server);
        if (srv) {
            uint64_t files_max = settings.activity_files_max;
            tv_uac_object_get_uint64(srv, "activity_files_max", &files_max);
            settings.activity_files_max = files_max;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Read activity_files_max as " << files_max;
            settings.activity_logging = is_server_ && Bool_option(obj, "mirra_activity_logging");
            settings.management_activity_logging = settings.activity_logging;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Activity logging enabled = " << settings.activity_logging;
            settings.kv_port = static_cast<int32_t>(Uint_option(srv, "db_port", settings.kv_port));
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "KV Store DB Port = " << settings.kv_port;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Activity logging tests: is_server " << int(is_server_)
                                                    << " activity logging enabled " << settings.activity_logging;
            settings.local_node_id = String_option(srv, "node_id");
            settings.local_cluster_id = String_option(srv, "cluster_id");
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Local node ID = " << settings.local_node_id;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Local cluster ID = " << settings.local_cluster_id;
            settings.files_filelock_enabled = Bool_option(srv, "files_filelock_enabled");
            settings.files_filelock_restriction = Int_option(srv, "files_filelock_restriction", 0);
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Files filelock enabled = " << settings.files_filelock_enabled;
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << "Files filelock restriction = " << settings.files_filelock_restriction;
            tv_uac_time period{};
            if (tv_uac_object_get_time(srv, "watchd_scan_period", &period) == 0) watchd_scan_period_ = period.sec;
            tv_uac_object_free(srv, 1);
            srv = nullptr;
        }
    }

    tv_uac_object* obj = Object_of(user_options_);
    if (!is_server_) {
        tv_uac_client_options* client = tv_uac_get_client_options(nullptr, settings.conf_set);
        if (client) {
            tv_uac_object* cobj = reinterpret_cast<tv_uac_object*>(client);
            settings.activity_logging = Bool_option(cobj, "mirra_kvstore_activity_logging");
            settings.management_activity_logging = Bool_option(cobj, "mirra_management_activity_logging");
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Client kvstore activity logging " << settings.activity_logging
                                                    << " management logging " << settings.management_activity_logging;
            tv_uac_object_free(cobj, 1);
        }
    }

    // The process's creation mask is left alone: it covers every file of the
    // host process. Directories the engine creates get Effective_mode
    // explicitly (Create_directory).

    if (obj) {
        const uint32_t timeout = Uint_option(obj, "mirra_connection_timeout_sec", 0);
        if (timeout != 0) {
            const int32_t ms = static_cast<int32_t>(timeout * 1000);
            settings.peer_request_timeout_ms = ms;
            settings.transfer_connection_timeout_ms = ms;
            settings.session_event_timeout_ms = ms;
        }
        settings.global_filter_rules.clear();
        const char* filters = nullptr;
        if (tv_uac_object_get_string_list(obj, "file_filters", &filters) == 0 && filters) {
            for (const char* item = filters; item && *item && *item != TV_UAC_LIST_END;
                 item = tv_uac_string_list_next(item)) {
                settings.global_filter_rules.emplace_back(item);
            }
        }
        const uint32_t session_timeout = Uint_option(obj, "mirra_session_timeout_sec", 0);
        if (session_timeout != 0) settings.peer_session_timeout_ms = static_cast<int32_t>(session_timeout * 1000);
    }

    if (settings.conf_set) {
        char path[TV_PATH_MAX];
        if (Xpath_get_text(tv_uac_conf_document(settings.conf_set, 0), FILE_EVENT_LOG_XPATH, path, sizeof path) == 0)
            settings.file_event_log_path = path;
    }

    settings.db_location.clear();
    settings.db_kind = 0;
    const std::string spec = String_option(obj, "mirra_db_spec");
    if (!spec.empty()) {
        std::string rest = spec;
        const size_t first = rest.find(':');
        if (first != std::string::npos) {
            rest = rest.substr(first + 1);
            const size_t second = rest.find(':');
            settings.db_location = rest.substr(0, second);
            if (second != std::string::npos) {
                const std::string kind = rest.substr(second + 1);
                if (kind.empty() || strcasecmp(kind.c_str(), "Disk") == 0) {
                    settings.db_kind = 0;
                } else if (strcasecmp(kind.c_str(), "LMS") == 0) {
                    settings.db_kind = 1;
                } else if (strcasecmp(kind.c_str(), "Memory") == 0) {
                    settings.db_kind = 2;
                } else {
                    error_text = "Unable to parse mirra_db_spec option";
                    Log_named(SYNC_LOG_ERROR, op, error_text);
                    result = SYNC_ERR_CONFIG;
                }
            }
        }
    }
    if (const Sync_storage_setter setter = g_storage_setter.load()) {
        setter(settings.db_kind, settings.db_location);
    }

    if (is_server_) {
        const std::string log_dir = String_option(obj, "mirra_log_dir");
        if (!log_dir.empty()) {
            if (Is_directory(log_dir)) {
                SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "mirra: subsequent log output diverted to " << log_dir;
                tv_log_close();
                log_dir_ = log_dir;
                if (tv_log_init(TV_LOG_KIND_FILE, Joined(log_dir_, "mirra.log").c_str()) != 0) {
                    error_text = "Unable to initialize log file";
                    Log_named(SYNC_LOG_ERROR, op, error_text);
                    result = SYNC_ERR_CONFIG;
                }
                SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Mirra version: " << ENGINE_VERSION;
            } else {
                tv_log_err("mirra: log directory %s does not exist", log_dir.c_str());
                error_text = "Log directory does not exist";
                result = SYNC_ERR_CONFIG;
            }
        }
        const int32_t level = Int_option(obj, "mirra_log_level", 1);
        if (level >= 1 && quiet_) {
            Sync_debug_level = -1;
            tv_log_set_enabled(1);
            tv_log_set_errors_only(1);
        } else if (level >= 1) {
            Sync_debug_level = level - 1;
            tv_log_set_enabled(1);
            tv_log_set_debug(Sync_debug_level >= 1 ? 1 : 0);
            if (Sync_debug_level >= 1) tv_log_set_level(Sync_debug_level);
        } else {
            Sync_debug_level = -1;
            tv_log_set_enabled(0);
        }
    }
    return result;
}

int32_t Sync_config::Load_docroot(const std::string& docroot) {
    static const char* const op = "Sync_config::Load_docroot";
    Log_named(SYNC_LOG_DEBUG, op, "Load settings for docroot " + Url_without_password(docroot));
    // A session built on the previous provider keeps its own reference.
    Replace_provider(nullptr);
    raza_ctx* provider = nullptr;
    if (docroot.find("://") == std::string::npos) {
        plain_docroot_ = 1;
        const int32_t rc = storage_.Create_direct(&provider);
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to create raza for direct access, error=" << rc;
            return SYNC_ERR_CONFIG;
        }
        Replace_provider(provider);
        uri_path_.clear();
        docroot_uri_.clear();
        plain_docroot_path_ = docroot;
        return 0;
    }
    plain_docroot_ = 0;
    int32_t rc = Init_raza_manager();
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to initialize raza mgr, error=" << rc;
        return SYNC_ERR_CONFIG;
    }
    if (tv_uac_conf_set_count(Sync_settings::Get().conf_set) > 1) {
        rc = Filter_options_for_provider(docroot);
        if (rc != 0) return rc;
    }
    tv_url* url = tv_url_new();
    if (!url || tv_url_parse(url, docroot.c_str()) != 0) {
        if (url) tv_url_free(url);
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to create uri, error=" << SYNC_ERR_CONFIG;
        return SYNC_ERR_CONFIG;
    }
    char path[TV_PATH_MAX] = "";
    rc = tv_url_has_path(url) ? tv_url_path_to_buffer(path, url, sizeof path) : 0;
    tv_url_free(url);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to read uri path, error=" << rc;
        return SYNC_ERR_CONFIG;
    }
    TV_IGNORE_RESULT(tv_url_unescape(path), "fails only for a null text, never passed here");
    uri_path_ = path[0] == '/' ? std::string(path) : "/" + std::string(path);
    docroot_uri_ = Url_without_password(docroot);
    plain_docroot_path_.clear();
    // The provider gets the whole docroot: its credentials are its own.
    rc = storage_.Lookup(raza_manager_, docroot, user_options_, Sync_settings::Get().conf_set, &provider);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to lookup raza, error=" << rc;
        return SYNC_ERR_CONFIG;
    }
    Replace_provider(provider);
    Log_named(SYNC_LOG_DEBUG, op, "Loaded settings for docroot " + docroot_uri_);
    return 0;
}

int32_t Sync_config::Filter_options_for_provider(const std::string& docroot) {
    std::string name;
    int32_t rc = storage_.Provider_name(docroot, name);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to resolve raza name, error=" << rc;
        return SYNC_ERR_CONFIG;
    }
    // A reload for an access key runs while other sessions read the set they
    // started with, so no set is freed before the configuration ends; one
    // narrowed for this provider before (its overrides applied then) serves
    // again, which bounds the sets kept by the number of provider names.
    const auto known = narrowed_options_.find(name);
    if (known != narrowed_options_.end()) {
        tv_uac_user_options* const set = known->second.first;
        if (user_options_ && user_options_ != set) kept_options_.push_back(user_options_);
        kept_options_.erase(std::remove(kept_options_.begin(), kept_options_.end(), set), kept_options_.end());
        user_options_ = set;
        rc = known->second.second;
        if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to update config overrides, error=" << rc;
        return rc != 0 ? SYNC_ERR_CONFIG : 0;
    }
    tv_tree* filter = nullptr;
    rc = tv_strtree_create(&filter);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to initiate filter strings, error=" << rc;
        return SYNC_ERR_CONFIG;
    }
    tv_uac_user_options* filtered = nullptr;
    if (tv_strtree_set(filter, PROVIDER_FILTER_KEY, name.c_str()) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to filter string provider(" << name << ")";
    } else {
        filtered = tv_uac_get_user_options_ex(nullptr, Sync_settings::Get().conf_set,
                                              user_.empty() ? nullptr : user_.c_str(), nullptr, 0, filter);
        if (!filtered)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to filter options for provider(" << name << ")";
    }
    TV_IGNORE_RESULT(tv_tree_free(filter, nullptr), "releasing memory: nothing to recover");
    if (!filtered) return SYNC_ERR_CONFIG;
    if (user_options_) kept_options_.push_back(user_options_);
    user_options_ = filtered;
    rc = Apply_overrides(user_options_);
    narrowed_options_[name] = {filtered, rc};
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to update config overrides, error=" << rc;
        return SYNC_ERR_CONFIG;
    }
    return 0;
}

int32_t Sync_config::Load_settings(const Sync_access_key_info& access_key) {
    static const char* const op = "Sync_config::Load_settings";
    Log_named(SYNC_LOG_DEBUG, op, "Get docroot from access key " + access_key.id);
    if (access_key.storage.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Access key does not specify docroot";
        return SYNC_ERR_CONFIG;
    }
    const std::string shown = Url_without_password(access_key.storage);
    Log_named(SYNC_LOG_DEBUG, op, "Load settings for docroot " + shown);
    const int32_t rc = Load_docroot(access_key.storage);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Unable to load settings for docroot " << shown << " error=" << rc;
        return SYNC_ERR_CONFIG;
    }
    Log_named(SYNC_LOG_DEBUG, op, "Now using docroot " + shown);
    Sync_settings::Get().identity_source = 1;
    Sync_settings::Get().identity = access_key.id;
    return 0;
}

int32_t Sync_config::Load_access_key_settings(const Sync_access_key_info& access_key, const std::string& principal_id,
                                              bool principal_is_admin) {
    const int32_t rc = Load_settings(access_key);
    // The role comes from the authenticated token's claims, never from the
    // principal's identifier text, which a peer could choose.
    if (!principal_is_admin) {
        Sync_settings::Get().identity_source = 2;
        Sync_settings::Get().identity = principal_id;
    }
    return rc;
}

int32_t Sync_config::Local_path_to_wire(const std::string& local_path, std::string& wire_path) const {
    if (!uri_path_.empty() || plain_docroot_path_.empty()) {
        wire_path = local_path;
        return 0;
    }
    const std::string& root = plain_docroot_path_;
    const bool under = local_path.compare(0, root.size(), root) == 0 &&
                       (local_path.size() == root.size() || local_path[root.size()] == '/' || root.back() == '/');
    if (!under) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_config::Local_path_to_wire: local=" << local_path
                                                << " does not fall under docroot=" << Url_without_password(root);
        return SYNC_ERR_DOCROOT;
    }
    std::string rest = local_path.substr(root.size());
    if (rest.empty()) rest = "/";
    if (rest[0] != '/') rest.insert(0, "/");
    wire_path = rest;
    return 0;
}

int32_t Sync_config::Wire_path_to_local(const std::string& wire_path, std::string& local_path) const {
    if (!uri_path_.empty() || plain_docroot_path_.empty()) {
        local_path = wire_path;
        return 0;
    }
    const std::string& root = plain_docroot_path_;
    char out[TV_PATH_MAX];
    const bool joined = Wire_path_is_contained(wire_path) &&
                        tv_path_join_ex(root.c_str(), wire_path.c_str(), out, sizeof out, 1) == 0 &&
                        tv_path_in_docroot(root.c_str(), out) == TV_OK;
    if (!joined) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Sync_config::Wire_path_to_local: Unable to append docroot=" << Url_without_password(root)
            << " wire=" << wire_path;
        return SYNC_ERR_DOCROOT;
    }
    local_path = out;
    return 0;
}

std::unique_ptr<Tavela::Sync::Symlink_filter> Sync_config::Make_symlink_filter() const {
    if (plain_docroot_) return std::make_unique<Tavela::Sync::Symlink_filter_direct>(plain_docroot_path_);
    return std::make_unique<Tavela::Sync::Symlink_filter_trap>(uri_path_);
}

uint32_t Sync_config::Effective_mode(uint32_t mode) const {
    tv_uac_object* obj = Object_of(user_options_);
    const uint32_t fixed = Uint_option(obj, "directory_create_mode", OCTAL_UNDEFINED);
    if (fixed != OCTAL_UNDEFINED) return fixed;
    const uint32_t grant = Uint_option(obj, "directory_create_grant_mask", 0755);
    return grant == OCTAL_UNDEFINED ? mode : (mode | grant);
}

int32_t Sync_config::Create_directory(const std::string& path, uint32_t mode) const {
    const uint32_t wanted = Effective_mode(mode);
    const tv_err_t rc = tv_dir_create(path.c_str(), static_cast<int>(wanted), 0);
    if (rc != 0) return rc;
    // The creation mask may have taken bits away; the configured mode is the
    // directory's mode.
    if (::chmod(path.c_str(), static_cast<mode_t>(wanted & 07777)) != 0) return errno;
    return 0;
}

std::ostream& Print_access_key(std::ostream& out, const Sync_access_key_info& access_key) {
    return out << access_key.id;
}

void Sync_debug_line::Flush(int32_t level) {
    if (Sync_debug_level >= level) tv_log_dbg("%s", stream_.str().c_str());
    Reset();
}

int32_t Xpath_get_text(_xmlDoc* document, const char* expression, char* out, int32_t size) {
    constexpr int32_t ERR_XPATH = 28682;
    constexpr int32_t ERR_TOO_LONG = 28677;
    if (!document || !expression || !out || size <= 0) return TV_EINVAL;
    xmlXPathContextPtr context = xmlXPathNewContext(document);
    if (!context) return ERR_XPATH;
    xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), context);
    int32_t rc = TV_ENOENT;
    if (!result) {
        rc = ERR_XPATH;
    } else if (result->nodesetval && result->nodesetval->nodeNr > 0) {
        xmlNodePtr node = result->nodesetval->nodeTab[result->nodesetval->nodeNr - 1];
        xmlChar* text = xmlNodeGetContent(node);
        const char* value = text ? reinterpret_cast<const char*>(text) : "";
        if (std::strlen(value) > static_cast<size_t>(size - 1)) {
            rc = ERR_TOO_LONG;
        } else {
            std::strcpy(out, value);
            rc = 0;
        }
        if (text) xmlFree(text);
    }
    if (result) xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return rc;
}
