// A transfer into this side has ended: the received file is put in place
// (moved out of the private transfer cache, or inflated from it, or found
// where the transfer program wrote it on cloud storage), the record is
// brought up to date, and the follow-up carries the transfer result for the
// peer. Nothing the user had is lost on the way: an inflated file is
// written beside its target and renamed over it, a target that cannot be
// replaced is moved aside and put back when the second attempt fails too,
// and every path that came with the transfer stays inside the pair.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "drex_transport.h"
#include "os_file_system.h"
#include "raza.h"
#include "snap_file_system.h"
#include "sync_algo.h"
#include "sync_algo_local_steps.h"
#include "sync_file_helpers.h"
#include "sync_session_base.h"
#include "sync_xattrs.h"
#include "tv_meta.h"
#include "tvplatform/tv_hash.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_thread.h"
#include "tvplatform/tv_vars.h"

using namespace Algo_local;

namespace {

const char* const kDone = "Sync_algo::Process_xfer_complete";

// The transfer layer's code of a transfer whose source file was absent.
constexpr uint32_t XFER_COMPLETE_SOURCE_ABSENT = 4;
// The code the peer receives when the file could not be put in place.
constexpr uint32_t PLACE_FAILED = ALGO_ERR_FILE_MISSING;
// Lookups of a file on cloud storage: one, then one per wait.
constexpr int kCloudWaits = 1000;
constexpr int32_t kCloudWaitMs = 10;
// The wait before a second attempt at a target another program holds.
constexpr int32_t kHeldRetryMs = 1000;

struct Xfer_item {
    const Event_item* item;
};
std::ostream& operator<<(std::ostream& out, Xfer_item i) {
    if (!i.item) return out << "NULL";
    return Print_event_item(out, *i.item);
}

std::string Error_text(int32_t code) {
    char text[256];
    return tv_err_desc(code, text, sizeof text);
}

// The codes of a target that exists or that another program holds: the
// target is moved aside and the move tried once more.
bool Target_in_the_way(int32_t rc) {
    return rc == TV_EACCES || rc == 32 /* sharing violation */ || rc == 33 /* lock violation */ ||
           rc == 80 /* file exists */ || rc == TV_EEXIST;
}

// The codes of a target that may be free a moment later.
bool Worth_waiting(int32_t rc) {
    return rc == TV_ENOTREADY || rc == 32 /* sharing violation */ || rc == 33 /* lock violation */ ||
           rc == 54 /* network busy */;
}

// "/a/b" -> "/a"; "a", "/a" and "/" -> "/".
std::string Xfer_parent_path(const std::string& path) {
    const size_t at = path.rfind('/');
    if (at == std::string::npos || at == 0) return "/";
    return path[0] == '/' ? path.substr(0, at) : "/" + path.substr(0, at);
}

std::string Directory_of(const std::string& full) {
    const size_t at = full.rfind('/');
    if (at == std::string::npos) return ".";
    return at == 0 ? "/" : full.substr(0, at);
}

std::string Name_of(const std::string& full) {
    const size_t at = full.rfind('/');
    return at == std::string::npos ? full : full.substr(at + 1);
}

// The cached file is zlib data when the tag of its cache name is "z".
bool Compressed_cache_name(const std::string& cache_path) {
    uint64_t src = 0, dst = 0, rev = 0;
    std::string tag, relpath;
    return DREX_transport::Split_cache_name(Name_of(cache_path), src, dst, rev, tag, relpath) == 0 && tag == "z";
}

}  // namespace

void Sync_algo::Sleep_ms(int32_t ms) const {
    if (sleep_)
        sleep_(ms);
    else
        TV_IGNORE_RESULT(tv_sleep_ms(static_cast<unsigned long>(ms)), "an interrupted sleep only shortens the wait");
}

namespace {

// One finished transfer on its way through Process_xfer_complete.
class Placement {
public:
    Placement(Sync_algo& algo, Transfer_item* item, Algo_followup& f) : algo_(algo), item_(item), f_(f) {}
    int Run();

private:
    Sync_logger* Log() { return algo_.Logger(); }
    Snap_file_system* Snap() { return algo_.Snap(); }
    OS_file_system* Fs() { return algo_.Fs(); }

    // Where received files arrive: the private folder when this side's
    // docroot is a plain file system, else the local folder itself.
    std::string Cache_root();
    bool Cache_path_ok();
    // The destination path is inside the pair (either path form).
    bool Dest_path_ok();
    void Delete_cache_file_through_storage();

    void Report(const char* state, const Sync_content& content, int32_t code, const std::string& message) {
        algo_.Report_sync_result(Report_path(r_->f_meta.path, r_->c_meta.path), r_->nodeid, r_->c_meta.type, state,
                                 content, message, code, 0);
    }
    // report "ERROR", answer ERROR, SS_ERROR.
    void Fail(const std::string& message) {
        Report("ERROR", r_->c_cont, REPORT_ERROR, message);
        flag_ = SMSG_FLAG_ERROR;
        r_->Set_state(SS_ERROR);
    }
    void Fail() { Fail(r_->message); }
    // f content, f meta and node id from the node found here.
    void Take_local_node() {
        ofn_->Load_attributes();
        Sync_content now;
        Sync_meta meta;
        algo_.Node_to_meta(ofn_, r_->f_meta.parentrid, now, meta);
        r_->Set_nodeid(ofn_->id);
        r_->Set_f_content(now);
        r_->Set_f_meta(meta);
    }
    // attributes false: the target's attributes are read only if a
    // conflict takes the node over (Take_local_node); a placed file replaces
    // them.
    void Find_ofn(bool with_parent, bool attributes = true) {
        if (ofn_) Fs()->Release_node(ofn_);
        ofn_ = Fs()->Find_node_by_path(Sync_algo::Fs_path(r_->f_meta.path), with_parent, attributes);
    }

    int Finished();
    void Wait_and_place();
    void Place_from_cache();
    int32_t Move(const std::string& source, const std::string& target);
    int32_t Move_replacing(const std::string& source, const std::string& target, int32_t first);
    int32_t Inflate_and_move(const std::string& old_path, const std::string& new_path, uint32_t& default_mode);
    void Apply_cache_metadata(const std::string& old_path, const tv_stat& cached, uint32_t default_mode);
    void Write_peer_attributes(const std::string& new_path);
    void Update_record();
    int End();

    Sync_algo& algo_;
    Transfer_item* item_;
    Algo_followup& f_;
    Snap_file_system_node* r_ = nullptr;
    OS_file_system_node* ofn_ = nullptr;
    uint8_t before_ = SS_NIL;
    Sync_content pc_;  // what the peer offered
    int32_t flag_ = SMSG_FLAG_ERROR;
    int result_ = 0;
    std::string overwrite_;
    bool local_fs_storage_ = true;
    // The cached file itself was renamed into place: nothing is left of it
    // to delete.
    bool cache_moved_ = false;
};

std::string Placement::Cache_root() {
    const std::string private_dir =
        local_fs_storage_ && algo_.Session() ? algo_.Session()->Get_param("private_dir") : std::string();
    return private_dir.empty() ? algo_.Local_dir() : algo_.Local_path(private_dir);
}

bool Placement::Cache_path_ok() {
    const std::string& path = item_->cachepath;
    const std::string root = Cache_root();
    // The name comes from the transfer program and the peer's path: nothing
    // outside the cache is deleted or moved.
    if (path.empty() || path.find('\0') != std::string::npos ||
        tv_path_in_docroot(root.c_str(), path.c_str()) != TV_OK || path == root) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Refusing cache path (" << path << ") outside " << root;
        return false;
    }
    return true;
}

bool Placement::Dest_path_ok() {
    // A pulled file names its path as the local file system does, without
    // the leading "/" of the peer's paths; both forms get the one check.
    const std::string& dest = item_->relpath;
    return algo_.Check_peer_path(dest[0] == '/' ? dest : "/" + dest, "place") == 0;
}

void Placement::Delete_cache_file_through_storage() {
    if (item_->cachepath.empty() || !Cache_path_ok()) return;
    const tv_err_t rc = raza_item_delete(algo_.Provider().ctx, item_->cachepath.c_str(), 0);
    if (rc != TV_OK)
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Failed to delete " << item_->cachepath
                                        << ", err=" << Error_text(rc);
}

int Placement::Run() {
    SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Notified of transferred node " << Xfer_item{item_};
    local_fs_storage_ = !algo_.Session() || algo_.Session()->Get_param("local-cache") != "0";
    const std::string& dest = item_->relpath;
    uint64_t id = static_cast<uint64_t>(item_->dstrecid);
    if (id == 0) {
        // Matched by path: a path the peer named must stay inside the pair.
        if (dest.empty() || !Dest_path_ok()) return PLACE_FAILED;
        r_ = Snap()->Find_live_node_by_path(dest);
        if (r_ && r_->state != SS_NIL) {
            item_->dstrecid = static_cast<int64_t>(r_->record_id);
            item_->srcrecid = static_cast<int64_t>(r_->peer_rid);
        }
        id = r_ ? r_->record_id : 0;
    } else {
        r_ = Snap()->Find_node_by_locl_rec_id(id);
    }
    if (!r_) {
        // No record object at all: the store logged why; nothing changes.
        return ALGO_ERR_WRONG_CONTEXT;
    }
    SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": ssfsn(xfer dst recid=" << id << ") = " << Record{r_};
    before_ = r_->state;
    pc_ = r_->p_cont;
    const bool del = r_->tobe_deleted;

    if (before_ == SS_NIL) {
        SYNC_LOG(Log(), SYNC_LOG_NORMAL) << kDone << ": " << (item_->ferr == 0 ? "Finished" : "Failed")
                                         << " xfer of file subsequently deleted and forgotten";
        f_.action = SA_NOP;
        Snap()->Release_node(r_);
        r_ = nullptr;
        Delete_cache_file_through_storage();
        return 0;
    }

    f_.action = SA_PROCEED;
    f_.recid = static_cast<uint64_t>(item_->dstrecid);
    f_.peer_recid = static_cast<uint64_t>(item_->srcrecid);

    // Every path of the transfer is checked before any file is touched.
    const bool paths_ok =
        (dest.empty() || Dest_path_ok()) && (!local_fs_storage_ || item_->ferr != 0 || Cache_path_ok());
    if (!paths_ok) {
        item_->err = PLACE_FAILED;
        result_ = PLACE_FAILED;
        Fail();
        return End();
    }

    if (item_->ferr != 0) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Error during transfer, " << item_->ferr;
        flag_ = SMSG_FLAG_ERROR;
        if (item_->ferr == XFER_COMPLETE_SOURCE_ABSENT && del && before_ == W_PEER_XFER) {
            SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Transfer failed due to absent file. Deleting record in "
                                            << "W_PEER_XFER";
            f_.resp_flag = flag_;
            const int rc = algo_.Delete_record(r_);
            Snap()->Release_node(r_);
            r_ = nullptr;
            return rc;
        }
        if (item_->ferr == XFER_COMPLETE_SOURCE_ABSENT && algo_.Continuous()) {
            SYNC_LOG(Log(), SYNC_LOG_DEBUG)
                << kDone << ": Transfer failed due to absent file. Source path may have moved or deleted. "
                << "Respond error to peer and stay in same state, " << State{before_} << " -> " << State{before_};
        } else {
            if (item_->ferr == XFER_COMPLETE_SOURCE_ABSENT)
                SYNC_LOG(Log(), SYNC_LOG_DEBUG)
                    << kDone << ": Transfer failed due to absent file. Source path may have moved or deleted. "
                    << "Respond error to peer, " << State{before_} << " -> SS_ERROR";
            Fail();
        }
        return End();
    }
    return Finished();
}

int Placement::Finished() {
    if (r_->tobe_deleted && before_ == W_PEER_XFER) {
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Transfer succeeded but del flag set. Deleting record in "
                                        << "W_PEER_XFER"
                                        << " and deleting private path";
        // The node went here (its folder was removed) while the peer's new
        // content was on its way: the content is not placed, so the peer is
        // told it did not land rather than that both sides hold it, and
        // keeps its file to offer again.
        Report("CONFLICT", r_->c_cont, REPORT_CONFLICT, r_->message);
        flag_ = SMSG_FLAG_CONFLICT;
        f_.resp_flag = flag_;
        int rc = Snap()->Append_journal(r_, SMSG_RESULT_CONT, SMSG_FLAG_CONFLICT);
        if (rc == 0) rc = algo_.Delete_record(r_);
        Snap()->Release_node(r_);
        r_ = nullptr;
        Delete_cache_file_through_storage();
        return rc;
    }
    if (before_ == SS_POTENTIAL_CONFLICT) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Record found in "
                                        << "SS_POTENTIAL_CONFLICT"
                                        << ", replying potential conflict";
        Report("POTENTIALCONFLICT", r_->c_cont, REPORT_POTCONFL, r_->message);
        flag_ = SMSG_FLAG_POTCONFL;
        return End();
    }
    if (before_ == SS_CONFLICT) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Record found in "
                                        << "SS_CONFLICT"
                                        << ", replying conflict";
        Report("CONFLICT", r_->c_cont, REPORT_CONFLICT, r_->message);
        flag_ = SMSG_FLAG_CONFLICT;
        return End();
    }
    if (before_ != W_PEER_XFER) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Expect to see record in W_PEER_XFER";
        Fail();
        return End();
    }
    if (r_->f_meta.type != FT_FILE) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Expected a node of FT_FILE type";
        Report("CONFLICT", r_->c_cont, REPORT_CONFLICT, r_->message);
        flag_ = SMSG_FLAG_CONFLICT;
        r_->Set_state(SS_CONFLICT);
        return End();
    }
    if (!r_->c_meta.path.empty() && r_->c_meta.path != r_->f_meta.path) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": current and filesys paths should match";
        Report("CONFLICT", r_->c_cont, REPORT_CONFLICT, r_->message);
        flag_ = SMSG_FLAG_CONFLICT;
        r_->Set_state(SS_CONFLICT);
        return End();
    }
    if (algo_.Check_contained(r_->f_meta.path, "place a received file") != 0) {
        item_->err = PLACE_FAILED;
        result_ = PLACE_FAILED;
        Fail();
        return End();
    }
    Wait_and_place();
    return End();
}

void Placement::Wait_and_place() {
    const std::string& path = r_->f_meta.path;
    if (item_->relpath != path)
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Transfer requested for destination " << item_->relpath
                                        << ", but the node has "
                                        << "been moved to new path " << path;
    for (int attempt = 0;; ++attempt) {
        // On cloud storage the node found is the placed file itself.
        Find_ofn(true, !local_fs_storage_);
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Destination node " << Node_text{ofn_};
        if (local_fs_storage_) {
            Place_from_cache();
            return;
        }
        if (ofn_->type != FT_ABSENT) {
            Update_record();
            return;
        }
        // On cloud storage the transfer program writes the file itself; it
        // may take a moment to show up.
        if (attempt == kCloudWaits) {
            SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": File not found after transfer";
            item_->err = PLACE_FAILED;
            Fail();
            return;
        }
        Fs()->Release_node(ofn_);
        ofn_ = nullptr;
        algo_.Sleep_ms(kCloudWaitMs);
    }
}

void Placement::Place_from_cache() {
    std::string skip;
    algo_.Figure_overwrite(algo_.Overwrite_policy(), static_cast<uint64_t>(r_->pp_cont.mtime),
                           static_cast<uint64_t>(ofn_->mtime), skip, overwrite_);
    if (!overwrite_.empty()) SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Overwrite: " << overwrite_;

    if (ofn_->parent_type == FT_ABSENT && !algo_.Bidi() && algo_.Overwrite_policy() != 3) {
        const uint64_t parent = r_->f_meta.parentrid;
        if (algo_.Recreate_parent(parent) != 0) {
            SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Unable to recreate parent recid " << parent;
            Fail("Unable to recreate parent");
            return;
        }
        Find_ofn(true, false);
    }

    if (ofn_->type != FT_ABSENT && ofn_->mtime != r_->c_cont.mtime) {
        if (overwrite_.empty()) {
            SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Local change while waiting for transfer";
            Report("POTENTIALCONFLICT", r_->c_cont, REPORT_POTCONFL, r_->message);
            Take_local_node();
            flag_ = SMSG_FLAG_POTCONFL;
            r_->Set_state(SS_POTENTIAL_CONFLICT);
            return;
        }
        r_->Set_message(Message_state_reason("overwritten", overwrite_));
    }

    if ((ofn_->type != FT_FILE && ofn_->type != FT_ABSENT) || ofn_->parent_type != FT_DIR) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Local object of same name exists and is not a regular file";
        Report("CONFLICT", r_->c_cont, REPORT_CONFLICT, r_->message);
        Take_local_node();
        flag_ = SMSG_FLAG_CONFLICT;
        r_->Set_state(SS_CONFLICT);
        return;
    }

    const std::string old_path = item_->cachepath;
    const std::string new_path = ofn_->full_path;
    const bool compressed = Compressed_cache_name(old_path);
    SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": (): old = " << old_path << ", new = " << new_path
                                    << ", decompression = " << (compressed ? "zlib" : "none");
    Fs()->Apply_write_owner(old_path);

    // The parent folder's times, put back once the file is in place.
    const bool keep_dir_times = algo_.Preserve_mtime();
    const std::string dir = Directory_of(new_path);
    tv_stat dir_st{};
    bool dir_times = false;
    if (keep_dir_times && ofn_->parent_times_seen && Directory_of(new_path) == Sync_parent_dir(new_path)) {
        // The folder was just looked at to find the node: its times then
        // are the ones to put back.
        dir_st.mod_time = ofn_->parent_mtime;
        dir_st.access_time = ofn_->parent_atime;
        dir_times = true;
    } else if (keep_dir_times) {
        dir_times = tv_file_stat(dir.c_str(), &dir_st, 0) == TV_OK;
        if (!dir_times)
            SYNC_LOG(Log(), SYNC_LOG_ERROR)
                << kDone << ": Unable to retrieve time of parent directory " << dir << " for file" << new_path;
    }

    tv_stat cached{};
    bool cached_known = false;
    uint32_t default_mode = 0;
    int32_t rc = 0;
    if (!compressed) {
        rc = Move(old_path, new_path);
        cache_moved_ = rc == 0;
    } else {
        cached_known = tv_file_stat(old_path.c_str(), &cached, 0) == TV_OK;
        if (!cached_known) SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Unable to stat cached file " << old_path;
        rc = Inflate_and_move(old_path, new_path, default_mode);
    }

    if (rc == TV_ENOENT) {
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << "Checking for symlink in " << old_path;
        struct stat link_st;
        if (lstat(old_path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
            SYNC_LOG(Log(), SYNC_LOG_DEBUG) << "Reading symlink from " << old_path;
            // Links are neither read nor made on this platform: the error
            // stands.
            TV_IGNORE_RESULT(tv_op_not_supported(nullptr, old_path.c_str(), 1),
                             "it only logs the unsupported operation; the error above stands");
        }
    }

    // Without the cached file's status there is nothing sound to apply.
    if (rc == 0 && compressed && cached_known) Apply_cache_metadata(old_path, cached, default_mode);

    if (dir_times && tv_file_set_times(dir.c_str(), dir_st.mod_time, dir_st.access_time, -1) != TV_OK)
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Failed to restore parent directory time for file " << new_path;

    if (rc == 0) {
        Write_peer_attributes(new_path);
        // Only the debug line below shows the parent of the placed file: it
        // is looked at only when that line is written. The file's extended
        // attributes are not read back: the record written below keeps none
        // (its attribute columns hold 0 whatever the file carries).
        Find_ofn(Log() && Sync_log_wanted(SYNC_LOG_DEBUG), false);
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Destination node, after copy, " << Node_text{ofn_};
        Update_record();
        return;
    }
    SYNC_LOG(Log(), SYNC_LOG_DEBUG) << kDone << ": Reporting file system error " << rc << " as sync error "
                                    << PLACE_FAILED;
    SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Failed to move file from cache " << Error_text(rc);
    item_->err = PLACE_FAILED;
    result_ = PLACE_FAILED;
    Fail();
}

int32_t Placement::Move(const std::string& source, const std::string& target) {
    // The source is the received file or its inflated copy: a regular file
    // of ours.
    int32_t rc = tv_file_rename_own_file_inherit_acl(source.c_str(), target.c_str());
    if (Target_in_the_way(rc)) rc = Move_replacing(source, target, rc);
    return rc;
}

// The target cannot simply be replaced: it is moved aside (a second time
// after a wait when it is held), the move is tried again, and the old file
// comes back when that fails too, so that nothing the user had is lost.
int32_t Placement::Move_replacing(const std::string& source, const std::string& target, int32_t first) {
    SYNC_LOG(Log(), SYNC_LOG_ERROR) << "Failed to move file from cache old=" << source << ", new=" << target
                                    << " error=" << first << ". Trying to move the target aside first";
    const std::string aside = target + "." + std::to_string(r_->record_id) + ".old" + algo_.Resume_suffix();
    tv_err_t rc = tv_file_rename(target.c_str(), aside.c_str());
    if (Worth_waiting(rc)) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << "Failed to move aside before moving from cache new=" << target
                                        << " error=" << rc << ". Trying again.";
        algo_.Sleep_ms(kHeldRetryMs);
        rc = tv_file_rename(target.c_str(), aside.c_str());
    }
    if (rc != TV_OK) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << "Failed to move aside before moving from cache new=" << target
                                        << " error=" << rc << ". Giving up.";
        return rc;
    }
    rc = tv_file_rename_own_file_inherit_acl(source.c_str(), target.c_str());
    if (rc != TV_OK) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << "Failed to move file, still, from cache old=" << source << ", new=" << target
                                        << " error=" << rc << ". Giving up.";
        const tv_err_t back = tv_file_rename(aside.c_str(), target.c_str());
        if (back != TV_OK)
            SYNC_LOG(Log(), SYNC_LOG_ERROR)
                << "Failed to put the old file back from " << aside << " to " << target << " error=" << back;
        return rc;
    }
    const tv_err_t gone = tv_file_delete(aside.c_str());
    if (gone != TV_OK)
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << "Failed to delete the replaced file " << aside << " error=" << gone;
    return TV_OK;
}

// Inflates the cached file beside its target, no larger than the peer
// announced, and renames it over the target. default_mode receives the
// mode a new file gets here, the ceiling of any mode applied later.
int32_t Placement::Inflate_and_move(const std::string& old_path, const std::string& new_path, uint32_t& default_mode) {
    const std::string temp =
        Directory_of(new_path) + "/." + Name_of(new_path) + "." + std::to_string(r_->record_id) + algo_.Resume_suffix();
    const uint64_t ceiling = pc_.size;
    tv_err_t rc = Sync_decompress_file(old_path, temp, ceiling);
    tv_stat temp_st{};
    if (rc == TV_OK && tv_file_stat(temp.c_str(), &temp_st, 0) == TV_OK) default_mode = temp_st.mode;
    if (rc == TV_ERANGE)
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Inflated content of " << old_path
                                        << " exceeds the announced size " << ceiling;
    if (rc == TV_OK) rc = Move(temp, new_path);
    if (rc != TV_OK && tv_file_exists(temp.c_str()))
        TV_IGNORE_RESULT(tv_file_delete(temp.c_str()), "best-effort removal of a temporary or stale file");
    return rc;
}

void Placement::Apply_cache_metadata(const std::string& old_path, const tv_stat& cached, uint32_t default_mode) {
    SYNC_LOG(Log(), SYNC_LOG_DEBUG) << "Applying metadata from " << old_path << " to " << r_->f_meta.path;
    Find_ofn(false);
    if (ofn_->type == FT_ABSENT) return;
    // The cached file's permissions, never wider than a new file gets here
    // (unknown: the file keeps the mode it was created with).
    const uint32_t current = static_cast<uint32_t>(std::strtoul(ofn_->attrs.c_str(), nullptr, 10));
    const uint32_t mode = (current & ~07777u) | (static_cast<uint32_t>(cached.mode) & default_mode & 0777u);
    const std::string mode_text = std::to_string(mode);
    if (default_mode != 0 && mode_text != ofn_->attrs) {
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << "applying new mode, old: " << ofn_->attrs << ", new: " << mode_text;
        TV_IGNORE_RESULT(Fs()->Set_attrs(ofn_, mode_text),
                         "a peer's attributes are applied on a best-effort basis; the setter logs its own failure");
    }
    if (algo_.Preserve_mtime() || algo_.Preserve_atime() || algo_.Preserve_ctime()) {
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << "applying new times";
        TV_IGNORE_RESULT(Fs()->Set_times(ofn_, cached.mod_time, cached.access_time, cached.change_time),
                         "a peer's attributes are applied on a best-effort basis; the setter logs its own failure");
    }
    const bool uid = algo_.Preserve_uid() && static_cast<uint32_t>(cached.uid) != ofn_->uid;
    const bool gid = algo_.Preserve_gid() && static_cast<uint32_t>(cached.gid) != ofn_->gid;
    if (uid || gid) {
        SYNC_LOG(Log(), SYNC_LOG_DEBUG) << "applying new owner";
        TV_IGNORE_RESULT(Fs()->Set_owner(ofn_, static_cast<uint32_t>(cached.uid), static_cast<uint32_t>(cached.gid)),
                         "a peer's attributes are applied on a best-effort basis; the setter logs its own failure");
    }
}

void Placement::Write_peer_attributes(const std::string& new_path) {
    if (algo_.Acl_mode() == XATTR_MODE_NONE && algo_.Xattr_mode() == XATTR_MODE_NONE) return;
    const Sync_xattrs attributes(r_->p_meta.xattrs);
    SYNC_LOG(Log(), SYNC_LOG_NORMAL) << kDone << ": Writing " << attributes.Count() << " peer attributes to "
                                     << new_path << " (acl mode " << algo_.Acl_mode() << ", xattr mode "
                                     << algo_.Xattr_mode() << ")";
    // Each descriptor the peer's set carries is named in the log.
    tv_hash_iter it;
    if (attributes.Table())
        for (int more = tv_hash_begin(&it, attributes.Table()); more; more = tv_hash_iter_advance(&it))
            SYNC_LOG(Log(), SYNC_LOG_NORMAL)
                << kDone << ": Applying peer attribute " << static_cast<const char*>(tv_hash_iterator_key(&it))
                << " to " << new_path;
    const int32_t rc = attributes.Write(Log(), new_path.c_str(), algo_.Acl_mode(), algo_.Xattr_mode());
    if (rc != 0)
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Failed to write attributes for " << new_path << ", error=" << rc;
}

void Placement::Update_record() {
    const std::string parent_path = Xfer_parent_path(r_->f_meta.path);
    uint64_t parent = 0;
    if (!algo_.Get_recid_from_path(parent_path, parent)) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Failed to find parent record id";
        Fail();
        return;
    }
    Sync_content now;
    Sync_meta meta;
    algo_.Node_to_meta(ofn_, parent, now, meta);
    flag_ = SMSG_FLAG_SYNCD;
    r_->Set_state(SS_SYNCD);
    r_->Set_nodeid(ofn_->id);
    Sync_content current = pc_;
    current.mtime = ofn_->mtime;
    current.mtime_ns = ofn_->mtime_ns;
    current.timestamp = ofn_->stat_time;
    r_->Set_c_content(current);
    r_->Set_c_meta(meta);
    r_->Set_f_content(now);
    r_->Set_f_meta(meta);
    r_->Set_message(overwrite_.empty() ? std::string() : Message_state_reason("overwritten", overwrite_));
    algo_.Report_sync_result(Report_path(r_->f_meta.path, r_->c_meta.path), ofn_->id, r_->c_meta.type, "SYNCHRONIZED",
                             current, r_->message, REPORT_SYNCD, 2);
}

int Placement::End() {
    f_.resp_flag = flag_;
    const int rc = algo_.Commit_record_with_journal(before_, r_, SMSG_RESULT_CONT, flag_, 0);
    if (rc != 0) {
        SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Commit_journal() failed, err=" << rc;
        result_ = rc;
    }
    Snap()->Release_node(r_);
    r_ = nullptr;
    if (ofn_) Fs()->Release_node(ofn_);
    ofn_ = nullptr;
    const std::string& cache = item_->cachepath;
    if (local_fs_storage_ && !cache_moved_ && !cache.empty() && tv_path_exists(cache.c_str()) && Cache_path_ok()) {
        const tv_err_t gone = tv_file_delete(cache.c_str());
        if (gone != TV_OK)
            SYNC_LOG(Log(), SYNC_LOG_ERROR) << kDone << ": Failed to delete " << cache << ", err=" << Error_text(gone);
    }
    return result_;
}

}  // namespace

int Sync_algo::Process_xfer_complete(Transfer_item* item, Algo_followup& f) {
    Dispatch_state(Logger(), Test_flags(), STEP_XFER_COMPLETE, kDone);
    f.action = SA_NOP;
    if (!item) {
        SYNC_LOG(Logger(), SYNC_LOG_ERROR) << kDone << ": Invalid Update_item ptr";
        return ALGO_ERR_INVALID;
    }
    Placement placement(*this, item, f);
    return placement.Run();
}
