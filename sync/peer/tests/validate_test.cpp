// The responder's validation of a set-up request, as a table over its
// steps: each case starts from a fresh docroot and configuration, changes
// the request, the configuration or the folders, and expects the code and
// the reason the initiator would be sent. Real lock files, real snapshot
// database files and the configuration loaded from "tavela.conf".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "LogCapture.h"
#include "setup_fixture.h"

using namespace setup_test;
namespace fs = std::filesystem;

namespace {

// One validation: a docroot with the pair's folder "pair", a server
// configuration, a stand-in instance and a request as the responder's
// reader leaves it for the initiator's folder "/home/me/pair".
struct Bench {
    // scheme goes before the docroot's path in the configuration.
    explicit Bench(const std::string& elements, const std::string& scheme = std::string()) {
        // The constructor makes the docroot and the pair's folder on disk before the configuration
        // naming them is loaded. A case that wants a missing folder therefore points localdir
        // elsewhere, as "/absent" does.
        docroot = dir.file("docroot");
        fs::create_directories(docroot + "/pair");
        std::string error;
        host.config = Load_config(dir.path(), scheme + docroot, elements, error);
        p.name = "pair1";
        // A leading slash counts from the docroot, not from the root of the file system: "/pair"
        // ends up as docroot + "/pair" once validation has accepted the request.
        p.localdir = "/pair";
        p.localdir_given = "/pair";
        p.remote_path = "/home/me/pair";
        // The direction is the initiator's view. A "pull" means this side sends, so an accepted
        // request leaves "push" in the same field.
        p.direction = "pull";
        p.private_dir = "~private-tav/pair1";
        // "0" says that the initiator has no snapshot database, which fits the fresh folders here.
        // Cases with a database on the other side change it to "1".
        p.db_present = "0";
        p.local_host = "me-host";
        p.version.clear();
        p.peer_version = "3.8.0.163156";
    }
    // An accepted request leaves its lock held in this object, so it is released here. The
    // destructor body runs before the members are destroyed, so dir still exists while the lock
    // file is being released.
    ~Bench() {
        if (lock.locked || lock.running) {
            EXPECT_EQ(0, tv_lockfile_release(&lock));
        }
    }
    // A copy would hold the same lock and release it a second time in its destructor.
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // The Sync_rpc object lives for this one call, while the results stay in p and lock for the
    // checks afterwards. The first address is this side's and ends up in p.local_host; the second
    // is the initiator's and ends up in p.host_ip.
    int32_t Run(Setup_channel channel) {
        Sync_rpc rpc(&host);
        return rpc.Validate_request(p, "127.0.0.1", "10.1.2.3", lock, channel);
    }
    std::string Pair() const { return docroot + "/pair"; }
    std::string Private() const { return Pair() + "/~private-tav/pair1"; }
    // The lock file sits beside the database under the same name plus ".lck", also when the
    // database itself does not exist yet.
    std::string Db_file() const { return Private() + "/snap.db"; }

    // Declared first and so destroyed last, after the host, the parameters and the lock that refer
    // to paths inside it.
    TempDir dir{"sync_validate"};
    std::string docroot;
    Setup_test_host host;
    Sync_session_params p;
    // Zeroed so that the destructor finds neither flag set when a request is refused before the
    // lock is taken.
    tv_lockfile lock{};
};

// The trailing members have defaults, so a row stops after the last value it needs. The reason is
// a function because many texts contain the docroot's path, which is known only once the row's
// Bench exists.
struct Case {
    const char* name;
    std::string elements;  // of the configuration's user
    // May be null for a request that is used as the constructor left it. It runs after the
    // configuration is loaded and before validation.
    std::function<void(Bench&)> prepare;
    int32_t code;
    // The reason the initiator is sent; ends with "*" for a prefix.
    std::function<std::string(const Bench&)> reason;
    // Runs after validation whatever the code was, so it can also clean up after a refusal.
    std::function<void(Bench&)> check = nullptr;
    Setup_channel channel = Setup_channel::Standard_streams;
};

// The text is captured by value, because the argument is often a temporary that is gone long
// before the row is evaluated.
std::function<std::string(const Bench&)> Text(const std::string& text) {
    return [text](const Bench&) { return text; };
}

// The first argument is the policy for incoming transfers, the second the one for outgoing
// transfers.
const std::string kAllow = Policies("allow", "allow");
const std::string kAuthRefused = "Management authorization refused: ";

// Runs each row in turn: reset the settings, build a Bench, prepare it, validate, then compare
// code, reason and side effects. A failed expectation does not stop the rows after it.
void Run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings are shared by the whole process. They are reset before the Bench is built,
        // because its constructor loads the row's configuration.
        Sync_settings::Get().Reset();
        // Lives until the end of the iteration, so the row's check still sees the lock held; the
        // destructor then releases it before the next row starts.
        Bench bench(c.elements);
        // A failing ASSERT inside prepare returns from that function only; validation still runs
        // and the remaining expectations are still evaluated.
        if (c.prepare) c.prepare(bench);
        // Started after prepare, so the captured text begins with the validation itself.
        LogCapture log(3, 0);
        const int32_t code = bench.Run(c.channel);
        EXPECT_EQ(code, c.code) << bench.p.error_text << "\n" << log.Text();
        // A row without a reason expects an empty error text. Accepted requests are thus also
        // checked for not leaving a message behind.
        const std::string reason = c.reason ? c.reason(bench) : std::string();
        // The star is dropped and just the part before it is compared. For "Unable to lock remote
        // database ... (*" the comparison ends with the opening bracket, so the details after it
        // may vary. An error text shorter than the prefix is simply unequal, as substr stops at
        // its end.
        if (!reason.empty() && reason.back() == '*') {
            EXPECT_EQ(bench.p.error_text.substr(0, reason.size() - 1), reason.substr(0, reason.size() - 1));
        } else {
            EXPECT_EQ(bench.p.error_text, reason);
        }
        // No log line carries a token.
        if (!bench.p.token.empty()) {
            // The check is skipped for an empty token, because searching for an empty string
            // succeeds at position 0 and the expectation would fail.
            EXPECT_EQ(log.Text().find(bench.p.token), std::string::npos);
        }
        // Has to come before the look for a leftover lock file: in the row with a second
        // responder, it is this call that releases the other holder's lock.
        if (c.check) c.check(bench);
        // A refused request leaves no lock behind.
        if (code != 0) {
            EXPECT_FALSE(fs::exists(bench.Db_file() + ".lck"));
        }
        // The storage choice is static state of the class, and one row switches it to memory.
        // Without putting it back, the rows after that one would not look at their database files.
        Sqlite3_SSDB::Set_storage(0, "");
    }
    // Keeps the last row's settings from reaching the test that runs next.
    Sync_settings::Get().Reset();
}

class ValidateTest : public ::testing::Test {
protected:
    // Called by the test framework once, before the first test of this suite, rather than before
    // each test.
    static void SetUpTestSuite() { tv_uac_initialize(); }
};

}  // namespace

TEST_F(ValidateTest, AuthenticationTypesAndPolicies) {
    // Keeps the bare pointer, which is enough because the callers pass string literals.
    const auto direction = [](const char* d) { return [d](Bench& b) { b.p.direction = d; }; };
    // The policy that counts follows from the direction: a push is incoming here, a pull is
    // outgoing, and bidi needs both. With "deny" for incoming and "allow" for outgoing, a pull
    // gets 0 and a push gets 45094. The listening socket demands a token even where both policies
    // allow the transfer, an undecodable token is refused despite "allow", and "TOKEN" shows that
    // the policy's case does not matter.
    const std::vector<Case> cases = {
        {"no token on the listening socket", kAllow, direction("pull"), 45094,
         Text(kAuthRefused + "Token required for transfer"), nullptr, Setup_channel::Listening_socket},
        {"inbound policy token, push", Policies("token", "allow"), direction("push"), 45094,
         Text(kAuthRefused + "Token required for transfer")},
        {"both allow, push", kAllow, direction("push"), 0, nullptr},
        {"both allow, pull", kAllow, direction("pull"), 0, nullptr},
        {"both allow, bidi", kAllow, direction("bidi"), 0, nullptr},
        {"inbound denied, pull passes", Policies("deny", "allow"), direction("pull"), 0, nullptr},
        {"inbound denied, push", Policies("deny", "allow"), direction("push"), 45094,
         Text(kAuthRefused + "Incoming transfer denied")},
        {"outbound denied, bidi", Policies("allow", "deny"), direction("bidi"), 45094,
         Text(kAuthRefused + "Outgoing transfer denied")},
        {"outbound token, pull without token", Policies("allow", "TOKEN"), direction("pull"), 45094,
         Text(kAuthRefused + "Token required for transfer")},
        {"a token that cannot be decoded", kAllow, [](Bench& b) { b.p.token = "not-a-token-at-all"; }, 45094,
         Text(kAuthRefused + "Unsupported authentication type: auth_unknown")},
    };
    Run_cases(cases);
}

TEST_F(ValidateTest, OptionsOfTheRequest) {
    // Unsupported or malformed options are refused with 45056 and a text naming the option. An
    // option given as "remote" describes this side, so validation moves its value into the local
    // field.
    const std::vector<Case> cases = {
        {"symlinks always", kAllow, [](Bench& b) { b.p.symlinks = "always"; }, 45056,
         Text("Symlink policy always not supported on Windows peer ")},
        {"symlinks follow", kAllow, [](Bench& b) { b.p.symlinks = "follow"; }, 0, nullptr},
        {"native ACLs pass", kAllow, [](Bench& b) { b.p.preserve_acls = "native"; }, 0, nullptr},
        {"native extended attributes", kAllow, [](Bench& b) { b.p.preserve_xattrs = "native"; }, 45056,
         Text("--preserve-xattrs=native not supported on this platform")},
        {"metafile extended attributes", kAllow, [](Bench& b) { b.p.preserve_xattrs = "metafile"; }, 0, nullptr},
        {"remote scan interval 05:00", kAllow, [](Bench& b) { b.p.remote_scan_interval = "05:00"; }, 0, nullptr,
         [](Bench& b) {
             EXPECT_EQ(b.p.scan_interval, "05:00");
             EXPECT_EQ(b.p.remote_scan_interval, "");
             // "05:00" is read as minutes and seconds: 5 * 60 + 0 = 300.
             EXPECT_EQ(b.p.scan_interval_value[0], 300);
         }},
        {"remote scan interval abc", kAllow, [](Bench& b) { b.p.remote_scan_interval = "abc"; }, 45056,
         Text("Remote scan interval is not a time spec ")},
        {"remote scan interval with the watch daemon", kAllow,
         [](Bench& b) {
             // The same value is accepted in the row without the daemon, so the daemon is what
             // causes the refusal.
             b.p.remote_scan_interval = "05:00";
             b.host.watch_daemon = true;
         },
         45056, Text("Remote scan interval not allowed when using rudavivozazi")},
        {"exclusion by age abc", kAllow, [](Bench& b) { b.p.exclude_dirs_older_than = "abc"; }, 45056,
         Text("--exclude-dirs-older-than is not a time or duration")},
        {"exclusion by age as a time", kAllow, [](Bench& b) { b.p.exclude_dirs_older_than = "2020-01-01T00:00:00"; }, 0,
         nullptr, [](Bench& b) { EXPECT_GT(b.p.exclude_dirs_older_than_value, 0); }},
        {"no exclusion by age", kAllow, nullptr, 0, nullptr,
         [](Bench& b) { EXPECT_EQ(b.p.exclude_dirs_older_than_value, -1); }},
        {"exclusion by age with the watch daemon", kAllow,
         [](Bench& b) {
             b.p.exclude_dirs_older_than = "3600";
             b.host.watch_daemon = true;
         },
         45056, Text("Exclude-dirs-older-than not allowed when using rudavivozazi")},
        {"inode format", kAllow, [](Bench& b) { b.p.inode_format = "posix"; }, 45056,
         Text("inode-format=posix is not supported on this platform")},
        {"the request turned around", kAllow, [](Bench& b) { b.p.direction = "push"; }, 0, nullptr,
         [](Bench& b) {
             // From here on the parameters are seen from the responder's side: direction inverted,
             // folder resolved to a full path, and the initiator's "me-host" replaced by the local
             // address given to Validate_request.
             EXPECT_EQ(b.p.direction, "pull");
             EXPECT_EQ(b.p.localdir, b.Pair());
             EXPECT_EQ(b.p.host_ip, "10.1.2.3");
             EXPECT_EQ(b.p.local_host, "127.0.0.1");
             EXPECT_EQ(b.p.peer_private_dir, "~private-tav/pair1");
             EXPECT_EQ(b.p.private_dir, "~private-tav/pair1");
             EXPECT_EQ(b.p.local_fs_storage, "1");
         }},
    };
    Run_cases(cases);
}

TEST_F(ValidateTest, SyncFolderAndDuplicates) {
    // The host's duplicate value drives two rows: 1 stands for a session already running and gives
    // 45061, while -1 stands for a list that could not be obtained and gives 45060. The request is
    // refused in both cases, so a failed lookup does not count as "no duplicate".
    const std::vector<Case> cases = {
        {"missing folder created", kAllow,
         [](Bench& b) {
             // Two levels are missing, so creating just the last one would not be enough.
             b.p.localdir = "/new/deeper";
             b.p.create_dir = "1";
         },
         0, nullptr, [](Bench& b) { EXPECT_TRUE(fs::is_directory(b.docroot + "/new/deeper")); }},
        {"missing folder", kAllow, [](Bench& b) { b.p.localdir = "/absent"; }, 45056,
         Text("Cannot find remote sync directory")},
        {"a file, not a folder", kAllow,
         [](Bench& b) {
             Write_file(b.docroot + "/plain", "x");
             b.p.localdir = "/plain";
         },
         45056, [](const Bench& b) { return "Path " + b.docroot + "/plain is not a directory"; }},
        {"duplicate tuple", kAllow, [](Bench& b) { b.host.duplicate = 1; }, 45061,
         Text("Duplicate remote session found")},
        {"no session list", kAllow, [](Bench& b) { b.host.duplicate = -1; }, 45060,
         Text("Failure checking for duplicate remote session")},
        {"configuration failed to load", kAllow,
         [](Bench& b) {
             // A configuration error is passed on with the host's own code and text, unchanged.
             b.host.config_error_code = 45093;
             b.host.config_error_text = "Unable to load docroot";
         },
         45093, Text("Unable to load docroot")},
    };
    Run_cases(cases);
}

TEST_F(ValidateTest, SnapshotDatabaseAndLock) {
    // Declared outside the table because one row's prepare takes this lock and its check releases
    // it, both through a reference.
    tv_lockfile other{};
    const auto peer_has_db = [](Bench& b) { b.p.db_present = "1"; };
    const auto own_db = [](Bench& b, const std::string& ldir, const std::string& host, const std::string& inode,
                           const std::string& checksum) {
        ASSERT_TRUE(Write_snapshot_db(b.Db_file(), ldir, host, b.p.remote_path, inode, checksum));
    };
    // Both sides must agree on whether a database exists. Neither or both is accepted, one without
    // the other is refused with 45078, and the text tells which side lacks it. A database that
    // exists must then match the request's folder, inode format and checksum.
    const std::vector<Case> cases = {
        {"new pair: private folder and lock", kAllow, nullptr, 0, nullptr,
         [](Bench& b) {
             EXPECT_TRUE(fs::is_directory(b.Private()));
             EXPECT_TRUE(fs::exists(b.Db_file() + ".lck"));
             EXPECT_TRUE(b.lock.locked);
         }},
        {"a second responder while the lock is fresh", kAllow,
         [&other](Bench& b) {
             // Validation has not run yet, so the private folder must be made here before a lock
             // file can be placed in it.
             fs::create_directories(b.Private());
             ASSERT_EQ(TV_OK, tv_lockfile_acquire_once(&other, b.Db_file().c_str(), 120));
         },
         45080, [](const Bench& b) { return "Unable to lock remote database " + b.Db_file() + " (*"; },
         [&other](Bench&) { EXPECT_EQ(0, tv_lockfile_release(&other)); }},
        {"peer has a database, no private folder here", kAllow, peer_has_db, 45078,
         Text("Local snapshot DB exists but remote does not.")},
        {"peer has a database, none here", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             // With the folder present but empty, the refusal names the database file; without the
             // folder, as in the row before, a shorter text is sent.
             fs::create_directories(b.Private());
         },
         45078,
         [](const Bench& b) {
             return "Local snapshot DB exists but remote snapshot DB " + b.Db_file() + " does not exist";
         }},
        {"a database here, none at the peer", kAllow,
         [&](Bench& b) { own_db(b, b.Pair(), "10.1.2.3", "hash", "sha1-sparse"); }, 45078,
         [](const Bench& b) { return "Local snapshot DB does not exist but remote DB " + b.Db_file() + " exists"; }},
        {"both have the database", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             own_db(b, b.Pair(), "10.1.2.3", "hash", "sha1-sparse");
         },
         0, nullptr},
        {"another remote host only logs", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             own_db(b, b.Pair(), "10.9.9.9", "hash", "sha1-sparse");
         },
         0, nullptr},
        {"another sync folder", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             own_db(b, "/elsewhere", "10.1.2.3", "hash", "sha1-sparse");
         },
         45078,
         [](const Bench& b) {
             // Each pair around "!" gives the request's value first and the stored one second. The
             // host and the remote path are equal here; the folder is the one that differs.
             return "Snapshot DB " + b.Db_file() + " was created for a different sync directory: 10.1.2.3!10.1.2.3 " +
                    b.Pair() + "!/elsewhere /home/me/pair!/home/me/pair";
         }},
        {"another inode format", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             own_db(b, b.Pair(), "10.1.2.3", "other", "sha1-sparse");
         },
         45078, Text("Snapshot DB uses a different inode format")},
        {"another checksum", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             own_db(b, b.Pair(), "10.1.2.3", "hash", "md5");
         },
         45078, Text("Snapshot DB uses a different checksum")},
        {"in-memory databases never exist here", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             own_db(b, b.Pair(), "10.1.2.3", "hash", "sha1-sparse");
             // Switched after the file has been written. The file is on disk, yet validation
             // treats the database as absent, and since the peer reports one, the request is
             // refused.
             Sqlite3_SSDB::Set_storage(SSDB_STORAGE_MEMORY, "");
         },
         45078,
         [](const Bench& b) {
             return "Local snapshot DB exists but remote snapshot DB " + b.Db_file() + " does not exist";
         }},
        {"reset clears the private folder it needs", kAllow,
         [&](Bench& b) {
             peer_has_db(b);
             b.p.reset = "1";
             // Folder and checksum are both wrong and would each be refused without the reset.
             // Acceptance shows that the old database is removed before it could be compared.
             own_db(b, "/elsewhere", "10.1.2.3", "hash", "md5");
             Write_file(b.Private() + "/stale", "x");
         },
         0, nullptr,
         [](Bench& b) {
             // The folder is gone and made again: the old contents have disappeared, but the lock
             // needs the folder to exist.
             EXPECT_TRUE(fs::is_directory(b.Private()));
             EXPECT_FALSE(fs::exists(b.Private() + "/stale"));
             EXPECT_FALSE(fs::exists(b.Db_file()));
             EXPECT_TRUE(b.lock.locked);
         }},
    };
    Run_cases(cases);
}

TEST_F(ValidateTest, DatabaseFolder) {
    // Shared by the rows of this test, unlike the docroot, which is new for each. What one row
    // leaves in it is still there for the next, so the lock released by Bench's destructor matters
    // here.
    TempDir db_root("sync_dbdir");
    const std::string configured = kAllow + "<mirra_db_dir>" + db_root.path() + "</mirra_db_dir>";
    const std::vector<Case> cases = {
        {"the configured folder replaces the peer's", configured,
         [](Bench& b) {
             // The initiator's choice is overwritten by the configured folder, not merged with it
             // or refused. Without mirra_db_dir, as in the last row, such a choice is refused with
             // 45078.
             b.p.localdbdir = "/tmp/peer-choice";
             b.p.direction = "push";
         },
         0, nullptr,
         [&db_root](Bench& b) {
             EXPECT_EQ(b.p.localdbdir, db_root.path());
             EXPECT_TRUE(fs::is_directory(db_root.path() + "/~private-tav/pair1"));
             // The lock follows the database into the configured folder instead of the pair's
             // private folder.
             EXPECT_TRUE(fs::exists(db_root.path() + "/~private-tav/pair1/snap.db.lck"));
             // Pulling from the initiator, this side needs its private folder.
             EXPECT_TRUE(fs::is_directory(b.Private()));
         }},
        {"a push responder with a database folder needs no private folder", configured,
         [](Bench& b) { b.p.direction = "pull"; }, 0, nullptr,
         [](Bench& b) {
             EXPECT_EQ(b.p.direction, "push");
             // This side only sends and keeps its database elsewhere, so nothing is created inside
             // the sync folder.
             EXPECT_FALSE(fs::exists(b.Private()));
         }},
        {"reset removes the database folder", configured,
         [&db_root](Bench& b) {
             b.p.reset = "1";
             Write_file(db_root.path() + "/~private-tav/pair1/snap.db", "old");
             // A second pair in the same database folder, to show that a reset reaches no further
             // than the pair being set up.
             Write_file(db_root.path() + "/~private-tav/other/snap.db", "kept");
         },
         0, nullptr,
         [&db_root](Bench&) {
             EXPECT_FALSE(fs::exists(db_root.path() + "/~private-tav/pair1/snap.db"));
             EXPECT_TRUE(fs::exists(db_root.path() + "/~private-tav/other/snap.db"));
         }},
        {"a peer's database folder without mirra_db_dir", kAllow, [](Bench& b) { b.p.localdbdir = b.dir.path(); },
         45078,
         [](const Bench& b) { return "Remote DB dir (" + b.dir.path() + ") not allowed without mirra_db_dir "; }},
    };
    Run_cases(cases);
}

TEST_F(ValidateTest, KeepFolderMountSignatureAndLogFolder) {
    // Both paths arrive in a "remote" field, are resolved below the docroot and move to the
    // matching "local" field. "/etc" therefore means docroot + "/etc" and is merely missing, while
    // "../../etc" is refused as outside, with the text quoting the path as it was sent.
    const std::vector<Case> cases = {
        {"keep folder outside the sync folder", kAllow,
         [](Bench& b) {
             fs::create_directories(b.docroot + "/keep");
             b.p.keepdirremote = "/keep";
         },
         0, nullptr,
         [](Bench& b) {
             EXPECT_EQ(b.p.keepdirlocal, b.docroot + "/keep");
             EXPECT_EQ(b.p.keepdirremote, "");
         }},
        {"keep folder missing", kAllow, [](Bench& b) { b.p.keepdirremote = "/nokeep"; }, 45056,
         [](const Bench& b) { return "Remote keep dir " + b.docroot + "/nokeep does not exist."; }},
        {"keep folder is a file", kAllow,
         [](Bench& b) {
             Write_file(b.docroot + "/keepfile", "x");
             // Without a leading slash the path is still taken from the docroot, just like "/keep"
             // above.
             b.p.keepdirremote = "keepfile";
         },
         45056, [](const Bench& b) { return "Remote keep dir " + b.docroot + "/keepfile must be a directory."; }},
        {"keep folder inside the sync folder, not excluded", kAllow,
         [](Bench& b) {
             fs::create_directories(b.Pair() + "/keep");
             // A full path that already lies below the docroot is used as it is; the docroot is
             // not put in front a second time.
             b.p.keepdirremote = b.Pair() + "/keep";
             // The expected reason is compared as a whole, so this shows that the refusal replaces
             // an earlier text rather than adding to it.
             b.p.error_text = "earlier text ";
         },
         45056,
         [](const Bench& b) {
             return "Remote keep dir inside of sync dir: " + b.Pair() +
                    "/keep. Remote keep dir must be excluded when located inside remote sync dir";
         }},
        {"keep folder inside the sync folder, excluded", kAllow,
         [](Bench& b) {
             fs::create_directories(b.Pair() + "/keep");
             b.p.keepdirremote = b.Pair() + "/keep";
             // The same folder as in the row before; this exclude rule in the request's filter
             // list is what makes it acceptable.
             ASSERT_EQ(TV_OK, tv_filter_list_add(b.p.filter_list, "-", "keep/", 1, nullptr));
         },
         0, nullptr},
        {"keep folder named from the docroot", kAllow, [](Bench& b) { b.p.keepdirremote = "/etc"; }, 45056,
         [](const Bench& b) { return "Remote keep dir " + b.docroot + "/etc does not exist."; }},
        {"keep folder climbing out", kAllow, [](Bench& b) { b.p.keepdirremote = "../../etc"; }, 45056,
         Text("Remote keep dir ../../etc is outside the docroot.")},
        {"mount signature present", kAllow,
         [](Bench& b) {
             Write_file(b.Pair() + "/.mounted", "");
             b.p.remotemountsignature = "pair/.mounted";
         },
         0, nullptr,
         [](Bench& b) {
             // "pair/.mounted" has become a full path below the docroot, and the field it arrived
             // in is cleared.
             EXPECT_EQ(b.p.localmountsignature, b.Pair() + "/.mounted");
             EXPECT_EQ(b.p.remotemountsignature, "");
         }},
        {"mount signature missing", kAllow, [](Bench& b) { b.p.remotemountsignature = "pair/.mounted"; }, 45056,
         [](const Bench& b) {
             return "Mount signature file " + b.Pair() +
                    "/.mounted does not exist. File system assumed to be unmounted";
         }},
        {"mount signature outside the docroot", kAllow,
         [](Bench& b) { b.p.remotemountsignature = "pair/../../../etc/passwd"; }, 45056,
         Text("Mount signature file pair/../../../etc/passwd is outside the docroot.")},
    };
    Run_cases(cases);
}

// Does not use Run_cases, because the configuration must contain the docroot's path and a table
// row's elements are fixed before its Bench creates the docroot.
TEST_F(ValidateTest, LogFolderUnderTheSyncFolder) {
    TempDir dir("sync_validate_log");
    const std::string docroot = dir.file("docroot");
    fs::create_directories(docroot + "/pair/logs");
    std::string error;
    Setup_test_host host;
    // The configuration diverts the process log into the folder.
    host.config =
        Load_config(dir.path(), docroot, kAllow + "<mirra_log_dir>" + docroot + "/pair/logs</mirra_log_dir>", error);
    Sync_session_params p;
    p.name = "pair1";
    p.localdir = "/pair";
    p.remote_path = "/home/me/pair";
    p.direction = "pull";
    p.private_dir = "~private-tav/pair1";
    tv_lockfile lock{};
    LogCapture log(3, 0);
    Sync_rpc rpc(&host);
    EXPECT_EQ(rpc.Validate_request(p, "127.0.0.1", "10.1.2.3", lock, Setup_channel::Standard_streams), 45056);
    EXPECT_EQ(p.error_text, "Remote log dir must not be under " + docroot + "/pair");
    // No Bench is there to release a lock, so the refusal itself must leave none held.
    EXPECT_FALSE(lock.locked);
    // The settings loaded here divert the process log into a temporary folder, which must not
    // carry over to the next test.
    Sync_settings::Get().Reset();
}

TEST_F(ValidateTest, PeerChosenPathsStayInside) {
    // Backslashes count as separators just like slashes, and the refusal quotes the path as
    // received. A path that stays inside is normalised instead: "//pair/./" becomes docroot +
    // "/pair". A pair name must be non-empty and contain no separator.
    const std::vector<Case> cases = {
        {"a way up in the folder", kAllow, [](Bench& b) { b.p.localdir = "/pair/../../etc"; }, 45056,
         Text("Remote directory /pair/../../etc is not allowed")},
        {"a way up with backslashes", kAllow, [](Bench& b) { b.p.localdir = "\\..\\etc"; }, 45056,
         Text("Remote directory \\..\\etc is not allowed")},
        {"a folder normalised inside", kAllow, [](Bench& b) { b.p.localdir = "//pair/./"; }, 0, nullptr,
         [](Bench& b) { EXPECT_EQ(b.p.localdir, b.Pair()); }},
        {"pair name with a way up", kAllow, [](Bench& b) { b.p.name = "../x"; }, 45056, Text("Invalid pair name ../x")},
        {"pair name with a slash", kAllow, [](Bench& b) { b.p.name = "a/b"; }, 45056, Text("Invalid pair name a/b")},
        {"pair name with a backslash", kAllow, [](Bench& b) { b.p.name = "a\\b"; }, 45056,
         Text("Invalid pair name a\\b")},
        {"empty pair name", kAllow, [](Bench& b) { b.p.name = ""; }, 45056, Text("Invalid pair name ")},
    };
    Run_cases(cases);
}

TEST_F(ValidateTest, DocrootAsFileUri) {
    // A docroot named by a URL is storage with a provider: the sync folder
    // keeps its wire form, the cloud-storage rules apply, and the database
    // must live in mirra_db_dir.
    TempDir db_root("sync_dbdir");
    // Hides the outer Case within this test. Plain values are enough, since none of the expected
    // texts contains a path made at run time.
    struct Case {
        const char* name;
        bool db_dir;
        const char* folder;
        const char* create;
        int32_t code;
        const char* reason;
    };
    const Case cases[] = {
        {"existing folder", true, "/pair", "", 0, ""},
        {"missing folder created below the docroot", true, "/made/here", "1", 0, ""},
        {"missing folder", true, "/absent", "", 45056, "Cannot find remote sync directory"},
        {"no database folder", false, "/pair", "", 45078,
         "Database can't be located on a cloud storage. Please set mirra_db_dir in tavela.conf."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sync_settings::Get().Reset();
        // The database folder is left out for the row that expects 45078, because a URL docroot
        // cannot hold the database itself.
        Bench bench(kAllow + (c.db_dir ? "<mirra_db_dir>" + db_root.path() + "</mirra_db_dir>" : std::string()),
                    "file://");
        bench.p.localdir = c.folder;
        bench.p.create_dir = c.create;
        // Set to a real checksum so that the later comparison with "none" proves that validation
        // changed it.
        bench.p.checksum = "sha1";
        LogCapture log(3, 0);
        EXPECT_EQ(bench.Run(Setup_channel::Standard_streams), c.code) << bench.p.error_text << log.Text();
        EXPECT_EQ(bench.p.error_text, c.reason);
        if (c.code != 0) continue;
        // With a plain docroot this field would now hold the full path; here "/pair" stays
        // "/pair".
        EXPECT_EQ(bench.p.localdir, c.folder);
        EXPECT_EQ(bench.p.local_fs_storage, "0");
        EXPECT_EQ(bench.p.checksum, "none");
        EXPECT_TRUE(fs::is_directory(bench.docroot + c.folder));
        // Nothing was made outside the docroot.
        EXPECT_FALSE(fs::exists(c.folder));
        EXPECT_TRUE(fs::exists(db_root.path() + "/~private-tav/pair1/snap.db.lck"));
        // Released here and not left to Bench's destructor, because the next line deletes the
        // folder that contains the lock file.
        EXPECT_EQ(TV_OK, tv_lockfile_release(&bench.lock));
        // The database folder is shared by the rows, so it is emptied to let the next one start as
        // a new pair.
        fs::remove_all(db_root.path() + "/~private-tav");
    }
    Sync_settings::Get().Reset();
}
