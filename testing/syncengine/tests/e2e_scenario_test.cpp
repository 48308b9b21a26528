// Rounds of changes on both sides of a pair between one-shot sessions, each
// round checked against a small model of what each side saw: a round starts
// from two sides in step, changes both, runs a session and two more with no
// changes (three after a folder shut in the first), and then
// - nothing created or changed on one side since the last session is lost
//   (its bytes are still on one side or the other), unless the direction
//   lets the other side overwrite it;
// - the sides are as the direction says (equal in bidi, the source's entries
//   on the receiver in push and pull) except where a conflict or an error
//   was reported;
// - while a side's folder is gone, replaced by an empty one, removed and
//   made again (on its freed inode) or without its mark, nothing on the
//   other side is removed or changed, and once it is back (or, made again,
//   reset) the rounds go on as before;
// - a session whose engine was stopped past its peer's time-out ends, with
//   an error on both sides where the peer timed out;
// - a conflict is reported only where both sides changed something, an
//   error only in a round whose transfer was made to fail, and a removal
//   ("(del)") only for a node that is then gone from both sides;
// - the last quiet session reports nothing new and both quiet sessions leave
//   the sides alike.
// The table holds the shapes that went wrong once; the random rounds draw
// operations and settings from a seed. SYNC_SCENARIO_ROUNDS asks for more
// random rounds than the CI's few, SYNC_SCENARIO_SEED for another seed. A
// failing round prints its seed, settings and operations; SYNC_SCENARIO_TRACE
// prints every round's reports and the trees it left, SYNC_SCENARIO_KEEP_GOING
// runs every random round however many fail, SYNC_SCENARIO_ONLY=n only the
// round of index n, SYNC_SCENARIO_LIST prints every drawn round's settings
// and operations (with SYNC_SCENARIO_ONLY past the last, runs none).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_support.h"
#include "sync_control.h"
#include "sync_engine.h"
#include "sync_pair.h"
#include "tvplatform/tv_log.h"

namespace {

using Tavela::Testing::SyncPair;
using Tavela::Testing::SyncReport;
namespace fs = std::filesystem;

// Far above a session of these small trees: a session that has not closed by
// then hangs.
constexpr int kSessionBoundMs = 60000;
constexpr int kResponderEndMs = 30000;
// The transfer stand-in's slow mode in a session that is killed, so that
// the kill falls among its files.
constexpr const char* kSlowScenario = "file-delay-ms 20\nstats-delay-ms 2\n";
// The responder's time-out of a message's write in a row that stops an
// engine, and how long the engine stays stopped: well past it, so that the
// responder's writes to a stopped initiator time out.
constexpr int kStopTimeoutSec = 2;
constexpr int kStoppedMs = 3 * kStopTimeoutSec * 1000;
// The channel's buffers in such a row: a few messages fill them, so that the
// stopped engine's peer waits on its writes.
constexpr int kStopChannelBuffer = 4096;
// New files on each side in a fixed row that stops an engine: more messages
// than the buffers hold.
constexpr int kStopNewFiles = 60;
// Random rounds in CI; SYNC_SCENARIO_ROUNDS replaces it.
constexpr int kCiRounds = 6;
constexpr unsigned kDefaultSeed = 20261230;
// The file a transfer fault acts on is larger than one chunk of the
// stand-in's, so that the fault falls in its middle.
constexpr size_t kFaultChunk = 4096;
constexpr size_t kBigSize = 64 * 1024;
// The stand-in's edit during a transfer ("change-mid-file") writes this
// many bytes 'E' into the file.
constexpr size_t kEditBytes = 4096;

enum class Who { Local, Remote };

struct Settings {
    std::string direction = "bidi";
    bool ignore_delete = false;
    bool keep_times = false;
    std::string checksum = "sha1";
};

enum class Kind {
    Write,   // create or edit a file (a, with the mtime moved on or not)
    Big,     // create or edit a file larger than a transfer chunk
    Mkdir,   // a folder
    Remove,  // a file or folder with all below it
    Rename,  // a to b, within or across folders
};

// How a write leaves an existing file's size and time.
enum class Edit {
    Grow,           // other bytes, a size of their own
    SameSize,       // other bytes of the same size
    SameSizeSecond  // the same size, the time moved within its whole second
};

// What a round does to the sides before its session, and the fault of that
// session's transfers.
struct Op {
    Who who;
    Kind kind;
    std::string a, b;
    bool move_time = true;
    Edit edit = Edit::Grow;
};

// KillInitiator and KillResponder: the round's changes go first into a
// session whose initiator (a child process) or responder is killed with
// SIGKILL after kill_after file results, before the round's own sessions.
// StopInitiator and StopResponder: the same session's initiator or
// responder is stopped (SIGSTOP) past the peers' time-out instead, then goes
// on (SIGCONT); the session ends within a bound either way.
enum class Fault { None, FailOnce, ChangeDuringTransfer, KillInitiator, KillResponder, StopInitiator, StopResponder };

// A side's whole folder gone before the round for two sessions, then put
// back: moved away; moved away with an empty folder made in its place;
// removed and made again at once (on this file system the new folder often
// takes the freed inode, so device and inode alone cannot tell it apart),
// then its files put back and the sync reset; or its mark removed, then put
// back.
enum class Root_change { None, Removed, Replaced, Remade, MarkRemoved };

struct Round {
    std::vector<Op> ops;
    Fault fault = Fault::None;
    size_t kill_after = 0;
    Root_change root_change = Root_change::None;
    Who root_side = Who::Local;
    // A folder (relative) of one side made unreadable (mode 000) for the
    // round's first session, its mode put back after it; empty: none. Only
    // an ordinary user is kept out: root reads it all the same.
    std::string unreadable{};
    Who unreadable_side = Who::Remote;
};

bool Is_stop(Fault f) { return f == Fault::StopInitiator || f == Fault::StopResponder; }
// A session cut off before the round's own: killed or stopped.
bool Is_kill(Fault f) { return f == Fault::KillInitiator || f == Fault::KillResponder || Is_stop(f); }

struct Row {
    std::string name;
    Settings settings;
    // Written on the source side before the first session (bidi and push:
    // the local side; pull: the remote side).
    std::vector<std::string> files;
    std::vector<Round> rounds;
    // The sides end alike even where a conflict was reported (a folder in
    // conflict comes back whole).
    bool whole = false;
    // The responder speaks the older message form: its content requests
    // carry whole seconds only, and it never sees the initiator's
    // nanoseconds.
    bool older_responder = false;
    // In push and pull the receiver ends with every entry of the source,
    // also below what the receiver itself removed or renamed.
    bool receiver_whole = false;
};

// Test names for the rows gtest prints.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const char* Name(Who w) { return w == Who::Local ? "L" : "R"; }

std::string Text(const Op& op) {
    static const char* kinds[] = {"write", "big", "mkdir", "remove", "rename"};
    std::string t = std::string(Name(op.who)) + " " + kinds[static_cast<int>(op.kind)] + " " + op.a;
    if (!op.b.empty()) t += " " + op.b;
    if ((op.kind == Kind::Write || op.kind == Kind::Big) && !op.move_time) t += " (time kept)";
    if (op.edit == Edit::SameSize) t += " (size kept)";
    if (op.edit == Edit::SameSizeSecond) t += " (size kept, time within its second)";
    return t;
}

std::string Text(const Settings& s) {
    return "direction=" + s.direction + " ignore_delete=" + (s.ignore_delete ? "1" : "0") +
           " preserve_modification_time=" + (s.keep_times ? "1" : "0") + " checksum=" + s.checksum;
}

std::string Text(const Row& row) {
    std::ostringstream out;
    out << row.name << ": " << Text(row.settings) << "\n  files:";
    for (const std::string& f : row.files) out << " " << f;
    for (size_t i = 0; i < row.rounds.size(); ++i) {
        const Round& r = row.rounds[i];
        out << "\n  round " << i + 1
            << (r.fault == Fault::FailOnce               ? " (a transfer fails once)"
                : r.fault == Fault::ChangeDuringTransfer ? " (a file changes during its transfer)"
                : r.fault == Fault::KillInitiator        ? " (the initiator killed after "
                : r.fault == Fault::KillResponder        ? " (the responder killed after "
                : r.fault == Fault::StopInitiator        ? " (the initiator stopped past the time-out after "
                : r.fault == Fault::StopResponder        ? " (the responder stopped past the time-out after "
                                                         : "");
        if (Is_kill(r.fault)) out << r.kill_after << " results)";
        static const char* root_changes[] = {"", "gone", "replaced", "removed and made again", "without its mark"};
        if (r.root_change != Root_change::None)
            out << " (the " << (r.root_side == Who::Local ? "local" : "remote") << " folder "
                << root_changes[static_cast<int>(r.root_change)] << " first)";
        if (!r.unreadable.empty())
            out << " (" << (r.unreadable_side == Who::Local ? "local " : "remote ") << r.unreadable
                << " unreadable in the first session)";
        out << ":";
        for (const Op& op : row.rounds[i].ops) out << "\n    " << Text(op);
    }
    return out.str();
}

// A side's entries: relative path to content, folders ending in "/" with no
// content.
using Tree = std::map<std::string, std::string>;

Tree Read_tree(const std::string& root) {
    Tree t;
    for (const std::string& e : SyncPair::Tree(root))
        t[e] = e.back() == '/' ? std::string() : tvtest::readWhole(root + "/" + e);
    return t;
}

// The folders of a relative path below root; a file where one of them goes
// is replaced by the folder.
void Make_folders(const std::string& root, const fs::path& relative) {
    std::error_code ec;
    fs::path folder = root;
    for (const fs::path& part : relative) {
        folder /= part;
        if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) fs::remove(folder, ec);
    }
    fs::create_directories(folder, ec);
}

// Whether a reported path (relative, no trailing "/") covers an entry: the
// entry itself, one below it or one above it.
bool Covers(const std::string& reported, const std::string& entry) {
    const std::string e = entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry;
    return e == reported || e.rfind(reported + "/", 0) == 0 || reported.rfind(e + "/", 0) == 0;
}

// An entry's path as results name it (folders without their "/").
std::string Entry_path(const std::string& entry) {
    return entry.back() == '/' ? entry.substr(0, entry.size() - 1) : entry;
}

bool Covered(const std::set<std::string>& reported, const std::string& entry) {
    return std::any_of(reported.begin(), reported.end(), [&](const std::string& r) { return Covers(r, entry); });
}

// One file result of either side: its status and its path relative to the
// root.
struct Result {
    std::string status;
    std::string path;
};

std::string Relative(std::string path) {
    if (path.rfind("/remote/", 0) == 0) path = path.substr(7);
    if (path == "/remote") path = "/";
    return path.size() > 1 && path[0] == '/' ? path.substr(1) : path;
}

// The file results the responder logged in one session's log text.
std::vector<Result> Responder_results(const std::string& log) {
    std::vector<Result> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t stop = line.find("SYNC FILE STOP ");
        if (stop == std::string::npos) continue;
        const size_t p = line.find(" path=\"", stop);
        const size_t s = line.rfind(" status=");
        if (p == std::string::npos || s == std::string::npos) continue;
        const size_t end = line.find('"', p + 7);
        out.push_back({line.substr(s + 8), Relative(line.substr(p + 7, end - p - 7))});
    }
    return out;
}

bool Is_problem(const std::string& status) {
    return status == "CONFLICT" || status == "POTENTIALCONFLICT" || status == "ERROR";
}

// The pair and the model of one row or random round.
class Scenario {
public:
    explicit Scenario(const Row& row) : row_(row), pair_(SyncPair::Transport::SocketPair) {
        if (row_.older_responder) pair_.Set_responder_wrapper({TV_OLDER_FORM_PEER});
        // A folder replaced only looks like another folder when the
        // snapshots live outside it, as the desktop program keeps them.
        for (const Round& round : row_.rounds)
            if (round.root_change != Root_change::None) db_dir_ = pair_.Root() + "/var/db";
        for (const Round& round : row_.rounds)
            if (Is_stop(round.fault)) {
                pair_.Add_responder_conf("<mirra_session_timeout_sec>" + std::to_string(kStopTimeoutSec) +
                                         "</mirra_session_timeout_sec>");
                pair_.Set_channel_buffer(kStopChannelBuffer);
            }
        if (!db_dir_.empty()) {
            fs::create_directories(db_dir_ + "/local");
            fs::create_directories(db_dir_ + "/remote");
            pair_.Add_responder_conf("<mirra_db_dir>" + db_dir_ + "/remote</mirra_db_dir>");
        }
        // SYNC_SCENARIO_DEBUG: both engines log at that debug level.
        if (const char* level = std::getenv("SYNC_SCENARIO_DEBUG")) {
            const std::string element = std::string("<mirra_log_level>") + level + "</mirra_log_level>";
            pair_.Add_responder_conf(element, element);
            pair_.Start_initiator(level);
            Sync_debug_level = std::atoi(level) - 1;
            tv_log_set_debug(1);
            tv_log_set_level(Sync_debug_level);
        }
    }

    // Runs the row; an empty answer when every check held.
    std::string Run() {
        const bool pull = row_.settings.direction == "pull";
        for (const std::string& f : row_.files) Write(pull ? Who::Remote : Who::Local, f, true);
        if (std::string e = Session(); !e.empty()) return "first session: " + e;
        if (std::string d = SyncPair::Tree_difference(pair_.Local(), pair_.Remote()); !d.empty())
            return "first session left the sides different: " + d;
        for (size_t i = 0; i < row_.rounds.size(); ++i)
            if (std::string e = Run_round(row_.rounds[i]); !e.empty())
                return "round " + std::to_string(i + 1) + ": " + e;
        return std::string();
    }

    // The initiator's log and the responder's of every session (each
    // session's responder starts a log of its own).
    std::string Logs() const {
        return pair_.Logs() + "\n--- responder logs of the earlier sessions ---\n" + responder_logs_;
    }

private:
    std::string Root(Who w) const { return w == Who::Local ? pair_.Local() : pair_.Remote(); }

    // Every write has bytes of its own, so that a file's version can be
    // found wherever it ends up, and a time of its own unless the write
    // keeps the file's time.
    void Write(Who w, const std::string& path, bool move_time, bool big = false, Edit edit = Edit::Grow) {
        const std::string full = Root(w) + "/" + path;
        std::error_code ec;
        if (fs::is_directory(full, ec)) fs::remove_all(full, ec);
        Make_folders(Root(w), fs::path(path).parent_path());
        struct stat old {};
        const bool existed = stat(full.c_str(), &old) == 0;
        ++version_;
        std::string text = std::string(Name(w)) + " " + path + " version " + std::to_string(version_) + "\n";
        const std::string mark = "V" + std::to_string(version_) + " ";
        timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
        times[1] = move_time || !existed ? timespec{kEpoch + version_ * 10, 0} : old.st_mtim;
        if (existed && edit != Edit::Grow && static_cast<size_t>(old.st_size) > mark.size()) {
            // Other bytes of the old size: the version's mark over the old
            // text's start.
            text = tvtest::readWhole(full);
            text.replace(0, mark.size(), mark);
            if (edit == Edit::SameSizeSecond) {
                // 0.3 s on, or back where that would leave the second.
                times[1] = old.st_mtim;
                times[1].tv_nsec += times[1].tv_nsec + kWithinSecondNs < kSecondNs ? kWithinSecondNs : -kWithinSecondNs;
            }
        } else {
            // A write that keeps the time still changes the size, and each
            // side's by its own amount: with no checksum, two edits of one
            // file of the same size and time could not be told apart.
            if (existed) text.append(static_cast<size_t>(old.st_size % 7) + (w == Who::Local ? 1 : 8), '+');
            if (big) text.append(kBigSize, static_cast<char>('a' + version_ % 26));
        }
        e2e::Put(full, text);
        utimensat(AT_FDCWD, full.c_str(), times, 0);
    }

    // False when a removal or rename found nothing to act on.
    bool Apply(const Op& op) {
        const std::string a = Root(op.who) + "/" + op.a;
        std::error_code ec;
        switch (op.kind) {
        case Kind::Write: Write(op.who, op.a, op.move_time, false, op.edit); break;
        case Kind::Big: Write(op.who, op.a, op.move_time, true); break;
        case Kind::Mkdir: Make_folders(Root(op.who), op.a); break;
        case Kind::Remove: return fs::remove_all(a, ec) > 0;
        case Kind::Rename: {
            const std::string b = Root(op.who) + "/" + op.b;
            if (!fs::exists(a, ec) || fs::exists(b, ec)) return false;
            Make_folders(Root(op.who), fs::path(op.b).parent_path());
            fs::rename(a, b, ec);
            return !ec;
        }
        }
        return true;
    }

    std::vector<std::string> Settings_list() const {
        const Settings& s = row_.settings;
        std::vector<std::string> list = {"direction=" + s.direction,
                                         "continuous=0",
                                         "cooloff=0",
                                         "checksum=" + s.checksum,
                                         std::string("ignore_delete=") + (s.ignore_delete ? "1" : "0"),
                                         std::string("preserve_modification_time=") + (s.keep_times ? "1" : "0")};
        if (!db_dir_.empty()) list.push_back("localdbdir=" + db_dir_ + "/local");
        return list;
    }

    // Two sessions with one side's folder gone: whatever they answer, the
    // other side keeps every entry as it was. Then the folder is put back.
    std::string Root_step(const Round& round) {
        const std::string root = Root(round.root_side), away = root + ".away";
        const std::string other = Root(round.root_side == Who::Local ? Who::Remote : Who::Local);
        const Tree kept = Read_tree(other);
        std::error_code ec;
        std::string mark, mark_text;
        if (round.root_change == Root_change::MarkRemoved) {
            mark = SyncPair::Folder_mark(root);
            if (mark.empty()) return "no mark in " + root;
            mark_text = tvtest::readWhole(mark);
            fs::remove(mark, ec);
        } else if (round.root_change == Root_change::Remade) {
            // The entries go aside as they are, so that the folder's own
            // node is the only one freed before the folder is made again.
            const uint64_t before = SyncPair::Inode(root);
            if (!SyncPair::Remake_folder(root, away)) return "cannot make " + root + " again";
            if (std::getenv("SYNC_SCENARIO_TRACE"))
                std::cout << "the folder made again " << (SyncPair::Inode(root) == before ? "took" : "did not take")
                          << " the freed inode\n";
        } else {
            fs::rename(root, away, ec);
            if (ec) return "cannot move " + root + " away: " + ec.message();
            if (round.root_change == Root_change::Replaced) fs::create_directory(root, ec);
        }
        for (int session = 0; session < 2; ++session) {
            pair_.Close_channel();
            pair_.Stop_responder(kResponderEndMs);
            pair_.Clear_reports();
            const std::string rc = pair_.Run_session(Settings_list(), kSessionBoundMs);
            pair_.Close_channel();
            pair_.Stop_responder(kResponderEndMs);
            responder_logs_ += pair_.Responder_log();
            if (Read_tree(other) != kept)
                return "the other side changed while the folder was gone:" + Trees_text(kept, Read_tree(other));
            if (pair_.Reports_of(SYNC_EVENT_SESSION_ERROR).empty() && rc.empty())
                return "a session with the folder gone went through";
        }
        if (round.root_change == Root_change::MarkRemoved) {
            e2e::Put(mark, mark_text);
            return std::string();
        }
        // Whatever an engine made in its place goes; the folder comes back.
        fs::remove_all(root, ec);
        fs::rename(away, root, ec);
        if (ec) return "cannot put " + root + " back: " + ec.message();
        if (round.root_change != Root_change::Remade) return std::string();
        // The files are back in another folder: the user resets the sync.
        std::vector<std::string> reset = Settings_list();
        reset.push_back("reset=1");
        pair_.Close_channel();
        pair_.Stop_responder(kResponderEndMs);
        pair_.Clear_reports();
        std::string rc = pair_.Run_session(reset, kSessionBoundMs);
        pair_.Close_channel();
        pair_.Stop_responder(kResponderEndMs);
        responder_logs_ += pair_.Responder_log();
        if (rc.empty() && !pair_.Reports_of(SYNC_EVENT_SESSION_ERROR).empty()) rc = "a session error";
        return rc.empty() ? std::string() : "the reset after the folder came back failed: " + rc;
    }

    // One session; its file results of both sides in results_.
    std::string Session() {
        pair_.Close_channel();
        pair_.Stop_responder(kResponderEndMs);
        pair_.Clear_reports();
        const std::string rc = pair_.Run_session(Settings_list(), kSessionBoundMs);
        results_.clear();
        for (const SyncReport& r : pair_.Reports_of(SYNC_EVENT_FILE_SYNC_RESULT))
            results_.push_back({r.status, Relative(r.path)});
        if (const std::vector<SyncReport> errors = pair_.Reports_of(SYNC_EVENT_SESSION_ERROR); !errors.empty()) {
            std::string text = "session error";
            for (const SyncReport& e : errors) text += " " + std::to_string(e.code) + " \"" + e.text + "\"";
            return text + "\n" + rc;
        }
        pair_.Close_channel();
        pair_.Stop_responder(kResponderEndMs);
        const std::string responder = pair_.Responder_log();
        responder_logs_ += responder;
        for (const Result& r : Responder_results(responder)) results_.push_back(r);
        // A session the initiator ended without an error ended well on the
        // responder too.
        if (rc.empty() && responder.find(" status=error ") != std::string::npos)
            return "the responder reported a session that ended well as failed";
        return rc;
    }

    // The round's changes in a session killed after round.kill_after file
    // results (or closed before that); its results of both sides in
    // results_. The transfer programs of the dead session end by themselves
    // before the next one starts.
    std::string Killed_session(const Round& round) {
        pair_.Close_channel();
        pair_.Stop_responder(kResponderEndMs);
        pair_.Set_scenario(kSlowScenario);
        if (!pair_.Start_child_initiator(Settings_list())) return "the child initiator did not start\n" + pair_.Logs();
        auto results = [](const std::vector<SyncReport>& reports) {
            return static_cast<size_t>(std::count_if(reports.begin(), reports.end(), [](const SyncReport& r) {
                return r.type == SYNC_EVENT_FILE_SYNC_RESULT;
            }));
        };
        // A session that closes before it is killed is a session like any.
        pair_.Follow_child([&](const std::vector<SyncReport>& r) { return results(r) >= round.kill_after; },
                           kSessionBoundMs);
        if (round.fault == Fault::KillInitiator) {
            pair_.Kill_child();
        } else if (round.fault == Fault::KillResponder) {
            pair_.Kill_responder();
        } else {
            const bool initiator = round.fault == Fault::StopInitiator;
            if (!(initiator ? pair_.Signal_child(SIGSTOP) : pair_.Signal_responder(SIGSTOP)))
                return "the engine to stop has ended already";
            std::this_thread::sleep_for(std::chrono::milliseconds(kStoppedMs));
            if (!(initiator ? pair_.Signal_child(SIGCONT) : pair_.Signal_responder(SIGCONT)))
                return "the stopped engine went";
        }
        // Whatever the peer saw meanwhile, the session ends within a bound.
        pair_.Follow_child([](const std::vector<SyncReport>&) { return false; }, kResponderEndMs);
        if (pair_.Wait_child(kResponderEndMs) == -1) return "the child initiator did not end";
        pair_.Stop_responder(kResponderEndMs);
        results_.clear();
        for (const SyncReport& r : pair_.Child_reports())
            if (r.type == SYNC_EVENT_FILE_SYNC_RESULT) results_.push_back({r.status, Relative(r.path)});
        const std::string responder = pair_.Responder_log();
        responder_logs_ += responder;
        for (const Result& r : Responder_results(responder)) results_.push_back(r);
        pair_.Set_scenario(std::string());
        // A session that ended on a time-out failed, whatever side says so.
        if (Is_stop(round.fault)) {
            const bool timed_out = responder.find("timed out") != std::string::npos;
            if (timed_out && (responder.find(" status=ok ") != std::string::npos ||
                              responder.find(" status=error ") == std::string::npos))
                return "the responder timed out and did not report its session as failed";
            const std::vector<SyncReport> reports = pair_.Child_reports();
            const bool failed = std::any_of(reports.begin(), reports.end(), [](const SyncReport& r) {
                return r.type == SYNC_EVENT_SESSION_ERROR || r.type == SYNC_EVENT_SESSION_STARTUP_ERROR;
            });
            if (timed_out && !failed) return "the initiator's session with a peer that timed out ended without error";
        }
        if (std::string running = pair_.Wait_for_transfers_ended(kResponderEndMs); !running.empty())
            return "transfer programs of the killed session still run: " + running;
        return std::string();
    }

    static std::string Trees_text(const Tree& local, const Tree& remote) {
        std::string t = "\n  local:";
        for (const auto& e : local) t += " " + e.first;
        t += "\n  remote:";
        for (const auto& e : remote) t += " " + e.first;
        return t;
    }

    static std::string Results_text(const std::vector<Result>& results) {
        std::string t;
        for (const Result& r : results) t += "\n    " + r.status + " /" + r.path;
        return t.empty() ? " none" : t;
    }

    std::string Run_round(const Round& round) {
        if (round.root_change != Root_change::None)
            if (std::string e = Root_step(round); !e.empty()) return e;
        const Tree before_local = Read_tree(pair_.Local()), before_remote = Read_tree(pair_.Remote());
        // After a reset with neither checksums nor kept times, the files
        // both sides hold alike have only their sizes to tell them apart:
        // each may stand as a conflict, and so may the folders above it,
        // wherever the round's changes take it.
        std::set<std::string> reset_alike;
        if (round.root_change == Root_change::Remade && row_.settings.checksum == "none" && !row_.settings.keep_times)
            for (const auto& [path, text] : before_local)
                if (path.back() != '/' && before_remote.count(path) && before_remote.at(path) == text)
                    reset_alike.insert(path);
        auto alike_after_reset = [&](const std::string& reported) {
            return std::any_of(reset_alike.begin(), reset_alike.end(),
                               [&](const std::string& alike) { return Covers(reported, alike); });
        };
        // The paths each side touched, for telling a conflict apart from a
        // change of one side only.
        std::set<std::string> touched[2];
        // The paths an operation made anew (a removal reported for one of
        // them took the node it replaced).
        std::set<std::string> made;
        // The paths a removal or rename took away, by the side that did it.
        std::vector<std::pair<Who, std::string>> gone;
        // Whether the shut side took its folder to shut (or one above it)
        // away before it stands again.
        bool shut_taken = false;
        for (const Op& op : round.ops) {
            if (Apply(op) && (op.kind == Kind::Remove || op.kind == Kind::Rename)) {
                gone.push_back({op.who, op.a});
                if (!round.unreadable.empty() && op.who == round.unreadable_side &&
                    (round.unreadable == op.a || round.unreadable.rfind(op.a + "/", 0) == 0))
                    shut_taken = true;
            }
            touched[op.who == Who::Local ? 0 : 1].insert(op.a);
            if (!op.b.empty()) touched[op.who == Who::Local ? 0 : 1].insert(op.b);
            if (op.kind == Kind::Rename) made.insert(op.b);
            if (op.kind == Kind::Write || op.kind == Kind::Big || op.kind == Kind::Mkdir) made.insert(op.a);
        }
        // The folder to shut is another node than the pair knew: its create
        // gives the other side the mode it has when shut (the owner's bits
        // forced on), and the mode put back after it travels as a change.
        std::error_code exists_ec;
        shut_made_anew_ =
            shut_taken && fs::is_directory(Root(round.unreadable_side) + "/" + round.unreadable, exists_ec);
        // The subtrees both sides changed: of a path each side touched, one
        // within the other, the outer one.
        std::set<std::string> zones;
        for (const std::string& a : touched[0])
            for (const std::string& b : touched[1])
                if (Covers(a, b)) zones.insert(a.size() <= b.size() ? a : b);
        // With times kept a folder takes the time its entries' changes gave
        // it: a changed path (a folder made) and the folders above every
        // change may still travel once.
        std::set<std::string> folders_above;
        for (const std::set<std::string>& side : touched)
            for (const std::string& t : side)
                for (fs::path up = t; !up.empty(); up = up.parent_path()) folders_above.insert(up.string());
        // The versions written since the last session, with their paths.
        std::map<std::string, std::string> fresh;
        const std::string& direction = row_.settings.direction;
        for (Who w : {Who::Local, Who::Remote}) {
            // A receiving side's edits are the direction's to overwrite.
            if ((direction == "push" && w == Who::Remote) || (direction == "pull" && w == Who::Local)) continue;
            const Tree& before = w == Who::Local ? before_local : before_remote;
            for (const auto& [path, text] : Read_tree(Root(w))) {
                if (path.back() == '/') continue;
                const auto was = before.find(path);
                if (was == before.end() || was->second != text) fresh[text] = path;
            }
        }
        if (round.fault == Fault::FailOnce)
            pair_.Set_scenario("chunk-size " + std::to_string(kFaultChunk) + "\nfail-mid-file 1 36\n" +
                               "peer-fail-mid-file 1 36\n");
        if (round.fault == Fault::ChangeDuringTransfer)
            pair_.Set_scenario("chunk-size " + std::to_string(kFaultChunk) + "\nchange-mid-file 1\n" +
                               "peer-change-mid-file 1\n");

        std::set<std::string> problems, unsettled;
        std::string log;
        Tree after_first[2];
        if (Is_kill(round.fault)) {
            if (std::string e = Killed_session(round); !e.empty()) return "the killed session: " + e;
            log += "\n  the killed session:" + Results_text(results_);
            for (const Result& r : results_) {
                if (!Is_problem(r.status)) continue;
                // A kill makes no conflict of its own: the nodes both sides
                // changed may have one, nothing else.
                if (r.status != "ERROR" && !Covered(zones, r.path) &&
                    !(row_.settings.ignore_delete && Covered(made, r.path)) && !alike_after_reset(r.path))
                    return "a conflict where only one side changed, in the killed session: /" + r.path + log;
                problems.insert(r.path);
            }
        }
        // What the unreadable folder kept from the first session: it may
        // travel in the second, with no conflict unless both sides changed
        // it. Then the sides' requests cross only in the second session, and
        // a conflict there settles in one session more, as one in the first
        // settles in the second; so do, with times kept, the times of the
        // folders above what the second session brought. Those paths (late)
        // make the last quiet session come one later.
        std::set<std::string> refused, late;
        int last = 2;
        for (int session = 0; session <= last; ++session) {
            const bool shut = session == 0 && !round.unreadable.empty();
            if (shut) Set_mode(round.unreadable_side, round.unreadable, kNoAccess);
            const std::string e = Session();
            if (shut) Set_mode(round.unreadable_side, round.unreadable, kFolderMode);
            if (!e.empty()) return "session " + std::to_string(session + 1) + ": " + e;
            log += "\n  session " + std::to_string(session + 1) + ":" + Results_text(results_);
            const Tree local = Read_tree(pair_.Local()), remote = Read_tree(pair_.Remote());
            for (const Result& r : results_) {
                if (std::string e = Unreadable_result(round, session, r, refused); !e.empty()) return e + log;
                if (shut && r.status == "ERROR" && Covers(round.unreadable, r.path)) continue;
                if (Is_problem(r.status)) {
                    // Where both sides changed one subtree, or a removal the
                    // session leaves out keeps the node a replacement of
                    // another type needs gone, a conflict or an error may
                    // stand; elsewhere only a failed transfer may fail.
                    const bool both = Covered(zones, r.path);
                    const bool blocked = row_.settings.ignore_delete && Covered(made, r.path);
                    // With neither checksums nor kept times, a file a killed
                    // side had received but not yet recorded has only its
                    // size to tell it from an edit: equal files may stand as
                    // a conflict, each side keeping its (same) bytes.
                    // With kept times, an engine killed while it removed a
                    // folder the other side took away leaves that folder
                    // half emptied and its time moved by its own removals,
                    // unrecorded: nothing tells that from a change of its
                    // user, and the folder may stand as a conflict, both
                    // sides keeping what they hold.
                    const Who killed_side = round.fault == Fault::KillResponder ? Who::Remote : Who::Local;
                    const bool half_removed =
                        (round.fault == Fault::KillResponder || round.fault == Fault::KillInitiator) &&
                        row_.settings.keep_times && r.status == "CONFLICT" &&
                        std::any_of(gone.begin(), gone.end(), [&](const std::pair<Who, std::string>& g) {
                            return g.first != killed_side &&
                                   (r.path == g.second || r.path.rfind(g.second + "/", 0) == 0);
                        });
                    const bool unprovable =
                        (Is_kill(round.fault) && row_.settings.checksum == "none" && !row_.settings.keep_times &&
                         local.count(r.path) && remote.count(r.path) && local.at(r.path) == remote.at(r.path)) ||
                        alike_after_reset(r.path) || half_removed;
                    if (r.status == "ERROR" && !both && (round.fault == Fault::None || session > 0))
                        return "an error with no failed transfer: /" + r.path + log;
                    if (r.status != "ERROR" && !blocked && !both && !unprovable)
                        return "a conflict where only one side changed: /" + r.path + log;
                    if (session == last && !Covered(problems, r.path))
                        return "a new conflict in the last quiet session: /" + r.path + log;
                    if (session == 1 && r.status != "ERROR" && both && Covered(refused, r.path)) late.insert(r.path);
                    problems.insert(r.path);
                } else if (session == last) {
                    return "the last quiet session still reports " + r.status + " /" + r.path + log;
                } else if (session > 0 && !Covered(unsettled, r.path)) {
                    // Only what the changes' session left different or
                    // reported may still travel.
                    return "a quiet session reports a settled entry: " + r.status + " /" + r.path + log;
                }
                if (session == 1 && row_.settings.keep_times && !Is_problem(r.status) && Covered(refused, r.path)) {
                    late.insert("/");
                    for (fs::path up = r.path; !up.empty(); up = up.parent_path()) late.insert(up.string());
                }
                if (r.status.find("(del)") != std::string::npos && !Covered(made, r.path) &&
                    (local.count(r.path) || local.count(r.path + "/") || remote.count(r.path) ||
                     remote.count(r.path + "/")))
                    return "reported removed, still there: /" + r.path + log;
            }
            if (session == 0) {
                unsettled = problems;
                unsettled.insert(refused.begin(), refused.end());
                // The file a fault acted on goes again; with times kept the
                // root takes the time its entries' changes gave it.
                if (round.fault != Fault::None)
                    for (const Op& op : round.ops)
                        if (op.kind == Kind::Big) unsettled.insert(op.a);
                if (row_.settings.keep_times) {
                    unsettled.insert("/");
                    for (const std::string& f : folders_above) unsettled.insert(f);
                }
                Add_differing(local, remote, unsettled);
                pair_.Set_scenario(std::string());
                // The stand-in's edit during the transfer is the newest
                // version of its file.
                if (round.fault == Fault::ChangeDuringTransfer) {
                    std::map<std::string, std::string> edited;
                    for (const auto& [text, path] : fresh) {
                        std::string now = text;
                        for (const Tree* t : {&local, &remote}) {
                            const auto at = t->find(path);
                            if (at != t->end() && at->second != text &&
                                at->second.find(std::string(kEditBytes, 'E')) != std::string::npos)
                                now = at->second;
                        }
                        edited[now] = path;
                    }
                    fresh.swap(edited);
                }
            }
            if (session == 1 && !late.empty()) {
                last = 3;
                unsettled.insert(late.begin(), late.end());
            }
            if (session == last - 1) {
                after_first[0] = local;
                after_first[1] = remote;
            }
            if (session == last && (after_first[0] != local || after_first[1] != remote))
                return "the last quiet session changed the sides" + log;
        }

        const Tree local = Read_tree(pair_.Local()), remote = Read_tree(pair_.Remote());
        // A new version reaches the other side wherever it went, unless its
        // own path was reported.
        std::set<std::string> on_side[2];
        for (int side = 0; side < 2; ++side)
            for (const auto& [path, text] : side == 0 ? local : remote)
                if (path.back() != '/') on_side[side].insert(text);
        for (const auto& [text, path] : fresh) {
            const std::string first_line = text.substr(0, text.find('\n'));
            if (!on_side[0].count(text) && !on_side[1].count(text)) return "lost: " + first_line + log;
            if ((!on_side[0].count(text) || !on_side[1].count(text)) && !problems.count(path))
                return "on one side only, unreported: " + first_line + log;
        }

        // The entries the direction asks for on each side.
        // In push and pull the receiving side's own changes stay where the
        // overwrite policy keeps them.
        auto differs = [&](const Tree& from, const Tree& to, const std::set<std::string>& kept) -> std::string {
            for (const auto& [path, text] : from) {
                const auto there = to.find(path);
                if ((there == to.end() || there->second != text) && !Covered(problems, path) && !Covered(kept, path))
                    return "/" + path + (there == to.end() ? " missing" : " differs");
            }
            return std::string();
        };
        std::string d;
        const std::set<std::string> none;
        if (direction != "pull")
            d = differs(local, remote, direction == "push" && !row_.receiver_whole ? touched[1] : none);
        if (d.empty() && direction != "push")
            d = differs(remote, local, direction == "pull" && !row_.receiver_whole ? touched[0] : none);
        if (!d.empty()) return "the sides differ, unreported: " + d + log;
        if (row_.whole)
            if (std::string w = SyncPair::Tree_difference(pair_.Local(), pair_.Remote()); !w.empty())
                return "the sides differ: " + w + log + Trees_text(local, remote);
        // A removal or the old name of a rename that travels stays gone:
        // unless the other side changed it too, the side made it anew, or
        // the session leaves removals out.
        for (const auto& [who, path] : gone) {
            const bool travels = direction == "bidi" || (direction == "push" && who == Who::Local) ||
                                 (direction == "pull" && who == Who::Remote);
            // A file left in conflict by a reset keeps the other side's
            // version, which may come back.
            if (!travels || row_.settings.ignore_delete || Covered(zones, path) || Covered(made, path) ||
                Covered(problems, path) || alike_after_reset(path))
                continue;
            for (const Tree* t : {&local, &remote})
                if (t->count(path) || t->count(path + "/"))
                    return "removed or renamed away, back again: /" + path + log;
        }
        if (const char* trace = std::getenv("SYNC_SCENARIO_TRACE")) {
            std::cout << Text(row_) << log << Trees_text(local, remote) << "\n";
            if (std::string(trace) == "logs") std::cout << pair_.Logs() << "\n";
        }
        return std::string();
    }

    // The entries the two trees do not hold alike, by the paths results
    // name them.
    static void Add_differing(const Tree& local, const Tree& remote, std::set<std::string>& out) {
        for (const auto& [path, text] : local)
            if (!remote.count(path) || remote.at(path) != text) out.insert(Entry_path(path));
        for (const auto& [path, text] : remote)
            if (!local.count(path)) out.insert(Entry_path(path));
    }

    void Set_mode(Who w, const std::string& folder, mode_t mode) const {
        // A folder an operation of the round took away has no mode to set.
        chmod((Root(w) + "/" + folder).c_str(), mode);
    }

    // A round with an unreadable folder: the first session may fail on what
    // it holds (kept in refused, to travel in the second), and no session
    // reports a move of the folder or of what it holds that no operation
    // made (with times kept a folder's time may travel, reported so too; a
    // folder made anew on the shut side gets its mode back in the second
    // session, a change of its attributes, reported so too). Empty when the
    // result is fine.
    std::string Unreadable_result(const Round& round, int session, const Result& r,
                                  std::set<std::string>& refused) const {
        if (round.unreadable.empty()) return std::string();
        if (session == 0 && r.status == "ERROR" && Covers(round.unreadable, r.path)) refused.insert(r.path);
        const bool inside = r.path == round.unreadable || r.path.rfind(round.unreadable + "/", 0) == 0;
        if (row_.settings.keep_times || !inside || r.status.find("(mov)") == std::string::npos) return std::string();
        if (shut_made_anew_ && session == 1 && r.path == round.unreadable) return std::string();
        for (const Op& op : round.ops)
            if (op.kind == Kind::Rename && (Covers(op.a, r.path) || Covers(op.b, r.path))) return std::string();
        return "a move reported where nothing moved: " + r.status + " /" + r.path;
    }

    static constexpr mode_t kNoAccess = 0;
    static constexpr mode_t kFolderMode = 0755;

    // Times of the written files: a fixed past day, so that every write's
    // time is its own and none lies in the future.
    static constexpr time_t kEpoch = 1700000000;
    static constexpr long kSecondNs = 1000000000;
    static constexpr long kWithinSecondNs = 300000000;

    const Row& row_;
    SyncPair pair_;
    long version_ = 0;
    // The round's folder to shut was taken away and made again on its side
    // before the round's first session.
    bool shut_made_anew_ = false;
    std::vector<Result> results_;
    std::string responder_logs_;
    // The snapshots' folder outside both roots; empty: each in its root.
    std::string db_dir_;
};

Op L(Kind k, const std::string& a, const std::string& b = std::string(), bool move_time = true) {
    return {Who::Local, k, a, b, move_time};
}
Op R(Kind k, const std::string& a, const std::string& b = std::string(), bool move_time = true) {
    return {Who::Remote, k, a, b, move_time};
}

// A write of a file that keeps its size (its time moved as edit says).
Op Edit_of(Who who, const std::string& a, Edit edit) { return {who, Kind::Write, a, std::string(), true, edit}; }

const Settings kBidi{"bidi", false, false};
const Settings kBidiNone{"bidi", false, false, "none"};
const Settings kPushNone{"push", false, false, "none"};
const Settings kPullNone{"pull", false, false, "none"};
const Settings kBidiTimes{"bidi", false, true};
const Settings kBidiIgnore{"bidi", true, false};
const Settings kBidiIgnoreNone{"bidi", true, false, "none"};
const Settings kPushTimes{"push", false, true};
const Settings kPullTimes{"pull", false, true};
const Settings kPush{"push", false, false};
const Settings kPull{"pull", false, false};
const Settings kBidiTimesNone{"bidi", false, true, "none"};
const Settings kPushTimesNone{"push", false, true, "none"};
const Settings kPullTimesNone{"pull", false, true, "none"};

const std::vector<std::string> kFolderA = {"A/keep.txt", "A/sub/deep.txt"};
const std::vector<std::string> kProj = {"proj/keep.txt", "proj/other.txt", "proj/deep/z.txt"};

// A folder chain whose path passes the 520 bytes older engines held every
// path in: levels folders of nine bytes each.
std::string Long_path(int levels) {
    std::string path;
    for (int i = 0; i < levels; ++i) path += (i ? "/level" : "level") + std::to_string(100 + i);
    return path;
}
constexpr int kLongLevels = 90;
// The results a killed long-path session gets through: a few, so that the
// kill falls among its removals and transfers.
constexpr size_t kLongKillAfter = 3;
// The levels of the chain a row makes again below a folder replaced by a
// file.
constexpr int kRemadeLevels = 96;

// In push and pull, a folder the receiver removed or renamed while the
// source added a file or a folder in it, or edited a file in it, comes back
// whole.
std::vector<Row> Receiver_folder_rows() {
    // What the receiver did to folder A, and what the source added in it.
    struct Shape {
        std::string name;
        Kind receiver_kind;
        std::string renamed_to;
        Kind source_kind;
        std::string added;
    };
    const std::vector<Shape> shapes = {
        {"RemovesFolderSourceAddsBelow", Kind::Remove, "", Kind::Write, "A/sub/new.txt"},
        {"RenamesFolderSourceAddsBelow", Kind::Rename, "A_renamed", Kind::Write, "A/sub/new.txt"},
        {"RemovesFolderSourceMakesFolderBelow", Kind::Remove, "", Kind::Mkdir, "A/sub/made"},
        {"RemovesFolderSourceAddsWithin", Kind::Remove, "", Kind::Write, "A/new.txt"},
        {"RemovesFolderSourceEditsBelow", Kind::Remove, "", Kind::Write, "A/sub/deep.txt"},
        {"RenamesFolderSourceEditsBelow", Kind::Rename, "A_renamed", Kind::Write, "A/sub/deep.txt"},
    };
    std::vector<Row> rows;
    for (const Settings& settings : {kPush, kPushTimes, kPull, kPullTimes}) {
        const bool push = settings.direction == "push";
        const Who source = push ? Who::Local : Who::Remote;
        const Who receiver = push ? Who::Remote : Who::Local;
        for (const Shape& shape : shapes) {
            Row row{std::string(push ? "Push" : "Pull") + "Receiver" + shape.name +
                        (settings.keep_times ? "TimesKept" : ""),
                    settings,
                    kFolderA,
                    {{{{receiver, shape.receiver_kind, "A", shape.renamed_to, true},
                       {source, shape.source_kind, shape.added, "", true}}}}};
            row.receiver_whole = true;
            rows.push_back(row);
        }
    }
    return rows;
}

// After the local folder was made again and the sync reset, a folder that
// side moves away (made anew first) while the other side adds below it, the
// initiator killed after its first result: no file of the folder is
// reported removed while it is still there.
std::vector<Row> Killed_after_reset_rows() {
    Round round{
        {L(Kind::Remove, "d1"), L(Kind::Write, "d1/s/f0"), R(Kind::Rename, "d2", "d2/d2_m"),
         L(Kind::Rename, "d1/s/f2", "d2/f2_m"), L(Kind::Rename, "d1", "d1_moved"), R(Kind::Write, "d1/sub/new78")},
        Fault::KillInitiator,
        1,
        Root_change::Remade,
        Who::Local};
    return {{"FolderMovedAwayWhileAddedBelowAfterAResetInitiatorKilled",
             kBidiTimes,
             {"d1/f1", "d1/s/f2", "d1/s/f3", "d2/f3"},
             {round}}};
}

// Paths past the old limit travel like any: made, edited, renamed and
// removed on either side.
std::vector<Row> Long_path_rows() {
    const std::string deep = Long_path(kLongLevels);
    std::vector<Row> rows;
    for (const Settings& settings : {kBidi, kPush, kPullTimes}) {
        const Who source = settings.direction == "pull" ? Who::Remote : Who::Local;
        const Who other = settings.direction == "bidi" ? Who::Remote : source;
        rows.push_back(
            {"LongPaths" + settings.direction + (settings.keep_times ? "TimesKept" : ""),
             settings,
             {deep + "/f", deep + "/g", "top"},
             {{{{source, Kind::Write, deep + "/f", "", true}, {other, Kind::Write, deep + "/sub/new", "", true}}},
              {{{other, Kind::Rename, deep + "/g", deep + "/g_r", true},
                {source, Kind::Remove, deep + "/sub", "", true}}}}});
    }
    // With times kept, a folder one side replaced by a file and made again
    // down to a long path, while the other side still holds the old
    // entries: what the sync removes there, also in a session killed part
    // way, leaves its folder's time as it was, so that time does not meet
    // the other side's as a conflict and travel a session later.
    const std::string remade = "d2/" + Long_path(kRemadeLevels);
    for (const Fault fault : {Fault::None, Fault::KillInitiator})
        rows.push_back({std::string("LongPathsFolderRemadeTimesKept") + (fault == Fault::None ? "" : "Killed"),
                        kBidiTimes,
                        {"d1/s/f0", "d1/s/f5", "d2/f1", "f4", remade + "/f0", remade + "/f1"},
                        {{{{Who::Remote, Kind::Write, "d1/s/f0", "", true},
                           {Who::Local, Kind::Rename, "d1", "d1_r", true},
                           {Who::Remote, Kind::Write, "d2", "", true},
                           {Who::Remote, Kind::Write, remade + "/f1", "", true},
                           {Who::Remote, Kind::Write, remade + "/new", "", true}},
                          fault,
                          kLongKillAfter}}});
    return rows;
}

// A folder of one side unreadable in a session while the other side
// changes what is in it: an edit, a file made a folder or a folder a file,
// a file removed or renamed, a folder removed. The change arrives once the
// folder can be read again (what the shut side refused is asked again),
// with no conflict and no move.
std::vector<Row> Unreadable_rows() {
    struct Shape {
        std::string name;
        Settings settings;
        std::vector<std::string> files;
        Kind kind;
        std::string path;
        std::string to = "";
    };
    const std::vector<std::string> files = {"sub/f0", "sub/f1", "top"};
    const std::vector<std::string> folder = {"sub/in/f0", "sub/f1", "top"};
    const std::vector<Shape> shapes = {
        {"WhileEditedBidi", kBidi, files, Kind::Write, "sub/f0"},
        {"WhileFileBecomesFolder", kBidi, files, Kind::Mkdir, "sub/f0"},
        {"WhileFileBecomesFolderNoChecksum", kBidiNone, files, Kind::Mkdir, "sub/f0"},
        {"WhileFolderBecomesFile", kBidi, folder, Kind::Write, "sub/in"},
        {"WhileFolderBecomesFileNoChecksum", kBidiNone, folder, Kind::Write, "sub/in"},
        {"WhileFileRemoved", kBidi, files, Kind::Remove, "sub/f0"},
        {"WhileFolderRemoved", kBidi, folder, Kind::Remove, "sub/in"},
        {"WhileFileRenamed", kBidi, files, Kind::Rename, "sub/f0", "sub/f0_r"},
        {"WhileRemoved", kBidi, files, Kind::Remove, "sub"},
        // With times kept, what the refused changes do to the folder's time
        // once they arrive.
        {"WhileFileBecomesFolderTimesKept", kBidiTimes, files, Kind::Mkdir, "sub/f0"},
        {"WhileFileRemovedTimesKept", kBidiTimes, files, Kind::Remove, "sub/f0"},
    };
    std::vector<Row> rows;
    for (const Who shut : {Who::Remote, Who::Local}) {
        const Who changer = shut == Who::Remote ? Who::Local : Who::Remote;
        for (const Shape& shape : shapes) {
            Round round{{{changer, shape.kind, shape.path, shape.to, true}}};
            round.unreadable = "sub";
            round.unreadable_side = shut;
            rows.push_back({std::string(shut == Who::Remote ? "Remote" : "Local") + "FolderUnreadable" + shape.name,
                            shape.settings,
                            shape.files,
                            {round, Round{}}});
        }
    }
    return rows;
}

// A row of one round whose folder "sub" the shut side cannot read in the
// round's first session, then a quiet round; ops gives the round's
// operations from the shut side and the other.
Row Shut_sub_row(Who shut, const std::string& name, const Settings& settings, const std::vector<std::string>& files,
                 const std::function<std::vector<Op>(Who, Who)>& ops) {
    Round round{ops(shut, shut == Who::Remote ? Who::Local : Who::Remote)};
    round.unreadable = "sub";
    round.unreadable_side = shut;
    return {std::string(shut == Who::Remote ? "Remote" : "Local") + name, settings, files, {round, Round{}}};
}

// A folder both sides removed, removals left out, made again with a new
// file by the side that cannot read it in the next session: it arrives
// whole, and its mode, put back, follows with no conflict.
std::vector<Row> Unreadable_remade_rows() {
    std::vector<Row> rows;
    for (const Who shut : {Who::Remote, Who::Local})
        rows.push_back(Shut_sub_row(shut, "FolderRemovedOnBothSidesMadeAgainWhereUnreadable", kBidiIgnore,
                                    {"sub/f0", "sub/f1", "top"}, [](Who shut_side, Who other) {
                                        return std::vector<Op>{{shut_side, Kind::Remove, "sub", "", true},
                                                               {shut_side, Kind::Write, "sub/g", "", true},
                                                               {other, Kind::Remove, "sub", "", true}};
                                    }));
    // The same while the other side edits a file of the folder: the
    // removal and the edit cross once the folder can be read, a conflict
    // that settles in the session after.
    for (const Who shut : {Who::Remote, Who::Local})
        rows.push_back(Shut_sub_row(shut, "FolderRemadeWhereUnreadableWhileEditedThere", kBidi, {"sub/f0", "top"},
                                    [](Who shut_side, Who other) {
                                        return std::vector<Op>{{shut_side, Kind::Remove, "sub", "", true},
                                                               {shut_side, Kind::Write, "sub/g", "", true},
                                                               {other, Kind::Write, "sub/f0", "", true}};
                                    }));
    // The other side removes the folder, removals left out, while this side
    // cannot read it and changes what is in it: the folder goes back with
    // the mode it had, what is in it follows once it can be read, and
    // nothing is reported moved.
    for (const Who shut : {Who::Remote, Who::Local})
        rows.push_back(Shut_sub_row(shut, "FolderRemovedThereWhileUnreadableAndChangedHere", kBidiIgnoreNone,
                                    {"sub/f0", "sub/s/f0"}, [](Who shut_side, Who other) {
                                        return std::vector<Op>{{other, Kind::Remove, "sub", "", true},
                                                               {shut_side, Kind::Remove, "sub/s/f0", "", true},
                                                               {shut_side, Kind::Write, "sub/f2", "", true}};
                                    }));
    return rows;
}

// Removals left out, a folder of one side that the other side removes and
// makes again with a new file while the first cannot read it: the entries
// of the old folder are refused, asked again once it can be read and kept,
// and the folder goes back to the other side whole in that session, the file
// in its own folder inside with it. made_again false: the folder is only
// removed.
std::vector<Row> Unreadable_kept_folder_rows(bool made_again) {
    std::vector<Row> rows;
    for (const Who shut : {Who::Remote, Who::Local})
        rows.push_back(Shut_sub_row(
            shut, made_again ? "FolderRemadeWhereUnreadableGoesBackWhole" : "FolderRemovedWhereUnreadableGoesBackWhole",
            kBidiIgnore, {"sub/f0", "sub/in/f1", "top"}, [made_again](Who, Who other) {
                std::vector<Op> ops{{other, Kind::Remove, "sub", "", true}};
                if (made_again) ops.push_back({other, Kind::Write, "sub/g", "", true});
                return ops;
            }));
    return rows;
}

// A folder inside a folder of one side that the other side cannot read
// replaced by a file: the file takes the folder's place once it can be read,
// with no conflict.
std::vector<Row> Unreadable_type_change_rows() {
    std::vector<Row> rows;
    for (const Who shut : {Who::Remote, Who::Local})
        rows.push_back(Shut_sub_row(shut, "FolderUnreadableWhileAFolderInItBecomesAFileBidi", kBidi,
                                    {"sub/s/f0", "sub/f1", "top"}, [](Who, Who other) {
                                        return std::vector<Op>{{other, Kind::Write, "sub/s", "", true}};
                                    }));
    return rows;
}

// Files in two folders, and on each side edits, new files, removals,
// renames and moves into another folder, for a session killed halfway.
Row Killed_row(const std::string& name, const Settings& settings, Fault fault, size_t kill_after) {
    Row row{name, settings, {}, {}};
    for (const char* dir : {"d1/", "d2/"})
        for (int i = 0; i < 8; ++i) row.files.push_back(dir + std::string("f") + std::to_string(i));
    Round round;
    round.fault = fault;
    round.kill_after = kill_after;
    for (const auto& [who, dir] : {std::pair<Who, std::string>{Who::Local, "d1/"}, {Who::Remote, "d2/"}}) {
        round.ops.push_back({who, Kind::Write, dir + "f0", "", true});
        round.ops.push_back({who, Kind::Write, dir + "new", "", true});
        round.ops.push_back({who, Kind::Remove, dir + "f1", "", true});
        round.ops.push_back({who, Kind::Remove, dir + "f2", "", true});
        round.ops.push_back({who, Kind::Rename, dir + "f3", dir + "f3_ren", true});
        round.ops.push_back({who, Kind::Rename, dir + "f4", dir + "f4_ren", true});
        round.ops.push_back({who, Kind::Rename, dir + "f5", "mv/" + dir.substr(0, 2) + "f5", true});
        round.ops.push_back({who, Kind::Rename, dir + "f6", "mv/" + dir.substr(0, 2) + "f6", true});
    }
    row.rounds.push_back(round);
    return row;
}

// Killed_row's changes and many new files on each side, for a session whose
// engine is stopped: the peer has more to say than the channel holds.
Row Stopped_row(const std::string& name, const Settings& settings, Fault fault, size_t stop_after) {
    Row row = Killed_row(name, settings, fault, stop_after);
    // The responder's time-out is the row's short one; the initiator keeps
    // the engine's own, longer than the stop. Whether the responder is
    // blocked writing when the stop comes is the scheduler's choice (about
    // three runs in five here), so the row asks for no time-out: it checks
    // what each way must give, and the reporter's own test checks the
    // failed stop line every time.
    for (int i = 0; i < kStopNewFiles; ++i)
        for (const auto& [who, dir] : {std::pair<Who, std::string>{Who::Local, "d1/"}, {Who::Remote, "d2/"}})
            row.rounds[0].ops.push_back({who, Kind::Write, dir + "n" + std::to_string(i), "", true});
    return row;
}

// A folder one level down that one side changes inside while the other
// removes, renames or moves it, times kept.
Row Folder_conflict_row(const std::string& name, const Settings& settings, const Op& inside, const Op& away) {
    Row row{name, settings, {"a/old1", "a/b/old2", "a/b/c/old3", "z/zf", "f", "top.txt"}, {{{inside, away}}}};
    row.whole = true;
    return row;
}

std::vector<Row> Folder_conflict_rows() {
    std::vector<Row> rows;
    for (const auto& [side, who, other] :
         {std::tuple<const char*, Who, Who>{"Local", Who::Local, Who::Remote}, {"Remote", Who::Remote, Who::Local}}) {
        const Op inside[] = {{who, Kind::Write, "a/new", "", true}, {who, Kind::Mkdir, "a/newdir", "", true}};
        const Op away[] = {{other, Kind::Remove, "a", "", true},
                           {other, Kind::Rename, "a", "a_ren", true},
                           {other, Kind::Rename, "a", "z/a", true}};
        const char* inside_names[] = {"Writes", "MakesFolder"};
        const char* away_names[] = {"Removed", "Renamed", "Moved"};
        // A new folder inside is tried against the move only, to keep the
        // program's time in CI near a minute.
        for (int i = 0; i < 2; ++i)
            for (int j = i == 0 ? 0 : 2; j < 3; ++j)
                rows.push_back(Folder_conflict_row(std::string(side) + inside_names[i] + "InFolder" + away_names[j],
                                                   kBidiTimes, inside[i], away[j]));
    }
    // Both sides change inside the folder: each folder's time travels.
    Row both = Folder_conflict_row("BothWriteInFolder", kBidiTimes, {Who::Local, Kind::Write, "a/new1", "", true},
                                   {Who::Remote, Kind::Write, "a/b/new2", "", true});
    rows.push_back(both);
    return rows;
}

// A row whose responder speaks the older message form.
Row Older_responder_row(const std::string& name, const Settings& settings, const std::vector<Round>& rounds) {
    Row row{name, settings, {"a.txt", "d/b.txt"}, rounds};
    row.older_responder = true;
    return row;
}

std::vector<Row> Fixed_rows() {
    return {
        // A new file in a folder the other side removes or renames.
        {"RemoteRemovesFolderLocalAddsBelow",
         kBidi,
         kFolderA,
         {{{R(Kind::Remove, "A"), L(Kind::Write, "A/sub/new.txt")}}}},
        {"LocalRemovesFolderRemoteAddsBelow",
         kBidi,
         kFolderA,
         {{{L(Kind::Remove, "A"), R(Kind::Write, "A/sub/new.txt")}}}},
        {"LocalRenamesFolderRemoteAddsBelow",
         kBidi,
         kFolderA,
         {{{L(Kind::Rename, "A", "A_renamed"), R(Kind::Write, "A/sub/new.txt")}}}},
        {"RemoteRenamesFolderLocalAddsBelow",
         kBidi,
         kFolderA,
         {{{R(Kind::Rename, "A", "A_renamed"), L(Kind::Write, "A/sub/new.txt")}}}},
        {"LocalRenamesFolderRemoteAddsBelowTimesKept",
         kBidiTimes,
         kFolderA,
         {{{L(Kind::Rename, "A", "A_renamed"), R(Kind::Write, "A/sub/new.txt")}}}},
        {"RemoteRemovesFolderLocalAddsInIt",
         kBidiTimes,
         kFolderA,
         {{{R(Kind::Remove, "A"), L(Kind::Write, "A/new.txt")}}}},
        // An edit inside a folder the other side removed, then another edit.
        {"EditInRemovedFolder",
         kBidi,
         kProj,
         {{{L(Kind::Write, "proj/keep.txt"), R(Kind::Remove, "proj")}}, {{L(Kind::Write, "proj/other.txt")}}}},
        // A transfer that fails once.
        {"TransferFailsOnceBidi", kBidi, {"x.bin"}, {{{L(Kind::Big, "x.bin")}, Fault::FailOnce}}},
        {"TransferFailsOnceFromRemote", kBidi, {"x.bin"}, {{{R(Kind::Big, "x.bin")}, Fault::FailOnce}}},
        // A file changed while it is being sent.
        {"ChangedDuringTransfer", kBidi, {"big.bin"}, {{{L(Kind::Big, "big.bin")}, Fault::ChangeDuringTransfer}}},
        // Times kept: an edit on each side in turn.
        {"TimesKeptEditEachSide",
         kBidiTimes,
         {"x"},
         {{{L(Kind::Write, "x")}}, {{R(Kind::Write, "x")}}, {{L(Kind::Write, "x")}}}},
        {"TimesKeptPush", kPushTimes, {"x", "d/y"}, {{{L(Kind::Write, "x")}}, {{L(Kind::Write, "d/y")}}}},
        {"TimesKeptPull", kPullTimes, {"x", "d/y"}, {{{R(Kind::Write, "x")}}, {{R(Kind::Write, "d/y")}}}},
        // A side's folder moved away, or replaced by an empty one, and put
        // back: nothing is removed on the other side meanwhile.
        {"LocalFolderReplacedBidi",
         kBidi,
         kFolderA,
         {{{L(Kind::Write, "A/after.txt")}, Fault::None, 0, Root_change::Replaced, Who::Local}}},
        {"RemoteFolderReplacedBidi",
         kBidi,
         kFolderA,
         {{{R(Kind::Write, "A/after.txt")}, Fault::None, 0, Root_change::Replaced, Who::Remote}}},
        {"LocalFolderReplacedPush", kPush, kFolderA, {{{}, Fault::None, 0, Root_change::Replaced, Who::Local}}},
        {"RemoteFolderRemovedPush", kPush, kFolderA, {{{}, Fault::None, 0, Root_change::Removed, Who::Remote}}},
        // A folder removed and made again at once, likely on the freed
        // inode, or one whose mark went: another folder all the same.
        {"LocalFolderRemadeBidi",
         kBidi,
         kFolderA,
         {{{L(Kind::Write, "A/after.txt")}, Fault::None, 0, Root_change::Remade, Who::Local}}},
        {"RemoteFolderRemadeBidi",
         kBidi,
         kFolderA,
         {{{R(Kind::Write, "A/after.txt")}, Fault::None, 0, Root_change::Remade, Who::Remote}}},
        {"LocalFolderRemadePush", kPush, kFolderA, {{{}, Fault::None, 0, Root_change::Remade, Who::Local}}},
        {"RemoteFolderRemadePull", kPull, kFolderA, {{{}, Fault::None, 0, Root_change::Remade, Who::Remote}}},
        {"LocalMarkRemovedBidi",
         kBidi,
         kFolderA,
         {{{L(Kind::Write, "A/after.txt")}, Fault::None, 0, Root_change::MarkRemoved, Who::Local}}},
        {"RemoteMarkRemovedPush", kPush, kFolderA, {{{}, Fault::None, 0, Root_change::MarkRemoved, Who::Remote}}},
        // Without checksums size and time decide: an edit that keeps the
        // size still moves the time.
        {"SameSizeEditNoChecksumBidi", kBidiNone, {"doc.txt"}, {{{Edit_of(Who::Local, "doc.txt", Edit::SameSize)}}}},
        {"SameSizeEditNoChecksumFromRemote",
         kBidiNone,
         {"doc.txt"},
         {{{Edit_of(Who::Remote, "doc.txt", Edit::SameSize)}}}},
        {"SameSizeEditNoChecksumPush", kPushNone, {"doc.txt"}, {{{Edit_of(Who::Local, "doc.txt", Edit::SameSize)}}}},
        {"SameSizeEditNoChecksumPull", kPullNone, {"doc.txt"}, {{{Edit_of(Who::Remote, "doc.txt", Edit::SameSize)}}}},
        // Both sides write a version of the same size: a conflict.
        {"BothEditSameSizeNoChecksum",
         kBidiNone,
         {"x"},
         {{{Edit_of(Who::Local, "x", Edit::SameSize), Edit_of(Who::Remote, "x", Edit::SameSize)}}}},
        // An edit that keeps the size and moves the time within its second:
        // the records keep the time to the nanosecond, so the edit travels,
        // and a file replaced on the other side meanwhile is a conflict, not
        // a removal of the edit.
        {"EditWithinItsSecond", kBidi, {"doc.txt"}, {{{Edit_of(Who::Local, "doc.txt", Edit::SameSizeSecond)}}}},
        {"EditWithinItsSecondFromRemote",
         kBidi,
         {"doc.txt"},
         {{{Edit_of(Who::Remote, "doc.txt", Edit::SameSizeSecond)}}}},
        {"EditWithinItsSecondTimesKept",
         kBidiTimes,
         {"doc.txt"},
         {{{Edit_of(Who::Remote, "doc.txt", Edit::SameSizeSecond)}}}},
        {"EditWithinItsSecondNoChecksum",
         kBidiNone,
         {"doc.txt"},
         {{{Edit_of(Who::Local, "doc.txt", Edit::SameSizeSecond)}}}},
        {"FileReplacedByAFolderWhileEditedWithinItsSecondNoChecksum",
         kBidiNone,
         {"doc.txt"},
         {{{L(Kind::Mkdir, "doc.txt"), Edit_of(Who::Remote, "doc.txt", Edit::SameSizeSecond)}}}},
        {"EditWithinItsSecondPush", kPush, {"doc.txt"}, {{{Edit_of(Who::Local, "doc.txt", Edit::SameSizeSecond)}}}},
        {"FileReplacedByAFolderWhileEditedWithinItsSecond",
         kBidi,
         {"doc.txt"},
         {{{L(Kind::Mkdir, "doc.txt"), Edit_of(Who::Remote, "doc.txt", Edit::SameSizeSecond)}}}},
        {"FileReplacedByAFolderWhileEditedWithinItsSecondTimesKept",
         kBidiTimes,
         {"doc.txt"},
         {{{R(Kind::Mkdir, "doc.txt"), Edit_of(Who::Local, "doc.txt", Edit::SameSizeSecond)}}}},
        // With no checksum and times kept, size and the full time decide:
        // the peers' messages carry the time within its second.
        {"EditWithinItsSecondNoChecksumTimesKept",
         kBidiTimesNone,
         {"doc.txt"},
         {{{Edit_of(Who::Local, "doc.txt", Edit::SameSizeSecond)}}}},
        {"EditWithinItsSecondNoChecksumTimesKeptFromRemote",
         kBidiTimesNone,
         {"doc.txt"},
         {{{Edit_of(Who::Remote, "doc.txt", Edit::SameSizeSecond)}}}},
        {"EditWithinItsSecondNoChecksumTimesKeptPush",
         kPushTimesNone,
         {"doc.txt"},
         {{{Edit_of(Who::Local, "doc.txt", Edit::SameSizeSecond)}}}},
        {"EditWithinItsSecondNoChecksumTimesKeptPull",
         kPullTimesNone,
         {"doc.txt"},
         {{{Edit_of(Who::Remote, "doc.txt", Edit::SameSizeSecond)}}}},
        {"SameSizeEditNoChecksumTimesKept",
         kBidiTimesNone,
         {"doc.txt"},
         {{{Edit_of(Who::Remote, "doc.txt", Edit::SameSize)}}}},
        // A responder of the older form sends and takes whole seconds only:
        // edits that move the time by whole seconds still travel both ways.
        Older_responder_row("OlderFormResponderNoChecksumTimesKept", kBidiTimesNone,
                            {{{Edit_of(Who::Local, "a.txt", Edit::SameSize), R(Kind::Write, "d/b.txt")}},
                             {{Edit_of(Who::Remote, "a.txt", Edit::SameSize), L(Kind::Write, "d/c.txt")}}}),
        Older_responder_row("OlderFormResponderPull", kPullTimesNone,
                            {{{Edit_of(Who::Remote, "d/b.txt", Edit::SameSize), R(Kind::Write, "a.txt")}}}),
        // A session killed among its files: what it settled is kept or
        // redone, never undone.
        Killed_row("KilledResponderTimesKept", kBidiTimes, Fault::KillResponder, 4),
        Killed_row("KilledInitiatorTimesKept", kBidiTimes, Fault::KillInitiator, 4),
        Killed_row("KilledResponder", kBidi, Fault::KillResponder, 4),
        Killed_row("KilledInitiator", kBidi, Fault::KillInitiator, 4),
        Killed_row("KilledResponderPull", kPullTimes, Fault::KillResponder, 3),
        // A file replaced by a folder, the responder killed early.
        {"FileReplacedByAFolderResponderKilled",
         kBidiTimes,
         {"f1", "f3"},
         {{{L(Kind::Write, "d2/f3"), L(Kind::Rename, "f3", "f3_r"), L(Kind::Mkdir, "f1")}, Fault::KillResponder, 1}}},
        Killed_row("KilledInitiatorPush", kPushTimes, Fault::KillInitiator, 3),
        // An engine stopped (a laptop asleep) past the peer's time-out, then
        // going on: the session ends, with an error where a side timed out,
        // and the next ones settle the changes.
        Stopped_row("StoppedInitiator", kBidi, Fault::StopInitiator, 3),
        Stopped_row("StoppedResponder", kBidi, Fault::StopResponder, 3),
        // A folder one side removes while the other replaces it with a file,
        // removals left out: the file's create goes on and the session ends.
        {"FolderRemovedWhileReplacedByAFile",
         kBidiIgnore,
         {"d1/f0", "d1/f4", "d2/f5", "f0"},
         {{{L(Kind::Write, "d2"), R(Kind::Write, "d1"), L(Kind::Remove, "d1"), R(Kind::Write, "f1"),
            L(Kind::Big, "big8")},
           Fault::FailOnce}}},
        // A folder removed on one side while the other adds below it, the
        // remover killed: the folder comes back whole, and no file of it is
        // reported removed.
        {"FolderRemovedWhileAddedBelowResponderKilled",
         {"bidi", false, true, "none"},
         {"d1/f0", "d1/f2"},
         {{{R(Kind::Rename, "d1/f2", "d1/f2_r"), R(Kind::Remove, "d1"), L(Kind::Write, "d1/sub/new3")},
           Fault::KillResponder,
           2}}},
        // A folder moved away and made again at its old path with a new file
        // in it, times kept: its time travels with no conflict.
        {"FolderMovedAwayAndMadeAgainTimesKept",
         kBidiTimes,
         {"d1/s/f3", "d2/f3", "f0"},
         {{{R(Kind::Rename, "d1", "d2/d1_m"), R(Kind::Write, "d1/s/f5"), L(Kind::Mkdir, "d2/f3"), L(Kind::Big, "big9")},
           Fault::ChangeDuringTransfer}}},
        // A folder renamed on the responder, removals left out, the
        // responder killed before it recorded the peer's answer: its next
        // scan finds the old name gone again while the peer makes it anew,
        // and the folder made for the peer is no removal.
        {"FolderRenamedRemovalsLeftOutResponderKilled",
         {"bidi", true, true, "none"},
         {"d1/f4", "d2/f0", "d2/f5"},
         {{{R(Kind::Write, "d2/f0"), R(Kind::Rename, "d1", "d1_r")}, Fault::KillResponder, 2}}},
        // A folder removed and made again with a file where its subfolder
        // was, the responder killed after it removed the subfolder but
        // before it recorded that: the responder's next scan asks to remove
        // the subfolder again, and the file in its place stays and travels.
        {"SubfolderReplacedByAFileResponderKilled",
         kBidiTimes,
         {"d1/s/f3", "d1/s/f4", "d2/f0", "f5"},
         {{{R(Kind::Remove, "f5"), L(Kind::Remove, "d1"), L(Kind::Write, "d1/s")}, Fault::KillResponder, 1}}},
        // A folder removed on the responder, removals left out, the
        // responder killed: its next session asks to remove a subfolder and
        // then the folder, and the folder kept with what is below it goes
        // back whole, with no conflict.
        {"FolderRemovedRemovalsLeftOutResponderKilled",
         kBidiIgnore,
         {"d1/s/f0", "d1/s/f2", "d2/f0", "f3"},
         {{{R(Kind::Rename, "d2", "d2_r"), R(Kind::Mkdir, "d2/f0"), R(Kind::Remove, "d1"), L(Kind::Mkdir, "d2")},
           Fault::KillResponder,
           3}}},
        // An edit that keeps the size and moves the time within the second
        // the file was received in, while the other side edits it keeping
        // its time: the peer's content waits for the checksum of the edit,
        // and neither edit is lost.
        {"SameSizeEditWithinItsSecondMeetsAnEditKeepingTheTime",
         kBidi,
         {"f0", "f5"},
         {{{L(Kind::Write, "f0", "", false), Edit_of(Who::Remote, "f0", Edit::SameSizeSecond), L(Kind::Write, "f5")}}}},
        // A removal that the session leaves out.
        {"IgnoredDeleteOfFolder",
         kBidiIgnore,
         {"a.txt", "dir/b.txt", "dir/sub/c.txt"},
         {{{L(Kind::Remove, "a.txt"), L(Kind::Remove, "dir")}}}},
    };
}

// The random rounds: a small tree, then one round of operations on both
// sides drawn from the seed.
class Random_rows {
public:
    explicit Random_rows(unsigned seed)
        : rng_(seed),
          edit_rng_(seed ^ kEditSeedMix),
          later_rng_(seed ^ kLaterSeedMix),
          access_rng_(seed ^ kAccessSeedMix) {}

    Row Next(int index) {
        Row row;
        row.name = "Random" + std::to_string(index);
        static const char* directions[] = {"bidi", "bidi", "push", "pull"};
        row.settings = {directions[Pick(4)], Pick(3) == 0, Pick(2) == 0, Pick(2) == 0 ? "none" : "sha1"};
        std::set<std::string> files;
        const int n = 2 + Pick(4);
        for (int i = 0; i < n; ++i) files.insert(Path());
        row.files.assign(files.begin(), files.end());
        Round round;
        std::vector<std::string> known = row.files;
        for (const std::string& f : row.files)
            if (f.find('/') != std::string::npos) known.push_back(f.substr(0, f.find('/')));
        const int ops = 1 + Pick(4);
        for (int i = 0; i < ops; ++i) round.ops.push_back(Draw(Pick(2) ? Who::Local : Who::Remote, known));
        // Now and then a new file below a folder the other side removes or
        // renames.
        if (Pick(4) == 0) {
            const Who w = Pick(2) ? Who::Local : Who::Remote;
            const Who other = w == Who::Local ? Who::Remote : Who::Local;
            round.ops.push_back({other, Pick(2) ? Kind::Remove : Kind::Rename, "d1", "d1_moved", true});
            round.ops.push_back({w, Kind::Write, "d1/sub/new" + std::to_string(Pick(100)), "", true});
        }
        const int fault = Pick(8);
        if (fault == 0 || fault == 1) {
            const Who sender = row.settings.direction == "pull" ? Who::Remote : Who::Local;
            round.ops.push_back({sender, Kind::Big, "big" + std::to_string(Pick(10)), "", true});
            round.fault = fault == 0 ? Fault::FailOnce : Fault::ChangeDuringTransfer;
        } else if (fault == 2 || fault == 3) {
            round.fault = fault == 2 ? Fault::KillInitiator : Fault::KillResponder;
            round.kill_after = static_cast<size_t>(Pick(4));
        } else if (Later(kStopOneIn) == 0) {
            // Now and then an engine stopped past the time-out instead.
            round.fault = Later(2) ? Fault::StopInitiator : Fault::StopResponder;
            round.kill_after = static_cast<size_t>(Later(4));
        }
        // Now and then a side's whole folder goes away for two sessions
        // first (drawn after the round's other draws).
        if (Pick(4) == 0) {
            round.root_change = Pick(2) ? Root_change::Replaced : Root_change::Removed;
            round.root_side = Pick(2) ? Who::Local : Who::Remote;
            // Half of them: the folder removed and made again at once, or
            // its mark removed.
            const int later = Later(4);
            if (later == 0) round.root_change = Root_change::Remade;
            if (later == 1) round.root_change = Root_change::MarkRemoved;
        }
        Draw_unreadable_and_long(row, round);
        row.rounds.push_back(round);
        return row;
    }

private:
    int Pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
    // The draws added after the first ones, from a generator of their own so
    // that a seed's rounds keep the shapes they had.
    int Later(int n) { return static_cast<int>(later_rng_() % static_cast<unsigned>(n)); }

    // From a generator of their own, so that a seed's rounds keep the shapes
    // the other draws give them: now and then a folder of one side made
    // unreadable for the round's first session (while the round changes
    // what is in it), and now and then files at paths past the 520 bytes
    // older engines held, changed in the round.
    void Draw_unreadable_and_long(Row& row, Round& round) {
        auto pick = [this](int n) { return static_cast<int>(access_rng_() % static_cast<unsigned>(n)); };
        // A folder both sides hold as the round starts, in a round that
        // kills no engine and keeps both roots in place.
        static const char* folders[] = {"d1", "d2", "d1/s"};
        const std::string folder = folders[pick(3)];
        const bool held = std::any_of(row.files.begin(), row.files.end(),
                                      [&](const std::string& f) { return f.rfind(folder + "/", 0) == 0; });
        if (pick(4) == 0 && held && !Is_kill(round.fault) && round.root_change == Root_change::None) {
            round.unreadable = folder;
            round.unreadable_side = pick(2) ? Who::Local : Who::Remote;
            const Who editor = pick(2) ? Who::Local : Who::Remote;
            round.ops.push_back({editor, Kind::Write, round.unreadable + "/f" + std::to_string(pick(6)), "", true});
        }
        if (pick(4) == 0) {
            const std::string deep = "d2/" + Long_path(kLongLevels + pick(40));
            row.files.push_back(deep + "/f0");
            row.files.push_back(deep + "/f1");
            const Who w = pick(2) ? Who::Local : Who::Remote;
            static const Kind kinds[] = {Kind::Write, Kind::Remove, Kind::Rename};
            const Kind kind = kinds[pick(3)];
            round.ops.push_back(
                {w, kind, deep + "/f" + std::to_string(pick(2)), kind == Kind::Rename ? deep + "/r" : "", true});
            round.ops.push_back({pick(2) ? Who::Local : Who::Remote, Kind::Write, deep + "/new", "", true});
        }
    }

    std::string Path() {
        static const char* dirs[] = {"", "d1/", "d2/", "d1/s/"};
        return std::string(dirs[Pick(4)]) + "f" + std::to_string(Pick(6));
    }

    Op Draw(Who w, const std::vector<std::string>& known) {
        const std::string some = known[static_cast<size_t>(Pick(static_cast<int>(known.size())))];
        switch (Pick(7)) {
        case 0: return {w, Kind::Write, Path(), "", true};
        case 1: {
            const bool move_time = Pick(2) == 0;
            // An edit that keeps the size moves the time, by whole seconds
            // or within its second (drawn apart, so that a seed's rounds
            // keep their shapes).
            Edit edit = move_time && Pick(2) == 0 ? Edit::SameSize : Edit::Grow;
            if (edit == Edit::SameSize && edit_rng_() % 2 == 0) edit = Edit::SameSizeSecond;
            return {w, Kind::Write, some, "", move_time, edit};
        }
        case 2: return {w, Kind::Remove, some, "", true};
        case 3: return {w, Kind::Rename, some, some + "_r", true};
        case 4: return {w, Kind::Rename, some, "d2/" + fs::path(some).filename().string() + "_m", true};
        case 5: return {w, Kind::Mkdir, some, "", true};  // a file replaced by a folder
        default: {
            // A folder replaced by a file.
            const std::string folder = fs::path(some).parent_path().string();
            return {w, Kind::Write, folder.empty() ? Path() : folder, "", true};
        }
        }
    }

    // The second generator's seed from the round's: any value apart.
    static constexpr unsigned kEditSeedMix = 0x5eed;
    static constexpr unsigned kLaterSeedMix = 0x1a7e;
    static constexpr unsigned kAccessSeedMix = 0xacce55;
    // One round in this many of those without another fault stops an
    // engine.
    static constexpr int kStopOneIn = 6;
    std::mt19937 rng_;
    std::mt19937 edit_rng_;
    std::mt19937 later_rng_;
    std::mt19937 access_rng_;
};

class FixedRows : public testing::TestWithParam<Row> {};

TEST_P(FixedRows, ChangesOnBothSidesConverge) {
    Scenario scenario(GetParam());
    const std::string failure = scenario.Run();
    EXPECT_EQ("", failure) << Text(GetParam()) << "\n" << scenario.Logs();
}

INSTANTIATE_TEST_SUITE_P(Table, FixedRows, testing::ValuesIn(Fixed_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FolderConflicts, FixedRows, testing::ValuesIn(Folder_conflict_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
// The receiver of a one-way session does not scan: only the answer to the new
// entry tells the sender that the folder is gone there.
INSTANTIATE_TEST_SUITE_P(ReceiverFolders, FixedRows, testing::ValuesIn(Receiver_folder_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
// Where the kill falls after the side that moved the folder refused the
// other side's change of it, the records below the folder are offered again
// on both sides: none of its files is reported removed there and then made
// again from the other side.
INSTANTIATE_TEST_SUITE_P(KilledAfterReset, FixedRows, testing::ValuesIn(Killed_after_reset_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(LongPaths, FixedRows, testing::ValuesIn(Long_path_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

// Root reads every folder whatever its mode: these rows run as an ordinary
// user (the test synce2e_scenario_ordinary_user_tests).
class UnreadableRows : public testing::TestWithParam<Row> {};

TEST_P(UnreadableRows, ChangesOnBothSidesConverge) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder; run as an ordinary user";
    Scenario scenario(GetParam());
    const std::string failure = scenario.Run();
    EXPECT_EQ("", failure) << Text(GetParam()) << "\n" << scenario.Logs();
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableRows, testing::ValuesIn(Unreadable_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Remade, UnreadableRows, testing::ValuesIn(Unreadable_remade_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(KeptFolder, UnreadableRows, testing::ValuesIn(Unreadable_kept_folder_rows(true)),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
// The folder only removed: the shut side keeps it in the shut session
// already and sends it as new with the mode of its kept record, so the mode
// put back is no change to hand on in the next session.
INSTANTIATE_TEST_SUITE_P(KeptFolderOnlyRemoved, UnreadableRows, testing::ValuesIn(Unreadable_kept_folder_rows(false)),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });
// The shut side answers the removal of the folder as an error; asked again
// once it can read the folder, it takes the file the other side made in its
// place with no conflict.
INSTANTIATE_TEST_SUITE_P(TypeChange, UnreadableRows, testing::ValuesIn(Unreadable_type_change_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

long Env_number(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

TEST(RandomRounds, ChangesOnBothSidesConverge) {
    const unsigned seed = static_cast<unsigned>(Env_number("SYNC_SCENARIO_SEED", kDefaultSeed));
    const long rounds = Env_number("SYNC_SCENARIO_ROUNDS", kCiRounds);
    const bool keep_going = std::getenv("SYNC_SCENARIO_KEEP_GOING") != nullptr;
    const long only = Env_number("SYNC_SCENARIO_ONLY", -1);
    Random_rows rows(seed);
    for (long i = 0; i < rounds; ++i) {
        const Row row = rows.Next(static_cast<int>(i));
        // SYNC_SCENARIO_ONLY: the one round of that index (the rounds before
        // it are drawn, not run).
        if (std::getenv("SYNC_SCENARIO_LIST")) std::cout << "round index " << i << ": " << Text(row) << "\n";
        if (only >= 0 && i != only) continue;
        Scenario scenario(row);
        const std::string failure = scenario.Run();
        if (!failure.empty()) {
            ADD_FAILURE() << "SYNC_SCENARIO_SEED=" << seed << " SYNC_SCENARIO_ROUNDS=" << i + 1 << ", " << Text(row)
                          << "\n"
                          << failure << (keep_going ? std::string() : "\n" + scenario.Logs());
            // SYNC_SCENARIO_KEEP_GOING: every failing round, without logs.
            if (!keep_going) return;
        }
    }
}

}  // namespace
