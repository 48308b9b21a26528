// The watch-service change monitor against the watch-daemon stand-in on a
// real redis-server, over real folders, with a recording session that keeps
// its synchronisation point in a real snapshot database: the watch
// requests, a fresh subscription replaying the whole tree and a stored one
// resuming from its version, the one-time session's passes, moves in, out
// of and within the session's folder, events that are not reported, and a
// stop in the middle of a replay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvServer.h"
#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "WatchDaemon.h"
#include "WatchTreeBuilder.h"
#include "common/Utils.h"
#include "snapshot_test_support.h"
#include "stub/Stub.h"
#include "sync_monitor_factory.h"
#include "sync_monitor_remote.h"
#include "sync_types.h"
#include "synchronization/Transition.h"

namespace fs = std::filesystem;

using Tavela::Testing::WatchDaemon;
using Tavela::Testing::WatchTreeBuilder;
using Tavela::Watcher::Command;
using Tavela::Watcher::Message;
using Tavela::Watcher::Synchronization::Event;
using Link = Message::Address::Link;

namespace {

using namespace std::chrono_literals;

void Write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

uint64_t Ino(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Note {
    uint32_t change;
    bool is_dir;
    int map_paths;
    uint64_t id;
    uint64_t parent_id;
    std::string path, parent_path, new_path;
};

// A session as the monitor sees it: records every notification and every
// busy or idle mark, keeps its synchronisation point in a real snapshot
// database, and can hold its first notification until the test releases it.
class Recording_session : public Sync_monitor_client {
public:
    Recording_session(const std::string& local_dir, const std::string& db_dir)
        : local_dir_(local_dir), db_(Make_db(db_dir, &errors_)) {
        fs::create_directories(db_dir + "/priv");
        opened_ = db_->Open() == 0 && db_->Cleanup_db() == 0;
    }
    bool Opened() const { return opened_; }

    int Handle_monitor_notification(uint32_t change, int, bool is_dir, int map_paths, const tv_stat* st,
                                    const tv_stat* parent, const std::string& path, const std::string& parent_path,
                                    int* flag, const std::string& new_path) override {
        EXPECT_EQ(nullptr, flag);
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        cond_.notify_all();
        cond_.wait(lock, [this] { return !hold_; });
        notes_.push_back(Note{change, is_dir, map_paths, st->file_id, parent->file_id, path, parent_path, new_path});
        cond_.notify_all();
        return 0;
    }
    std::string Get_local_dir() override { return local_dir_; }
    bool Accepts_path(const std::string& rel) override { return !Sync_monitor_is_private_path(rel); }
    int Get_node_id_by_path(const std::string&, uint64_t*) override { return 2; }
    void Monitor_scan_busy() override { Mark("busy"); }
    void Monitor_scan_idle() override { Mark("idle"); }
    bool Is_continuous() override { return continuous; }
    int64_t Get_scan_period() override { return 45; }
    int Get_sync_point(std::string* id, int64_t* version) override {
        uint64_t point = 0;
        if (db_->Get_synchronization_point(*id, point) != 0) return TV_ENOTREADY;
        *version = static_cast<int64_t>(point);
        return 0;
    }
    int Set_sync_point(const std::string& id, int64_t version) override {
        return db_->Set_synchronization_point(id, static_cast<uint64_t>(version)) == 0 ? 0 : TV_ENOTREADY;
    }

    std::vector<Note> Wait_for(size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, limit, [&] { return notes_.size() >= n; });
        return notes_;
    }
    std::vector<Note> Notes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notes_;
    }
    // The first n busy and idle marks (fewer when they do not come).
    std::vector<std::string> Wait_marks(size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait_for(lock, limit, [&] { return marks_.size() >= n; });
        return std::vector<std::string>(marks_.begin(), marks_.begin() + std::min(n, marks_.size()));
    }
    std::vector<std::string> Marks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return marks_;
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    bool Wait_entered(std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, limit, [&] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        cond_.notify_all();
    }
    Sqlite3_SSDB& Db() { return *db_; }

    bool continuous = false;

private:
    void Mark(const char* what) {
        std::lock_guard<std::mutex> lock(mutex_);
        marks_.push_back(what);
        cond_.notify_all();
    }

    std::string local_dir_;
    Recording_error_handler errors_;
    std::unique_ptr<Sqlite3_SSDB> db_;
    bool opened_ = false;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Note> notes_;
    std::vector<std::string> marks_;
    bool hold_ = false;
    bool entered_ = false;
};

// One daemon stand-in serving a fresh domain, a temporary folder with the
// session's folder "w" in it, and the monitor made from the watch-daemon
// spec that names the stand-in.
class Monitor_remote : public KvServerSuite {
protected:
    void SetUp() override {
        static int counter = 0;
        domain_ = "mon" + std::to_string(++counter);
        identifier_ = "daemon-" + domain_;
        daemon_.reset(
            new WatchDaemon(s_server->Spec(), Message::Address(Link(Link::KEY, "wtd:" + domain_ + ":in"), "")));
        daemon_->Serve(identifier_, domain_);
        ASSERT_FALSE(dir_.path().empty());
        w_ = dir_.file("w");
        fs::create_directories(w_);
    }
    void TearDown() override {
        monitor_.reset();
        daemon_.reset();
    }

    std::string Spec(const std::string& name) const {
        return "redis:127.0.0.1:" + std::to_string(s_server->Port()) + ":" + name;
    }
    void Create() { ASSERT_EQ(0, Sync_monitor_remote::Create(Spec(identifier_), &monitor_)); }
    std::unique_ptr<Recording_session> Session(const std::string& db = "db") {
        auto session = std::make_unique<Recording_session>(w_, dir_.file(db));
        EXPECT_TRUE(session->Opened());
        return session;
    }
    std::vector<Command> Sent(Command::Type_t type) {
        std::vector<Command> out;
        for (const auto& received : daemon_->Commands())
            if (received.command.type == type) out.push_back(received.command);
        return out;
    }
    // Waits until the daemon received n commands of a type.
    bool Wait_sent(Command::Type_t type, size_t n, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Sent(type).size() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // The client's entry once its synchronisation state is state (or after
    // a generous time).
    Sync_monitor_remote::Client_entry Wait_sync_state(Sync_monitor_client* session, int32_t state) {
        Sync_monitor_remote::Client_entry entry;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (monitor_->Get_client_entry(session, &entry) && entry.sync != state &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return entry;
    }
    std::pair<std::string, int64_t> Sync_point(Recording_session& session) {
        std::string id;
        int64_t version = 0;
        EXPECT_EQ(0, session.Get_sync_point(&id, &version));
        return {id, version};
    }

    TempDir dir_{"monitor_remote"};
    std::string w_;
    std::string domain_, identifier_;
    std::unique_ptr<WatchDaemon> daemon_;
    std::unique_ptr<Sync_monitor_remote> monitor_;
};

TEST_F(Monitor_remote, CreateReadsTheSpecAndFallsBackToTheUsersDaemon) {
    std::unique_ptr<Sync_monitor_remote> monitor;
    EXPECT_EQ(0, Sync_monitor_remote::Create(Spec(identifier_), &monitor));
    ASSERT_NE(nullptr, monitor);
    EXPECT_TRUE(monitor->Is_recursive());
    EXPECT_TRUE(monitor->Is_watch_service());
    EXPECT_FALSE(monitor->Needs_continuous_flag());
    monitor.reset();

    struct {
        std::string spec;
        int code;
    } cases[] = {
        {"redis:127.0.0.1", TV_EINVAL},                                      // too few fields
        {"redis:127.0.0.1:" + std::to_string(s_server->Port()), TV_EINVAL},  // no daemon name
        {"redis:127.0.0.1:port:" + identifier_, TV_EINVAL},
        {"redis:127.0.0.1:70000:" + identifier_, TV_EINVAL},
        // Neither the named daemon nor the user's own has a record.
        {Spec("nobody-" + domain_), TV_ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(c.code, Sync_monitor_remote::Create(c.spec, &monitor));
        EXPECT_EQ(nullptr, monitor);
    }
    // With the user's own daemon recorded, an unknown name reaches it.
    WatchDaemon::StoreDaemon(s_server->Spec(), Tavela::Watcher::DefaultDaemonIdentifier(), daemon_->Configuration());
    EXPECT_EQ(0, Sync_monitor_remote::Create(Spec("nobody-" + domain_), &monitor));
    EXPECT_NE(nullptr, monitor);
}

// The engine's factory makes this monitor for a watch-daemon spec and starts
// its thread; a spec it cannot use is refused without repeating the spec.
TEST_F(Monitor_remote, TheFactoryMakesAndStartsThisMonitor) {
    int32_t error = -1;
    std::string text;
    std::unique_ptr<Sync_monitor> made = New_change_monitor(Spec(identifier_), &error, &text);
    EXPECT_EQ(0, error) << text;
    ASSERT_NE(nullptr, dynamic_cast<Sync_monitor_remote*>(made.get()));
    EXPECT_TRUE(made->Is_watch_service());
    EXPECT_EQ(TV_EWOULDBLOCK, static_cast<Sync_monitor_remote*>(made.get())->Start_worker());  // running already
    made.reset();

    made = New_change_monitor("redis:127.0.0.1:port:secret", &error, &text);
    EXPECT_EQ(nullptr, made);
    EXPECT_EQ(SYNC_MONITOR_ERR_CREATE, error);
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
}

TEST_F(Monitor_remote, AddWatchKeepsTheFirstPathAndAcceptsOnlyPathsInsideIt) {
    Create();
    auto session = Session();
    ScopedSyncDebugLevel engine(0);
    LogCapture log(2, 1);
    Sync_monitor_remote::Client_entry entry;
    // Before registering: nothing is kept.
    EXPECT_EQ(0, monitor_->Add_watch(w_, session.get()));
    EXPECT_FALSE(monitor_->Get_client_entry(session.get(), &entry));
    monitor_->Register_client(session.get());
    ASSERT_TRUE(monitor_->Get_client_entry(session.get(), &entry));
    EXPECT_EQ("", entry.path);
    EXPECT_EQ(0, entry.scan);
    EXPECT_EQ(0, entry.sync);

    EXPECT_EQ(0, monitor_->Add_watch(w_, session.get()));
    ASSERT_TRUE(monitor_->Get_client_entry(session.get(), &entry));
    EXPECT_EQ(w_, entry.path);
    EXPECT_EQ(Sync_monitor_remote::SCAN_RUNNING, entry.scan);
    EXPECT_EQ(Sync_monitor_remote::SYNC_RUNNING, entry.sync);
    EXPECT_EQ(std::vector<std::string>{"busy"}, session->Marks());

    struct {
        std::string path;
        int code;
    } cases[] = {
        {w_ + "/sub", 0},
        {w_ + "//sub/deeper/", 0},
        {w_, SYNC_MON_ERR_OTHER_PATH},
        {w_ + "/", SYNC_MON_ERR_OTHER_PATH},
        {w_ + "x", SYNC_MON_ERR_OTHER_PATH},  // a sibling whose name begins alike
        {w_ + "x/sub", SYNC_MON_ERR_OTHER_PATH},
        {dir_.path(), SYNC_MON_ERR_OTHER_PATH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.code, monitor_->Add_watch(c.path, session.get()));
        ASSERT_TRUE(monitor_->Get_client_entry(session.get(), &entry));
        EXPECT_EQ(w_, entry.path);
    }
    EXPECT_EQ(std::vector<std::string>{"busy"}, session->Marks());
    monitor_->Unregister_client(session.get());
    EXPECT_FALSE(monitor_->Get_client_entry(session.get(), &entry));
    const std::string& text = log.Text();
    EXPECT_NE(std::string::npos, text.find("[Sync_monitor_remote] Sync_monitor_remote::Add_watch(): Add path '" + w_ +
                                           "/sub' to watch list."))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("[Sync_monitor_remote] Sync_monitor_remote::Add_watch(): Client not yet registered."));
    EXPECT_NE(std::string::npos,
              text.find("[Sync_monitor_remote] Sync_monitor_remote::Add_watch(): Not possible to watch path '" + w_ +
                        "x'. Client already watches path '" + w_ + "'."));
    EXPECT_EQ(5, log.Count("Not possible to watch path"));
    EXPECT_EQ(1, log.Count("Sync_monitor_remote::Unregister_client(): Unregister client.."));
}

// A session whose database holds no identifier the daemon knows gets a new
// subscription, stores version -1 for it and replays the whole tree as
// created; a one-time session also has the daemon scan the folder once.
TEST_F(Monitor_remote, ANewSubscriptionReplaysTheWholeTree) {
    struct {
        const char* name;
        const char* stored_id;  // null: a new database
        bool continuous;
    } cases[] = {
        {"new database, one-time", nullptr, false},
        {"forgotten subscription, one-time", "forgotten", false},
        {"new database, continuous", nullptr, true},
    };
    fs::create_directories(w_ + "/d");
    Write(w_ + "/a");
    Write(w_ + "/d/x");
    WatchTreeBuilder builder(s_server->Spec(), domain_, w_);
    builder.AddSnapshot(
        {{"a", WatchTreeBuilder::File(1)}, {"d", WatchTreeBuilder::Dir(1)}, {"d/x", WatchTreeBuilder::File(1)}});
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Create();
        auto session = Session("db" + std::to_string(++round));
        session->continuous = c.continuous;
        if (c.stored_id) {
            ASSERT_EQ(0, session->Set_sync_point(c.stored_id, 5));
        }
        const size_t subscribed = Sent(Command::DAEMON_SUBSCRIBE).size();
        const size_t scans = Sent(Command::SCANNER_SCAN).size();
        monitor_->Register_client(session.get());
        ASSERT_EQ(0, monitor_->Add_watch(w_, session.get()));
        ASSERT_EQ(0, monitor_->Start_worker());

        std::vector<Note> notes = session->Wait_for(3);
        ASSERT_EQ(3u, notes.size());
        // Breadth-first: the folder's entries, then the directory's.
        struct {
            std::string path;
            bool is_dir;
        } expected[] = {{w_ + "/a", false}, {w_ + "/d", true}, {w_ + "/d/x", false}};
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(expected[i].path);
            EXPECT_EQ(uint32_t(C_CREATE), notes[i].change);
            EXPECT_EQ(expected[i].path, notes[i].path);
            EXPECT_EQ(expected[i].is_dir, notes[i].is_dir);
            EXPECT_EQ(1, notes[i].map_paths);
            EXPECT_EQ(Ino(expected[i].path), notes[i].id);
            EXPECT_EQ(fs::path(expected[i].path).parent_path().string(), notes[i].parent_path);
            EXPECT_EQ(Ino(notes[i].parent_path), notes[i].parent_id);
            EXPECT_EQ("", notes[i].new_path);
        }

        ASSERT_TRUE(Wait_sent(Command::DAEMON_SUBSCRIBE, subscribed + 1));
        const Command subscribe = Sent(Command::DAEMON_SUBSCRIBE).back();
        EXPECT_EQ(w_, subscribe.payload.GetString("wt:path"));
        EXPECT_EQ(86400, subscribe.payload.GetInt64("wt:subscription:expire_in"));
        EXPECT_EQ("{\"sec\":45,\"usec\":0}", subscribe.payload.GetObject("wt:subscription:scan_period").ToString());
        // One scan for the one-time session, none for the continuous one.
        if (c.continuous) {
            EXPECT_EQ((std::vector<std::string>{"busy", "idle"}), session->Wait_marks(2));
        } else {
            ASSERT_TRUE(Wait_sent(Command::SCANNER_SCAN, scans + 1));
            EXPECT_EQ("{\"path\":\"" + w_ + "\",\"scanner:recursive\":true}",
                      Sent(Command::SCANNER_SCAN).back().payload.ToString());
            // Done after the scan and a second successful pass.
            Sync_monitor_remote::Client_entry entry = Wait_sync_state(session.get(), Sync_monitor_remote::SYNC_DONE);
            EXPECT_EQ(Sync_monitor_remote::SYNC_DONE, entry.sync);
            EXPECT_EQ(Sync_monitor_remote::SCAN_FINISHED, entry.scan);
        }
        // The point is the new subscription's, at the replayed version.
        std::pair<std::string, int64_t> point = Sync_point(*session);
        EXPECT_NE(c.stored_id ? c.stored_id : "0", point.first);
        EXPECT_EQ(0, point.second);
        EXPECT_EQ(Sent(Command::DAEMON_SUBSCRIBE).size(), subscribed + 1);
        monitor_->Unregister_client(session.get());
        monitor_.reset();
        EXPECT_EQ(3u, session->Notes().size());
    }
    EXPECT_EQ(2u, Sent(Command::SCANNER_SCAN).size());
}

// A session whose database holds the daemon's current subscription resumes
// from its stored version: only the later changes are reported, and a
// directory's own modification is not.
TEST_F(Monitor_remote, AStoredSubscriptionResumesFromItsVersion) {
    fs::create_directories(w_ + "/d");
    Write(w_ + "/a");
    Write(w_ + "/c");
    Write(w_ + "/d/x");
    WatchTreeBuilder builder(s_server->Spec(), domain_, w_);
    builder.AddSnapshot({{"a", WatchTreeBuilder::File(1)},
                         {"b", WatchTreeBuilder::File(1)},
                         {"d", WatchTreeBuilder::Dir(1)},
                         {"d/x", WatchTreeBuilder::File(1)}});
    builder.AddSnapshot({{"a", WatchTreeBuilder::File(2)},
                         {"c", WatchTreeBuilder::File(2)},
                         {"d", WatchTreeBuilder::Dir(2)},
                         {"d/x", WatchTreeBuilder::File(1)}});
    Tavela::Watcher::Persistence::Subscription record;
    record.identifier = "stored-" + domain_;
    record.path = w_;
    record.scan_period = tv_timeval{45, 0};
    record.expiration = 86400;
    WatchDaemon::StoreSubscription(s_server->Spec(), domain_, record);

    ScopedSyncDebugLevel engine(1);
    LogCapture log(2, 1);
    Create();
    auto session = Session();
    ASSERT_EQ(0, session->Set_sync_point(record.identifier, 0));
    monitor_->Register_client(session.get());
    ASSERT_EQ(0, monitor_->Add_watch(w_, session.get()));
    ASSERT_EQ(0, monitor_->Start_worker());
    // Busy from the watch request; the first pass succeeds quietly, the
    // second one ends it.
    ASSERT_EQ((std::vector<std::string>{"busy", "busy", "idle"}), session->Wait_marks(3));
    monitor_->Unregister_client(session.get());
    monitor_.reset();

    std::vector<Note> notes = session->Notes();
    ASSERT_EQ(3u, notes.size());
    EXPECT_EQ(uint32_t(C_MODIFY), notes[0].change);
    EXPECT_EQ(w_ + "/a", notes[0].path);
    EXPECT_EQ(Ino(w_ + "/a"), notes[0].id);
    EXPECT_EQ(w_, notes[0].parent_path);
    EXPECT_EQ(uint32_t(C_REMOVE), notes[1].change);
    EXPECT_EQ(w_ + "/b", notes[1].path);
    EXPECT_FALSE(notes[1].is_dir);
    EXPECT_EQ("", notes[1].parent_path);
    EXPECT_EQ(uint32_t(C_CREATE), notes[2].change);
    EXPECT_EQ(w_ + "/c", notes[2].path);
    EXPECT_EQ((std::pair<std::string, int64_t>(record.identifier, 1)), Sync_point(*session));
    // Reopened, not subscribed, and nothing scanned.
    EXPECT_TRUE(Sent(Command::DAEMON_SUBSCRIBE).empty());
    EXPECT_TRUE(Sent(Command::SCANNER_SCAN).empty());
    const std::string& text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Sync_monitor_remote::Synchronize(): Synchronize from snapshot 0 to 1."))
        << text;
    EXPECT_NE(std::string::npos, text.find("Sync_monitor_remote::Synchronize(): Synchronize from snapshot 1 to 1."));
    // The directory's modification came and was let go.
    EXPECT_NE(std::string::npos, text.find("Process event {\"event\":\"MODIFY\",\"path\":\"/d\""));
    EXPECT_EQ(0, log.Count("Illegal state"));
    EXPECT_EQ(0, log.Count("Synchronization failed"));
}

// A one-time session that is done goes on being synchronised pass after
// pass without its record failing and being rebuilt.
TEST_F(Monitor_remote, ADoneOneTimeSessionKeepsItsSubscription) {
    Write(w_ + "/a");
    WatchTreeBuilder builder(s_server->Spec(), domain_, w_);
    builder.AddSnapshot({{"a", WatchTreeBuilder::File(1)}});
    ScopedSyncDebugLevel engine(0);
    LogCapture log(2, 1);
    Create();
    auto session = Session();
    monitor_->Register_client(session.get());
    ASSERT_EQ(0, monitor_->Add_watch(w_, session.get()));
    ASSERT_EQ(0, monitor_->Start_worker());
    ASSERT_TRUE(Wait_sent(Command::SCANNER_SCAN, 1));
    // Done once the scan ended and a second pass succeeded; each later pass
    // is busy, then idle again.
    Sync_monitor_remote::Client_entry entry = Wait_sync_state(session.get(), Sync_monitor_remote::SYNC_DONE);
    ASSERT_EQ(Sync_monitor_remote::SYNC_DONE, entry.sync);
    EXPECT_EQ(Sync_monitor_remote::SCAN_FINISHED, entry.scan);
    const size_t marks = session->Marks().size();
    std::vector<std::string> later = session->Wait_marks(marks + 4);
    EXPECT_EQ((std::vector<std::string>{"busy", "idle", "busy", "idle"}),
              std::vector<std::string>(later.begin() + std::min(marks, later.size()), later.end()));
    monitor_->Unregister_client(session.get());
    monitor_.reset();
    EXPECT_EQ(1u, session->Notes().size());
    EXPECT_EQ(0, log.Count("Illegal state")) << log.Text();
    EXPECT_EQ(0, log.Count("Synchronization failed"));
    EXPECT_EQ(1u, Sent(Command::DAEMON_SUBSCRIBE).size());
}

// Events handed to the monitor one by one: the handlers' reports over real
// entries, moves decided by whole path components against the session's
// folder, and what is dropped.
TEST_F(Monitor_remote, EventsBecomeNotificationsOrAreDropped) {
    const std::string root = dir_.path();
    const std::string out = root + "/out";
    const std::string wx = root + "/wx";  // a sibling whose name begins like the folder's
    for (const std::string& d : {out, wx, w_ + "/sub", w_ + "/moved"}) fs::create_directories(d);
    for (const std::string& f : {w_ + "/a", w_ + "/b", out + "/c", wx + "/e", w_ + "/f", w_ + "/g", out + "/i"})
        Write(f);
    Create();
    auto session = Session();
    monitor_->Register_client(session.get());
    ASSERT_EQ(0, monitor_->Add_watch(w_, session.get()));

    auto stat_of = [](bool dir) {
        Tavela::Watcher::Structure::Stat stat;
        stat.is_root = false;
        stat.payload.SetInt("type", dir ? 1 : 2);
        return stat;
    };
    constexpr uint32_t NONE = 0;
    // Paths relative to the temporary folder, which serves as the base.
    struct {
        const char* name;
        Event::Event_e type;
        bool dir;
        std::string path, old_path;
        uint32_t change;
        std::string reported_path, reported_parent, reported_new;
    } cases[] = {
        {"file created", Event::CREATE, false, "/w/a", "", C_CREATE, w_ + "/a", w_, ""},
        {"directory created", Event::CREATE, true, "/w/sub", "", C_CREATE, w_ + "/sub", w_, ""},
        {"created and gone", Event::CREATE, false, "/w/gone", "", NONE, "", "", ""},
        {"file modified", Event::MODIFY, false, "/w/b", "", C_MODIFY, w_ + "/b", w_, ""},
        {"directory modified", Event::MODIFY, true, "/w/sub", "", NONE, "", "", ""},
        {"modified and gone", Event::MODIFY, false, "/w/gone", "", NONE, "", "", ""},
        {"file removed", Event::REMOVE, false, "/w/r", "", C_REMOVE, w_ + "/r", "", ""},
        {"directory removed", Event::REMOVE, true, "/w/rd", "", C_REMOVE, w_ + "/rd", "", ""},
        {"moved within", Event::MOVE, false, "/w/f", "/w/old-f", C_MOVE, w_ + "/old-f", w_, w_ + "/f"},
        {"directory moved within", Event::MOVE, true, "/w/moved", "/w/sub2", C_MOVE, w_ + "/sub2", w_, w_ + "/moved"},
        {"moved out", Event::MOVE, false, "/out/c", "/w/c", C_REMOVE, w_ + "/c", "", ""},
        {"moved out to the sibling", Event::MOVE, false, "/wx/e", "/w/e", C_REMOVE, w_ + "/e", "", ""},
        {"moved in", Event::MOVE, false, "/w/g", "/out/g", C_CREATE, w_ + "/g", "", ""},
        {"moved in from the sibling", Event::MOVE, false, "/w/a", "/wx/a", C_CREATE, w_ + "/a", "", ""},
        {"moved elsewhere", Event::MOVE, false, "/out/i", "/out/h", NONE, "", "", ""},
        {"moved and gone", Event::MOVE, false, "/w/gone", "/w/a", NONE, "", "", ""},
        {"unknown", Event::UNDEFINED, false, "/w/a", "", NONE, "", "", ""},
    };
    ScopedSyncDebugLevel engine(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(2, 1);
        const size_t before = session->Notes().size();
        monitor_->Process_event(session.get(), root, Event(c.type, c.path, c.old_path, stat_of(c.dir)));
        std::vector<Note> notes = session->Notes();
        if (c.change == NONE) {
            EXPECT_EQ(before, notes.size());
            continue;
        }
        ASSERT_EQ(before + 1, notes.size());
        const Note& n = notes.back();
        EXPECT_EQ(c.change, n.change);
        EXPECT_EQ(c.dir, n.is_dir);
        EXPECT_EQ(1, n.map_paths);
        EXPECT_EQ(c.reported_path, n.path);
        EXPECT_EQ(c.reported_parent, n.parent_path);
        EXPECT_EQ(c.reported_new, n.new_path);
        // The entry's node: the destination of a move, nothing for a removal.
        const std::string on_disk = root + c.path;
        EXPECT_EQ(c.type == Event::REMOVE ? 0 : Ino(on_disk), n.id);
        EXPECT_EQ(c.type == Event::REMOVE ? 0 : Ino(fs::path(on_disk).parent_path().string()), n.parent_id);
        if (c.type == Event::MOVE) {
            EXPECT_EQ(1, log.Count("[Sync_monitor_remote] Process_move(): check watches for client '"));
        }
    }
    {
        LogCapture log(2, 1);
        monitor_->Process_event(session.get(), root, Event(Event::MOVE, "/out/i", "/out/h", stat_of(false)));
        monitor_->Process_event(session.get(), root, Event(Event::MOVE, "/w/gone", "/w/a", stat_of(false)));
        monitor_->Process_event(session.get(), root, Event(Event::CREATE, "/w/gone", "", stat_of(false)));
        monitor_->Process_event(session.get(), root, Event(Event::UNDEFINED, "/w/a", "", stat_of(false)));
        const std::string& text = log.Text();
        EXPECT_NE(std::string::npos,
                  text.find("Process_move(): client watchs neither source or desitnation. Treat this as error."))
            << text;
        EXPECT_NE(std::string::npos, text.find("Process_move(): Stat failed on move destination (" + w_ + "/gone)"));
        EXPECT_NE(std::string::npos,
                  text.find("Process_file_creation(): Stat failed on created file (" + w_ + "/gone)"));
        EXPECT_NE(std::string::npos, text.find("Sync_monitor_remote::Process_event(): Skip unknown event {\"event\":"
                                               "\"UNDEFINED\",\"path\":\"/w/a\""));
    }
    // A session that has left is not called.
    monitor_->Unregister_client(session.get());
    const size_t before = session->Notes().size();
    try {
        monitor_->Process_event(session.get(), root, Event(Event::CREATE, "/w/a", "", stat_of(false)));
        ADD_FAILURE() << "no exception";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(4, e.Code());
        EXPECT_EQ("Synchronization interrupted", e.Reason());
    }
    EXPECT_EQ(before, session->Notes().size());
}

// Stopping the engine in the middle of a replay: the replay ends with
// "Synchronization interrupted", the version is not advanced, and the
// thread leaves though the session is still registered.
TEST_F(Monitor_remote, AStopDuringAReplayInterruptsIt) {
    WatchTreeBuilder::Files files;
    for (int i = 0; i < 5; ++i) {
        Write(w_ + "/f" + std::to_string(i));
        files["f" + std::to_string(i)] = WatchTreeBuilder::File(1);
    }
    WatchTreeBuilder builder(s_server->Spec(), domain_, w_);
    builder.AddSnapshot(files);
    ScopedSyncDebugLevel engine(0);
    LogCapture log(2, 1);
    Create();
    auto session = Session();
    session->continuous = true;
    session->Hold();
    monitor_->Register_client(session.get());
    ASSERT_EQ(0, monitor_->Add_watch(w_, session.get()));
    ASSERT_EQ(0, monitor_->Start_worker());
    ASSERT_TRUE(session->Wait_entered());
    EXPECT_EQ(1, monitor_->busy.load());
    EXPECT_EQ(10035, monitor_->Start_worker());
    // The stop is asked for from elsewhere while the session holds the first event.
    Sync_monitor_remote* monitor = monitor_.get();
    std::thread stopper([monitor] { monitor->RequestStop(); });
    while (!monitor->IsStopRequested()) std::this_thread::sleep_for(5ms);
    session->Release();
    stopper.join();
    monitor_.reset();

    EXPECT_EQ(1u, session->Notes().size());
    EXPECT_EQ(-1, Sync_point(*session).second);
    EXPECT_EQ("idle", session->Marks().back());
    const std::string& text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Sync_monitor_remote::Process(): [")) << text;
    EXPECT_NE(std::string::npos, text.find("Synchronization interrupted"));
    EXPECT_NE(std::string::npos, text.find("Sync_monitor_remote::Set_state(): Synchronization failed. Stop.."));
    EXPECT_NE(std::string::npos, text.find("Run(): Exited run loop."));
    EXPECT_NE(std::string::npos, text.find("~(): Consumer successfully deleted."));
}

// A scan the daemon ends with an error fails the pass; the record is built
// again from the stored subscription, which needs no new scan.
TEST_F(Monitor_remote, AFailedScanFailsThePassAndTheSubscriptionIsReopened) {
    Write(w_ + "/a");
    WatchTreeBuilder builder(s_server->Spec(), domain_, w_);
    builder.AddSnapshot({{"a", WatchTreeBuilder::File(1)}});
    WatchDaemon::Script failing;
    failing.error = 5;
    daemon_->SetScript(Command::SCANNER_SCAN, failing);
    ScopedSyncDebugLevel engine(0);
    LogCapture log(2, 1);
    Create();
    auto session = Session();
    monitor_->Register_client(session.get());
    ASSERT_EQ(0, monitor_->Add_watch(w_, session.get()));
    ASSERT_EQ(0, monitor_->Start_worker());
    ASSERT_TRUE(Wait_sent(Command::SCANNER_SCAN, 1));
    // Failed, reopened, and two successful passes: done.
    Sync_monitor_remote::Client_entry entry = Wait_sync_state(session.get(), Sync_monitor_remote::SYNC_DONE);
    EXPECT_EQ(Sync_monitor_remote::SYNC_DONE, entry.sync);
    EXPECT_EQ(Sync_monitor_remote::SCAN_NOT_NEEDED, entry.scan);
    monitor_->Unregister_client(session.get());
    monitor_.reset();
    const std::string& text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Sync_monitor_remote::Process(): [")) << text;
    EXPECT_NE(std::string::npos, text.find(" has an error"));
    EXPECT_EQ(1u, Sent(Command::SCANNER_SCAN).size());
    EXPECT_EQ(1u, Sent(Command::DAEMON_SUBSCRIBE).size());
    // Replayed once: the reopened subscription resumed from the stored version.
    EXPECT_EQ(1u, session->Notes().size());
}

}  // namespace
