// The session's update queues.
#include "sync_updates.h"

#include "item_dump.h"
#include "sync_result_codes.h"
#include "sync_session_base.h"

// The statistics pointer is fetched once and kept, so the session must be able to answer Stats()
// by now, and its statistics must outlive the queue's use.
Sync_updates::Sync_updates(Sync_session_base* session, const std::string& name, int kind)
    : logger_(name), kind_(kind), stats_(session ? session->Stats() : nullptr) {}

Sync_updates::~Sync_updates() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (Event_item* item : queue_) {
        SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Sync_updates::~Sync_updates"
                                           << ": "
                                           << "Discarding event item " << Dumped{*item};
        delete item;
    }
    queue_.clear();
}

// Takes the length as measured under the mutex and runs after its release; a kind other than the
// two publishes nothing.
void Sync_updates::Publish_length(size_t length) {
    if (!stats_) return;
    if (kind_ == SYNC_UPDATES_OUT)
        stats_->Set_outq_length(length);
    else if (kind_ == SYNC_UPDATES_IN)
        stats_->Set_inq_length(length);
}

// On success the item belongs to the queue, and another thread may take and delete it before this
// call returns, so the caller must not touch it again.
int Sync_updates::Add(Event_item* item) {
    if (!item) return SYNC_ERR_INVALID_ARG;
    size_t length;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        queue_.push_back(item);
        length = queue_.size();
    }
    Publish_length(length);
    arrived_.notify_all();
    // The in queue wakes its waiter (the Consumer); the out queue's taker,
    // the peer endpoint's thread, is woken through on_add_.
    if (kind_ == SYNC_UPDATES_IN && length != 0) Signal();
    // Called on the adding thread without the mutex, so the callback may itself call Get_next.
    if (on_add_) on_add_();
    return 0;
}

int Sync_updates::Get_next(Event_item** out) {
    if (!out) return SYNC_ERR_INVALID_ARG;
    Event_item* item = nullptr;
    size_t length;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!queue_.empty()) {
            item = queue_.front();
            queue_.pop_front();
            SYNC_LOG(&logger_, SYNC_LOG_TRACE) << "Get(): returning " << Dumped{*item} << " from updates list";
        }
        length = queue_.size();
    }
    *out = item;
    Publish_length(length);
    return item ? 0 : SYNC_ERR_NOTHING;
}

bool Sync_updates::Wait_for_item(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> guard(mutex_);
    // The predicate covers an item that is already queued as well as spurious wake-ups. The item
    // is not taken, so another thread can still get it first.
    return arrived_.wait_for(guard, bound, [this] { return !queue_.empty(); });
}

size_t Sync_updates::Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return queue_.size();
}
