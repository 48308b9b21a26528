// The initiator's set-up of a new pair (Sessions::Initiator_setup): locate and
// lock the pair's snapshot database, clear the pair's private data on reset,
// exchange set-up request and response with the peer, check the options both
// engines support and the identity of an existing database, create the
// private and database folders and settle the direction.
#include <strings.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "os_file_system.h"
#include "sqlite3_ssdb.h"
#include "sync_config.h"
#include "sync_file_helpers.h"
#include "sync_params.h"
#include "sync_root_mark.h"
#include "sync_session.h"
#include "sync_sessions.h"
#include "sync_xattrs.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_lockfile.h"

namespace {

constexpr uint32_t kPrivateDirMode = 0755;

bool Is_directory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Removes the tree at path except the file keep (the held database lock) and
// the folders that lead to it. False when something could not be removed.
bool Remove_tree_except(const std::filesystem::path& path, const std::string& keep) {
    namespace fs = std::filesystem;
    if (path.string() == keep) return true;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return true;
    if (!fs::is_directory(status)) return fs::remove(path, ec) && !ec;
    bool ok = true;
    fs::directory_iterator it(path, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (!Remove_tree_except(it->path(), keep)) ok = false;
    }
    if (ec || !ok) return false;
    // A folder on the way to the kept file stays.
    const std::string prefix = path.string() + "/";
    if (keep.compare(0, prefix.size(), prefix) == 0) return true;
    return fs::remove(path, ec) && !ec;
}

// Creates a folder (and the folders above it) with the configuration's mode:
// 0 or the runtime's code. A folder that another start made in the meantime
// is as good as a new one.
int32_t Make_dir(const Sync_config* config, const std::string& path, uint32_t mode) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    int32_t rc;
    if (config) {
        rc = config->Create_directory(path, mode);
    } else {
        rc = tv_dir_create(path.c_str(), static_cast<int>(mode), 0);
    }
    return rc != 0 && Is_directory(path) ? 0 : rc;
}

std::string Lock_error_text(const std::string& db_file, tv_err_t code) {
    char text[128];
    return "Unable to lock database " + db_file + " (" + tv_lockfile_strerror(code, text, sizeof text) + ")";
}

}  // namespace

int32_t Sessions::Initiator_setup(Connection* connection, Sync_session_params* params, std::string& local_id,
                                  std::string& peer_id, tv_lockfile* lock) {
    Sync_logger* log = logger_.get();
    Sync_session_params& p = *params;
    Sync_config* config = instance_ ? instance_->Config() : nullptr;

    if (!instance_ || !instance_->Rpc()) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Cannot proceed with setup because Sync RPC not ready";
        return SESSION_ERR_SETUP;
    }

    p.Set_private_dir();
    const std::string private_path = Sync_canonical_path(p.localdir + "/" + p.private_dir);

    std::string db_dir;
    if (p.localdbdir.empty()) {
        if (config && !config->Plain_docroot()) {
            p.error_text += "Database can't be located on a cloud storage. Please use -b option on the command line.";
            SYNC_LOG(log, SYNC_LOG_ERROR) << p.error_text;
            return SESSION_ERR_INVALID;
        }
    } else {
        if (!Is_directory(p.localdbdir)) {
            p.error_text = "Local DB dir (" + p.localdbdir + ") not present";
            SYNC_LOG(log, SYNC_LOG_ERROR) << p.error_text;
            return SESSION_ERR_INVALID;
        }
        db_dir = p.localdbdir + "/" + p.private_dir;
        Sync_normalize_path_string(db_dir);
    }
    std::string db_file = (db_dir.empty() ? private_path : db_dir) + "/snap.db";
    Sync_normalize_path_string(db_file);
    // Taking the lock makes the folder that holds it: whether the database
    // folder was there is read before.
    const bool db_dir_present = db_dir.empty() ? Exists(private_path) : Exists(db_dir);

    tv_err_t lock_rc = tv_lockfile_acquire(lock, db_file.c_str(), SYNC_DB_LOCK_STALE_SECONDS);
    if (lock_rc != 0) {
        p.error_text = Lock_error_text(db_file, lock_rc);
        SYNC_LOG(log, SYNC_LOG_ERROR) << p.error_text;
        return SESSION_ERR_LOCK_BUSY;
    }

    const bool needs_private_dir = !(!db_dir.empty() && p.direction == "push");
    bool fresh = false;

    if (p.reset == "1") {
        // The lock stays held across the clean-up: everything in the private
        // and database folders goes except the lock file itself, so no other
        // engine can take the database while it is cleared.
        const std::string keep = lock->path;
        if (Exists(private_path)) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Clearing private directory contents";
            if (!Remove_tree_except(private_path, keep)) {
                if (needs_private_dir) {
                    SYNC_LOG(log, SYNC_LOG_ERROR) << "Error deleting private directory";
                    p.error_text = "failed to delete tavela private directory";
                    return SESSION_ERR_DATABASE;
                }
                SYNC_LOG(log, SYNC_LOG_NORMAL) << "Cannot delete private dir, continuing";
            }
        }
        if (!db_dir.empty() && Exists(db_dir) && !Remove_tree_except(db_dir, keep)) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Error deleting snapshot DB directory (" << db_dir << ")";
            p.error_text = "failed to delete snapshot DB directory " + db_dir;
            return SESSION_ERR_DATABASE;
        }
        p.db_present = "0";
        fresh = true;
    } else if (!db_dir_present) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Snapshot db directory not present";
        fresh = true;
        p.db_present = "0";
    } else if (Sync_settings::Get().db_kind == SSDB_STORAGE_MEMORY ||
               Sqlite3_SSDB::Storage_mode() == SSDB_STORAGE_MEMORY || !Exists(db_file)) {
        p.db_present = "0";
        SYNC_LOG(log, SYNC_LOG_NORMAL) << "Local DB does not exist.";
    } else {
        p.db_present = "1";
        SYNC_LOG(log, SYNC_LOG_NORMAL) << "Local DB exists.";
    }

    // Before the peer hears of the session: another folder than the one the
    // snapshot describes ends the start here, with the peer's database left
    // as it was and not held.
    if (p.db_present == "1" && (!config || config->Plain_docroot())) {
        std::string text;
        const int32_t folder =
            Sync_compare_root_mark(Sync_root_marks_of(p.localdir, p.localdbdir, p.private_dir), text);
        if (folder != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << text;
            p.error_text = text;
            return folder;
        }
    }

    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sending setup request..";
    local_id = Sync_session::New_uuid_text();
    if (Send_setup_request(connection, p, local_id) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to send setup request for " << p.Pair_description();
        return SESSION_ERR_SETUP;
    }

    Setup_answer answer;
    if (Receive_setup_response(connection, p, answer) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to receive setup response for " << p.Pair_description();
        std::string message;
        int32_t code = 0;
        if (p.Get_error(message, code)) {
            p.error_text = "Peer error: " + message;
            if (code != 0) return code;
        }
        return SESSION_ERR_SETUP;
    }
    peer_id = answer.peer_id;
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Received peer's setup response";
    if (!p.peer_version.empty()) SYNC_LOG(log, SYNC_LOG_DEBUG) << "Server reports mirra version " << p.peer_version;

    if (!p.error_text.empty()) {
        SYNC_LOG(log, SYNC_LOG_NORMAL) << "Message from " << p.host << " \"" << p.error_text << "\"";
        std::string message;
        int32_t code = 0;
        if (p.Get_error(message, code)) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Setup failed due to peer error";
            p.error_text = "Peer error: " + message;
            return code != 0 ? code : SESSION_ERR_SETUP;
        }
        p.error_text.clear();
    }

    if (answer.echoed_id != local_id) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Invalid session IDs. expected locl_UUID = " << local_id
                                      << ", got = " << answer.echoed_id;
        return SESSION_ERR_SETUP;
    }

    const Sync_session_params& peer = *answer.record;
    auto refuse_option = [&](const char* text) {
        p.error_text += text;
        SYNC_LOG(log, SYNC_LOG_NORMAL) << text;
        return SESSION_ERR_INVALID;
    };
    if (!p.preserve_acls.empty() && Sync_xattrs::Parse_mode(p.preserve_acls.c_str()) == SYNC_XATTR_NATIVE &&
        !SYNC_PLATFORM_NATIVE_ACLS)
        return refuse_option("--preserve-acls=native not supported on this platform");
    if (!p.preserve_xattrs.empty() && Sync_xattrs::Parse_mode(p.preserve_xattrs.c_str()) == SYNC_XATTR_NATIVE &&
        !SYNC_PLATFORM_NATIVE_XATTRS)
        return refuse_option("--preserve-xattrs=native not supported on this platform");
    if (peer.compression != p.compression) return refuse_option("Server does not support requested compression");
    if (peer.transfer_threads != p.transfer_threads)
        return refuse_option("Server does not support requested transfer threads");
    // The answer carries the peer's own mount signature.
    if (!p.remotemountsignature.empty() && peer.localmountsignature.empty())
        return refuse_option("Server does not support mount signature");
    if (p.preserve_root_attrs == "1") {
        if (peer.preserve_root_attrs == "0") return refuse_option("Server does not allow preserve-root-attrs");
        if (peer.preserve_root_attrs.empty()) {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << "Server does not support preserve-root-attrs";
            p.preserve_root_attrs = "0";
        }
    }

    std::string db_error;
    int rc = Sqlite3_SSDB::Upgrade(p.checksum, p.inode_format, db_file, db_error);
    if (rc == SESSION_ERR_DATABASE) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << db_error;
        return SESSION_ERR_DATABASE;
    }
    std::string ldir, rhost, rdir, inode_format, checksum;
    rc = Sqlite3_SSDB::Check_identity(db_file, ldir, rhost, rdir, inode_format, checksum, db_error);
    if (rc == SESSION_ERR_DATABASE) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << db_error;
        return SESSION_ERR_DATABASE;
    }
    if (rc == 0) {
        auto mismatch = [&](const std::string& text) {
            p.error_text = text;
            SYNC_LOG(log, SYNC_LOG_ERROR) << text;
            return SESSION_ERR_OTHER_PAIR;
        };
        // Names differ by case on this file system: a database made for
        // "<root>/Data" belongs to another pair than "<root>/data" (taking it
        // would sweep the other folder's records as deletions).
        if (ldir != p.localdir || rdir != p.remote_path)
            return mismatch("The snapshot DB found, " + db_file + ", is for a different sync directory");
        if (rhost != p.host && rhost != p.host_ip)
            return mismatch("The snapshot DB found, " + db_file + ", is for a different remote host");
        if (inode_format != p.inode_format) return mismatch("Snapshot DB uses a different inode format");
        if (checksum != p.checksum) return mismatch("Snapshot DB uses a different checksum");
    }

    const uint32_t mode = kPrivateDirMode;
    if (needs_private_dir && !Exists(private_path)) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Creating private directory (" << private_path << ")";
        if (Make_dir(config, private_path, mode) != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed setting up private directory (" << private_path << ")";
            p.error_text = "Failed to create tavela private directory";
            return SESSION_ERR_LOCAL_FS;
        }
    }
    // The lock may have made the database folder already.
    if (fresh && !db_dir.empty() && !Is_directory(db_dir)) {
        if (Make_dir(config, db_dir, mode) != 0) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed setting up DB dir (" << db_dir << ")";
            p.error_text = "failed to create snapshot DB dir " + db_dir;
            if (Exists(db_dir)) SYNC_LOG(log, SYNC_LOG_ERROR) << "DB dir (" << db_dir << ") already exists.";
            return SESSION_ERR_LOCAL_FS;
        }
    }
    Sync_hide_file(Sync_canonical_path(p.localdir + "/~private-tav"));

    SYNC_LOG(log, SYNC_LOG_TRACE) << "Requested direction: " << p.direction
                                  << ", Peer's direction preference (p.o.v. us): " << answer.preference;
    if (strcasecmp(p.direction.c_str(), answer.preference.c_str()) != 0) {
        if (strcasecmp(p.direction.c_str(), "bidi") == 0) {
            p.direction = answer.preference;
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << "cannot support peer's direction preference. ssp direction = '" << p.direction << "', expected";
            return SESSION_ERR_SETUP;
        }
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Peer's temporary directory for transfers: " << p.peer_private_dir;
    p.Compute_pair_hash(true);
    return 0;
}
