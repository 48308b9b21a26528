// The streams of events that meet at a session: change notifications of the
// engine's change monitor become candidates, a failed scan becomes a
// scan-failure candidate, the peer's update items go into the in queue, and
// the transfer layer's progress and errors reach the statistics, the
// reporter and the termination check (see sync_session.h). Also the rules
// for the engine's private paths.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "candidates.h"
#include "item_dump.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_reporter.h"
#include "sync_session.h"
#include "sync_stats.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "tvplatform/tv_path.h"

namespace {

// Working buffers for paths.
constexpr size_t kPathMax = TV_PATH_MAX;

// While the candidate list is full the monitor's thread waits this long
// between tries.
constexpr auto kCandidateRetry = std::chrono::milliseconds(100);

std::string Change_name(uint32_t change) {
    std::ostringstream out;
    Print_change_type(out, static_cast<int32_t>(change));
    return out.str();
}

// The part of path below root, "/" in front when it is not empty and has
// none. A path shorter than root has nothing below it.
std::string Below_root(const std::string& root, const std::string& path) {
    std::string rest = path.size() > root.size() ? path.substr(root.size()) : std::string();
    if (!rest.empty() && rest[0] != '/') rest.insert(0, "/");
    return rest;
}

// A running file's name in the transfer figures: its absolute name, else
// its path in the pair.
std::string Xfer_file_key(const Sync_file_xfer_stats& x) {
    if (x.file && *x.file) return x.file;
    return x.path ? x.path : "";
}

}  // namespace

bool Sync_session::Is_under_local_dir(const std::string& path) const {
    const std::string& root = params_->localdir_given;
    if (path.compare(0, root.size(), root) != 0) return false;
    // "/data/pair2" is not inside "/data/pair": the prefix must end at a
    // component boundary.
    return path.size() == root.size() || path[root.size()] == '/' || (!root.empty() && root.back() == '/');
}

int Sync_session::Handle_monitor_notification(uint32_t change, int flag, bool is_dir, int map_paths, const tv_stat* st,
                                              const tv_stat* parent, const std::string& path,
                                              const std::string& parent_path, int* dir_excluded,
                                              const std::string& new_path) {
    if (dir_excluded) *dir_excluded = 0;
    if (!map_paths) {
        Route_notification(change, flag, is_dir, st, parent, path, parent_path, dir_excluded, new_path, true);
        return 0;
    }
    // The watch service reports local paths; the session works in the
    // docroot's wire form.
    Sync_config* config = Get_instance_config();
    std::string wire_path = path, wire_parent = parent_path, wire_new = new_path;
    if (config) {
        const bool mapped = config->Local_path_to_wire(path, wire_path) == 0 &&
                            config->Local_path_to_wire(parent_path, wire_parent) == 0 &&
                            (new_path.empty() || config->Local_path_to_wire(new_path, wire_new) == 0);
        if (!mapped) {
            // A path the docroot does not hold cannot be part of this pair.
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Notified path (" << path << ") is not in LDIR";
            return 0;
        }
    }
    Route_notification(change, flag, is_dir, st, parent, wire_path, wire_parent, dir_excluded, wire_new, true);
    return 0;
}

void Sync_session::Route_notification(uint32_t change, int flag, bool is_dir, const tv_stat* st, const tv_stat* parent,
                                      const std::string& path, const std::string& parent_path, int* dir_excluded,
                                      const std::string& new_path, bool check_filters) {
    const char* op = "Sync_session::Handle_monitor_notification";
    Sync_logger* log = logger_.get();
    const Sync_session_params& p = *params_;
    const std::string type_name = Change_name(change);
    SYNC_LOG(log, SYNC_LOG_DEBUG) << op << " " << type_name << " isdir=" << (is_dir ? 1 : 0) << " path=" << path
                                  << " dst=" << (new_path.empty() ? std::string("(none)") : new_path);

    if (!Is_under_local_dir(path)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Notified path (" << path << ") is not in LDIR";
        return;
    }
    if (Is_private_path(path)) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Notified path (" << path << ") is private";
        return;
    }
    if (change == C_MOVE && !p.scan_interval.empty()) {
        // The periodic scan finds the move.
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Suppressing MOVE notification when scanning enabled (" << path << ")";
        return;
    }
    if (change == C_SCANFAIL) {
        SYNC_LOG(log, SYNC_LOG_NORMAL) << "Notified of monitor scan failure on path=" << path;
        Handle_monitor_scanfail(is_dir, path);
        return;
    }
    if (!st || !parent) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << op << "called with invalid params";
        return;
    }

    const std::string& root = p.localdir_given;
    const std::string relative = Below_root(root, path);
    std::string relative_new;
    if (change == C_MOVE) {
        relative_new = Below_root(root, new_path);
        SYNC_LOG(log, SYNC_LOG_TRACE) << "checking " << relative_new << " against in/excludes";
        if (algo_ && algo_->Filter_check_path(relative_new, st) == ALGO_ERR_EXCLUDED) {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << "Changing MOVE to excluded name to REMOVE " << relative;
            if (dir_excluded && is_dir) *dir_excluded = 1;
            Route_notification(C_REMOVE, 0, is_dir, st, parent, path, parent_path, nullptr, std::string(), true);
            return;
        }
    }
    SYNC_LOG(log, SYNC_LOG_TRACE) << "checking " << relative << " against in/excludes";
    const int filtered = algo_ && check_filters ? algo_->Filter_check_path(relative, st) : 0;
    if (filtered == ALGO_ERR_EXCLUDED) {
        if (change == C_MOVE) {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << "Change MOVE from excluded name to REMOVE, CREATE " << relative_new;
            // The old name's removal is queued although the name is
            // excluded: the entry that left it is what the peer must drop.
            Route_notification(C_REMOVE, 0, is_dir, st, parent, path, parent_path, nullptr, std::string(), false);
            Route_notification(C_CREATE, 0, is_dir, st, parent, new_path, parent_path, nullptr, std::string(), true);
        } else {
            SYNC_LOG(log, SYNC_LOG_NORMAL) << "Excluding " << type_name << " of " << relative;
        }
        return;
    }
    if (change == C_MOVE && p.peer_fs_storage != "1") {
        // Cloud storage on the peer has no rename: the old entry goes and
        // the new one comes.
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Change MOVE to REMOVE, CREATE/MODIFY " << relative_new;
        Route_notification(C_REMOVE, 0, is_dir, st, parent, path, parent_path, nullptr, std::string(), true);
        if (is_dir)
            Route_notification(C_CREATE, 0, true, st, parent, new_path, parent_path, nullptr, std::string(), true);
        else
            Route_notification(C_MODIFY, 0, false, st, parent, new_path, parent_path, nullptr, std::string(), true);
        return;
    }
    if (filtered != 0) return;

    if (reporter_ && report_level_ == 2) {
        auto* info = new Sync_file_path_info{};
        info->event = strdup(type_name.c_str());
        info->path = strdup(relative.c_str());
        info->nid = st->file_id;
        info->type = strdup(is_dir ? "dir" : "file");
        reporter_->Queue_report(SYNC_EVENT_FILE_NOTIFIED_PATH,
                                new File_report_data(this, pair_id_.c_str(), pair_hash_.c_str(), p.name.c_str(), info));
    }

    std::string candidate_parent = "/";
    if (!parent_path.empty()) {
        candidate_parent = Below_root(root, parent_path);
        if (candidate_parent.empty()) candidate_parent = "/";
    }
    auto* candidate = new Candidate_item(
        change, st->file_id, parent->file_id, candidate_parent, 0, is_dir ? FT_DIR : FT_FILE,
        static_cast<uint32_t>(st->mode), static_cast<uint32_t>(st->uid), static_cast<uint32_t>(st->gid), st->mod_time,
        st->access_time, st->change_time, change == C_REMOVE ? 0 : st->size, Xattrs_ref(), relative,
        change == C_MOVE ? relative_new : std::string(), flag != 0, false);
    const int rc = Add_candidate(candidate);
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Handle_monitor_notification(): failed to Add to Candidates list (" << rc
                                      << ")";
        delete candidate;
        return;
    }
    Count_notification(change, is_dir);
}

void Sync_session::Count_notification(uint32_t change, bool is_dir) {
    if (!stats_) return;
    if (is_dir) {
        switch (change) {
        case C_CREATE: stats_->Count_dir_created(this); break;
        case C_REMOVE: stats_->Count_dir_removed(this); break;
        case C_MOVE: stats_->Count_dir_moved(this); break;
        default: break;  // a directory's modification is not counted
        }
        return;
    }
    switch (change) {
    case C_CREATE: stats_->Count_file_created(this); break;
    case C_MODIFY: stats_->Count_file_modified(this); break;
    case C_REMOVE: stats_->Count_file_removed(this); break;
    case C_MOVE: stats_->Count_file_moved(this); break;
    default: break;
    }
}

void Sync_session::Handle_monitor_scanfail(bool is_dir, const std::string& path) {
    const char* prefix = "Sync_session::Handle_monitor_scanfail: ";
    Sync_logger* log = logger_.get();
    SYNC_LOG(log, SYNC_LOG_NORMAL) << prefix << "Adding SCANFAIL candidate for path=" << path;
    // The path is in the same form as every notified path: below the
    // directory the monitors report in (localdir_given).
    const std::string relative = Relative_path(params_->localdir_given, path);
    uint64_t node_id = 0;
    if (Find_node_id_by_path(relative, &node_id) != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << prefix << "Unable to get nid for rel_path=" << relative;
        return;
    }
    auto* candidate = new Candidate_item(C_SCANFAIL, node_id, 0, std::string(), 0, is_dir ? FT_DIR : FT_FILE, 0, 0, 0,
                                         0, 0, 0, 0, Xattrs_ref(), relative, std::string(), false, false);
    const int rc = Add_candidate(candidate);
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << prefix << "Failed to add candidate (" << rc << ")";
        delete candidate;
    }
}

int Sync_session::Add_candidate(Event_item* item) {
    while (!stop_requested_.load()) {
        const int rc = candidates_->Add(item);
        if (rc != SYNC_ERR_QUEUE_FULL) return rc;
        std::this_thread::sleep_for(kCandidateRetry);
    }
    return SESSION_ERR_SESSION_STOPPING;
}

int Sync_session::Request_rescan(const std::string& path) {
    if (!scanner_) return SYNC_ERR_UNSUPPORTED;
    scanner_->Add_dir_to_scan_list(path, 0, true);
    return 0;
}

int Sync_session::Handle_peer_update_items(std::list<Update_item*>& items) {
    while (!items.empty()) {
        Update_item* item = items.front();
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_session::Handle_peer_update_items: received " << Dumped{*item};
        const int rc = in_queue_->Add(item);
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                << "Sync_session::Handle_peer_update_items: failed, to add to inQ, err = " << rc;
            return rc;
        }
        items.pop_front();
    }
    return 0;
}

void Sync_session::Notify_transport_error(int32_t code, const std::string& text) {
    std::lock_guard<std::mutex> hold(transport_error_mutex_);
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Sync_session::Notify_transport_error: err_code=" << code << " err_str=" << text;
    if (instance_) instance_->Record_last_error(-code, text);
    transport_error_pending_ = true;
    transport_error_code_ = code;
    transport_error_text_ = text;
}

void Sync_session::Count_sync_result(int32_t code, uint64_t size) {
    if (stats_) stats_->Count_result(this, code, size);
}

void Sync_session::Update_transfer_counters(int32_t event, File_report_data* report) {
    if (report && stats_) {
        if (event == SYNC_EVENT_FILE_TRANSFER_PROGRESS && report->xfer) {
            const Sync_file_xfer_stats& x = *report->xfer;
            stats_->Set_transfer_progress(this, transfer_progress_.File_progress(x.direction != SYNC_DIRECTION_RECEIVED,
                                                                                 Xfer_file_key(x), x.written));
            if (x.direction == SYNC_DIRECTION_RECEIVED)
                stats_->Set_pull_bytes(this, bytes_dir2_ + x.written);
            else
                stats_->Set_push_bytes(this, bytes_dir1_ + x.written);
        } else if (event == SYNC_EVENT_FILE_TRANSFER_FINISHED && report->xfer) {
            const Sync_file_xfer_stats& x = *report->xfer;
            stats_->Set_transfer_progress(this, transfer_progress_.File_finished(x.direction != SYNC_DIRECTION_RECEIVED,
                                                                                 Xfer_file_key(x), x.written));
            if (x.direction == SYNC_DIRECTION_RECEIVED) {
                bytes_dir2_ += x.written;
                stats_->Set_pull_bytes(this, bytes_dir2_);
            } else {
                bytes_dir1_ += x.written;
                stats_->Set_push_bytes(this, bytes_dir1_);
            }
        } else if (event == SYNC_EVENT_FILE_SYNC_RESULT && report->result && report->result->result_kind == 0) {
            const Sync_file_sync_stats& r = *report->result;
            if (r.direction == SYNC_DIRECTION_RECEIVED) {
                bytes_dir2_ -= r.size;
                stats_->Set_pull_bytes(this, bytes_dir2_);
                Count_sync_result(r.result_kind, r.size);
            } else if (r.direction == SYNC_DIRECTION_SENT) {
                bytes_dir1_ -= r.size;
                stats_->Set_push_bytes(this, bytes_dir1_);
                Count_sync_result(r.result_kind, r.size);
            } else {
                Count_sync_result(SYNC_RESULT_DIRECTORY, r.size);
            }
        }
    }
    if (reporter_)
        reporter_->Queue_report(event, report);
    else
        delete report;
}

// --- private paths ---

bool Sync_session::Is_private_path(const std::string& path) {
    char normalized[kPathMax];
    // A path the normaliser refuses (a newline in it, or too long) cannot be
    // one of the engine's entries: it is not private.
    if (tv_path_normalize(path.c_str(), normalized, sizeof normalized) != 0) return false;
    return Sync_monitor_is_private_path(normalized);
}

bool Sync_session::Is_path_accepted(const std::string& path) { return !Is_private_path(path); }

std::string Sync_session::Relative_path(const std::string& base, const std::string& path) {
    // A path shorter than its base has no part below it: the root.
    std::string relative = path.size() > base.size() ? path.substr(base.size()) : std::string();
    if (!relative.empty() && relative.back() == '/') relative.pop_back();
    return relative.empty() ? "/" : relative;
}
