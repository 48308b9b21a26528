// The responder's validation of a set-up request: who may open the session,
// the request turned into this side's point of view, the folders and the
// snapshot database checked, and the database's lock taken.
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "peer_log.h"
#include "sqlite3_ssdb.h"
#include "sync_access_key.h"
#include "sync_auth.h"
#include "sync_auth_store.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_paths.h"
#include "sync_result_codes.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_setup.h"
#include "sync_validate.h"
#include "tv_uac.h"
#include "tv_uac_options.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_filter.h"
#include "tvplatform/tv_lockfile.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_user.h"
#include "tvplatform/tv_vars.h"

namespace {

// Decides whether a set-up request may become a session and rewrites its parameters in place from
// the peer's view to this engine's. One Request_check lives for one call: Run settles the path and
// the access first, since an access key can change the docroot, then maps the folder, checks the
// options, and goes on to the database and its lock. A check returns 0 or an error code, and the
// first code ends the run. On success the caller gets the lock still held; refusals give it back.
constexpr const char* kSnapDbName = "snap.db";
// Reset_database removes a private folder only when it lies strictly below this one.
constexpr const char* kPrivateRoot = "~private-tav";
constexpr const char* kValidateName = "Sync_rpc::Validate_request";
// A lock file older than this is stale and taken over.
constexpr int kLockStaleSeconds = 120;
constexpr uint32_t kDirMode = 0755;

// Follows symbolic links, so a dangling link counts as missing, as does a path that stat cannot
// reach for another reason. An empty path is false.
bool Exists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// A missing configuration, option object or value all give an empty string. For the transfer
// policies that means denial, since Check_access accepts only "token" and "allow".
std::string Option_text(Sync_config* config, const char* name) {
    const char* value = nullptr;
    tv_uac_object* obj = config ? reinterpret_cast<tv_uac_object*>(config->User_options()) : nullptr;
    if (!obj || tv_uac_object_get_string(obj, name, &value) != 0 || !value) return std::string();
    return value;
}

// "/a/b" or "C:/a", with single "/" separators and no "." or ".." left.
std::string Normal(const std::string& path) { return Canonical_path(path); }

// A path under root: a relative path is taken from root; either way the
// result must lie inside root.
bool Confined_path(const std::string& root, const std::string& given, std::string& out) {
    // An empty root refuses everything, so an engine without a plain docroot cannot confine a path
    // by accident to "/".
    if (root.empty() || given.empty()) return false;
    // A full path inside the docroot stands; any other path is read as the
    // peer's paths are, from the docroot.
    const std::string as_given = Normal(given);
    if (!as_given.empty() && given[0] == '/' && tv_path_in_docroot(root.c_str(), as_given.c_str()) == TV_OK) {
        out = as_given;
        return true;
    }
    // With root "/data", "/data/x" has been accepted as it is above, while "x" and "/x" both
    // become "/data/x". A path such as "../etc" normalises to "/etc" and fails the docroot test.
    out = Normal(root + "/" + given);
    return !out.empty() && tv_path_in_docroot(root.c_str(), out.c_str()) == TV_OK;
}

// A pair name becomes one folder below "~private-tav": no separator and no
// parent reference, and not empty (that would share one folder between all
// pairs).
bool Pair_name_is_safe(const std::string& name) {
    // Any ".." is refused, even inside a longer name such as "a..b". A NUL is refused because C
    // file calls would stop reading the name there.
    return !name.empty() && name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// One call's work; every refusal goes through Refuse so the lock taken in
// between is always given back.
class Request_check {
public:
    Request_check(Sync_rpc& rpc, Sync_session_params& params, tv_lockfile& lock, Setup_channel channel)
        : rpc_(rpc),
          host_(*rpc.Host()),
          config_(host_.Config()),
          logger_(rpc.Logger()),
          p_(params),
          lock_(lock),
          channel_(channel) {
        // Must come before a validator can fill the key; the destructor's Clear is the counterpart
        // on every way out of Run.
        Sync_access_key::Init(key_);
    }
    ~Request_check() { Sync_access_key::Clear(key_); }
    // Not copyable, because two copies would both clear the same key record.
    Request_check(const Request_check&) = delete;
    Request_check& operator=(const Request_check&) = delete;

    int32_t Run(const std::string& local_address, const std::string& peer_address);

private:
    // Appends the reason, logs the line (when given) and gives the lock
    // back; returns code.
    int32_t Refuse(int32_t code, const std::string& reason, const std::string& line = std::string(),
                   int32_t level = SYNC_LOG_ERROR);
    int32_t Refuse_authorization(const std::string& reason);
    void Release_lock();

    int32_t Check_wire_path();
    int32_t Check_access();
    int32_t Authenticate(uint32_t type);
    int32_t Check_options();
    int32_t Check_sync_folder();
    int32_t Check_database();
    int32_t Reset_database(bool needed);
    int32_t Compare_databases(bool& is_new);
    int32_t Check_identity();
    int32_t Make_folders(bool needed, bool is_new);
    int32_t Check_keep_and_signature();
    bool Make_dirs(const std::string& path);

    Sync_rpc& rpc_;
    Sync_rpc_host& host_;
    // May be null until Run has tested it; the checks that follow dereference it freely.
    Sync_config* config_;
    Sync_logger* logger_;
    Sync_session_params& p_;
    // Belongs to the caller and must outlive this object. It is still held when Run returns 0.
    tv_lockfile& lock_;
    Setup_channel channel_;
    // The records of the authentication, released when the check ends.
    Sync_access_key key_;
    Sync_bearer_info bearer_;
    // At most one of docroot_ and file_root_ is set, by Run, after the access checks. An empty
    // docroot_ means throughout the class that the storage is not a plain local file system.
    std::string docroot_;    // plain docroot path, or empty
    std::string file_root_;  // the path of a "file://" docroot, or empty
    std::string private_;    // P
    // Empty when the database lives in the private folder itself.
    std::string db_dir_;     // D, or empty
    std::string db_file_;    // F
    // Both flags are recorded before the lock is taken, since taking it can create these folders
    // and hide that they were missing.
    bool private_existed_ = false;
    bool db_dir_existed_ = false;
};

// The reason is appended, so text already in error_text stays in front of it. An empty line logs
// nothing, and level matters only when there is a line.
int32_t Request_check::Refuse(int32_t code, const std::string& reason, const std::string& line, int32_t level) {
    p_.error_text += reason;
    if (!line.empty()) PEER_LOG(logger_, level) << line;
    Release_lock();
    return code;
}

// Unlike Refuse, this adds no text itself: Sync_rpc's own method gets the reason and supplies the
// code.
int32_t Request_check::Refuse_authorization(const std::string& reason) {
    Release_lock();
    return rpc_.Refuse_management_authorization(p_, reason);
}

void Request_check::Release_lock() {
    // Does nothing without a held lock, so refusals that come before the lock is taken can use the
    // same path.
    if (!lock_.locked) return;
    const tv_err_t rc = tv_lockfile_release(&lock_);
    if (rc != TV_OK) PEER_LOG(logger_, SYNC_LOG_ERROR) << "Failed to release lockfile e=" << rc;
}

// The order carries dependencies: access comes before the docroot is read, the folder mapping
// before the checks that use localdir, and the database before the keep folder. Moving a step can
// make it work on a path still in the peer's form.
int32_t Request_check::Run(const std::string& local_address, const std::string& peer_address) {
    const int32_t config_code = host_.Config_error_code();
    if (config_code != 0) {
        const std::string text = host_.Config_error_text();
        return Refuse(config_code, text, "Configuration error: " + text);
    }
    if (!config_)
        return Refuse(SYNC_ERR_CONFIGURATION_STATE, "Configuration not loaded", "Configuration error: not loaded");
    if (int32_t rc = Check_wire_path()) return rc;
    if (int32_t rc = Check_access()) return rc;

    // Addresses from the connection; the peer's folder as a local path
    // inside the docroot (the access key's, when a key was found).
    if (config_->Plain_docroot())
        docroot_ = config_->Plain_docroot_path();
    else if (strncasecmp(config_->Docroot_uri().c_str(), "file://", 7) == 0)
        file_root_ = Normal(config_->Uri_path());
    // host_ip is later compared with the host recorded in the snapshot database, so the addresses
    // come from the connection and not from the request.
    p_.local_host = local_address;
    p_.peer_link_host = local_address;
    p_.host = peer_address;
    p_.host_ip = peer_address;
    // When the mapping fails or ends outside the docroot, localdir is cleared and no refusal
    // happens here. An empty localdir cannot get further than Check_sync_folder, which refuses an
    // empty path.
    std::string local;
    const bool has_root = !docroot_.empty() || !config_->Uri_path().empty();
    // An engine serving peers works only below its docroot.
    if ((has_root || !host_.Is_server_mode()) && config_->Wire_path_to_local(p_.localdir, local) == 0 &&
        (docroot_.empty() || tv_path_in_docroot(docroot_.c_str(), local.c_str()) == TV_OK))
        p_.localdir = docroot_.empty() ? local : Normal(local);
    else
        p_.localdir.clear();
    // Must pass before Set_private_dir is called further down, because the name is to become part
    // of a folder path.
    if (!Pair_name_is_safe(p_.name))
        return Refuse(SYNC_ERR_BAD_REQUEST, "Invalid pair name " + p_.name, "Invalid pair name: " + p_.name);

    if (int32_t rc = Check_options()) return rc;
    if (int32_t rc = Check_sync_folder()) return rc;

    // Negative means that the check itself failed, positive that the pair already has a session.
    // Asking before the lock is touched gives a duplicate its own error code and not a lock
    // failure.
    const int duplicate = host_.Has_session_for(p_);
    if (duplicate < 0)
        return Refuse(SYNC_ERR_DUP_CHECK, "Failure checking for duplicate remote session",
                      "Failure checking for duplicate session");
    if (duplicate > 0)
        return Refuse(SYNC_ERR_DUP_SESSION, "Duplicate remote session found",
                      "A session with the same tuple " + p_.Pair_description() + " exists");

    // Check_options has moved the peer's value to peer_private_dir and emptied private_dir, so
    // this sets the folder for this side.
    p_.Set_private_dir();
    if (int32_t rc = Check_database()) return rc;
    // Runs last, with the lock held: a refusal in it gives the lock back through Refuse, and a 0
    // leaves it with the caller.
    return Check_keep_and_signature();
}

int32_t Request_check::Check_wire_path() {
    // The peer's folder in the form its token grants and the docroot maps:
    // normalised once, with no way up, so the token check and the local
    // folder are the same path.
    const std::string& wire = p_.localdir;
    // Looks at whole components, split at "/" and at "\". In "a/../b" and "a/.." one component is
    // exactly "..", so both are refused, while "a..b" is one harmless name. An empty path runs the
    // loop once and finds nothing.
    bool up = false;
    for (size_t start = 0; start <= wire.size();) {
        size_t end = wire.find_first_of("/\\", start);
        if (end == std::string::npos) end = wire.size();
        if (wire.compare(start, end - start, "..") == 0) up = true;
        start = end + 1;
    }
    // A NUL would cut the path short in the C calls below, so they would work on a different path
    // from the one in the string.
    if (up || wire.find('\0') != std::string::npos) {
        const std::string text = "Remote directory " + wire + " is not allowed";
        return Refuse(SYNC_ERR_BAD_REQUEST, text, text);
    }
    // An empty path stays empty, and a path that cannot be normalised stays as sent, having passed
    // the tests above.
    if (!wire.empty()) {
        char normal[TV_PATH_MAX];
        if (tv_path_normalize(wire.c_str(), normal, sizeof normal) == 0 && normal[0] != '\0') p_.localdir = normal;
    }
    // Keeps the peer's form of the path, since Run later replaces localdir with the local one.
    p_.localdir_given = p_.localdir;
    return 0;
}

int32_t Request_check::Check_access() {
    // Which proof the peer brings decides the checks.
    const uint32_t type = Auth_type_of(p_);
    const char* name = Auth_type_name(type);
    PEER_LOG(logger_, SYNC_LOG_DEBUG) << kValidateName << ": Authentication type = " << name;
    // Unknown types stop here, before any policy is read or token looked at.
    if (!Auth_type_accepted(type)) return Refuse_authorization(std::string("Unsupported authentication type: ") + name);
    // Without a token only sshd vouches for the peer: a socket this engine
    // accepted itself has no such login behind it.
    if (type == DREX_AUTH_SERVER_SSH && channel_ != Setup_channel::Standard_streams) {
        PEER_LOG(logger_, SYNC_LOG_ERROR) << kValidateName << ": Token required for transfer";
        return Refuse_authorization("Token required for transfer");
    }

    const std::string in_policy = Option_text(config_, "authorization_transfer_in_value");
    const std::string out_policy = Option_text(config_, "authorization_transfer_out_value");
    PEER_LOG(logger_, SYNC_LOG_NORMAL) << kValidateName << ": direction=" << p_.direction;
    // The token itself never reaches a log line.
    PEER_LOG(logger_, SYNC_LOG_NORMAL) << kValidateName << ": token=" << (p_.token.empty() ? "(none)" : "(present)");
    PEER_LOG(logger_, SYNC_LOG_NORMAL) << kValidateName << ": auth_transfer_in=" << in_policy;
    PEER_LOG(logger_, SYNC_LOG_NORMAL) << kValidateName << ": auth_transfer_out=" << out_policy;

    // These three types need a token whatever the policies say. The policies are consulted only
    // for the two types in the next block.
    bool token_required =
        type == DREX_AUTH_TOKEN_BASIC || type == DREX_AUTH_BEARER_TOKEN || type == DREX_AUTH_ACCESS_KEY_TOKEN_OPS;
    if (type == DREX_AUTH_TOKEN_OPS || type == DREX_AUTH_SERVER_SSH) {
        // The direction is still the initiator's here, as Check_options flips it later: a peer's
        // "push" is incoming for this engine. "bidi" must pass both policies, so "allow" for
        // incoming with "token" for outgoing requires a token, and an unset outgoing policy denies
        // the transfer.
        const bool in = p_.direction == "push" || p_.direction == "bidi";
        const bool out = p_.direction == "pull" || p_.direction == "bidi";
        if (in) {
            if (strcasecmp(in_policy.c_str(), "token") == 0)
                token_required = true;
            else if (strcasecmp(in_policy.c_str(), "allow") != 0)
                return Refuse_authorization("Incoming transfer denied");
        }
        if (out) {
            if (strcasecmp(out_policy.c_str(), "token") == 0)
                token_required = true;
            else if (strcasecmp(out_policy.c_str(), "allow") != 0)
                return Refuse_authorization("Outgoing transfer denied");
        }
    }
    // Also stops an sshd login when a policy says "token", so that the branch of Authenticate that
    // checks no token is not reached in that case.
    if (token_required && p_.token.empty()) {
        PEER_LOG(logger_, SYNC_LOG_ERROR) << kValidateName << ": Token required for transfer";
        return Refuse_authorization("Token required for transfer");
    }
    if (int32_t rc = Authenticate(type)) return rc;

    char system_user[256] = "";
    // A failed lookup leaves an empty name, and the access is logged all the same.
    if (tv_get_user_name(system_user, sizeof system_user) != TV_OK) system_user[0] = '\0';
    Sync_auth auth;
    // Reached only after authentication succeeded, when key_ holds what the validator found, if
    // anything.
    auth.Log_auth(true, system_user, type, p_, key_);
    return 0;
}

// Works in two steps: the proof is validated, then the settings of the key behind it are loaded.
// Token-ops and SSH logins return after the first step because they bring no key record, so the
// configured docroot stays in force.
int32_t Request_check::Authenticate(uint32_t type) {
    Sync_auth auth;
    std::string error;
    int32_t rc = 0;
    switch (type) {
    case DREX_AUTH_TOKEN_BASIC:
        rc = auth.Validate_basic_token(p_, key_, error);
        if (rc != 0) {
            PEER_LOG(logger_, SYNC_LOG_ERROR)
                << kValidateName << ": Failed to validate basic token, error=" << tv_err_name(rc);
            // The validator's own text goes to the peer when there is one, and the general
            // sentence only when it left none.
            return Refuse_authorization(error.empty() ? "Failed to validate basic token" : error);
        }
        break;
    case DREX_AUTH_BEARER_TOKEN:
        rc = auth.Validate_bearer_token(p_, key_, bearer_, error);
        if (rc != 0) {
            PEER_LOG(logger_, SYNC_LOG_ERROR)
                << kValidateName << ": Failed to validate bearer token, error=" << tv_err_name(rc);
            return Refuse_authorization(error.empty() ? "Failed to validate bearer token" : error);
        }
        break;
    case DREX_AUTH_TOKEN_OPS:
        rc = auth.Validate_auth_token(*config_, p_, config_->User());
        if (rc != 0) {
            PEER_LOG(logger_, SYNC_LOG_ERROR)
                << kValidateName << ": Failed to validate auth token, error=" << tv_err_name(rc);
            return Refuse_authorization("Failed to validate auth token");
        }
        return 0;
    case DREX_AUTH_ACCESS_KEY_TOKEN_OPS:
        rc = auth.Validate_access_key_token(*config_, p_, key_);
        if (rc != 0) {
            PEER_LOG(logger_, SYNC_LOG_ERROR)
                << kValidateName << ": Failed to validate access key token, error=" << tv_err_name(rc);
            return Refuse_authorization("Failed to validate access key token");
        }
        break;
    default: PEER_LOG(logger_, SYNC_LOG_DEBUG) << kValidateName << ": SSH authentication, no token needed"; return 0;
    }
    // The key's docroot replaces the configured one for this session.
    Sync_access_key_info info;
    // Either pointer may be null, and a std::string cannot be assigned from null, so the choice
    // falls from access_key to id and then to an empty string.
    info.id = key_.key.access_key ? key_.key.access_key : (key_.key.id ? key_.key.id : "");
    info.storage = key_.docroot;
    // Bearer tokens load their settings through a separate call, because the access id from the
    // token is needed besides the key.
    if (type == DREX_AUTH_BEARER_TOKEN) {
        rc = config_->Load_access_key_settings(info, bearer_.Access_id(), false);
        if (rc != 0) {
            PEER_LOG(logger_, SYNC_LOG_ERROR)
                << kValidateName << ": Unable to load settings for access id, error=" << rc;
            return Refuse_authorization("Unable to load settings for access id");
        }
        return 0;
    }
    // Can change which docroot config_ reports, which is why Run reads the docroot only after
    // Check_access has returned.
    rc = config_->Load_settings(info);
    if (rc != 0) {
        PEER_LOG(logger_, SYNC_LOG_ERROR) << kValidateName << ": Unable to load settings for access key, error=" << rc;
        return Refuse_authorization("Unable to load settings for access key");
    }
    return 0;
}

int32_t Request_check::Check_options() {
    if (p_.symlinks != "skip" && p_.symlinks != "follow")
        return Refuse(SYNC_ERR_BAD_REQUEST, "Symlink policy " + p_.symlinks + " not supported on Windows peer ",
                      "Symlink policy " + p_.symlinks + " not supported on Windows peer");

    const bool local_storage = !docroot_.empty();
    p_.local_fs_storage = local_storage ? "1" : "0";
    // Skipped only when both sides keep a plain file system. With either side on other storage,
    // the options are reduced to what the pair can support.
    if (!local_storage || p_.peer_fs_storage != "1") {
        if (!p_.Adjust_for_storage()) return Refuse(SYNC_ERR_BAD_REQUEST, "");
    }

    // Accepts "//host/share", "C:/x" and "/x". "x/y" is refused, and so is the empty path that Run
    // leaves behind after a failed mapping.
    if (host_.Is_server_mode() && local_storage) {
        const std::string& path = p_.localdir;
        const bool network = path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/' &&
                             path.find('/', 2) != std::string::npos;
        const bool drive = path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                           (path[2] == '/' || path[2] == '\\');
        const bool rooted = !path.empty() && path[0] == '/';
        if (!network && !drive && !rooted)
            return Refuse(SYNC_ERR_BAD_REQUEST, "Remote directory is not absolute",
                          "Remote directory (" + path + ") is not absolute");
    }

    // From here on the direction is this engine's: "push" means that it sends. Check_access needs
    // the value before the flip, while Check_database and the scanner choice in Set_up_responder
    // need it after.
    p_.direction = Flip_direction(p_.direction);

    // What is remote for the initiator is local here, so the value moves to scan_interval and the
    // remote field is emptied.
    if (!p_.remote_scan_interval.empty()) {
        p_.scan_interval = p_.remote_scan_interval;
        p_.remote_scan_interval.clear();
        tv_uac_time t{};
        const char* reason = nullptr;
        if (tv_uac_time_from_string(p_.scan_interval.c_str(), &t, &reason) != 0)
            return Refuse(SYNC_ERR_BAD_REQUEST, "Remote scan interval is not a time spec ",
                          "Invalid remote scan interval: " + p_.scan_interval + ", " + (reason ? reason : ""));
        // Whole seconds and microseconds are kept in separate slots.
        p_.scan_interval_value[0] = t.sec;
        p_.scan_interval_value[1] = t.usec;
        if (host_.Uses_watch_daemon())
            return Refuse(SYNC_ERR_BAD_REQUEST, "Remote scan interval not allowed when using rudavivozazi",
                          "Remote scan interval not allowed when using rudavivozazi");
    }

    if (p_.exclude_dirs_older_than.empty()) {
        // -1 marks the option as not given, so it cannot be confused with a real time value.
        p_.exclude_dirs_older_than_value = -1;
    } else {
        int64_t value = 0;
        if (!Parse_time_or_duration(p_.exclude_dirs_older_than, value))
            return Refuse(SYNC_ERR_BAD_REQUEST, "--exclude-dirs-older-than is not a time or duration",
                          "Invalid exclude-dirs-older-than: " + p_.exclude_dirs_older_than);
        p_.exclude_dirs_older_than_value = value;
        if (host_.Uses_watch_daemon())
            return Refuse(SYNC_ERR_BAD_REQUEST, "Exclude-dirs-older-than not allowed when using rudavivozazi",
                          "Exclude-dirs-older-than not allowed when using rudavivozazi");
    }

    // Changes sides like the other fields: the folder named in the request is the peer's, and this
    // engine's own is set later by Set_private_dir.
    p_.peer_private_dir = p_.private_dir;
    p_.private_dir.clear();

    if (p_.preserve_xattrs == "native")
        return Refuse(SYNC_ERR_BAD_REQUEST, "--preserve-xattrs=native not supported on this platform",
                      "--preserve-xattrs=native not supported on this platform", SYNC_LOG_NORMAL);

    if (p_.inode_format != "hash") {
        const std::string text = "inode-format=" + p_.inode_format + " is not supported on this platform";
        return Refuse(SYNC_ERR_BAD_REQUEST, text, text);
    }
    // The three cases differ only in the log line and none refuses. Empty means that the request
    // left the field out, because Set_up_responder clears it before decoding.
    if (p_.preserve_root_attrs.empty())
        PEER_LOG(logger_, SYNC_LOG_DEBUG) << "Client does not support preserve-root-attrs";
    else if (p_.preserve_root_attrs == "0")
        PEER_LOG(logger_, SYNC_LOG_DEBUG) << "Client does not allow preserve-root-attrs";
    else
        PEER_LOG(logger_, SYNC_LOG_DEBUG) << "Client requires preserve-root-attrs";
    return 0;
}

bool Request_check::Make_dirs(const std::string& path) {
    // Every missing folder from the top down, each with the configured mode.
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
        // Searching from start + 1 steps over the slash found last. For "/a/b" the prefixes are
        // "/a" and then "/a/b", and the loop ends when the prefix is the whole path.
        size_t slash = path.find('/', start + 1);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        // The second Exists lets a folder pass that another process created between the test and
        // the call.
        if (!partial.empty() && !Exists(partial) && config_->Create_directory(partial, kDirMode) != 0 &&
            !Exists(partial))
            return false;
        if (slash == path.size()) break;
        start = slash;
    }
    // The loop accepts anything that exists, so a plain file in the last place is caught only by
    // this test.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t Request_check::Check_sync_folder() {
    // The folder as this machine's file system names it: the sync folder
    // itself below a plain docroot, the same folder below a "file://"
    // docroot's path; other storage has no folder here to look at.
    std::string path;
    if (!docroot_.empty()) {
        path = p_.localdir;
    } else if (!Confined_path(file_root_, p_.localdir, path)) {
        path.clear();
        PEER_LOG(logger_, SYNC_LOG_ERROR)
            << "Directory (" << p_.localdir << ") cannot be looked up on " << config_->Docroot_uri();
    }
    struct stat st;
    // An empty path, from storage with no folder on this machine, takes this branch without a stat
    // call and can only be refused, even with create_dir set.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        if (p_.create_dir == "1" && !path.empty()) {
            PEER_LOG(logger_, SYNC_LOG_DEBUG) << "Creating destination dir " << path;
            if (!Make_dirs(path))
                return Refuse(SYNC_ERR_SETUP_DIR, "Tried and failed to create remote destination directory",
                              "Failed to create destination dir " + path + ", error code " + std::to_string(errno));
            // No directory test is needed here, because Make_dirs returns true only for a
            // directory.
            return 0;
        }
        return Refuse(SYNC_ERR_BAD_REQUEST, "Cannot find remote sync directory",
                      "Directory (" + path + ") does not exist");
    }
    if (!S_ISDIR(st.st_mode))
        return Refuse(SYNC_ERR_BAD_REQUEST, "Path " + path + " is not a directory",
                      "Root " + path + " is not a directory");
    return 0;
}

// Settles where the database lives, takes its lock, resets it or compares both sides' state,
// checks what it was made for and finally creates missing folders. The paths must be final before
// the lock, as the lock is taken on the database file's name.
int32_t Request_check::Check_database() {
    // The configured folder counts only in server mode, where it replaces any folder suggested by
    // the peer.
    const std::string configured = host_.Is_server_mode() ? Option_text(config_, "mirra_db_dir") : std::string();
    if (!configured.empty()) {
        if (!p_.localdbdir.empty())
            PEER_LOG(logger_, SYNC_LOG_DEBUG) << "Client suggests snapdb files in " << p_.localdbdir << " but ... ";
        PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Config file specifies snapdb files in " << configured;
        p_.localdbdir = configured;
    } else if (!p_.localdbdir.empty() && host_.Is_server_mode()) {
        // A folder the peer names is taken only from the configuration's
        // database folder: anything else would let it place (and on reset
        // remove) files anywhere.
        const std::string text = "Remote DB dir (" + p_.localdbdir + ") not allowed without mirra_db_dir ";
        return Refuse(SYNC_ERR_SNAPSHOT_DB, text, text);
    }
    if (docroot_.empty() && configured.empty()) {
        const std::string text = std::string("Database can't be located on a cloud storage.") +
                                 (host_.Is_server_mode() ? " Please set mirra_db_dir in tavela.conf."
                                                         : " Please use -b option on the command line.");
        return Refuse(SYNC_ERR_SNAPSHOT_DB, text, text);
    }
    private_ = Normal(p_.localdir + "/" + p_.private_dir);
    // With localdir "/data" and private_dir "p" the database is "/data/p/snap.db"; with a database
    // folder "/db" it is "/db/p/snap.db".
    if (p_.localdbdir.empty()) {
        db_dir_.clear();
        db_file_ = Normal(private_ + "/" + kSnapDbName);
    } else {
        const std::string dir = Normal(p_.localdbdir);
        // The database folder itself must already exist; only the pair's folder below it is
        // created.
        if (!Exists(dir)) {
            return Refuse(SYNC_ERR_SNAPSHOT_DB, "Remote DB dir (" + dir + ") not present ",
                          "DB dir (" + dir + ") not present");
        }
        // Stored in normalised form because Reset_database compares it as text with db_dir_, which
        // is built from the same form.
        p_.localdbdir = dir;
        db_dir_ = Normal(dir + "/" + p_.private_dir);
        db_file_ = Normal(db_dir_ + "/" + kSnapDbName);
    }

    // Taking the lock makes the lock file's folders: what exists is seen
    // before.
    private_existed_ = Exists(private_);
    db_dir_existed_ = !db_dir_.empty() && Exists(db_dir_);
    const tv_err_t lock_rc = tv_lockfile_acquire(&lock_, db_file_.c_str(), kLockStaleSeconds);
    if (lock_rc != TV_OK) {
        char buf[128];
        const std::string text =
            "Unable to lock remote database " + db_file_ + " (" + tv_lockfile_strerror(lock_rc, buf, sizeof buf) + ")";
        return Refuse(SYNC_ERR_LOCK, text, text);
    }

    // Tells whether the private folder is essential. It is with a plain docroot when the database
    // lives in it or when this side receives files. With a separate database folder and direction
    // "push" it is not, so a failure to clear it is tolerated.
    const bool needed = !docroot_.empty() && (db_dir_.empty() || p_.direction != "push");
    bool is_new = false;
    if (p_.reset == "1") {
        if (int32_t rc = Reset_database(needed)) return rc;
        // After a reset there is nothing to compare with the peer's state, so the pair counts as
        // new.
        is_new = true;
    } else if (int32_t rc = Compare_databases(is_new)) {
        return rc;
    }
    if (int32_t rc = Check_identity()) return rc;
    return Make_folders(needed, is_new);
}

// The lock is given up first because its file lies in a folder about to be deleted, and is taken
// again at the end. If another process gets it in between, the second attempt fails and the
// request is refused with SYNC_ERR_LOCK.
int32_t Request_check::Reset_database(bool needed) {
    const tv_err_t release_rc = tv_lockfile_release(&lock_);
    if (release_rc != TV_OK)
        return Refuse(SYNC_ERR_UNLOCK, "Failed to release temporary lock before db cleanup",
                      "Failed to release temporary lock before db cleanup e=" + std::to_string(release_rc));
    std::error_code ec;
    // What a reset removes must be the pair's own folders: below the private
    // root of the sync folder, and below the database folder.
    const std::string private_root = Normal(p_.localdir + "/" + kPrivateRoot);
    if (!docroot_.empty() && Exists(private_)) {
        PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Clearing private directory contents";
        // The first test keeps the private root itself, which other pairs use too, from being
        // removed. With localdir "/data", "/data/~private-tav/p" may go but "/data/~private-tav"
        // may not.
        const bool inside =
            private_ != private_root && tv_path_in_docroot(private_root.c_str(), private_.c_str()) == TV_OK;
        // The comma expression runs remove_all only when the folder is inside, and then tests ec,
        // since the call's own return value is a count and not a success flag.
        if (!inside || (std::filesystem::remove_all(private_, ec), ec)) {
            if (needed)
                return Refuse(SYNC_ERR_SETUP_DIR, "Failed to clear remote private dir ",
                              "Error deleting private directory");
            PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Cannot delete private dir, continuing";
        }
    }
    if (!db_dir_.empty() && Exists(db_dir_)) {
        // The same two tests as for the private folder, against the database folder. A failure
        // here always refuses, because old database files would survive the reset.
        const bool inside =
            db_dir_ != p_.localdbdir && tv_path_in_docroot(p_.localdbdir.c_str(), db_dir_.c_str()) == TV_OK;
        if (!inside || (std::filesystem::remove_all(db_dir_, ec), ec))
            return Refuse(SYNC_ERR_SETUP_DIR, "Failed to delete remote snapshot DB directory " + db_dir_,
                          "Error deleting directory (" + db_dir_ + ")");
    }
    const tv_err_t lock_rc = tv_lockfile_acquire(&lock_, db_file_.c_str(), kLockStaleSeconds);
    if (lock_rc != TV_OK) {
        char buf[128];
        const std::string text = "Unable to reacquire lock file on " + db_file_ + " (" +
                                 tv_lockfile_strerror(lock_rc, buf, sizeof buf) + ")";
        return Refuse(SYNC_ERR_LOCK, text, text);
    }
    return 0;
}

// The two sides must agree: both databases present continues the pair, both missing starts it as
// new, and one without the other is refused, since the histories could not match.
int32_t Request_check::Compare_databases(bool& is_new) {
    const bool peer_has = p_.db_present == "1";
    // Uses the flags taken before the lock, because by now the folder may exist just through the
    // lock file.
    if ((db_dir_.empty() && !private_existed_) || (!db_dir_.empty() && !db_dir_existed_)) {
        PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Snapshot db directory not present";
        if (!peer_has) {
            is_new = true;
            return 0;
        }
        // This reason is worded for the peer, so "Local" means the peer's database and "remote"
        // this engine's. The log lines are written from this engine's side and use the words the
        // other way round.
        return Refuse(SYNC_ERR_SNAPSHOT_DB, "Local snapshot DB exists but remote does not.",
                      "No local private directory: " + private_);
    }
    // In memory mode a database file on disk is ignored and this side counts as having none.
    const bool own_has = Sqlite3_SSDB::Storage_mode() != SSDB_STORAGE_MEMORY && Exists(db_file_);
    PEER_LOG(logger_, SYNC_LOG_NORMAL) << (own_has ? "Local snapshot DB exists" : "Local snapshot DB does not exist");
    if (peer_has) {
        PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Remote snapshot DB exists";
        if (own_has) return 0;
        return Refuse(SYNC_ERR_SNAPSHOT_DB,
                      "Local snapshot DB exists but remote snapshot DB " + db_file_ + " does not exist",
                      "No local snapshot DB " + db_file_);
    }
    PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Remote snapshot DB does not exist.";
    if (!own_has) {
        is_new = true;
        return 0;
    }
    return Refuse(SYNC_ERR_SNAPSHOT_DB, "Local snapshot DB does not exist but remote DB " + db_file_ + " exists",
                  "Remote has no DB but there is a local DB " + db_file_);
}

int32_t Request_check::Check_identity() {
    std::string error;
    // Runs before the identity is read, so the values compared below come from the database after
    // any upgrade.
    if (Sqlite3_SSDB::Upgrade(p_.checksum, p_.inode_format, db_file_, error) == SSDB_DB_ERROR)
        return Refuse(SYNC_ERR_SNAPSHOT_DB, error, error);
    std::string ldir, rhost, rdir, inode, checksum;
    const int rc = Sqlite3_SSDB::Check_identity(db_file_, ldir, rhost, rdir, inode, checksum, error);
    if (rc == SSDB_DB_ERROR) return Refuse(SYNC_ERR_SNAPSHOT_DB, error, error);
    // A result that is neither 0 nor SSDB_DB_ERROR skips the comparison and accepts the database.
    if (rc != 0) return 0;
    // A different host is only logged, unlike a different folder, which refuses the session just
    // below.
    if (rhost != p_.host_ip)
        PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Snapshot DB " << db_file_ << " was created for a different remote host:"
                                           << " " << p_.host_ip << "!" << rhost;
    // Compared without regard to case, so a folder that differs only in capitals still counts as
    // the same.
    if (strcasecmp(ldir.c_str(), p_.localdir.c_str()) != 0 || strcasecmp(rdir.c_str(), p_.remote_path.c_str()) != 0) {
        const std::string text = "Snapshot DB " + db_file_ +
                                 " was created for a different sync directory: " + p_.host_ip + "!" + rhost + " " +
                                 p_.localdir + "!" + ldir + " " + p_.remote_path + "!" + rdir;
        return Refuse(SYNC_ERR_SNAPSHOT_DB, text, text);
    }
    // Check_options lets only "hash" through, so a database recorded with another format ends
    // here. Values stored under one format or checksum could not be compared with values made
    // under another.
    if (inode != p_.inode_format)
        return Refuse(SYNC_ERR_SNAPSHOT_DB, "Snapshot DB uses a different inode format",
                      "Snapshot DB uses a different inode format");
    if (checksum != p_.checksum)
        return Refuse(SYNC_ERR_SNAPSHOT_DB, "Snapshot DB uses a different checksum",
                      "Snapshot DB uses a different checksum");
    return 0;
}

int32_t Request_check::Make_folders(bool needed, bool is_new) {
    // Left out when the private folder is not essential, which matches the tolerance in
    // Reset_database.
    if (!docroot_.empty() && needed && !Exists(private_)) {
        PEER_LOG(logger_, SYNC_LOG_NORMAL) << "Creating temp directory (" << private_ << ")";
        if (!Make_dirs(private_))
            return Refuse(SYNC_ERR_SETUP_DIR, "Failed to create remote private dir",
                          "Failed setting up private directory (" + private_ + "), " + std::strerror(errno));
    }
    // Only a new pair gets a database folder made. One that exists already, perhaps through the
    // lock file, passes Make_dirs unchanged.
    if (is_new && !db_dir_.empty() && !Make_dirs(db_dir_)) {
        if (Exists(db_dir_)) PEER_LOG(logger_, SYNC_LOG_ERROR) << "DB dir (" << db_dir_ << ") already exists.";
        return Refuse(SYNC_ERR_SETUP_DIR, "Failed to create remote snapshot DB directory " + db_dir_,
                      "Failed setting up DB dir (" + db_dir_ + ")");
    }
    // The private root's hidden attribute has no meaning on this platform.
    return 0;
}

int32_t Request_check::Check_keep_and_signature() {
    if (!p_.keepdirremote.empty()) {
        if (p_.local_fs_storage != "1")
            return Refuse(SYNC_ERR_BAD_REQUEST, "--keep-dir-remote not supported on cloud storage.",
                          "--keep-dir-remote not supported on cloud storage");
        std::string path;
        // The peer names a folder on this machine: only one in the docroot.
        if (!Confined_path(docroot_, p_.keepdirremote, path)) {
            const std::string text = "Remote keep dir " + p_.keepdirremote + " is outside the docroot.";
            return Refuse(SYNC_ERR_BAD_REQUEST, text, text);
        }
        // The peer's "remote" folder is this engine's local one, so the confined path fills both
        // local fields and the remote field is emptied.
        p_.keepdirlocal = path;
        p_.keep_dir = path;
        p_.keepdirremote.clear();
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return Refuse(SYNC_ERR_BAD_REQUEST, "Remote keep dir " + path + " does not exist.",
                          "Keep dir " + path + " does not exist.");
        if (!S_ISDIR(st.st_mode)) {
            const std::string text = "Remote keep dir " + path + " must be a directory.";
            return Refuse(SYNC_ERR_BAD_REQUEST, text, text);
        }
        if (Is_path_within(p_.localdir, path)) {
            // The filter expects a path as seen from the sync folder: with localdir "/data/a",
            // "/data/a/keep" becomes "/keep", and the sync folder itself becomes "/". localdir is
            // normalised before its length is taken, so that the cut falls at the right place in
            // the normalised path.
            std::string relative = path.substr(Normal(p_.localdir).size());
            if (relative.empty() || relative[0] != '/') relative.insert(0, "/");
            int value = 0;
            // Without a filter list nothing is excluded and the folder is refused. Rules that
            // arrive only with the confirmation come too late to count here.
            const bool excluded = p_.filter_list && tv_filter_list_match(p_.filter_list, TV_FILTER_QUERY_DIR,
                                                                         relative.c_str(), &value, 0) == TV_EPATHMATCH;
            if (!excluded) {
                const std::string text = "Remote keep dir inside of sync dir: " + path +
                                         ". Remote keep dir must be excluded when located inside remote sync dir";
                // Dropped so that the peer gets this explanation alone, not appended to earlier
                // text.
                p_.error_text.clear();
                return Refuse(SYNC_ERR_BAD_REQUEST, text, text);
            }
        }
    }
    if (!p_.remotemountsignature.empty()) {
        std::string path;
        if (!Confined_path(docroot_, p_.remotemountsignature, path)) {
            const std::string text = "Mount signature file " + p_.remotemountsignature + " is outside the docroot.";
            return Refuse(SYNC_ERR_BAD_REQUEST, text, text);
        }
        p_.localmountsignature = path;
        p_.mount_signature = path;
        p_.remotemountsignature.clear();
        // The file shows that the volume is mounted. Without it, an empty mount point would look
        // like a folder whose files had all been deleted.
        if (!Exists(path))
            return Refuse(SYNC_ERR_BAD_REQUEST,
                          "Mount signature file " + path + " does not exist. File system assumed to be unmounted",
                          "Mount signature file " + path +
                              " does not exist. File system assumed to be unmounted, ldir_abs = " + p_.localdir);
    }
    const std::string log_dir = config_->Log_dir();
    // Log files inside the sync folder would change through the session's own work and so keep
    // giving it something to transfer.
    if (p_.local_fs_storage == "1" && !log_dir.empty() && Is_path_within(p_.localdir, log_dir))
        return Refuse(SYNC_ERR_BAD_REQUEST, "Remote log dir must not be under " + p_.localdir,
                      "Log dir must not be under " + p_.localdir);
    return 0;
}

}  // namespace

// Returns 0 with the lock held and params rewritten for this side, or an error code with the lock
// given back. The key and token records live only as long as the local check object.
int32_t Sync_rpc::Validate_request(Sync_session_params& params, const std::string& local_address,
                                   const std::string& peer_address, tv_lockfile& lock, Setup_channel channel) {
    Request_check check(*this, params, lock, channel);
    return check.Run(local_address, peer_address);
}
