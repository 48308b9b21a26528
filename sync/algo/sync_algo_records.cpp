// Record recovery and reports: the end-of-scan sweep of unvisited records,
// the loading of the snapshot state at session start, a local create over a
// record the peer made first, and the file result report.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "candidates.h"
#include "sync_algo.h"
#include "sync_engine.h"
#include "sync_result_codes.h"
#include "sync_validate.h"

namespace {

char* Dup(const std::string& text) { return strdup(text.c_str()); }

}  // namespace

int Sync_algo::Retrieve_not_visited(std::deque<Candidate_item*>& list) {
    Node_list records;
    const int rc = snap_->Find_not_visited_nodes(records);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Retrieve_not_visited: Find_not_visited_nodes failed";
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
        << "Sync_algo::Retrieve_not_visited: Number of potential deleted nodes: " << records.size();
    for (Snap_file_system_node* record : records) {
        if (record->f_meta.path == "/") continue;
        // A record whose creation the peer has not confirmed yet (waiting
        // for the answer, or for a checksum deferred because its file was
        // gone when the answer came) has no current metadata: its node
        // lives at its file-system path. An empty path would stand for the
        // pair's root, which is always there, and the record would be kept
        // and looked at again by every scan without end.
        const Sync_meta meta = record->c_meta.path.empty() ? record->f_meta : record->c_meta;
        const uint32_t ftype = meta.type == FT_DIR ? FT_DIR : FT_FILE;
        tv_stat st{};
        st.type = ftype == FT_DIR ? TV_FILE_TYPE_DIR : TV_FILE_TYPE_REG;
        if (Filter_check_path(meta.path, &st) != 0) continue;
        if (Still_present(meta.path)) {
            // A scan that failed below a directory never reached it: it is
            // no removal.
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                << "Sync_algo::Retrieve_not_visited: not visited but present, kept: " << meta.path;
        } else if (record->nodeid == 0) {
            if (Sdr_is_settled_state(record->state))
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Retrieve_not_visited: found SCANVISITED record "
                                                        << "with path (" << meta.path << ") but node is 0";
        } else {
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Sync_algo::Retrieve_not_visited: Deleted node "
                                                    << record->nodeid << " found, path (" << meta.path << ")";
            list.push_back(new Candidate_item(C_REMOVE, record->nodeid, 0, "", record->record_id, ftype, 0, 0, 0, 0, 0,
                                              0, 0, Xattrs_ref(), meta.path, "", false, true));
        }
        const uint8_t before = record->state;
        record->Set_flag(SDR_FLAG_SCN_NOT_VISITED, false);
        if (snap_->Commit_node(before, record, false) != 0)
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Sync_algo::Retrieve_not_visited: Failed to commit record";
    }
    snap_->Release_nodes(records);
    return 0;
}

bool Sync_algo::Still_present(const std::string& path) {
    // The runtime's codes of a path that is gone (file, path not found).
    constexpr int32_t kFileNotFound = 2;
    constexpr int32_t kPathNotFound = 3;
    const std::string full = Local_path(path);
    fs_->Stat_cache_clear_path(full);
    tv_stat st{};
    const int32_t rc = fs_->sync_stat_file(full, &st, nullptr);
    return rc != kFileNotFound && rc != kPathNotFound && rc != SYNC_ERR_SYMLINK_SKIPPED;
}

bool Sync_algo::Gone_since_notice(const Candidate_item* candidate) {
    return candidate->path != "/" && !Still_present(candidate->path);
}

int Sync_algo::Load_snapshot_state(Snap_journal& journal) {
    int rc = snap_->Replay_journal(journal, Apply_journal_entry_callback, this, Journal_entry_settled_callback);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to replay remote journal";
        return rc;
    }
    rc = snap_->Clean_up();
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to clear stale snapshot state";
        return rc;
    }
    if (after_clean_up_) after_clean_up_(*snap_);
    Snap_counters counters;
    rc = snap_->Read_counters(counters);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Failed to load counters from snapshot";
        return rc;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL)
        << "Load snap counters: t/s/e/c/p=" << counters.all_paths << "/" << counters.syncd_paths << "/"
        << counters.error_paths << "/" << counters.conflict_paths << "/" << counters.potential_conflict_paths;
    if (counters.pending_paths != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Invalid snap db: lingering pending=" << counters.pending_paths;
        return ALGO_ERR_LINGERING;
    }
    return 0;
}

int Sync_algo::Reuse_embryonic_record(Candidate_item* candidate, Snap_file_system_node* record) {
    static const char* kName = "Sync_algo::Reuse_embryonic_record: ";
    const uint8_t before = record->state;
    const bool own_create =
        before == W_META_RESP_CR || before == W_META_RESP_CR_W_META_RESP_UP || before == W_META_RESP_CR_W_CONT_REQ;
    if (own_create && record->nodeid == candidate->nodeid) {
        // This side's create of the same node is on its way to the peer (a
        // late candidate of the node it replaced named the path again): the
        // create goes on. Taken for a conflict, the record would drop the
        // peer's answer, and the peer would wait for the rest of the create
        // for good.
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Create of the node already requested, "
                                                << "the record stays as it is";
        snap_->Release_node(record);
        return 0;
    }
    record->Set_nodeid(candidate->nodeid);
    record->Set_f_meta(Sync_meta(candidate->ftype == FT_DIR ? FT_DIR : FT_FILE, 0, candidate->path));
    record->Set_p_content(Sync_content(0, "", candidate->mtime, static_cast<int64_t>(std::time(nullptr))));
    uint8_t after = SS_CONFLICT;
    switch (before) {
    case W_CONT_REQ:
        after = W_CONT_REQ;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Peer already requested META REQ CR. "
                                                << "W_CONT_REQ -> W_CONT_REQ";
        break;
    case W_PEER_XFER:
        after = SS_POTENTIAL_CONFLICT;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Peer already requested xfer. "
                                                << "W_PEER_XFER -> SS_POTENTIAL_CONFLICT";
        break;
    case SS_ERROR:
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << kName << "Got local create in ERROR state "
                                                << "SS_ERROR"
                                                << " SS_ERROR -> SS_CONFLICT";
        break;
    default: {
        std::ostringstream state;
        Print_sync_state(state, before);
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Got local create in invalid state " << state.str();
        break;
    }
    }
    record->Set_state(after);
    if (candidate->from_scan && record->candidate_in_prog) record->Set_flag(SDR_FLAG_CANDIDATE_IN_PROG, false);
    if (snap_->Commit_node(before, record, Entering_dir_conflict(before, *record)) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << kName << "Failed to commit record";
    snap_->Release_node(record);
    return 0;
}

Held_results::~Held_results() {
    for (Entry& e : entries_) delete e.report;
}

void Held_results::Count_sync_result(int32_t code, uint64_t size) { entries_.push_back({code, size, nullptr}); }

void Held_results::Update_transfer_counters(int32_t event, File_report_data* report) {
    entries_.push_back({event, 0, report});
}

void Held_results::Hand_on() {
    std::vector<Entry> entries;
    entries.swap(entries_);
    for (Entry& e : entries) {
        if (!e.report)
            target_->Count_sync_result(e.code_or_event, e.size);
        else
            target_->Update_transfer_counters(e.code_or_event, e.report);
    }
}

void Sync_algo::Hold_results() {
    if (!results_ || held_) return;
    held_ = std::make_unique<Held_results>(results_);
    results_ = held_.get();
}

void Sync_algo::Release_results() {
    if (!held_) return;
    results_ = held_->Target();
    held_->Hand_on();
    held_.reset();
}

void Sync_algo::Report_sync_result(const std::string& path, uint64_t nodeid, int32_t type, const std::string& state,
                                   const Sync_content& content, const std::string& message, int32_t code,
                                   int32_t direction) {
    if (!results_) return;
    if (code != 0) results_->Count_sync_result(code, content.size);
    if (path.empty() || path == "<uninitialized path>") return;
    auto* result = new Sync_file_sync_stats{};
    result->checksum = Dup(Sync_no_checksum ? std::string() : content.checksum);
    result->path = Dup(path);
    result->size = content.size;
    result->message = Dup(message);
    result->mtime = static_cast<uint64_t>(content.mtime);
    result->nid = nodeid;
    result->type = Dup(type == FT_DIR ? "dir" : "file");
    result->result_kind = code;
    result->direction = direction;
    result->status = Dup(state);
    results_->Update_transfer_counters(
        SYNC_EVENT_FILE_SYNC_RESULT,
        new File_report_data(nullptr, pair_id_.c_str(), session_id_.c_str(), pair_name_.c_str(), result));
}
