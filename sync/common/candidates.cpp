// Candidates: numbering, the bound, the file-event line and the statistics.
#include "candidates.h"

#include <utility>

#include "file_event_log.h"
#include "item_dump.h"
#include "sync_result_codes.h"
#include "sync_session_base.h"

Candidate_item::Candidate_item(uint32_t change_, uint64_t nodeid_, uint64_t parent_nid_, std::string parent_path_,
                               uint64_t recid_, uint32_t ftype_, uint32_t mode_, uint32_t uid_, uint32_t gid_,
                               int64_t mtime_, int64_t atime_, int64_t ctime_, uint64_t size_,
                               const Xattrs_ref& xattrs_, std::string path_, std::string dst_path_, bool replace_check_,
                               bool from_scan_)
    : Event_item(EVI_CANDIDATE),
      change(change_),
      nodeid(nodeid_),
      parent_nid(parent_nid_),
      parent_path(std::move(parent_path_)),
      recid(recid_),
      ftype(ftype_),
      mode(mode_),
      uid(uid_),
      gid(gid_),
      mtime(mtime_),
      atime(atime_),
      ctime(ctime_),
      size(size_),
      xattrs(xattrs_),
      path(std::move(path_)),
      dst_path(std::move(dst_path_)),
      replace_check(replace_check_),
      from_scan(from_scan_) {}

// Leaves out ftype, atime, ctime, xattrs, seq_no and queued_usec, so a directory and a file are
// not told apart by this text.
void Candidate_item::Dump(std::ostream& out) const {
    out << "[" << nodeid << ":" << parent_nid << ":" << parent_path << ":" << recid << ":";
    Print_change_type(out, static_cast<int32_t>(change));
    out << ":" << path << ":uid=" << uid << ":gid=" << gid << ":mtime=" << mtime << ":mode=" << mode << ":size=" << size
        << ":" << dst_path << ":" << (replace_check ? 1 : 0) << ":" << (from_scan ? 1 : 0) << "]";
}

// The statistics pointer is fetched once, here, so the session must be able to answer Stats() by
// the time its queue is built.
Candidates::Candidates(const std::string& name, Sync_session_base* session)
    : logger_(name), session_(session), stats_(session ? session->Stats() : nullptr) {}

// The queue owns what it holds: candidates still queued when it goes are
// deleted with it.
Candidates::~Candidates() {
    for (Event_item* item : queue_) delete item;
}

int Candidates::Add(Event_item* item) {
    if (item) {
        SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Add: " << Dumped{*item};
    }
    // The cast of a null pointer gives null, so a null item and an item of another kind take the
    // same refusal.
    auto* candidate = dynamic_cast<Candidate_item*>(item);
    if (!candidate) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Add(): invalid Candidate_item pointer";
        return SYNC_ERR_INVALID_ARG;
    }
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "FS_CANDIDATE: Add " << Dumped{*candidate};
    // Written before the bound is checked: a refused candidate still
    // passed this point. A queue without a session writes no line.
    if (session_) Write_file_event_timestamp("yy:cn:ad:%s\n", candidate->path.c_str());
    // Both values are copied before the append: once mutex_ is released the Consumer may take the
    // candidate and delete it, so nothing after the locked block touches it.
    const bool is_dir = candidate->ftype == FT_DIR;
    const uint64_t size = is_dir ? 0 : candidate->size;
    size_t length;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A refusal uses up no sequence number and does not restart the settle time. Numbering and
        // appending under one lock keep seq_no in queue order.
        if (queue_.size() >= CANDIDATES_MAX) return SYNC_ERR_QUEUE_FULL;
        candidate->seq_no = next_seq_no_++;
        if (clock_) candidate->queued_usec = last_add_usec_ = clock_();
        queue_.push_back(candidate);
        length = queue_.size();
    }
    if (stats_) {
        if (is_dir)
            stats_->Count_dir_candidate_added();
        else
            stats_->Count_file_candidate_added();
        if (size != 0) stats_->Add_candidate_bytes(size);
        stats_->Set_candidate_queue_length(length);
    }
    // Comes after mutex_ is released, so the waiter's own mutex is not taken inside the queue's.
    Signal();
    return 0;
}

int Candidates::Get_next(Event_item** out) {
    if (!out) return SYNC_ERR_INVALID_ARG;
    Event_item* item;
    size_t length;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A held removal also blocks the candidates queued behind it, which keeps the order; the
        // caller sees the same code as for an empty queue and can ask Front_held which it was.
        if (queue_.empty() || Front_held_locked()) return SYNC_ERR_NOTHING;
        item = queue_.front();
        queue_.pop_front();
        length = queue_.size();
    }
    *out = item;
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Get: " << Dumped{*item};
    auto* candidate = dynamic_cast<Candidate_item*>(item);
    if (candidate && stats_) {
        const bool is_dir = candidate->ftype == FT_DIR;
        if (is_dir)
            stats_->Count_dir_candidate_taken();
        else
            stats_->Count_file_candidate_taken();
        // Mirrors Add, which counts no bytes for a directory; the size must not change while the
        // candidate is queued, or the total drifts.
        if (!is_dir && candidate->size != 0) stats_->Sub_candidate_bytes(candidate->size);
        stats_->Set_candidate_queue_length(length);
    }
    return 0;
}

void Candidates::Hold_watched_removals(int64_t settle_usec, int64_t hold_max_usec, std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> guard(mutex_);
    settle_usec_ = settle_usec;
    hold_max_usec_ = hold_max_usec;
    clock_ = std::move(clock);
}

bool Candidates::Front_held() {
    std::lock_guard<std::mutex> guard(mutex_);
    return Front_held_locked();
}

// With a settle time of 2 s and a maximum of 10 s, a removal queued at 0 s and followed by another
// candidate at 1.5 s is held at 3 s (1.5 < 2 and 3 < 10) and free at 3.5 s. If candidates keep
// coming every second, it is free at 10 s.
bool Candidates::Front_held_locked() const {
    if (!clock_ || queue_.empty()) return false;
    const auto* front = dynamic_cast<const Candidate_item*>(queue_.front());
    if (!front || front->change != C_REMOVE || front->from_scan) return false;
    // The clock runs with mutex_ held, here and in Add, so it must not call back into this queue.
    const int64_t now = clock_();
    return now - last_add_usec_ < settle_usec_ && now - front->queued_usec < hold_max_usec_;
}

size_t Candidates::Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}
