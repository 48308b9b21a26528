// Two engines for one pair, for end-to-end tests: this process is the
// initiator (a client-mode engine started through sync_initialize) and mirra
// is the responder in a child process, over a socket pair (mirra serves it as
// its standard streams), over loopback TCP (mirra listens on port 0, the
// session carries a transfer token) or over SSH (a user-level sshd on
// loopback runs the tree's mirra as its forced command). Each pair builds its
// own install tree in a temporary folder:
//
//   bin/mirra, bin/tvcp          links to the built programs (bin/ is also
//                                the tvcp folder of both sides: scenario and
//                                records live beside the link)
//   product-info.mf              marks the install root
//   etc/tavela.conf              mirra's template for the docroot and user
//   var/log/initiator.log        this process's engine log
//   var/log/mirra.err            the responder's standard error
//   bin/mirra-ssh                over SSH: sshd's forced command, which runs
//                                bin/mirra and leaves var/log/mirra.pid and
//                                var/log/mirra.exit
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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MirraHarness.h"
#include "SshServer.h"
#include "TempDir.h"
#include "sync_setup.h"
#include "tvplatform/tv_feed.h"

struct tv_ssh_feed_t;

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
    // The session's statistics block (SYNC_STAT_* slots) when the report
    // carries one, as SESSION_CLOSED does; empty otherwise.
    std::vector<uint64_t> stats;
};

// One snapshot database: its file, the count of rows by state (-1 when the
// table cannot be read), the rows marked for deletion and the answer of
// PRAGMA integrity_check.
struct SnapshotInfo {
    std::string file;
    std::map<int, int> states;
    int marked_for_deletion = 0;
    std::string integrity;
};

class SyncPair {
public:
    enum class Transport { SocketPair, Tcp, Ssh };

    explicit SyncPair(Transport transport);
    ~SyncPair();
    SyncPair(const SyncPair&) = delete;
    SyncPair& operator=(const SyncPair&) = delete;

    // The client-mode engine of this process, its log in var/log; entries
    // ("key=value") are engine parameters beside the debug level (a test
    // trap's testflags).
    bool Start_initiator(const std::string& dbglevel = "0", const std::vector<std::string>& entries = {});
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
    // The responder killed with SIGKILL under its session, over a socket
    // pair or TCP (false when none runs).
    bool Kill_responder();

    // Reports, in the order they came.
    bool Wait_for(int32_t type, int bound_ms);
    // A report of one of the types since the last Clear_reports.
    bool Wait_for_any(const std::vector<int32_t>& types, int bound_ms);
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
    // The files in the private folders below root, relative to root,
    // leaving out the synced folder's marks.
    static std::vector<std::string> Private_cache(const std::string& root);
    // The synced folder's mark below root (the path of the file), or empty.
    static std::string Folder_mark(const std::string& root);
    // A folder removed and made again at once, as "rm -rf" and "mkdir" do it,
    // its entries first moved as they are into aside (made here): the
    // folder's node is the only one freed, and the folder is made again
    // until it takes that node (a few tries at most), as a file system that
    // hands the freed node out again does. False when a step failed.
    static bool Remake_folder(const std::string& folder, const std::string& aside);
    // The tree below from (the private folders too) copied into to, each
    // file with its time of change, as a folder's content put back from a
    // copy is. False when a step failed.
    static bool Copy_tree(const std::string& from, const std::string& to);
    // Writes a small mixed tree below root: nested folders, an empty file, a
    // 1 MiB file, names with blanks and non-ASCII letters; every name starts
    // with prefix so that two sides can each write one without clashing.
    // The files written, relative to root.
    static std::vector<std::string> Write_mixed_tree(const std::string& root, const std::string& prefix);

    // The SSH transport and the connection preamble.
    // A transport's name for test rows: "SocketPair", "LoopbackTcp", "Ssh".
    static std::string Transport_name(Transport transport);
    // Why the SSH responder cannot run here (sshd missing or refusing to
    // start); empty otherwise.
    const std::string& Skip_reason() const { return skip_reason_; }
    // Engine parameters ("key=value") the responder is started with from its
    // next start on, beside the tree's own (a test trap's testflags).
    void Set_responder_init(const std::vector<std::string>& entries) { responder_init_ = entries; }
    // Over a socket pair: a program with its arguments that runs the
    // responder from its next start on (one that takes rights away).
    void Set_responder_wrapper(const std::vector<std::string>& wrapper) { responder_wrapper_ = wrapper; }
    // Over a socket pair: each end's send and receive buffer from the next
    // start on (0: the system's), so that a stopped engine's peer blocks on
    // its writes after a few messages.
    void Set_channel_buffer(int bytes) { channel_buffer_ = bytes; }
    // The four bytes Start_responder writes first: the right preamble
    // unless a test sets another.
    void Set_preamble(uint32_t value) { preamble_ = value; }
    // The initiator's end of the channel (over SSH null while none is open).
    tv_feed* Peer_feed();
    // The commands the SSH server was asked to run, in order.
    std::vector<std::string> Ssh_commands() const;
    // The tree's sshd with its forced command and the initiator's key
    // authorised, for a client that logs in itself (the desktop's session
    // start): false with Skip_reason() when sshd cannot run here. The
    // options' forced command is the tree's own.
    bool Start_ssh_server(SshServer::Options options = {});
    SshServer* Ssh_server() const { return sshd_.get(); }
    const std::string& Ssh_key() const { return ssh_key_; }
    // Continuous sessions and second sessions (sync_pair_continuous.cpp).
    // sync_stop of the running session as the host calls it (code 0, no
    // text, no force): its result.
    int32_t Stop_session();
    // The reports of type so far, and a wait (bound_ms) until there are at
    // least n of them.
    size_t Count_of(int32_t type) const;
    bool Wait_for_count(int32_t type, size_t n, int bound_ms);
    // Waits (bound_ms) until done() holds, for what no report shows (a file
    // arriving on the other side): true when it held.
    static bool Wait_until(const std::function<bool()>& done, int bound_ms);
    // A file's node id (0 when it cannot be read): a rename keeps it, a
    // copy does not.
    static uint64_t Inode(const std::string& path);
    // The device of the file system path is on (0 when it cannot be read):
    // with the node id, what a folder was known by before it carried a mark.
    static uint64_t Device(const std::string& path);

    // --- Kill tests: an initiator in a child process (sync_pair_kill.cpp) ---
    // What the report callback keeps of one record.
    static SyncReport Report_of(int32_t type, void* record);
    // The list Start_session hands to sync_start for these settings (the
    // defaults, the settings, the token over TCP), one "key=value" each.
    std::vector<std::string> Session_entries(const std::vector<std::string>& settings) const;
    // Starts the responder (Start_responder), then sync_pair_child, which runs
    // the session with these settings on this side's end of the channel in
    // a client-mode engine of its own (log var/log/child.log) and prints
    // every report (without the statistics); this process closes its end,
    // so the channel dies with the child. A socket pair or TCP only.
    bool Start_child_initiator(const std::vector<std::string>& settings);
    // Takes the child's report lines until done(every report so far) holds
    // (true), its output ends or bound_ms pass (false).
    bool Follow_child(const std::function<bool(const std::vector<SyncReport>&)>& done, int bound_ms);
    std::vector<SyncReport> Child_reports() const { return child_reports_; }
    // What sync_start returned in the child (-1 before it said).
    int32_t Child_start_code() const { return child_start_code_; }
    // SIGKILL to the child, then its wait status.
    int Kill_child();
    // A signal (SIGSTOP, SIGCONT) to the child, or to the responder over a
    // socket pair: false when none runs.
    bool Signal_child(int signal) const;
    bool Signal_responder(int signal) const;
    // The child's wait status within bound_ms, or -1 while it runs.
    int Wait_child(int bound_ms);
    // Waits up to bound_ms for every run of the tvcp stand-in that left a
    // record in bin/ to have ended by itself (its record's last line is
    // "exit"); the records that have not, or empty.
    std::string Wait_for_transfers_ended(int bound_ms) const;
    // Activity logging, the responder's configuration and benchmarks
    // (sync_pair_activity.cpp).
    // Adds to the responder's tavela.conf before it starts: user_xml inside
    // its user's element, top_xml at the configuration's top level. The
    // harness sets the user's connection time-out to 60 s; a time-out in
    // user_xml replaces it.
    void Add_responder_conf(const std::string& user_xml, const std::string& top_xml = std::string()) const;
    // The user's connection time-out element ("mirra_connection_timeout_sec")
    // for Add_responder_conf.
    static std::string Connection_timeout_element(int seconds);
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
    // How many of reports_ are of each type, kept beside it.
    std::map<int32_t, size_t> report_counts_;

    // The SSH transport and the connection preamble.
    bool Open_ssh_channel();
    void Close_ssh_channel();
    int Stop_ssh_responder(int bound_ms);
    bool Write_preamble();
    uint32_t preamble_ = SYNC_SETUP_PREAMBLE;
    std::vector<std::string> responder_init_;
    std::vector<std::string> responder_wrapper_;
    int channel_buffer_ = 0;
    std::string skip_reason_;
    std::unique_ptr<SshServer> sshd_;
    std::string ssh_key_;
    tv_ssh_feed_t* ssh_feed_ = nullptr;
    bool ssh_library_ = false;

    // --- Kill tests ---
    // The child initiator: killed by its pid, if it still runs, when the
    // pair goes (before the responder).
    struct Child_initiator {
        ~Child_initiator();
        pid_t pid = -1;
        int out = -1;
        bool reaped = false;
        int status = 0;
        std::string partial;
    };
    Child_initiator child_;
    std::vector<SyncReport> child_reports_;
    int32_t child_start_code_ = -1;
};

}  // namespace Tavela::Testing
