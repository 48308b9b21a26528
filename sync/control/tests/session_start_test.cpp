// The start and stop of a session: the failure paths of the start (each
// recorded, reported with SESSION_ERROR and ending in a stopped session), the
// wait for the peer's journal and its time-out, a stop or a termination while
// the start waits, the watch decisions, and a start that runs and reports
// READY and stops its parts in order. Real sessions over temporary folders
// with their snapshot databases on disk; the peer's journal is put into the
// session's in queue as the endpoint's thread would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "session_test_host.h"
#include "snap_journal.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "tvplatform/tv_err.h"
#include "update_items.h"

namespace {

class SessionStartTest : public testing::Test {
protected:
    ~SessionStartTest() override {
        for (Sync_session* s : made_) {
            TV_IGNORE_RESULT(s->Stop(), "tear-down: the session goes either way");
            delete s;
        }
    }

    Sync_session* Make(void (*more)(Sync_session_params&) = nullptr, int32_t role = SYNC_ROLE_INITIATOR) {
        auto p = Make_pair_params(dir_.path(), "/b", "h");
        if (more) more(*p);
        Make_db_dir(*p);
        made_.push_back(new Sync_session(&host_, nullptr, "own", "peer", nullptr, p.release(), role));
        made_.back()->Set_transfer_start(Transfers_started);
        return made_.back();
    }
    // The snapshot's folder, made by the session table's set-up before a
    // session is built.
    static void Make_db_dir(const Sync_session_params& p) {
        std::error_code ignored;  // a folder below a file stays missing
        std::filesystem::create_directories((p.localdbdir.empty() ? p.localdir : p.localdbdir) + "/" + p.private_dir,
                                            ignored);
    }
    // The transfer sessions need the transfer program and a peer; these
    // tests start none.
    static int32_t Transfers_started() { return 0; }
    // The peer's (empty) journal, as the endpoint's thread hands it over.
    static void Queue_peer_journal(Sync_session* s) {
        std::list<Update_item*> items{new Half_final_commit_replay_update_item(new Snap_journal)};
        ASSERT_EQ(0, s->Handle_peer_update_items(items));
    }
    // The journal wait polls without sleeping: the time-out comes at once.
    static void Poll_at_once(Sync_session* s) {
        s->Set_journal_poll_sleep([](int) {});
    }
    // The one SESSION_ERROR report, or a record with type 0.
    Seen_report Error_report() {
        const std::vector<Seen_report> seen = host_.Seen(SYNC_EVENT_SESSION_ERROR);
        EXPECT_EQ(1u, seen.size());
        return seen.empty() ? Seen_report{} : seen.front();
    }
    bool Snapshot_exists() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (entry.path().filename().string().rfind("snap.db", 0) == 0) return true;
        return false;
    }

    TempDir dir_{"sessstart"};
    Test_session_host host_;
    std::vector<Sync_session*> made_;
};

TEST_F(SessionStartTest, ResponderRefusedSymlinkActionStopsBeforeTheSnapshot) {
    Sync_session* s = Make(nullptr, SYNC_ROLE_RESPONDER);
    // The server's configuration refuses every action (this platform never
    // asks for one it refuses, so the record is set directly).
    s->Symlink_policy()->action = 0;
    EXPECT_EQ(0xB039, s->Start(true, nullptr));
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_FALSE(s->Is_started());
    EXPECT_FALSE(Snapshot_exists());
    const Seen_report r = Error_report();
    EXPECT_EQ(45113, r.error_code);
    EXPECT_EQ("Requested symlink action not allowed per server side configuration (code=45113)", r.text);
    EXPECT_EQ("peer", r.pair_id);
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_READY).empty());
}

TEST_F(SessionStartTest, SnapshotThatCannotBeOpened) {
    const std::string file = dir_.file("plain");
    std::ofstream(file) << "x";
    static std::string db_dir;
    db_dir = file + "/db";
    Sync_session* s = Make([](Sync_session_params& p) { p.localdbdir = db_dir; });
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    EXPECT_EQ(SESSION_ERR_DATABASE, s->Start(true, nullptr));
    EXPECT_TRUE(log.Has("Failed to initialize file system snapshot database (code=")) << log.Text();
    EXPECT_TRUE(log.Has("Sync_session::Clean_up_failed_start: Failed to initialize snapshot db")) << log.Text();
    EXPECT_TRUE(s->Is_stopped());
    // The snapshot store reported its own error first; that one stays.
    const Seen_report r = Error_report();
    EXPECT_EQ(45081, r.error_code);
    EXPECT_NE(std::string::npos, r.text.find("It cannot be opened.")) << r.text;
}

TEST_F(SessionStartTest, TransferSessionsThatDoNotStart) {
    // No transfer program in this process: the push job cannot be launched.
    auto p = Make_pair_params(dir_.path(), "/b", "h");
    Make_db_dir(*p);
    auto* s = new Sync_session(&host_, nullptr, "own", "peer", nullptr, p.release(), SYNC_ROLE_INITIATOR);
    made_.push_back(s);
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    EXPECT_EQ(0xB015, s->Start(true, nullptr));
    EXPECT_TRUE(log.Has("Failed to start per-session Transfer cache (code=")) << log.Text();
    const Seen_report r = Error_report();
    EXPECT_EQ("Failed to start DREX transfer sessions (code=" + std::to_string(r.error_code) + ")", r.text);
    EXPECT_TRUE(s->Is_stopped());
}

TEST_F(SessionStartTest, TerminatedWhileTheTransferSessionsStart) {
    Sync_session* s = Make();
    s->Set_transfer_start([s] {
        s->Mark_local_term(7, "peer went away", false);
        return 0;
    });
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    EXPECT_EQ(SESSION_ERR_SESSION_STOPPING, s->Start(true, nullptr));
    EXPECT_TRUE(log.Has("Sync_session::Start: Session terminated during startup")) << log.Text();
    // The clean-up's code 0 does not replace the termination's.
    const Seen_report r = Error_report();
    EXPECT_EQ(7, r.error_code);
    EXPECT_EQ("peer went away", r.text);
}

// A stop while the session starts, while its transfer sessions start or
// while it waits for the peer's journal: a stop without an error ends the
// start with SESSION_ERR_SESSION_STOPPING and no error report (the instance
// then takes it as the peer's wish, not a failed set-up); one with an error
// keeps that error. Rows: where and how the termination comes, what Start
// gives, and whether it is error-free.
struct Stop_row {
    const char* name;
    bool in_journal_wait;
    bool from_peer;
    int32_t code;
    int32_t start_rc;
    bool without_error;
};

class SessionStopDuringStart : public SessionStartTest, public testing::WithParamInterface<Stop_row> {};

TEST_P(SessionStopDuringStart, TellsAStopWithoutErrorFromAFailure) {
    const Stop_row row = GetParam();
    Sync_session* s = Make();
    auto terminate = [s, row] {
        if (row.from_peer) {
            EXPECT_EQ(0, s->Process_peer_ctrl_msg(SESSCTRL_TERM_REQ, static_cast<uint32_t>(row.code), "stop"));
        } else {
            EXPECT_EQ(0, s->Mark_local_term(row.code, row.code != 0 ? "went wrong" : "", false));
        }
    };
    // Outlives the start, whose journal wait calls the hook below.
    bool done = false;
    if (row.in_journal_wait) {
        // The termination comes in place of the peer's journal.
        s->Set_journal_poll_sleep([&done, terminate](int) {
            if (!done) terminate();
            done = true;
        });
    } else {
        s->Set_transfer_start([terminate] {
            terminate();
            return 0;
        });
    }
    EXPECT_FALSE(s->Stopped_during_start_without_error());
    EXPECT_EQ(row.start_rc, s->Start(true, nullptr));
    EXPECT_EQ(row.without_error, s->Stopped_during_start_without_error());
    EXPECT_EQ(row.without_error, host_.Seen(SYNC_EVENT_SESSION_ERROR).empty());
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_READY).empty());
}

const Stop_row kStopRows[] = {
    {"PeerStopsWithoutCode", false, true, 0, SESSION_ERR_SESSION_STOPPING, true},
    {"PeerStopsWithCode", false, true, 7, SESSION_ERR_SESSION_STOPPING, false},
    {"LocalStop", false, false, 0, SESSION_ERR_SESSION_STOPPING, true},
    {"LocalError", false, false, 7, SESSION_ERR_SESSION_STOPPING, false},
    {"PeerStopsWithoutCodeBeforeItsJournal", true, true, 0, SESSION_ERR_SESSION_STOPPING, true},
    {"PeerStopsWithCodeBeforeItsJournal", true, true, 7, SESSION_ERR_DATABASE, false},
    {"LocalStopBeforeThePeersJournal", true, false, 0, SESSION_ERR_SESSION_STOPPING, true},
    {"LocalErrorBeforeThePeersJournal", true, false, 7, SESSION_ERR_DATABASE, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, SessionStopDuringStart, testing::ValuesIn(kStopRows),
                         [](const testing::TestParamInfo<Stop_row>& info) { return std::string(info.param.name); });

TEST_F(SessionStartTest, InitiatorWaitsForThePeersJournalUntilTheTimeOut) {
    Sync_session* s = Make();
    Poll_at_once(s);
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    EXPECT_EQ(SESSION_ERR_DATABASE, s->Start(true, nullptr));
    EXPECT_TRUE(log.Has("Timeout reading journal from peer (20)")) << log.Text();
    EXPECT_TRUE(log.Has("Failed to reconcile with peer snapshot database  (code=45078)")) << log.Text();
    const Seen_report r = Error_report();
    EXPECT_EQ(SESSION_ERR_DATABASE, r.error_code);
    EXPECT_EQ("Failed to reconcile with peer snap db (code=45078)", r.text);
    EXPECT_TRUE(s->Is_stopped());
}

TEST_F(SessionStartTest, StopWhileStartingIsDiscarded) {
    Sync_session* s = Make();
    int32_t during = -1;
    s->Set_journal_poll_sleep([&](int) {
        if (during == -1) during = s->Stop();
    });
    EXPECT_EQ(SESSION_ERR_DATABASE, s->Start(true, nullptr));
    EXPECT_EQ(SESSION_ERR_NOT_NOW, during);
    // The start's own clean-up stopped it afterwards.
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_EQ(SESSION_ERR_DATABASE, Error_report().error_code);
}

TEST_F(SessionStartTest, TerminationWhileWaitingKeepsItsOwnError) {
    Sync_session* s = Make();
    int polls = 0;
    s->Set_journal_poll_sleep([&](int) {
        if (++polls == 3) s->Mark_local_term(5, "told to end", false);
    });
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    EXPECT_EQ(SESSION_ERR_DATABASE, s->Start(true, nullptr));
    EXPECT_TRUE(log.Has("session is terminating while waiting for journal.")) << log.Text();
    // The clean-up's code does not replace the termination's.
    const Seen_report r = Error_report();
    EXPECT_EQ(5, r.error_code);
    EXPECT_EQ("told to end", r.text);
}

TEST_F(SessionStartTest, RunsReportsReadyAndStopsItsPartsInOrder) {
    Sync_session* s = Make();
    Queue_peer_journal(s);
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    ASSERT_EQ(0, s->Start(true, nullptr)) << log.Text();
    EXPECT_TRUE(s->Is_started());
    EXPECT_TRUE(s->Scanner_running());
    EXPECT_FALSE(s->Monitor_registered());
    const std::vector<Seen_report> ready = host_.Wait_for(SYNC_EVENT_SESSION_READY, 1);
    ASSERT_EQ(1u, ready.size());
    EXPECT_EQ(s, ready[0].session);
    EXPECT_EQ("own", ready[0].pair_id);
    EXPECT_EQ(dir_.path(), ready[0].localdir);
    EXPECT_EQ(0, ready[0].error_code);
    // The initiator answers the peer's journal with its own.
    Event_item* sent = nullptr;
    ASSERT_EQ(0, s->Out_queue()->Get_next(&sent));
    ASSERT_NE(nullptr, dynamic_cast<Send_journal_update_item*>(sent));
    delete sent;

    EXPECT_EQ(0, s->Stop());
    const std::string text = log.Text();
    size_t at = 0;
    for (const char* line :
         {"SYNC SESSION PARAMETERS pair name=pair", "Initialized file system snapshot database",
          "Transfer session established", "File system snapshot database reconciled with peer",
          "Started all session components", "Not registering for filesystem notifications", "Started scanner thread",
          "Scanner running.", "Session stop", "Stopping Scanner", "Stopping locl checksum processor",
          "Stopping cooloff manager", "Stopping per-session Transfer cache", "Stopping Sync_algo", "Session stopped"}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << text;
        at = found;
    }
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_ERROR).empty());
}

// A part reports an error while the session starts: the start ends after
// its worker threads, every part is stopped in order, the error is reported
// and the table frees the session with its closing report once the last
// reference goes.
TEST_F(SessionStartTest, PartErrorDuringStartStopsEveryPartAndClosesTheSession) {
    Sessions table(&host_);
    host_.table = &table;
    auto p = Make_pair_params(dir_.path(), "/b", "h");
    Make_db_dir(*p);
    auto* s = new Sync_session(&host_, nullptr, "own", "peer", nullptr, p.release(), SYNC_ROLE_INITIATOR);
    s->Set_transfer_start([s] {
        s->Notify_error(9, "a part failed");
        return 0;
    });
    Queue_peer_journal(s);
    ASSERT_EQ(0, table.Add_responder_session(s));
    s->Add_reference();  // the starting thread's, as the instance holds one
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    EXPECT_EQ(SESSION_ERR_COMPONENT, s->Start(true, nullptr));
    EXPECT_TRUE(s->Is_stopped());
    EXPECT_EQ(1u, table.Count());
    EXPECT_TRUE(table.Release(s));  // the session is gone from here on
    EXPECT_EQ(0u, table.Count());
    host_.table = nullptr;
    const std::string text = log.Text();
    size_t at = 0;
    for (const char* line : {"Starting Consumer..", "Error during session startup: a part failed",
                             "Sync_session::Clean_up_failed_start: Error during session startup", "Session stop",
                             "Stopping Consumer", "Stopping locl checksum processor", "Stopping cooloff manager",
                             "Stopping per-session Transfer cache", "Stopping Sync_algo", "Session stopped"}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << text;
        at = found;
    }
    EXPECT_EQ(std::string::npos, text.find("Started all session components"));
    const Seen_report error = Error_report();
    EXPECT_EQ(9, error.error_code);
    EXPECT_EQ("a part failed", error.text);
    EXPECT_EQ(1u, host_.Seen(SYNC_EVENT_SESSION_CLOSED).size());
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_READY).empty());
}

TEST_F(SessionStartTest, WatchDecisions) {
    struct Case {
        const char* name;
        void (*params)(Sync_session_params&);
        int32_t rc;
        const char* log_line;
        bool scanner;
    };
    const Case cases[] = {
        {"continuous without a monitor or a scan interval", [](Sync_session_params& p) { p.continuous = "1"; }, 0xB038,
         "File system change notification not supported by platform", false},
        {"continuous with a scan interval",
         [](Sync_session_params& p) {
             p.continuous = "1";
             p.scan_interval = "60";
             p.scan_interval_value[0] = 60;
         },
         0, "Not registering for filesystem notifications", true},
        {"one-time without a scan", [](Sync_session_params& p) { p.no_scan = "1"; }, 0, "Scanner not running.", false},
    };
    for (const Case& c : cases) {
        Test_session_host host;
        TempDir dir("sesswatch");
        auto p = Make_pair_params(dir.path(), "/b", "h");
        c.params(*p);
        Make_db_dir(*p);
        auto* s = new Sync_session(&host, nullptr, "own", "peer", nullptr, p.release(), SYNC_ROLE_INITIATOR);
        s->Set_transfer_start(Transfers_started);
        Queue_peer_journal(s);
        ScopedSyncDebugLevel level(3);
        LogCapture log(4, 1);
        EXPECT_EQ(c.rc, s->Start(true, nullptr)) << c.name;
        EXPECT_EQ(c.scanner, s->Scanner_running()) << c.name;
        TV_IGNORE_RESULT(s->Stop(), "the start's log line is what is checked");
        EXPECT_TRUE(log.Has(c.log_line)) << c.name << "\n" << log.Text();
        if (c.rc != 0) {
            const std::vector<Seen_report> errors = host.Seen(SYNC_EVENT_SESSION_ERROR);
            ASSERT_EQ(1u, errors.size()) << c.name;
            EXPECT_EQ(c.rc, errors[0].error_code) << c.name;
            EXPECT_EQ(std::string(c.log_line) + " (code=" + std::to_string(c.rc) + ")", errors[0].text) << c.name;
        } else {
            EXPECT_EQ(1u, host.Seen(SYNC_EVENT_SESSION_READY).size()) << c.name;
        }
        delete s;
    }
}

// A change monitor that records what the sessions ask of it.
class Recording_monitor : public Sync_monitor {
public:
    explicit Recording_monitor(bool watch_service, int watch_result = 0)
        : watch_service_(watch_service), watch_result_(watch_result) {}
    void Register_client(Sync_monitor_client*) override { ++registered; }
    void Unregister_client(Sync_monitor_client*) override { ++unregistered; }
    int Add_watch(const std::string& path, Sync_monitor_client*) override {
        watched.push_back(path);
        return watch_result_;
    }
    bool Is_recursive() override { return watch_service_; }
    bool Is_watch_service() override { return watch_service_; }
    bool Needs_continuous_flag() override { return !watch_service_; }

    int registered = 0;
    int unregistered = 0;
    std::vector<std::string> watched;

private:
    bool watch_service_;
    int watch_result_;
};

TEST_F(SessionStartTest, RegistrationWithTheChangeMonitor) {
    struct Case {
        const char* name;
        bool watch_service;
        int watch_result;
        const char* continuous;
        const char* local_fs_storage;
        int32_t rc;
        bool registered;
        bool scanner;
        bool watched;
        const char* log_line;
    };
    const Case cases[] = {
        {"continuous pair, directory notifications", false, 0, "1", "1", 0, true, true, false,
         "Registering for filesystem notifications"},
        {"one-time pair, directory notifications", false, 0, "0", "1", 0, false, true, false,
         "Not registering for filesystem notifications"},
        {"continuous pair on cloud storage", false, 0, "1", "0", 0, false, true, false,
         "Not registering for filesystem notifications"},
        {"watch service in place of the scanner", true, 0, "0", "1", 0, true, false, true, "Scanner not running."},
        {"watch service refusing the folder", true, 0xB010, "0", "1", 0xB010, true, false, true,
         "Could not add ldir '"},
    };
    for (const Case& c : cases) {
        Recording_monitor monitor(c.watch_service, c.watch_result);
        Test_session_host host;
        host.monitor = &monitor;
        TempDir dir("sessmon");
        auto p = Make_pair_params(dir.path(), "/b", "h");
        p->continuous = c.continuous;
        p->local_fs_storage = c.local_fs_storage;
        Make_db_dir(*p);
        auto* s = new Sync_session(&host, nullptr, "own", "peer", nullptr, p.release(), SYNC_ROLE_INITIATOR);
        s->Set_transfer_start(Transfers_started);
        Queue_peer_journal(s);
        ScopedSyncDebugLevel level(3);
        LogCapture log(4, 1);
        EXPECT_EQ(c.rc, s->Start(true, nullptr)) << c.name;
        EXPECT_EQ(c.scanner, s->Scanner_running()) << c.name;
        EXPECT_EQ(c.registered ? 1 : 0, monitor.registered) << c.name;
        // The start asks the watch service for the folder; with directory
        // notifications the scanner adds its watches as it goes.
        if (c.watched) {
            EXPECT_EQ(1u, monitor.watched.size()) << c.name;
        }
        if (c.watched && !monitor.watched.empty()) {
            EXPECT_EQ(dir.path(), monitor.watched[0]) << c.name;
        }
        TV_IGNORE_RESULT(s->Stop(), "the registration it drops is what is checked");
        // The stop drops the registration the start made.
        EXPECT_EQ(monitor.registered, monitor.unregistered) << c.name;
        EXPECT_TRUE(log.Has(c.log_line)) << c.name << "\n" << log.Text();
        if (c.rc != 0) {
            const std::vector<Seen_report> errors = host.Seen(SYNC_EVENT_SESSION_ERROR);
            ASSERT_EQ(1u, errors.size()) << c.name;
            EXPECT_EQ("Unable to start sync session (code=" + std::to_string(c.rc) + ")", errors[0].text) << c.name;
        }
        delete s;
    }
}

TEST_F(SessionStartTest, MissingLocalDirectory) {
    TempDir db("sessdb");
    static std::string db_dir;
    db_dir = db.path();
    const std::string ldir = dir_.file("gone");
    ASSERT_EQ(0, mkdir(ldir.c_str(), 0700));
    auto p = Make_pair_params(ldir, "/b", "h");
    p->localdbdir = db_dir;
    Make_db_dir(*p);
    auto* s = new Sync_session(&host_, nullptr, "own", "peer", nullptr, p.release(), SYNC_ROLE_INITIATOR);
    made_.push_back(s);
    s->Set_transfer_start(Transfers_started);
    Queue_peer_journal(s);
    ASSERT_EQ(0, rmdir(ldir.c_str()));
    ScopedSyncDebugLevel level(3);
    LogCapture log(4, 1);
    const int32_t rc = s->Start(true, nullptr);
    const std::string text = log.Text();
    // Either the snapshot already misses the folder, or the check of the
    // folder before anything is scanned does: a failed start either way,
    // never a running session.
    EXPECT_TRUE(rc == SESSION_ERR_LOCAL_FS || rc == SESSION_ERR_DATABASE) << rc << "\n" << text;
    if (rc == SESSION_ERR_LOCAL_FS) {
        EXPECT_NE(std::string::npos, text.find("The local folder " + ldir + " is missing")) << text;
        EXPECT_EQ("The local folder " + ldir + " is missing (code=45072)", Error_report().text);
    }
    EXPECT_TRUE(s->Is_stopped());
}

}  // namespace
