// The session's queue of local changes: Candidate_item (one created,
// modified, removed, moved or metadata-changed path, or a directory that
// could not be scanned) and Candidates, the bounded queue that the change
// monitor, the scanner and the Consumer fill and the Consumer alone empties.
//
// Thread rule: Add may be called from any thread; Get_next only from the
// Consumer's. The queue and the sequence counter are guarded by the queue's
// own mutex, held only for the append or removal; logging, the file-event
// line, the statistics and the waiter's signal happen outside it. A
// candidate belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "event_item.h"
#include "sync_logger.h"
#include "sync_types.h"

class Sync_session_base;
class Sync_stats_base;

// The candidate queue is full.
constexpr int32_t SYNC_ERR_QUEUE_FULL = 0xB024;

class Candidate_item : public Event_item {
public:
    Candidate_item(uint32_t change, uint64_t nodeid, uint64_t parent_nid, std::string parent_path, uint64_t recid,
                   uint32_t ftype, uint32_t mode, uint32_t uid, uint32_t gid, int64_t mtime, int64_t atime,
                   int64_t ctime, uint64_t size, const Xattrs_ref& xattrs, std::string path, std::string dst_path,
                   bool replace_check, bool from_scan);

    void Dump(std::ostream& out) const override;

    uint32_t seq_no = 0;  // given by Candidates::Add
    uint32_t change;      // C_*
    uint64_t nodeid;
    uint64_t parent_nid;
    std::string parent_path;
    uint64_t recid;
    uint32_t ftype;  // FT_DIR or FT_FILE
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    int64_t mtime;
    int64_t atime;
    int64_t ctime;
    uint64_t size;
    Xattrs_ref xattrs;
    std::string path;      // relative to the pair root, "/" for the root; the source of a move
    std::string dst_path;  // the destination of a move
    bool replace_check;
    bool from_scan;
    int64_t queued_usec = 0;  // when Candidates::Add queued it, on the hold's clock
};

class Candidates : public Event_item_container {
public:
    static constexpr size_t CANDIDATES_MAX = 10000;

    // session may be null: no statistics and no file-event line then.
    Candidates(const std::string& name, Sync_session_base* session);
    ~Candidates() override;

    // 0 with the candidate queued and numbered; SYNC_ERR_INVALID_ARG for an
    // item that is not a candidate, SYNC_ERR_QUEUE_FULL when CANDIDATES_MAX
    // are queued. On any result but 0 the caller keeps the item.
    [[nodiscard]] int Add(Event_item* item) override;
    // 0 with the oldest candidate, which the caller then owns;
    // SYNC_ERR_INVALID_ARG for a null out-pointer, SYNC_ERR_NOTHING when
    // empty (*out untouched).
    [[nodiscard]] int Get_next(Event_item** out) override;

    size_t Count();

    // Removals the change monitor saw (not the ones a scan found) wait at
    // the front of the queue until no candidate has come for settle_usec,
    // or at most hold_max_usec after they were queued. A folder removed
    // whole goes file by file, its mark among them: a removal taken while
    // that goes on would reach the peer before the folder's check can see
    // the folder is gone, and one taken after it is refused with the rest.
    // clock: monotonic microseconds, read on any thread. Set before the
    // first Add; without it nothing is held.
    void Hold_watched_removals(int64_t settle_usec, int64_t hold_max_usec, std::function<int64_t()> clock);
    // The oldest candidate is a watched removal that still waits (Get_next
    // gives nothing then).
    bool Front_held();

private:
    // Front_held with mutex_ held.
    bool Front_held_locked() const;

    Sync_logger logger_;
    Sync_session_base* session_;
    std::deque<Event_item*> queue_;
    std::mutex mutex_;  // guards queue_, next_seq_no_ and last_add_usec_
    uint32_t next_seq_no_ = 1;
    int64_t last_add_usec_ = 0;
    int64_t settle_usec_ = 0, hold_max_usec_ = 0;
    std::function<int64_t()> clock_;
    Sync_stats_base* stats_;
};
