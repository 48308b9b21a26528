// The engine's reporter: a thread that takes report events off its queue in
// arrival order, hands each to every registered callback, writes the event's
// "SYNC ..." log line, keeps the activity store of the event's session and
// the engine totals up to date, and frees the record.
//
// The callback contract: a callback runs on the reporter thread, once per
// registration and event, in registration order, with the callback lock held
// (it must not register or deregister, and should return quickly); the record
// may be null and is freed after the last callback, so a callback copies what
// it needs to keep.
//
// Thread rule: Queue_report may be called from any thread and only appends
// under the queue lock. Registration takes the callback lock and so waits
// while callbacks run. The activity stores, the log line and the engine
// totals are used by the reporter thread alone (stores are handed over
// before their session's first event and released on its closing event).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sync_engine.h"
#include "sync_logger.h"
#include "thread_base.h"

class Sync_stats;
class Sync_kv_store;
struct tv_sem;

// The event's name, or "Unknown Report_event_type_e <value>".
std::ostream& Print_report_event_type(std::ostream& out, int32_t type);
// Milliseconds since 1970.
uint64_t Now_msec();

class Sync_reporter : public Thread_base {
public:
    // stats holds the engine totals (may be null in tests that need none);
    // start_time is the instance's start in milliseconds; start_gate, when
    // given, is posted once when the thread starts.
    Sync_reporter(Sync_stats* stats, uint64_t start_time, tv_sem* start_gate = nullptr);
    ~Sync_reporter() override;

    void Register_callback(Sync_callback_fn function, void* context);
    // Removes every registration of the function, whatever its context.
    void Deregister_callback(Sync_callback_fn function);
    // Removes only the registrations of the function with this context (a
    // session's part that shares its function with other sessions' parts).
    void Deregister_callback(Sync_callback_fn function, void* context);
    // Takes ownership of record (which may be null).
    void Queue_report(int32_t type, Report_data* record);
    // The activity store of the session whose reports carry pair_id; the
    // reporter owns it and releases it after the session's closing report.
    void Set_activity_store(const std::string& pair_id, std::unique_ptr<Sync_kv_store> store);
    size_t Queue_length() const;

    // The two lines that print a statistics block.
    static std::string Format_stats_line(const char* id, const char* name, const Sync_session_stats_t& stats);
    static std::string Format_prog_line(const char* id, const char* name, const Sync_session_stats_t& stats);

protected:
    void Run() override;
    void Wake() override;
    // What was queued before a stop that beat the thread's start is still
    // delivered (the instance's ready event of an instance stopped at once).
    void Run_stopped() override { Run(); }

private:
    void Deliver(int32_t type, Report_data* record);
    void Process(int32_t type, Report_data* record);
    Sync_kv_store* Usable_store(const char* pair_id);
    void Write_counter_cycle(Sync_kv_store* store, const Sync_session_stats_t& block);
    void Note_transfer_time(const Sync_file_xfer_stats& xfer);
    void Result_step(Sync_kv_store* store, const Sync_file_sync_stats& result, const Sync_file_xfer_stats* xfer);

    std::unique_ptr<Sync_logger> logger_;
    std::vector<std::pair<Sync_callback_fn, void*>> callbacks_;
    std::deque<std::pair<int32_t, Report_data*>> queue_;
    std::mutex callbacks_mutex_;
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_cond_;
    Sync_stats* stats_;
    uint64_t start_time_;
    tv_sem* start_gate_;
    std::mutex stores_mutex_;  // guards the map against a hand-over while the thread runs
    std::map<std::string, std::unique_ptr<Sync_kv_store>> stores_;
};
