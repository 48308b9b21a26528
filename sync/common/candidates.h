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

private:
    Sync_logger logger_;
    Sync_session_base* session_;
    std::deque<Event_item*> queue_;
    std::mutex mutex_;  // guards queue_ and next_seq_no_
    uint32_t next_seq_no_ = 1;
    Sync_stats_base* stats_;
};
