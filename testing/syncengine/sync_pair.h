// Two engines for one pair, for end-to-end tests: this process is the
// initiator (a client-mode engine started through sync_initialize) and mirra
// is the responder in a child process, over a socket pair (mirra serves it as
// its standard streams) or over loopback TCP (mirra listens on port 0, the
// session carries a transfer token). Each pair builds its own install tree in
// a temporary folder:
//
//   bin/mirra, bin/tvcp          links to the built programs (bin/ is also
//                                the tvcp folder of both sides: scenario and
//                                records live beside the link)
//   product-info.mf              marks the install root
//   etc/tavela.conf              mirra's template for the docroot and user
//   var/log/initiator.log        this process's engine log
//   var/log/mirra.err            the responder's standard error
//   local/                       the initiator's root
//   docroot/remote/              the responder's root ("/remote")
//
// It records every report, reads both snapshot databases, compares trees and
// lists the private caches. Every child it starts is ended by its pid within
// a time limit when the pair goes.
//
// Thread rule: the report callback runs on the engine's threads and only
// touches the report list under its mutex; everything else is called from
// the test's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MirraHarness.h"
#include "TempDir.h"
#include "tvplatform/tv_feed.h"

namespace Tavela::Testing {

// One report the initiator's callback saw. For a file's result: status and
// direction of the result, code its result kind, text its message and path
// its path; for a session error: code the error; text is the record's text
// otherwise.
struct SyncReport {
    int32_t type = 0;
    std::string status;
    int32_t direction = 0;
    int32_t code = 0;
    std::string text;
    std::string path;
};

// One snapshot database: its file, the count of rows by state (-1 when the
// table cannot be read) and the answer of PRAGMA integrity_check.
struct SnapshotInfo {
    std::string file;
    std::map<int, int> states;
    std::string integrity;
};

class SyncPair {
public:
    enum class Transport { SocketPair, Tcp };

    explicit SyncPair(Transport transport);
    ~SyncPair();
    SyncPair(const SyncPair&) = delete;
    SyncPair& operator=(const SyncPair&) = delete;

    // The client-mode engine of this process, its log in var/log.
    bool Start_initiator(const std::string& dbglevel = "0");
    void Stop_initiator();

    // mirra ready for one connection, the preamble written.
    bool Start_responder();

    // sync_start of local to /remote with a one-shot push unless settings
    // ("key=value") say otherwise; a setting replaces the default of its key.
    int32_t Start_session(const std::vector<std::string>& settings = {});

    // The tvcp stand-in's scenario for both sides (bin/tvcp.scenario): the
    // text after the line that makes the stand-in's peer half take the
    // responder's paths below its docroot, as the remote transfer server
    // does.
    void Set_scenario(const std::string& text) const;

    // Starts whatever is not running yet, a session with the settings, and
    // waits (bound_ms) for it to close: empty when it closed, else what went
    // wrong with both logs.
    std::string Run_session(const std::vector<std::string>& settings, int bound_ms);

    // The responder's end: on a socket pair it ends by itself once the
    // channel is closed (the wait status, or -1 while it still runs after
    // bound_ms; then it is killed when the pair goes); a listener is stopped
    // (its exit code).
    int Stop_responder(int bound_ms);

    // Closes this side's end of the channel. A listener keeps running, so
    // Start_responder connects again for a next session.
    void Close_channel();
    // A listener killed with SIGKILL (false for a socket pair): the
    // responder dies under a connection already made.
    bool Kill_listener();

    // Reports, in the order they came.
    bool Wait_for(int32_t type, int bound_ms);
    std::vector<SyncReport> Reports() const;
    std::vector<SyncReport> Reports_of(int32_t type) const;
    // The reports of the session's life: opened, ready, closed, error.
    std::vector<int32_t> Session_types() const;
    void Clear_reports();

    std::string Initiator_log() const;
    std::string Responder_log() const;
    // Both logs, for failure messages.
    std::string Logs() const;

    const std::string& Local() const { return local_; }
    const std::string& Remote() const { return remote_; }
    const std::string& Bin() const { return bin_; }
    const std::string& Root() const { return root_.path(); }
    const std::string& Start_error() const { return start_error_; }
    void* Instance() const { return instance_; }
    void* Session() const { return session_; }

    // Every snapshot database below root.
    static std::vector<SnapshotInfo> Snapshots(const std::string& root);
    // The entries below root, relative and sorted, folders ending in "/",
    // leaving out the engine's private folders.
    static std::vector<std::string> Tree(const std::string& root);
    // Empty when both trees hold the same entries and every file the same
    // bytes; otherwise the first difference.
    static std::string Tree_difference(const std::string& a, const std::string& b);
    // The files in the private folders below root, relative to root.
    static std::vector<std::string> Private_cache(const std::string& root);
    // Writes a small mixed tree below root: nested folders, an empty file, a
    // 1 MiB file, names with blanks and non-ASCII letters; every name starts
    // with prefix so that two sides can each write one without clashing.
    // The files written, relative to root.
    static std::vector<std::string> Write_mixed_tree(const std::string& root, const std::string& prefix);

    // Activity logging, the responder's configuration and benchmarks
    // (sync_pair_activity.cpp).
    // Adds to the responder's tavela.conf before it starts: user_xml inside
    // its user's element, top_xml at the configuration's top level.
    void Add_responder_conf(const std::string& user_xml, const std::string& top_xml = std::string()) const;
    // The responder records its sessions in the key-value server on kv_port.
    void Set_activity_logging(int kv_port) const;
    // Sessions of this pair run on owner's initiator (the engine is one per
    // process); their reports go to owner. Release_initiator() before owner
    // stops it, so that this pair never stops it.
    void Share_initiator(const SyncPair& owner) { instance_ = owner.instance_; }
    void Release_initiator() { instance_ = nullptr; }
    // The microseconds the tvcp stand-in spent copying files in the jobs of
    // this pair so far, from its records (per job the half that took longer:
    // the sender's time includes the receiver's writing); -1 when a job's
    // record has no copy time yet.
    long long Copy_usec() const;

private:
    static void Callback(int32_t type, void* record, void* context);
    std::string Token(const std::string& direction) const;

    Transport transport_;
    TempDir root_;
    std::string bin_, conf_, log_dir_, local_, docroot_, remote_;
    void* instance_ = nullptr;
    void* session_ = nullptr;
    bool log_started_ = false;
    std::string start_error_;

    mirra_test::Channel_mirra channel_;
    mirra_test::Listening_mirra listening_;
    int fd_ = -1;
    bool own_fd_ = false;
    tv_feed feed_{};
    bool feed_open_ = false;

    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<SyncReport> reports_;
};

}  // namespace Tavela::Testing
