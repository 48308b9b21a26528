/*
 * Builds a temporary install tree, runs a sync engine in this process against a responder in
 * another, and gives tests the reports, logs, snapshot databases and file trees to check. Control
 * runs from Run_session, which starts either side if needed, hands the open feed and a
 * NUL-separated settings list to sync_start, then blocks on a condition variable. Reports come
 * back through Callback, which copies each record into the list and the per-type counts under one
 * mutex. The counts outlive a session, so Clear_reports belongs between sessions that are waited
 * for by type. Tear-down ends the initiator first, then the channel and the responder.
 */
#include "sync_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "TokenIssuer.h"
#include "authtoken.h"
#include "sync_engine.h"
#include "sync_paths.h"
#include "sync_setup.h"
#include "tvplatform/tv_log.h"

namespace Tavela::Testing {

namespace fs = std::filesystem;

namespace {

// The responder's token key when it listens on a port.
constexpr const char* kTokenKey = "sync pair token key";
// How long the preamble may take to go out.
constexpr int kPreambleMs = 10000;
// How long a listener has to announce its port.
constexpr int kListenSeconds = 30;
// The responder's connection time-out (its transfer sessions' start, the
// journal and the set-up's reads), in place of the fixture's short one: a
// sanitizer build under load takes several times the engine's own 20 s to
// start the transfer program on both sides. A lost peer still ends the
// session well within every test's bound (60 s and up) and ctest's limit.
constexpr int kResponderConnectionSeconds = 60;

// Takes a single path component, not a path: callers split the path or pass the file name.
bool Is_private_folder(const std::string& name) { return name == "~private-tav" || name == ".private-tav"; }

// Texts in the engine's records may be null, and a std::string must not be built from a null
// pointer.
std::string Text_or_empty(const char* text) { return text ? text : ""; }

// Replaces "key=value" entries of list by those of settings with the same key
// and appends the rest; include and exclude rules are always appended.
void Merge_settings(std::vector<std::string>& list, const std::vector<std::string>& settings) {
    for (const std::string& s : settings) {
        const std::string key = s.substr(0, s.find('=') + 1);
        // Filter rules are a list in their order, as the desktop writes them.
        if (key == "include=" || key == "exclude=") {
            list.push_back(s);
            continue;
        }
        // rfind with position 0 is a plain prefix test. An entry is replaced where it stands:
        // "direction=pull" takes the place of "direction=push". When settings names a key twice,
        // the later one wins.
        auto same = std::find_if(list.begin(), list.end(), [&](const std::string& e) { return e.rfind(key, 0) == 0; });
        if (same != list.end())
            *same = s;
        else
            list.push_back(s);
    }
}

// The first value stored for key. A missing key and an empty value both give an empty string.
std::string Setting(const std::vector<std::string>& list, const std::string& key) {
    for (const std::string& e : list)
        if (e.rfind(key + "=", 0) == 0) return e.substr(key.size() + 1);
    return std::string();
}

// Each entry ends in a NUL and one more NUL closes the list: {"a=1", "b=2"} becomes nine bytes, 4
// + 4 + 1. An empty entry would put two NULs in a row, which looks like the end of the list. The
// size passed on with the list counts the closing NUL.
std::string Nul_list(const std::vector<std::string>& entries) {
    std::string list;
    for (const std::string& e : entries) list += e + '\0';
    list += '\0';
    return list;
}

}  // namespace

SyncPair::SyncPair(Transport transport) : transport_(transport), root_("syncpair") {
    bin_ = root_.file("bin");
    log_dir_ = root_.file("var/log");
    local_ = root_.file("local");
    docroot_ = root_.file("docroot");
    remote_ = docroot_ + "/remote";
    conf_ = root_.file("etc/tavela.conf");
    // create_directories makes the parents too, so docroot and var need no entry of their own.
    for (const std::string& d : {bin_, log_dir_, local_, remote_, root_.file("etc")}) fs::create_directories(d);
    std::error_code ec;
    // With ec given, a link that cannot be made does not throw, and the constructor goes on.
    fs::create_symlink(mirra_test::Program(), bin_ + "/mirra", ec);
    fs::create_symlink(TV_TVCP_PROGRAM, bin_ + "/tvcp", ec);
    std::ofstream(root_.file("product-info.mf")) << "name: sync pair test tree\n";
    // The configuration must be written before Add_responder_conf adds to it, and the token key
    // below is put into the result of both.
    mirra_test::Write_conf(conf_, docroot_);
    Add_responder_conf(Connection_timeout_element(kResponderConnectionSeconds));
    // Even without a scenario of the test's own, the file must hold the peer-remote-root line.
    Set_scenario(std::string());
    if (transport_ == Transport::Tcp) {
        // A listener only takes sessions that carry a token of its key.
        std::string whole = tvtest::readWhole(conf_);
        // Only the first empty key element is filled, with the same key Token signs with; a
        // listener holding another key would not match those tokens. When the element is not
        // found, the file is written back with the content it had.
        const std::string empty = "<encryption_key></encryption_key>";
        const size_t at = whole.find(empty);
        if (at != std::string::npos)
            whole.replace(at, empty.size(), std::string("<encryption_key>") + kTokenKey + "</encryption_key>");
        std::ofstream(conf_, std::ios::binary | std::ios::trunc) << whole;
    }
}

SyncPair::~SyncPair() {
    // The engine goes first because it still uses the feed that Stop_responder closes, and because
    // its callback holds a pointer to this object, whose mutex and lists are about to go.
    Stop_initiator();
    Stop_responder(10000);
    // channel_ and listening_ kill what still runs by its pid when they go.
}

// Each call rewrites the whole file, so a new scenario replaces the last one instead of adding to
// it.
void SyncPair::Set_scenario(const std::string& text) const {
    std::ofstream(bin_ + "/tvcp.scenario", std::ios::trunc) << "peer-remote-root " << docroot_ << "\n" << text;
}

bool SyncPair::Start_initiator(const std::string& dbglevel, const std::vector<std::string>& entries) {
    // This process's engine log goes to the tree's var/log for the pair's
    // lifetime (the log is closed again by Stop_initiator).
    tv_log_close();
    // Remembered so that Stop_initiator closes the log only if it was opened here. This holds
    // after a failed sync_initialize too, when the log stays open until Stop_initiator.
    log_started_ = tv_log_init(TV_LOG_KIND_FILE, (log_dir_ + "/initiator.log").c_str()) == 0;
    std::vector<std::string> all = {"dbglevel=" + dbglevel, "tvcp_dir=" + bin_};
    all.insert(all.end(), entries.begin(), entries.end());
    const std::string list = Nul_list(all);
    char error[256] = "";
    if (sync_initialize(&instance_, list.data(), static_cast<int32_t>(list.size()), nullptr, (bin_ + "/tvcp").c_str(),
                        error, sizeof error) != 0) {
        // A null instance_ is how Run_session and Stop_initiator tell that no engine runs.
        instance_ = nullptr;
        start_error_ = error;
        return false;
    }
    // The engine gets this object's address as the context, so the pair must stay where it is
    // until the callback is deregistered; the deleted copy operations help keep that so.
    register_callback(instance_, &SyncPair::Callback, this);
    return true;
}

// May be called again or without a start: both halves check their own state first. The callback is
// removed before the engine ends, so reports made during the termination are not recorded. The log
// is closed last because a forced stop still writes to it.
void SyncPair::Stop_initiator() {
    if (instance_) {
        deregister_callback(instance_, &SyncPair::Callback);
        TV_IGNORE_RESULT(sync_terminate(instance_),
                         "a forced stop is in the engine's log; the pair is torn down either way");
        instance_ = nullptr;
    }
    if (log_started_) tv_log_close();
    log_started_ = false;
}

bool SyncPair::Start_responder() {
    if (transport_ == Transport::Ssh) return Open_ssh_channel() && Write_preamble();
    // Each engine parameter needs its own "--init" before it. The test's entries come after the
    // tree's own.
    std::vector<std::string> init = {"--init", "conf_file=" + conf_, "--init", "tvcp_dir=" + bin_};
    for (const std::string& entry : responder_init_) init.insert(init.end(), {"--init", entry});
    const std::string err = log_dir_ + "/mirra.err";
    if (transport_ == Transport::SocketPair) {
        if (!channel_.Start(init, err, responder_wrapper_, channel_buffer_)) return false;
        // This descriptor belongs to channel_: own_fd_ stays false, so that Close_channel leaves
        // closing it to channel_ and it is not closed twice.
        fd_ = channel_.Fd();
    } else {
        // A positive port means a listener already runs. It is then kept, and only a new
        // connection is made, which is how a second session reaches the same process.
        if (listening_.port <= 0 && !listening_.Start(init, err, kListenSeconds)) return false;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        // Set before connect, so that Close_channel also closes a socket whose connect failed.
        own_fd_ = true;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(listening_.port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    }
    // One socket serves both directions, so it is passed as the read end and the write end.
    tv_sock s{fd_};
    TV_IGNORE_RESULT(tv_feed_init_socket(&feed_, s, s), "fails only for a null feed, never passed here");
    feed_open_ = true;
    return Write_preamble();
}

bool SyncPair::Write_preamble() {
    // Sent in network byte order: a value of 0x01020304 goes out as the bytes 01 02 03 04 on any
    // host.
    const uint32_t preamble = htonl(preamble_);
    size_t written = 0;
    return tv_feed_write_all(Peer_feed(), &preamble, sizeof preamble, &written, kPreambleMs) == 0;
}

std::vector<std::string> SyncPair::Session_entries(const std::vector<std::string>& settings) const {
    std::vector<std::string> entries = {
        "name=pairA",        "host=127.0.0.1", "host_ip=127.0.0.1", "localdir=" + local_,
        "remotedir=/remote", "direction=push", "continuous=0",      "user=" + mirra_test::User_name()};
    Merge_settings(entries, settings);
    // Made after the merge because the token's action must fit the final direction: with
    // "direction=pull" in settings it is a pull token, not one for the default push.
    if (transport_ == Transport::Tcp) entries.push_back("token=" + Token(Setting(entries, "direction")));
    return entries;
}

// Needs a running initiator and an open channel; Run_session sees to both, a direct caller must do
// so itself.
int32_t SyncPair::Start_session(const std::vector<std::string>& settings) {
    const std::string list = Nul_list(Session_entries(settings));
    char error[256] = "";
    // Cleared first, so that Session() does not return the previous session's handle after a
    // failed start.
    session_ = nullptr;
    const int32_t rc = sync_start(instance_, &session_, Peer_feed(), list.data(), static_cast<int32_t>(list.size()),
                                  nullptr, error, sizeof error);
    start_error_ = error;
    return rc;
}

// bound_ms limits the wait for the reports, not the starts before it. Call Clear_reports before a
// second run: a SESSION_CLOSED still counted from the first would end the wait at once, while the
// new session is running.
std::string SyncPair::Run_session(const std::vector<std::string>& settings, int bound_ms) {
    if (!instance_ && !Start_initiator()) return "initiator did not start: " + start_error_;
    if (!feed_open_ && !Start_responder()) return "responder did not start\n" + Logs();
    const int32_t rc = Start_session(settings);
    if (rc != 0) {
        // A start that fails has queued its last report before sync_start
        // returns (closed, for a session it made; else a start-up or an
        // instance error), but the reporter hands it over later: awaited
        // here, it is not taken for a report of the next session.
        Wait_for_any({SYNC_EVENT_SESSION_CLOSED, SYNC_EVENT_SESSION_STARTUP_ERROR, SYNC_EVENT_INSTANCE_ERROR},
                     bound_ms);
        return "sync_start returned " + std::to_string(rc) + ": " + start_error_ + "\n" + Logs();
    }
    if (!Wait_for(SYNC_EVENT_SESSION_CLOSED, bound_ms)) return "the session did not close\n" + Logs();
    return std::string();
}

bool SyncPair::Wait_for_any(const std::vector<int32_t>& types, int bound_ms) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested before the first sleep, so a report that came before the call counts
    // as well. A type has an entry in the map only once Callback has counted it, and count() does
    // not add one as operator[] would.
    return cond_.wait_for(hold, std::chrono::milliseconds(bound_ms), [&] {
        return std::any_of(types.begin(), types.end(), [&](int32_t type) { return report_counts_.count(type) > 0; });
    });
}

// May be called repeatedly, since each step checks or resets its own flag. The feed is destroyed
// before the socket below it is closed; the other order would leave the feed holding a descriptor
// number that may already be in use elsewhere.
void SyncPair::Close_channel() {
    if (transport_ == Transport::Ssh) Close_ssh_channel();
    if (feed_open_) TV_IGNORE_RESULT(tv_feed_destroy(&feed_), "tear-down: nothing is left to do if it fails");
    feed_open_ = false;
    if (own_fd_ && fd_ >= 0) close(fd_);
    fd_ = -1;
    own_fd_ = false;
    if (transport_ == Transport::SocketPair) channel_.Close_channel();
}

bool SyncPair::Kill_listener() {
    if (transport_ != Transport::Tcp || listening_.port <= 0) return false;
    // Port 0 marks the listener as gone: Stop_responder then has nothing to stop, and the next
    // Start_responder launches a new one.
    listening_.port = 0;
    listening_.child.stop(SIGKILL);
    return true;
}

bool SyncPair::Kill_responder() {
    if (transport_ == Transport::Tcp) return Kill_listener();
    return transport_ == Transport::SocketPair && channel_.Kill() != -1;
}

// The result depends on the transport: a wait status for a socket pair, an exit code for a
// listener, and 0 when no listener runs. The channel is closed first because the responder on a
// socket pair ends on the end of its input; waiting before that would only use up bound_ms. A
// listener is stopped by SIGTERM, and bound_ms plays no part there.
int SyncPair::Stop_responder(int bound_ms) {
    if (transport_ == Transport::Ssh) return Stop_ssh_responder(bound_ms);
    Close_channel();
    if (transport_ == Transport::SocketPair) return channel_.Wait(bound_ms);
    if (listening_.port <= 0) return 0;
    listening_.port = 0;
    return tvtest::ChildProcess::exitCode(listening_.child.stop(SIGTERM));
}

std::string SyncPair::Token(const std::string& direction) const {
    TokenIssuer issuer(kTokenKey);
    TokenSpec spec;
    spec.user = mirra_test::User_name();
    spec.userValue = 86400;
    // A direction other than "pull" or "bidi", an empty one included, gets a push token.
    spec.action = direction == "pull"   ? AUTHTOKEN_ACTION_SYNC_PULL
                  : direction == "bidi" ? AUTHTOKEN_ACTION_SYNC_BIDI
                                        : AUTHTOKEN_ACTION_SYNC_PUSH;
    // Valid for 3600 seconds from now, so a token is made anew for each session's entries.
    spec.expiry = static_cast<uint32_t>(time(nullptr) + 3600);
    return issuer.master(spec, {{"/remote"}, {remote_}});
}

void SyncPair::Callback(int32_t type, void* record, void* context) {
    auto* self = static_cast<SyncPair*>(context);
    // The record is turned into strings of our own before the lock is taken: this keeps the lock
    // short and leaves no pointer into the engine's record in the list.
    SyncReport r = Report_of(type, record);
    std::lock_guard<std::mutex> hold(self->mutex_);
    // The count and the list change under the same lock, so a waiter woken by the count finds the
    // report in Reports().
    ++self->report_counts_[type];
    self->reports_.push_back(std::move(r));
    self->cond_.notify_all();
}

SyncReport SyncPair::Report_of(int32_t type, void* record) {
    SyncReport r;
    r.type = type;
    // The void pointer is read as a Report_data, the common base; the casts below then find the
    // real kind at run time. A null record passes through them all and gives a report with only
    // its type set.
    auto* base = static_cast<Report_data*>(record);
    if (base) r.text = Text_or_empty(base->text);
    // For a file the result's message replaces the base text set above. A file record without a
    // result keeps the base text.
    if (auto* file = dynamic_cast<File_report_data*>(base); file && file->result) {
        r.status = Text_or_empty(file->result->status);
        r.direction = file->result->direction;
        r.code = file->result->result_kind;
        r.text = Text_or_empty(file->result->message);
        r.path = Text_or_empty(file->result->path);
    } else if (auto* session = dynamic_cast<Session_report_data*>(base)) {
        r.code = session->error_code;
        r.direction = 0;
        // A session's direction is text, so it goes into status, while a file's is a number and
        // goes into direction.
        r.status = Text_or_empty(session->direction);
        if (session->stats) r.stats.assign(session->stats->v, session->stats->v + SYNC_STAT_SLOTS);
    } else if (auto* error = dynamic_cast<Session_error_report_data*>(base)) {
        r.code = error->code;
    }
    return r;
}

bool SyncPair::Wait_for(int32_t type, int bound_ms) { return Wait_for_count(type, 1, bound_ms); }

std::vector<SyncReport> SyncPair::Reports() const {
    // Returns a copy, so the caller can go through it without the lock while the engine adds more.
    std::lock_guard<std::mutex> hold(mutex_);
    return reports_;
}

std::vector<SyncReport> SyncPair::Reports_of(int32_t type) const {
    std::vector<SyncReport> out;
    // Reports() takes and releases the lock itself. Holding mutex_ here as well would deadlock,
    // since std::mutex cannot be locked twice by one thread.
    for (const SyncReport& r : Reports())
        if (r.type == type) out.push_back(r);
    return out;
}

// Keeps the order of arrival and any repeats, so a test can compare it with the exact sequence it
// expects.
std::vector<int32_t> SyncPair::Session_types() const {
    std::vector<int32_t> out;
    for (const SyncReport& r : Reports())
        if (r.type == SYNC_EVENT_SESSION_OPENED || r.type == SYNC_EVENT_SESSION_READY ||
            r.type == SYNC_EVENT_SESSION_CLOSED || r.type == SYNC_EVENT_SESSION_ERROR)
            out.push_back(r.type);
    return out;
}

void SyncPair::Clear_reports() {
    std::lock_guard<std::mutex> hold(mutex_);
    // Both go together: counts left behind would let a wait succeed for a report that is no longer
    // in the list.
    reports_.clear();
    report_counts_.clear();
}

std::string SyncPair::Initiator_log() const { return tvtest::readWhole(log_dir_ + "/initiator.log"); }
std::string SyncPair::Responder_log() const { return tvtest::readWhole(log_dir_ + "/mirra.err"); }
std::string SyncPair::Logs() const {
    return "--- initiator log ---\n" + Initiator_log() + "--- responder log ---\n" + Responder_log();
}

std::vector<SnapshotInfo> SyncPair::Snapshots(const std::string& root) {
    std::vector<SnapshotInfo> out;
    std::error_code ec;
    // A root that is missing or unreadable sets ec and gives an empty list, not an exception.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != "snap.db") continue;
        SnapshotInfo info;
        info.file = it->path().string();
        sqlite3* db = nullptr;
        // Opened read-only, so that looking at a database neither creates nor alters it.
        if (sqlite3_open_v2(info.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT state, tobe_deleted FROM sync_snapdb_table", -1, &st, nullptr) ==
                SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    // Rows with states 1, 1 and 4 give {1: 2, 4: 1}.
                    ++info.states[sqlite3_column_int(st, 0)];
                    if (sqlite3_column_int(st, 1) == 1) ++info.marked_for_deletion;
                }
            } else {
                info.states[-1] = 1;  // no table: an unusable database
            }
            // Must come before st is used for the next statement, or the first would leak and keep
            // the database from closing. Finalizing the null left by a failed prepare does
            // nothing.
            sqlite3_finalize(st);
            st = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    const unsigned char* line = sqlite3_column_text(st, 0);
                    // A sound database answers with the single row "ok". Otherwise there is a row
                    // for each problem, and they are joined here without a separator.
                    info.integrity += line ? reinterpret_cast<const char*>(line) : "";
                }
            }
            sqlite3_finalize(st);
        } else {
            info.integrity = "cannot open";
        }
        // Needed after a failed open too, since SQLite usually hands out a handle even then;
        // closing null does nothing.
        sqlite3_close(db);
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<std::string> SyncPair::Tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (Is_private_folder(it->path().filename().string())) {
            // Keeps the walk out of the private folder. It has to be called before the iterator
            // moves on, as that step is what would enter the folder.
            it.disable_recursion_pending();
            continue;
        }
        // Lexical: an engine still running may remove an entry (its journal)
        // between the listing and a look-up of it.
        out.push_back(it->path().lexically_relative(root).string() + (it->is_directory(ec) ? "/" : ""));
    }
    // Directory order is unspecified. Sorting makes two trees comparable and is what the
    // binary_search calls in Tree_difference rely on.
    std::sort(out.begin(), out.end());
    return out;
}

// All entry differences are listed before any content is read; the content check stops at the
// first file that differs. A file "x" on one side and a folder "x/" on the other count as
// different entries.
std::string SyncPair::Tree_difference(const std::string& a, const std::string& b) {
    const std::vector<std::string> left = Tree(a), right = Tree(b);
    if (left != right) {
        std::string text = "entries differ:";
        for (const std::string& e : left)
            if (!std::binary_search(right.begin(), right.end(), e)) text += "\n  only in " + a + ": " + e;
        for (const std::string& e : right)
            if (!std::binary_search(left.begin(), left.end(), e)) text += "\n  only in " + b + ": " + e;
        return text;
    }
    for (const std::string& e : left) {
        // The trailing slash that Tree adds marks a folder, which has no bytes to compare.
        if (e.back() == '/') continue;
        if (tvtest::readWhole(a + "/" + e) != tvtest::readWhole(b + "/" + e)) return "content differs: " + e;
    }
    return std::string();
}

std::vector<std::string> SyncPair::Private_cache(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // The folder's marks stay there by design; they are no cache.
        const std::string name = it->path().filename().string();
        if (name == SYNC_ROOT_MARK_FILE || name == SYNC_FOLDER_MARK_FILE) continue;
        // Relative to root, so that a private folder in root's own path does not make every file
        // below it count as cache.
        const fs::path rel = it->path().lexically_relative(root);
        bool inside = false;
        // Any component may be the private one: "sub/~private-tav/x/file" counts, however deep the
        // file lies.
        for (const fs::path& part : rel) inside = inside || Is_private_folder(part.string());
        if (inside) out.push_back(rel.string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first mark the walk meets. The order is unspecified, so with several marks below
// root it may be any of them.
std::string SyncPair::Folder_mark(const std::string& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename() == SYNC_FOLDER_MARK_FILE) return it->path().string();
    return std::string();
}

bool SyncPair::Remake_folder(const std::string& folder, const std::string& aside) {
    std::error_code ec;
    // False also when aside already exists, so it must be a new path. It must lie on the same file
    // system as folder, because rename does not move entries across file systems.
    if (!fs::create_directory(aside, ec)) return false;
    // Listed first: a folder changed while it is read may list an entry
    // twice or not at all.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry.path());
    if (ec) return false;
    for (const fs::path& entry : entries) {
        fs::rename(entry, fs::path(aside) / entry.filename(), ec);
        if (ec) return false;
    }
    // Must be read while the old folder still exists; afterwards there is nothing to compare the
    // new one with.
    const uint64_t node = Inode(folder);
    // Removes an empty folder only, so an entry that was not moved out makes this fail instead of
    // being lost.
    if (!fs::remove(folder, ec)) return false;
    // A new folder that took another node is kept while the next one is
    // made, so that each try leaves the freed node to the next; the extra
    // folders go once one took it (or the tries are over).
    constexpr int kTries = 16;
    std::vector<std::string> extra;
    bool made = fs::create_directory(folder, ec);
    for (int i = 0; made && i < kTries && Inode(folder) != node; ++i) {
        // With old node 100 and a new folder on node 205, that folder is renamed to "folder.try0"
        // and keeps 205 in use, so the next create must take another node, perhaps 100.
        extra.push_back(folder + ".try" + std::to_string(i));
        fs::rename(folder, extra.back(), ec);
        made = !ec && fs::create_directory(folder, ec);
    }
    for (const std::string& e : extra) fs::remove(e, ec);
    // True says that the folder exists again, not that it took the old node: the tries may have
    // run out. A caller that depends on the node compares Inode before and after.
    return made;
}

// Existing folders in to are accepted, but a file already there under the same name makes
// copy_file fail, and the copy ends with false. Only files get their old time of change; folders
// keep the time of the copy.
bool SyncPair::Copy_tree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path target = fs::path(to) / it->path().lexically_relative(from);
        if (it->is_directory(ec)) {
            fs::create_directories(target, ec);
        } else if (fs::copy_file(it->path(), target, ec)) {
            // Has to follow the copy, because writing the file sets its time to now.
            fs::last_write_time(target, fs::last_write_time(it->path(), ec), ec);
        }
        // Checked before the iterator advances, since increment sets ec anew and would hide this
        // entry's failure.
        if (ec) return false;
    }
    return !ec;
}

std::vector<std::string> SyncPair::Write_mixed_tree(const std::string& root, const std::string& prefix) {
    constexpr size_t kMiB = 1024 * 1024;
    std::string big(kMiB, '\0');
    // The bytes repeat every 256, and each 4096-byte block is shifted by one: byte 0 is 0, byte 1
    // is 131 and byte 4096 is 1. The file has 256 such blocks, so each starts with a different
    // value, and a block copied to the wrong place shows up as a content difference.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    const std::vector<std::pair<std::string, std::string>> files = {
        {prefix + "top.txt", "top of the tree\n"},
        {prefix + "empty", ""},
        {prefix + "big.bin", big},
        {prefix + "a/b/c/deep.txt", "three folders down\n"},
        {prefix + "a/b/sibling.txt", "beside c\n"},
        {prefix + "with blank/a file name.txt", "blanks in names\n"},
        {prefix + "caf\xc3\xa9/\xc3\xb1"
                  "and\xc3\xba \xc3\xbc.txt",
         "non-ASCII letters\n"},
    };
    std::vector<std::string> out;
    for (const auto& [name, data] : files) {
        fs::create_directories(fs::path(root + "/" + name).parent_path());
        std::ofstream(root + "/" + name, std::ios::binary) << data;
        out.push_back(name);
    }
    // Not in the returned list, which names files only; Tree does report it, so a lost empty
    // folder is still noticed.
    fs::create_directories(root + "/" + prefix + "empty folder");
    return out;
}

}  // namespace Tavela::Testing
