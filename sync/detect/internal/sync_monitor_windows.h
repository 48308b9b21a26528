// The directory-notification change monitor: one container per registered
// session, each a thread that waits on the session's (at most two) recursive
// directory watches and hands every creation, deletion, modification and
// move to the session. A deletion of a path the snapshot knows is held back
// for two seconds: a creation of the same node that follows at once turns
// the pair into one move (a move between directories arrives as a deletion
// and a creation). Notifications that were lost (the kernel's queue
// overflowed, a watch failed) make the monitor ask the session for a full
// rescan of the watched tree.
//
// Thread rule: Register_client, Unregister_client and Add_watch come from
// session threads and take the monitor's lock over the client map;
// Unregister_client stops and joins the container's thread under it, and
// Add_watch holds it while the container opens the watch. A
// container's handle table is changed under the container's lock and read by
// its thread under the same lock once per turn; the wake event makes the
// thread take the new table. The reader (the loop's pending delete and rename
// pair) belongs to the container's thread alone, which also makes every call
// into the client. The seams are set before the first client comes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "dirwatch.h"
#include "sync_logger.h"
#include "sync_monitor.h"
#include "thread_base.h"

// The notification buffer of a watch, in 4-byte words: the default and the
// least (the instance's "mbuf_size").
constexpr uint32_t SYNC_MONITOR_MBUF_WORDS_DEFAULT = 1638400;
constexpr uint32_t SYNC_MONITOR_MBUF_WORDS_MIN = 16384;

// What the monitor asks of the system, replaceable by tests: the calendar
// clock (seconds), the stat with (TV_STAT_ID) or without the node id, and the
// pause between the stat rounds of a held entry. Empty members use the
// system's.
struct Sync_monitor_seams {
    std::function<int64_t()> clock;
    std::function<int(const std::string& path, tv_stat* st, int flags)> stat;
    std::function<void(int ms)> pause;
};

// The loop state of one container and the reading of its completions: the
// pending delete, the rename pair of the buffer being read, and the reports
// to the client.
class Sync_monitor_reader {
public:
    // How long a deletion of a known node waits for its creation (seconds).
    static constexpr int64_t DELETE_WAIT_SEC = 2;
    // Rounds of the stat of an entry that someone holds open, and the pause
    // between them.
    static constexpr int STAT_ROUNDS = 10;
    static constexpr int STAT_PAUSE_MS = 50;

    // seams may be null (the system's); all three pointers outlive the reader.
    Sync_monitor_reader(Sync_monitor_client* client, Sync_logger* logger, const Sync_monitor_seams* seams);

    // One completion of the watch of the tree at watch_path: its records
    // (bytes long; 0 for a completion without records) and its status.
    void Read_completion(const std::string& watch_path, const void* buf, uint32_t bytes, int status);
    // Reports the pending delete once its deadline has passed.
    void Check_deadline();
    bool Delete_pending() const { return !pending_path_.empty(); }
    // Forgets the pending delete without reporting it (the session stops).
    void Drop_pending() { pending_path_.clear(); }

    // The stat of an entry with its node id. A sharing violation (32) falls
    // back to the plain stat, whose success gives node id 1 (matching no
    // known node); while both report it, up to STAT_ROUNDS rounds
    // STAT_PAUSE_MS apart, then the plain stat's result.
    [[nodiscard]] int Stat_with_node_id(const std::string& path, tv_stat* st);
    // The parent of a path: one trailing "/" ignored, cut before the last
    // "/"; a drive root and a path without "/" are their own parents.
    static std::string Parent_path(const std::string& path);

private:
    void Read_buffer(const std::string& watch_path, const unsigned char* buf, uint32_t bytes);
    void Report_pending_delete();
    void Report_creation(const std::string& path, const std::string& disk_path);
    void Report_deletion(const std::string& path);
    void Report_modification(const std::string& path, const std::string& disk_path);
    void Report_move(const std::string& old_path, const std::string& new_path, const std::string& new_disk_path);
    void Stat_parent(const std::string& disk_path, tv_stat* st);
    [[nodiscard]] int Stat(const std::string& path, tv_stat* st, int flags);
    int64_t Now();

    Sync_monitor_client* client_;
    Sync_logger* logger_;
    const Sync_monitor_seams* seams_;
    // the pending delete
    uint64_t pending_id_ = 0;
    std::string pending_path_;
    std::string pending_disk_path_;
    int64_t pending_deadline_ = 0;
};

// One session's watches and their thread.
class Sync_monitor_client_container : public Thread_base {
public:
    // The watches of one container: slot 0 of the handle table is the wake
    // event.
    static constexpr uint32_t HANDLES_MAX = 3;

    // The client, the logger and the seams outlive the container; the
    // client is bound for the container's whole life.
    Sync_monitor_client_container(Sync_monitor_client* client, Sync_logger* logger, uint32_t mbuf_words,
                                  const Sync_monitor_seams* seams);
    ~Sync_monitor_client_container() override;

    // 0 with the watch running; SYNC_MON_ERR_WATCHES_FULL, SYNC_ERR_INVALID_ARG
    // (empty or over-long path), SYNC_MON_ERR_NO_DIR, SYNC_MON_ERR_OPEN.
    [[nodiscard]] int Add_watch(const std::string& path);

protected:
    void Run() override;
    void Wake() override;

private:
    struct Watch_record {
        Dw_watch* dir = nullptr;
        std::unique_ptr<uint32_t[]> buf;
        std::string path;
    };

    Sync_monitor_client* client_;
    Sync_logger* logger_;
    std::mutex lock_;  // guards count_ and handles_
    uint32_t count_ = 1;
    Dw_event* handles_[HANDLES_MAX] = {};
    Watch_record watches_[HANDLES_MAX];
    uint32_t mbuf_words_;
    const Sync_monitor_seams* seams_;
};

class Sync_monitor_windows : public Sync_monitor {
public:
    // mbuf_words below SYNC_MONITOR_MBUF_WORDS_MIN is raised to it.
    explicit Sync_monitor_windows(uint32_t mbuf_words = SYNC_MONITOR_MBUF_WORDS_DEFAULT);
    ~Sync_monitor_windows() override;

    void Register_client(Sync_monitor_client* client) override;
    void Unregister_client(Sync_monitor_client* client) override;
    [[nodiscard]] int Add_watch(const std::string& path, Sync_monitor_client* client) override;
    bool Is_recursive() override { return true; }
    bool Is_watch_service() override { return false; }
    bool Needs_continuous_flag() override { return true; }

    // The client's container, built (bound to the client) when missing;
    // null for a null client.
    Sync_monitor_client_container* Get_container(Sync_monitor_client* client);

    // Tests replace the clock, the stat and the pause; only before the
    // first client.
    Sync_monitor_seams& Seams() { return seams_; }

private:
    Sync_monitor_client_container* Container_locked(Sync_monitor_client* client);

    std::mutex lock_;  // guards clients_
    std::map<Sync_monitor_client*, std::unique_ptr<Sync_monitor_client_container>> clients_;
    Sync_logger logger_{"Sync_monitor_windows"};
    uint32_t mbuf_words_;
    Sync_monitor_seams seams_;
};
