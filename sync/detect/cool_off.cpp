/*
 * Parks elements in a timeline under the time they fall due, and moves them to a due queue once
 * they report that they have settled. Add fills the timeline, Run_pass on the object's own thread
 * carries elements across, and Get_next empties the due queue from the other end. Timeline and
 * queue share one mutex, and their lengths are copied under it so that the statistics can be
 * published after it is released. An element belongs to exactly one holder at a time: the
 * timeline, the running pass, the due queue or the caller.
 */
#include "cool_off.h"

#include <cstdlib>
#include <ctime>

#include "Mutex.h"
#include "os_file_system.h"
#include "sync_result_codes.h"
#include "sync_session_base.h"
#include "tvplatform/tv_sem.h"

namespace {

int64_t Calendar_now() { return static_cast<int64_t>(std::time(nullptr)); }

// A setting counts as present when its text is not empty, so "0" turns the wait off instead of
// falling through to the next source. Text that does not start with a number also yields 0, not
// the default.
int Cooloff_time(Sync_session_base* session, const std::string& engine_cooloff) {
    const std::string own = session ? session->Get_param("cooloff") : std::string();
    if (!own.empty()) return std::atoi(own.c_str());
    if (!engine_cooloff.empty()) return std::atoi(engine_cooloff.c_str());
    return Cool_off::DEFAULT_COOLOFF;
}

}  // namespace

// The timeline's size is derived from cooloff_, which must therefore stay declared before
// timeline_: a cool-off of 3 gives 5 slots.
Cool_off::Cool_off(const std::string& logger_name, Sync_session_base* session, const std::string& engine_cooloff)
    : logger_(logger_name),
      cooloff_(Cooloff_time(session, engine_cooloff)),
      clock_(Calendar_now),
      timeline_(new Time_line(logger_name, cooloff_ + 2, Calendar_now())),
      session_(session) {}

// The thread has to end before anything is freed, because a pass works on both containers; after
// that no lock is needed.
Cool_off::~Cool_off() {
    if (Is_running()) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "~Cool_off: Cool_off was not stopped";
        TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    }
    timeline_.reset();
    for (Cool_off_item* item : due_) delete item;
    due_.clear();
}

void Cool_off::Set_clock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> guard(cooloff_mutex_);
    clock_ = std::move(clock);
    // Only an empty timeline is replaced, since resetting it would also destroy the elements
    // parked in it.
    if (timeline_->Count() == 0) timeline_.reset(new Time_line(logger_.Name(), cooloff_ + 2, clock_()));
}

void Cool_off::Publish_lengths(uint64_t timeline, uint64_t due) {
    Sync_stats_base* stats = session_ ? session_->Stats() : nullptr;
    if (!stats) return;
    stats->Set_cooloff_length(timeline);
    stats->Set_cooloff_due_length(due);
}

int Cool_off::Add(Event_item* item) {
    // The cast gives null for a null item as well as for one of another type, so both are refused
    // here.
    Cool_off_item* element = dynamic_cast<Cool_off_item*>(item);
    if (!element) {
        SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Add(): Invalid cooloff item pointer";
        return COOLOFF_ERR_NOT_ITEM;
    }
    int count = 0;
    size_t due_length = 0;
    {
        std::lock_guard<std::mutex> guard(cooloff_mutex_);
        count = timeline_->Count();
        due_length = due_.size();
        const int rc = timeline_->Add(element, clock_() + element->Get_delay());
        if (rc != 0) {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Add: Error adding to Time_line, err=" << rc;
            return COOLOFF_ERR_TIMELINE;
        }
    }
    Sync_stats_base* stats = session_ ? session_->Stats() : nullptr;
    if (stats) {
        stats->Count_cooloff_add();
        // The count was read before the element went in, hence the 1 added: with 4 parked before,
        // 5 is published.
        Publish_lengths(static_cast<uint64_t>(count) + 1, due_length);
    }
    return 0;
}

int Cool_off::Get_next(Event_item** out) {
    if (!out) return SYNC_ERR_INVALID_ARG;
    int count = 0;
    size_t due_length = 0;
    {
        std::lock_guard<std::mutex> guard(cooloff_mutex_);
        // On this return *out keeps whatever value it had.
        if (due_.empty()) return COOLOFF_ERR_EMPTY;
        *out = due_.front();
        due_.pop_front();
        count = timeline_->Count();
        due_length = due_.size();
    }
    Publish_lengths(static_cast<uint64_t>(count), due_length);
    return 0;
}

int Cool_off::Timeline_count() {
    std::lock_guard<std::mutex> guard(cooloff_mutex_);
    return timeline_->Count();
}

int Cool_off::Due_count() {
    std::lock_guard<std::mutex> guard(cooloff_mutex_);
    return static_cast<int>(due_.size());
}

bool Cool_off::Run_pass() {
    int64_t now = clock_();
    bool healthy = true;
    while (!stop_requested.load()) {
        Cool_off_item* item = nullptr;
        int rc;
        {
            std::lock_guard<std::mutex> guard(cooloff_mutex_);
            // Stop may have been requested while this thread waited for the mutex, so it is
            // checked again before an element is taken out.
            if (stop_requested.load()) break;
            rc = timeline_->Pop_due(&item, now);
        }
        if (rc == Time_line::NOTHING_DUE) break;
        if (rc != 0) {
            SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Internal error - cool off pop failed, err=" << rc;
            healthy = false;
            break;
        }
        // Asked without the cool-off mutex: the settle test takes the
        // algorithm's lock.
        const bool settled = item->Is_cooled_off();
        // Between the pop and this point the element is in neither container, so every path below
        // must either store it or delete it.
        std::unique_lock<std::mutex> guard(cooloff_mutex_);
        if (stop_requested.load()) {
            guard.unlock();
            delete item;
            break;
        }
        if (!settled) {
            now = clock_();
            // An element parked again is never due again within this pass:
            // with a delay of 0 it would be taken at once and the pass would
            // spin for as long as the element does not settle.
            const int64_t delay = item->Get_delay() > 0 ? item->Get_delay() : 1;
            rc = timeline_->Add(item, now + delay);
            if (rc != 0) {
                SYNC_LOG(&logger_, SYNC_LOG_ERROR) << "Internal error - cool off readd failed, err=" << rc;
                guard.unlock();
                delete item;
                healthy = false;
                break;
            }
            continue;
        }
        // Queueing and On_due share one hold of the mutex; otherwise Get_next could hand the
        // element out, and its new owner delete it, before On_due has run.
        due_.push_back(item);
        item->On_due();
        guard.unlock();
        Signal();
    }
    int count = 0;
    size_t due_length = 0;
    {
        std::lock_guard<std::mutex> guard(cooloff_mutex_);
        count = timeline_->Count();
        due_length = due_.size();
    }
    Publish_lengths(static_cast<uint64_t>(count), due_length);
    return healthy;
}

void Cool_off::Run() {
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Cool_off thread starting...";
    if (start_gate_) TV_IGNORE_RESULT(tv_sem_post(start_gate_), "waking waiters on a live object cannot fail");
    const Tavela::TimeValue wait{0, PASS_WAIT_USEC};
    mutex.Lock();
    for (;;) {
        // Checking before the wait keeps a stop requested earlier from costing a full timeout. Why
        // the wait ended does not matter: timeout and wake-up both lead to a pass.
        if (!stop_requested.load()) cond.TimedWait(&wait);
        if (stop_requested.load()) {
            SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Cool_off: Signalled to stop";
            break;
        }
        if (!Run_pass()) break;
    }
    mutex.Unlock();
    SYNC_LOG(&logger_, SYNC_LOG_DEBUG) << "Cool_off thread ending";
}
