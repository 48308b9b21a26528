// The initiator's set-up against a scripted peer: test code on the far end
// of a socket pair reads the set-up request and writes the response with the
// peer link's own codecs. Lock files and snapshot databases are real files in
// a temporary folder.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"
#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "connection.h"
#include "rpc_host_stand_in.h"
#include "session_test_host.h"
#include "snap_file_system.h"
#include "snap_journal.h"
#include "sqlite3_ssdb.h"
#include "sync_setup.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_lockfile.h"
#include "tvplatform/tv_sysinfo.h"

namespace fs = std::filesystem;

namespace {

// What the scripted peer answers, and what it saw.
struct Peer_script {
    // The peer's preference as the initiator sees it ("pull": the peer
    // wants to send).
    std::string preference = "bidi";
    // "1" keeps what the initiator asked for, "0" refuses it, and an empty text is the answer of a
    // peer that does not know the option.
    std::string root_attrs = "1";
    std::string status;  // the response's status text
    bool echo_wrong_id = false;
    std::string compression;
    std::vector<std::string> transfer_threads;
    std::string mount_signature;
    // Makes the confirmation impossible to send, while the response itself still reaches the
    // initiator.
    bool close_after_response = false;
    std::string raw_response;  // written instead of a response when not empty
    // The tests set this to false where Run_setup is to succeed. Otherwise the peer would go on
    // reading for a confirmation, and Run_setup, which shuts the socket down only after a failure,
    // would wait in its join for as long as none came.
    bool read_confirmation = true;
    // Called after the request was read, before the response is written.
    std::function<void()> before_response;

    // From here on Play_peer fills in what it saw, on its own thread, so a test reads these fields
    // only after that thread was joined.
    bool got_request = false;
    std::string request_id;
    Sync_session_params request;
    // False both when reading the confirmation failed and when the script did not try to read it.
    bool got_confirmation = false;
    std::string conf_initiator_id, conf_responder_id;
    Sync_session_params confirmation;
};

constexpr const char* kResponderId = "responder-id-1";

// Plays the responder on fd until the exchange is over.
void Play_peer(int fd, Peer_script& script) {
    tv_feed feed{};
    tv_sock s{fd};
    // One socket carries both directions, so it is given twice.
    EXPECT_EQ(0, tv_feed_init_socket(&feed, s, s));
    bool had_rules = false;
    // Waits for the request and gives false when the channel ends before a whole one has come.
    // That is how a test learns that the initiator gave up before it spoke; the rest of the script
    // is then skipped.
    script.got_request = Sync_rpc::Read_setup_req(&feed, script.request, script.request_id, had_rules);
    if (script.got_request) {
        if (script.before_response) script.before_response();
        if (!script.raw_response.empty()) {
            EXPECT_EQ(static_cast<ssize_t>(script.raw_response.size()),
                      send(fd, script.raw_response.data(), script.raw_response.size(), MSG_NOSIGNAL));
            // Ends the stream behind the raw bytes, so that an initiator that wants more of a
            // message meets the end. With a two-byte answer it would otherwise keep waiting, and
            // Run_setup with it.
            shutdown(fd, SHUT_WR);
            EXPECT_EQ(0, tv_feed_destroy(&feed));
            return;
        }
        Sync_session_params answer;
        // With the preference "pull" the message says "push": the peer wants to send, so the
        // initiator would receive.
        answer.direction = Flip_direction(script.preference);  // the responder's own point of view
        answer.preserve_root_attrs = script.root_attrs;
        answer.error_text = script.status;
        answer.private_dir = "~private-tav/peer";
        answer.compression = script.compression;
        answer.transfer_threads = script.transfer_threads;
        answer.localmountsignature = script.mount_signature;
        const std::string echo = script.echo_wrong_id ? std::string("not-your-id") : script.request_id;
        // Refusing to receive before answering: the initiator's confirmation
        // can then never be written, however fast it comes.
        if (script.close_after_response) shutdown(fd, SHUT_RD);
        Sync_rpc::Send_setup_resp(&feed, answer, kResponderId, echo, 33001);
        if (script.close_after_response) {
            // Done after the response went out, so that the initiator can still read it and fails
            // at its confirmation, not earlier.
            shutdown(fd, SHUT_RDWR);
        } else if (script.read_confirmation) {
            script.got_confirmation = Sync_rpc::Read_setup_conf(&feed, script.confirmation, script.conf_initiator_id,
                                                                script.conf_responder_id, had_rules);
        }
    }
    EXPECT_EQ(0, tv_feed_destroy(&feed));
}

// Each test gets its own temporary folders and its own session table. The table reaches the peer
// endpoint through host_.rpc, which lets a test take the endpoint away or put another in its place
// without rebuilding the table.
class InitiatorSetupTest : public testing::Test {
protected:
    InitiatorSetupTest() : rpc_(nullptr), table_(std::make_unique<Sessions>(&host_)) {
        host_.rpc = &rpc_;
        host_.table = table_.get();
        fs::create_directories(Local());
        fs::create_directories(Db_root());
    }
    ~InitiatorSetupTest() override {
        // Sessions obtained from Snapshot are given back with Release, the same pairing that
        // Table_endpoint_host keeps between its two methods.
        for (Sync_session* s : table_->Snapshot()) {
            table_->Release(s);
            TV_IGNORE_RESULT(s->Stop(), "tear-down: the session goes either way");
        }
        // table_ is declared last and so destroyed first; host_ outlives it and must not be left
        // with a pointer to it.
        host_.table = nullptr;
        rpc_.Shutdown();
    }

    std::string Local() const { return dir_.file("Data"); }
    std::string Db_root() const { return dir_.file("db"); }
    // The default is the name of the pair that Params makes, so the plain call gives that pair's
    // database folder.
    std::string Db_dir(const std::string& name = "pair") const { return Db_root() + "/~private-tav/" + name; }

    // A pair with its database under the shared database folder.
    std::unique_ptr<Sync_session_params> Params(const std::string& direction = "bidi") {
        auto p = Make_pair_params(Local(), "/remote", "host.example");
        // Unlike the host name, so that a match by name and a match by address can be told apart.
        p->host_ip = "10.9.8.7";
        p->localdbdir = Db_root();
        p->direction = direction;
        return p;
    }

    // Runs Initiator_setup against the script; the lock record is released
    // here afterwards unless keep_lock.
    int32_t Run_setup(Sync_session_params& params, Peer_script& script, tv_lockfile* keep_lock = nullptr) {
        Peer_pipe pipe;
        // The peer needs a thread of its own, since Initiator_setup does not return before the
        // answer was read or the setup has failed.
        std::thread peer([&] { Play_peer(pipe.peer_fd, script); });
        Connection connection(&pipe.feed, Connection_endpoint{params.host_ip, 7200});
        // Starts zeroed, so that its locked flag reads as false when the setup fails before it
        // takes the lock.
        tv_lockfile own{};
        tv_lockfile* lock = keep_lock ? keep_lock : &own;
        std::string local_id, peer_id;
        const int32_t rc = table_->Initiator_setup(&connection, &params, local_id, peer_id, lock);
        // Has to come before the join. When the setup fails before it sends its request, Play_peer
        // is still waiting for one, and only the end of the channel lets its thread finish.
        if (rc != 0) shutdown(pipe.peer_fd, SHUT_RDWR);  // a peer still waiting ends
        peer.join();
        if (rc == 0) {
            // The id kept locally must be the one that travelled in the request, since the
            // responder's echo is compared with it.
            EXPECT_EQ(script.request_id, local_id);
            EXPECT_EQ(kResponderId, peer_id);
        }
        // A setup that never took the lock leaves nothing to release.
        if (!keep_lock && own.locked) {
            EXPECT_EQ(0, tv_lockfile_release(&own));
        }
        return rc;
    }

    // A snapshot database made by the snapshot store for a pair.
    void Make_database(const std::string& localdir, const std::string& host, const std::string& remote,
                       const std::string& checksum = "sha1-sparse") {
        auto p = Params();
        fs::create_directories(Db_dir());
        Snap_file_system store("P", p->name, localdir, p->private_dir, host, remote, "bidi", checksum, "0",
                               p->localdbdir, false, nullptr, nullptr, -1, false);
        // In a helper, a failed ASSERT leaves the helper only; the test that called it goes on.
        ASSERT_EQ(0, store.Open());
        // Closed again, so that the setup under test meets a database on disk that nobody holds
        // open.
        EXPECT_EQ(0, store.Close());
        ASSERT_TRUE(fs::exists(Db_dir() + "/snap.db"));
    }

    // A feed to a peer that a session is made over: the caller's, it must
    // outlive the session, so the fixture keeps it until the sessions stop.
    Peer_pipe& Session_pipe() { return session_pipes_.emplace_back(); }

    // Add_initiator_session over the pipe with the script on its far end:
    // its code, with the session (or null) in out and the reason in error.
    int32_t Add_session(Peer_pipe& pipe, Peer_script& script, Sync_session*& out, std::string& error) {
        // Unlike Run_setup, this does not shut the channel down after a failure, so a script used
        // here has to reach its end by itself even when the start fails.
        std::thread peer([&] { Play_peer(pipe.peer_fd, script); });
        out = nullptr;
        const int32_t rc = table_->Add_initiator_session(Params(), &out, &pipe.feed, error);
        peer.join();
        return rc;
    }

    // Declared first and so destroyed last, after the table whose sessions use these feeds. A list
    // also keeps its elements in place when another is added, so the references and feed pointers
    // already given out stay valid.
    std::list<Peer_pipe> session_pipes_;
    TempDir dir_{"initsetup"};
    Test_session_host host_;
    Sync_rpc rpc_;
    std::unique_ptr<Sessions> table_;
};

// Only "bidi" gives way: it takes over the peer's one-way preference. A one-way request needs the
// same direction from the peer, and even "bidi" on the other side is refused, as the last row
// shows. After a refusal the record still holds the direction that was asked for.
TEST_F(InitiatorSetupTest, DirectionIsSettledWithThePeersPreference) {
    struct Case {
        const char* requested;
        const char* peer_prefers;
        int32_t code;
        const char* settled;
    };
    const Case cases[] = {
        {"bidi", "pull", 0, "pull"},
        {"bidi", "bidi", 0, "bidi"},
        {"push", "push", 0, "push"},
        {"PUSH", "push", 0, "PUSH"},  // equal ignoring case: kept as given
        {"push", "pull", SESSION_ERR_SETUP, "push"},
        {"pull", "bidi", SESSION_ERR_SETUP, "pull"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.requested) + " against " + c.peer_prefers);
        auto p = Params(c.requested);
        Peer_script script;
        script.preference = c.peer_prefers;
        script.read_confirmation = false;
        EXPECT_EQ(c.code, Run_setup(*p, script));
        EXPECT_EQ(c.settled, p->direction);
        EXPECT_TRUE(script.got_request);
        // The request carried the pair as the peer sees it.
        EXPECT_EQ(Local(), script.request.remote_path);
        EXPECT_EQ("/remote", script.request.localdir);
    }
}

// A status counts as a refusal when it has the form of an error with a code. "Error: Local
// directory missing(45072)" gives the code 45072 and the text "Peer error: Local directory
// missing", while "just saying" changes nothing and the setup succeeds.
TEST_F(InitiatorSetupTest, AnswersThePeerMayGive) {
    struct Case {
        const char* what;
        std::string root_attrs;
        std::string status;
        bool wrong_id;
        int32_t code;
        std::string error_text;
        // The two ways of not getting root attributes differ. An empty answer sets the record to
        // "0" and the setup goes on; an explicit "0" makes it fail and leaves the record at "1".
        std::string record_root_attrs;
    };
    const Case cases[] = {
        {"root attributes not known to the peer", "", "", false, 0, "", "0"},
        {"root attributes kept", "1", "", false, 0, "", "1"},
        {"root attributes refused", "0", "", false, SESSION_ERR_INVALID, "Server does not allow preserve-root-attrs",
         "1"},
        {"the peer refuses with its code", "1", "Error: Local directory missing(45072)", false, 45072,
         "Peer error: Local directory missing", "1"},
        {"a message that is no error", "1", "just saying", false, 0, "", "1"},
        {"the peer echoes another id", "1", "", true, SESSION_ERR_SETUP, "", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Params();
        Peer_script script;
        script.root_attrs = c.root_attrs;
        script.status = c.status;
        script.echo_wrong_id = c.wrong_id;
        script.read_confirmation = false;
        EXPECT_EQ(c.code, Run_setup(*p, script));
        EXPECT_EQ(c.error_text, p->error_text);
        EXPECT_EQ(c.record_root_attrs, p->preserve_root_attrs);
    }
}

// Neither answer may make the initiator wait for more bytes or settle anything: the setup fails,
// and the record keeps its direction.
TEST_F(InitiatorSetupTest, NonsenseForAnAnswer) {
    const std::string cases[] = {
        std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10),  // no message header
        std::string("\xab\xad"),                                      // cut short
    };
    for (const std::string& raw : cases) {
        auto p = Params();
        Peer_script script;
        script.raw_response = raw;
        EXPECT_EQ(SESSION_ERR_SETUP, Run_setup(*p, script));
        EXPECT_TRUE(script.got_request);
        EXPECT_EQ("bidi", p->direction);
    }
}

// What the initiator asks for has to come back in the answer. Compression and transfer threads
// must be the same, so {"2", "4"} against {"2"} fails. A mount signature only has to be there:
// "sig" answered with "peer-sig" is accepted.
TEST_F(InitiatorSetupTest, OptionsBothEnginesMustSupport) {
    struct Case {
        const char* what;
        std::string compression, answer_compression;
        std::vector<std::string> threads, answer_threads;
        std::string mount_signature, answer_mount_signature;
        std::string xattrs;
        int32_t code;
        std::string error_text;
    };
    const Case cases[] = {
        {"compression the peer lacks",
         "zlib",
         "",
         {},
         {},
         "",
         "",
         "",
         SESSION_ERR_INVALID,
         "Server does not support requested compression"},
        {"the same compression", "zlib", "zlib", {}, {}, "", "", "", 0, ""},
        {"other transfer threads",
         "",
         "",
         {"2", "4"},
         {"2"},
         "",
         "",
         "",
         SESSION_ERR_INVALID,
         "Server does not support requested transfer threads"},
        {"the same transfer threads", "", "", {"2", "4"}, {"2", "4"}, "", "", "", 0, ""},
        {"mount signature unknown to the peer",
         "",
         "",
         {},
         {},
         "sig",
         "",
         "",
         SESSION_ERR_INVALID,
         "Server does not support mount signature"},
        {"mount signature known", "", "", {}, {}, "sig", "peer-sig", "", 0, ""},
        {"native extended attributes",
         "",
         "",
         {},
         {},
         "",
         "",
         "native",
         SESSION_ERR_INVALID,
         "--preserve-xattrs=native not supported on this platform"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Params();
        p->compression = c.compression;
        p->transfer_threads = c.threads;
        // The initiator's record keeps this signature under the remote side, while the scripted
        // peer answers in its own localmountsignature.
        p->remotemountsignature = c.mount_signature;
        p->preserve_xattrs = c.xattrs;
        Peer_script script;
        script.compression = c.answer_compression;
        script.transfer_threads = c.answer_threads;
        script.mount_signature = c.answer_mount_signature;
        script.read_confirmation = false;
        EXPECT_EQ(c.code, Run_setup(*p, script));
        EXPECT_EQ(c.error_text, p->error_text);
    }
}

// The database is made for one pair, and the rows then vary the folders, the host or the checksum.
// Folder names are compared with their case. A host may match by either of its two fields: the
// fifth row is called alias.example, but its host_ip is the "host.example" stored in the database,
// so it is let in.
TEST_F(InitiatorSetupTest, DatabaseOfAnotherPairIsRefusedBeforeAnyFolderIsMade) {
    Make_database(Local(), "host.example", "/remote");
    const std::string db_file = Db_dir() + "/snap.db";

    struct Case {
        const char* what;
        std::string localdir, remote, host, host_ip, checksum;
        int32_t code;
        std::string error_text;
    };
    const std::string other_folder = "The snapshot DB found, " + db_file + ", is for a different sync directory";
    const Case cases[] = {
        {"local folder differs only by case", dir_.file("data"), "/remote", "host.example", "10.9.8.7", "sha1-sparse",
         SESSION_ERR_OTHER_PAIR, other_folder},
        {"remote folder differs only by case", Local(), "/Remote", "host.example", "10.9.8.7", "sha1-sparse",
         SESSION_ERR_OTHER_PAIR, other_folder},
        {"another host", Local(), "/remote", "other.example", "10.0.0.1", "sha1-sparse", SESSION_ERR_OTHER_PAIR,
         "The snapshot DB found, " + db_file + ", is for a different remote host"},
        {"another checksum", Local(), "/remote", "host.example", "10.9.8.7", "md5", SESSION_ERR_OTHER_PAIR,
         "Snapshot DB uses a different checksum"},
        {"the host matched by address", Local(), "/remote", "alias.example", "host.example", "sha1-sparse", 0, ""},
        {"the same pair", Local(), "/remote", "host.example", "10.9.8.7", "sha1-sparse", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder whose name differs only by case does not exist yet on a case-sensitive file
        // system.
        fs::create_directories(c.localdir);
        auto p = Params();
        p->localdir = p->localdir_given = c.localdir;
        p->remote_path = c.remote;
        p->host = c.host;
        p->host_ip = c.host_ip;
        p->checksum = c.checksum;
        Peer_script script;
        script.read_confirmation = false;
        EXPECT_EQ(c.code, Run_setup(*p, script));
        EXPECT_EQ(c.error_text, p->error_text);
        if (c.code != 0) {
            // A setup that succeeds makes this folder in Local(), so the rows that pass have to
            // stay behind the refused ones that use the same local folder.
            EXPECT_FALSE(fs::exists(c.localdir + "/~private-tav"));
        } else {
            EXPECT_EQ("1", p->db_present);
        }
    }
}

TEST_F(InitiatorSetupTest, HeldLockRefusesWithoutTalkingToThePeer) {
    const std::string db_file = Db_dir() + "/snap.db";
    tv_lockfile other{};
    // A second lock record is enough to play the other engine: the lock refuses it even though
    // both belong to the same process.
    ASSERT_EQ(0, tv_lockfile_acquire_once(&other, db_file.c_str(), SYNC_DB_LOCK_STALE_SECONDS));

    auto p = Params();
    Peer_script script;
    EXPECT_EQ(SESSION_ERR_LOCK_BUSY, Run_setup(*p, script));
    // Position 0 means that the text begins with this; what follows the bracket is not compared.
    EXPECT_EQ(0u, p->error_text.find("Unable to lock database " + db_file + " (")) << p->error_text;
    // The peer's thread ended through the shutdown in Run_setup, without having read a request.
    EXPECT_FALSE(script.got_request);
    EXPECT_EQ(0, tv_lockfile_release(&other));
}

// An engine on this computer crashed holding the database's lock: its file is
// fresh, but the process it names is gone, so a restarted session starts at
// once instead of being refused until the file goes stale.
TEST_F(InitiatorSetupTest, LockOfACrashedEngineIsTakenAtOnce) {
    // A child that ends at once supplies a process id that did exist and is now gone. It leaves
    // with _exit so that the exit handlers and buffered output copied from the test process are
    // not run a second time.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child remains as a zombie whose id still counts as an
    // existing process, and the lock would seem to have a living owner.
    ASSERT_EQ(dead, waitpid(dead, &status, 0));
    const char* host = "";
    ASSERT_EQ(TV_OK, tv_hostname_ptr(&host));
    fs::create_directories(Db_dir());
    const std::string lck = Db_dir() + "/snap.db.lck";
    // The host has to be this computer's own name, because a process id can be checked only on the
    // machine that wrote it.
    std::ofstream(lck) << dead << ":0b5e6d7c-1a2b-4c3d-8e9f-a0b1c2d3e4f5:" << host << "\n";

    auto p = Params();
    Peer_script script;
    script.read_confirmation = false;
    tv_lockfile lock{};
    ASSERT_EQ(0, Run_setup(*p, script, &lock)) << p->error_text;
    EXPECT_TRUE(script.got_request);
    std::ifstream in(lck);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file must hold exactly the new owner's line, so the dead engine's line was replaced and
    // not added to.
    EXPECT_EQ(std::string(lock.line), line);
    EXPECT_EQ(0, tv_lockfile_release(&lock));
}

TEST_F(InitiatorSetupTest, InMemoryDatabasesAreNeverPresent) {
    // A matching database does lie on disk, so the "0" expected below can come only from the kind
    // of storage.
    Make_database(Local(), "host.example", "/remote");
    Sync_settings& settings = Sync_settings::Get();
    // The settings are shared by the whole process and must be put back. Until then the test uses
    // EXPECT checks, since a failed ASSERT would return with the memory setting still in force for
    // later tests.
    const int32_t saved = settings.db_kind;
    settings.db_kind = SSDB_STORAGE_MEMORY;
    auto p = Params();
    Peer_script script;
    script.read_confirmation = false;
    {
        ScopedSyncDebugLevel level(0);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        EXPECT_EQ(0, Run_setup(*p, script));
        EXPECT_TRUE(log.Has("[Sessions] Local DB does not exist.")) << log.Text();
    }
    settings.db_kind = saved;
    EXPECT_EQ("0", p->db_present);
    EXPECT_EQ("0", script.request.db_present);  // the peer was told so
}

// Makes a folder that nothing inside can be removed from: read-only for an
// ordinary user, immutable for root. False when the file system allows
// neither.
class Stuck_folder {
public:
    explicit Stuck_folder(const std::string& dir) : dir_(dir) {
        fs::create_directories(dir);
        // The folder must not be empty. Removing an empty one takes write permission in its parent
        // only, whereas deleting this file needs it in the folder itself.
        std::ofstream(dir + "/kept") << "x";
        if (geteuid() != 0) {
            chmod(dir.c_str(), 0555);
            mode_set_ = true;
        } else {
            // Permission bits do not stop root, so root sets the immutable flag instead. Not every
            // file system knows it, and immutable_ stays false where the request fails.
            fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_IMMUTABLE_FL;
                immutable_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
            }
        }
    }
    // Has to run before the fixture deletes its temporary folder, which would otherwise fail on
    // the same obstacle. As a local of the test body, the object goes before the fixture does.
    ~Stuck_folder() {
        if (mode_set_) chmod(dir_.c_str(), 0755);
        if (immutable_) {
            int flags = 0;
            // The flags are read again so that only the immutable one is cleared and the others
            // stay as they are.
            if (ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
        }
        if (fd_ >= 0) close(fd_);
    }
    // Ask this before relying on the folder: when it gives false, the removal would succeed and
    // the test would prove nothing.
    bool Works() const { return mode_set_ || immutable_; }

private:
    std::string dir_;
    // Opened only for root and kept open, because the destructor clears the flag through it.
    int fd_ = -1;
    bool mode_set_ = false;
    bool immutable_ = false;
};

TEST_F(InitiatorSetupTest, ResetClearsEverythingButTheHeldLock) {
    Make_database(Local(), "host.example", "/remote");
    fs::create_directories(Local() + "/~private-tav/pair/transfers");
    std::ofstream(Local() + "/~private-tav/pair/transfers/part") << "x";
    std::ofstream(Db_dir() + "/deferred-deletes") << "x";

    auto p = Params();
    p->reset = "1";
    Peer_script script;
    script.read_confirmation = false;
    tv_lockfile lock{};
    // Another engine trying the database while the reset runs finds it held.
    script.before_response = [&] {
        tv_lockfile other{};
        // Runs on the peer's thread between request and response, while the initiator waits for
        // its answer with the lock held. The record never gets the lock, so there is nothing to
        // release.
        EXPECT_EQ(TV_ELOCKED, tv_lockfile_acquire_once(&other, (Db_dir() + "/snap.db").c_str(), 120));
    };
    ASSERT_EQ(0, Run_setup(*p, script, &lock));
    EXPECT_EQ("0", p->db_present);
    EXPECT_EQ("0", script.request.db_present);

    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(Db_root())) left.push_back(e.path().string());
    // The database and the deferred deletes are gone; the two folders and the lock file remain.
    // The order of the list is certain although directory order is not, because each folder here
    // has a single entry.
    EXPECT_EQ(std::vector<std::string>({dir_.file("db/~private-tav"), Db_dir(), Db_dir() + "/snap.db.lck"}), left);
    EXPECT_FALSE(fs::exists(Local() + "/~private-tav/pair/transfers"));
    EXPECT_TRUE(fs::is_directory(Local() + "/~private-tav/pair"));  // made again for the pair
    // The reset has to work around the lock file. Deleting it and making it again would leave a
    // moment in which another engine could take the database.
    EXPECT_EQ(0, tv_lockfile_is_lost(&lock));
    EXPECT_EQ(0, tv_lockfile_release(&lock));
    EXPECT_FALSE(fs::exists(Db_dir() + "/snap.db.lck"));
}

TEST_F(InitiatorSetupTest, ResetOfADatabaseInThePrivateFolder) {
    auto p = Params();
    // Without a database folder of its own, the database lies in the pair's private folder, next
    // to the transfers, and the reset has to clear both from there while the lock file stays.
    p->localdbdir.clear();
    const std::string private_path = Local() + "/~private-tav/pair";
    fs::create_directories(private_path + "/transfers");
    std::ofstream(private_path + "/snap.db") << "old";
    std::ofstream(private_path + "/transfers/part") << "x";
    p->reset = "1";
    Peer_script script;
    script.read_confirmation = false;
    tv_lockfile lock{};
    ASSERT_EQ(0, Run_setup(*p, script, &lock));
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(private_path)) left.push_back(e.path().string());
    EXPECT_EQ(std::vector<std::string>({private_path + "/snap.db.lck"}), left);
    EXPECT_EQ(0, tv_lockfile_release(&lock));
}

TEST_F(InitiatorSetupTest, ResetWhoseFolderCannotBeRemoved) {
    Make_database(Local(), "host.example", "/remote");
    Stuck_folder stuck(Db_dir() + "/stuck");
    if (!stuck.Works()) GTEST_SKIP() << "this file system lets everything be removed";

    auto p = Params();
    p->reset = "1";
    Peer_script script;
    // The reset comes before the request, so a failure here ends the setup while the peer has not
    // yet been told anything about the database.
    EXPECT_EQ(SESSION_ERR_DATABASE, Run_setup(*p, script));
    // The text names the pair's whole database folder, not the entry inside it that could not be
    // removed.
    EXPECT_EQ("failed to delete snapshot DB directory " + Db_dir(), p->error_text);
    EXPECT_FALSE(script.got_request);
}

// The record is given away with the call, so the error argument is where the caller finds the
// reason. It carries the record's own text when the setup left one, as for the lock, and otherwise
// a general one.
TEST_F(InitiatorSetupTest, FailedSetUpGivesTheRecordsReason) {
    const std::string db_file = Db_dir() + "/snap.db";
    tv_lockfile other{};
    ASSERT_EQ(0, tv_lockfile_acquire_once(&other, db_file.c_str(), SYNC_DB_LOCK_STALE_SECONDS));
    struct Case {
        const char* what;
        bool endpoint;
        int32_t code;
        std::string error;
    };
    const Case cases[] = {
        {"database locked by another engine", true, SESSION_ERR_LOCK_BUSY, "Unable to lock database " + db_file},
        {"no peer endpoint yet", false, SESSION_ERR_SETUP, "failed to start sync session"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_.rpc = c.endpoint ? &rpc_ : nullptr;
        Peer_pipe pipe;
        Sync_session* out = nullptr;
        std::string error;
        // No scripted peer runs here: both rows have to fail before anything is sent, and a
        // request would find nobody to answer it.
        EXPECT_EQ(c.code, table_->Add_initiator_session(Params(), &out, &pipe.feed, error));
        EXPECT_EQ(0u, error.find(c.error)) << error;
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0u, table_->Count());
        EXPECT_EQ(0u, pipe.Pending_bytes(50));  // the peer heard nothing
    }
    host_.rpc = &rpc_;
    // The other engine's lock was left alone.
    EXPECT_EQ(0, tv_lockfile_release(&other));
}

TEST_F(InitiatorSetupTest, ConfirmationThatCannotBeSentLeavesNoSession) {
    Peer_script script;
    script.close_after_response = true;
    // A local pipe is enough because no session is left to use its feed after the call. Tests that
    // keep a session take theirs from Session_pipe.
    Peer_pipe pipe;
    Sync_session* out = nullptr;
    std::string error;
    EXPECT_EQ(SESSION_ERR_SETUP, Add_session(pipe, script, out, error));
    EXPECT_EQ("failed to start remote sync session", error);
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, table_->Count());
    // The session was already announced when the confirmation failed. No closing report follows;
    // the caller learns of the end from the code and the error text.
    EXPECT_EQ(1u, host_.Wait_for(SYNC_EVENT_SESSION_OPENED, 1).size());
    EXPECT_TRUE(host_.Seen(SYNC_EVENT_SESSION_CLOSED).empty());
    EXPECT_FALSE(fs::exists(Db_dir() + "/snap.db.lck"));  // the lock went with the session
}

TEST_F(InitiatorSetupTest, SessionIsListedAndConfirmed) {
    Peer_script script;
    script.preference = "push";
    Sync_session* out = nullptr;
    std::string error;
    ASSERT_EQ(0, Add_session(Session_pipe(), script, out, error)) << error;
    ASSERT_NE(nullptr, out);
    EXPECT_TRUE(script.got_confirmation);
    // The confirmation names both ids, the one made by the initiator and the one the responder
    // sent back.
    EXPECT_EQ(script.request_id, script.conf_initiator_id);
    EXPECT_EQ(kResponderId, script.conf_responder_id);
    EXPECT_EQ(out->Local_id(), out->Pair_id());  // an initiator's pair is its own id
    EXPECT_EQ(kResponderId, out->Peer_id());
    // The request said "bidi", and the peer's preference settled it.
    EXPECT_EQ("push", out->Get_params()->direction);
    EXPECT_EQ(40u, out->Pair_hash().size());
    const auto opened = host_.Wait_for(SYNC_EVENT_SESSION_OPENED, 1);
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(out, opened[0].session);
    EXPECT_EQ("host.example", opened[0].host_ip);
    EXPECT_EQ(0, opened[0].db_present);
    EXPECT_TRUE(fs::exists(Db_dir() + "/snap.db.lck"));  // held for the session's life
}

// The peer endpoint as the engine runs it, over the fixture's session table.
class Table_endpoint_host : public Rpc_host_stand_in {
public:
    explicit Table_endpoint_host(Sessions& table) : table_(table) {}
    std::vector<Sync_session_base*> Get_all_sessions() override {
        ++passes;
        std::vector<Sync_session_base*> all;
        for (Sync_session* s : table_.Snapshot()) all.push_back(s);
        return all;
    }
    // The cast holds because the sessions handed out by Get_all_sessions come from this table,
    // which lists nothing but Sync_session objects.
    void Release_session(Sync_session_base* session) override {
        TV_IGNORE_RESULT(table_.Release(static_cast<Sync_session*>(session)), "the test's sessions stay listed");
    }

    std::atomic<uint64_t> passes{0};  // lists taken: two a pass

private:
    Sessions& table_;
};

// A session listed while the endpoint's thread waits for input is read from
// at once: its peer's first message does not wait for that wait to end.
TEST_F(InitiatorSetupTest, TheEndpointReadsAListedSessionWithoutWaitingOutItsWait) {
    // Declared before the endpoint, which keeps a pointer to it, and so destroyed after it.
    Table_endpoint_host endpoint_host(*table_);
    Sync_rpc endpoint(&endpoint_host);
    endpoint.Set_idle_wait_ms(3600 * 1000);  // a pass ends by a wake alone
    // The table finds its endpoint through host_, so from now on a newly listed session concerns
    // this endpoint and not the fixture's rpc_.
    host_.rpc = &endpoint;
    ASSERT_EQ(0, endpoint.Start());
    // The first pass has listed no session and waits.
    ASSERT_TRUE(engine_test::Eventually([&] { return endpoint_host.passes.load() >= 2; }));

    Peer_script script;
    Peer_pipe& pipe = Session_pipe();
    Sync_session* out = nullptr;
    std::string error;
    ASSERT_EQ(0, Add_session(pipe, script, out, error)) << error;
    ASSERT_NE(nullptr, out);

    // The peer's snapshot journal, its first message after the set-up.
    tv_feed peer_feed{};
    // Add_session joined the peer's thread, which had destroyed its feed, so a new feed can take
    // over the same socket without a second reader on it.
    tv_sock s{pipe.peer_fd};
    ASSERT_EQ(0, tv_feed_init_socket(&peer_feed, s, s));
    {
        // The inner block ends this connection before the feed it uses is destroyed.
        Connection peer_side(&peer_feed, Connection_endpoint{"127.0.0.1", 7200});
        // The endpoint serves only as the writer of the message. It goes out on the peer's side of
        // the pipe, and the endpoint's own thread then has to read it for the listed session.
        ASSERT_TRUE(endpoint.Send_half_final_commit_journal(&peer_side, Snap_journal()));
        EXPECT_TRUE(engine_test::Eventually([&] { return out->In_queue_length() == 1; }));
    }
    EXPECT_EQ(0, tv_feed_destroy(&peer_feed));

    // The endpoint is local to this test while host_ lives on into the tear-down. Its thread has
    // to end here, and host_.rpc must point to the fixture's object again before the endpoint is
    // destroyed.
    endpoint.Shutdown();
    EXPECT_EQ(0, endpoint.Stop());
    host_.rpc = &rpc_;
}

TEST_F(InitiatorSetupTest, TwoStartsRacingForOneTupleOneWins) {
    // Two database folders, so that both get their lock; the peers answer
    // only once both requests have arrived, so both passed the first
    // duplicate test.
    std::mutex m;
    std::condition_variable cv;
    int requests = 0;
    auto barrier = [&] {
        // Runs on both peer threads. The first to arrive gives up the mutex while it waits, so
        // that the second can count itself and wake it. After ten seconds it goes on regardless,
        // so that a start that sent no request fails the checks below instead of hanging the test.
        std::unique_lock<std::mutex> hold(m);
        ++requests;
        cv.notify_all();
        cv.wait_for(hold, std::chrono::seconds(10), [&] { return requests == 2; });
    };
    Peer_script scripts[2];
    Peer_pipe* pipes[2] = {&Session_pipe(), &Session_pipe()};
    int32_t codes[2] = {-1, -1};
    std::string errors[2];
    std::thread peers[2], starts[2];
    for (int i = 0; i < 2; ++i) {
        scripts[i].before_response = barrier;
        peers[i] = std::thread([&, i] { Play_peer(pipes[i]->peer_fd, scripts[i]); });
        const std::string db_root = dir_.file("db" + std::to_string(i));
        fs::create_directories(db_root);
        auto params = Params();
        params->localdbdir = db_root;
        params->host_ip = params->host;  // the duplicate test compares host_ip with a listed host
        // The record crosses to the thread as a raw pointer and is wrapped again in the call,
        // which passes its ownership on to the table.
        starts[i] = std::thread([&, i, p = params.release()]() mutable {
            Sync_session* out = nullptr;
            codes[i] = table_->Add_initiator_session(std::unique_ptr<Sync_session_params>(p), &out, &pipes[i]->feed,
                                                     errors[i]);
            // The losing start's peer has sent its response and waits for a confirmation that will
            // not come; without this its join would not return.
            if (codes[i] != 0) shutdown(pipes[i]->peer_fd, SHUT_RDWR);
        });
    }
    // The starts are joined first, because the shutdown made there is what lets a loser's peer
    // finish. Codes and errors are read only after both joins.
    for (int i = 0; i < 2; ++i) starts[i].join();
    for (int i = 0; i < 2; ++i) peers[i].join();
    EXPECT_EQ(2, requests);
    // Either start may win. If both failed, this picks the second and the next check reports its
    // code; if both succeeded, the check for the duplicate fails.
    const int winner = codes[0] == 0 ? 0 : 1;
    EXPECT_EQ(0, codes[winner]);
    EXPECT_EQ(SESSION_ERR_DUPLICATE_SESSION, codes[1 - winner]);
    EXPECT_EQ("duplicate local session", errors[1 - winner]);
    // The loser must not stay listed, not even as a session that was never confirmed.
    EXPECT_EQ(1u, table_->Count());
}

}  // namespace
