// The tvcp stand-in run as a child process against a bare loopback listener
// that speaks DREXMGR through the management-message functions: the desktop
// worker's command line, a library job started through the runtime's process
// start, the test login, the persistent session and the scripted failures.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TvcpHarness.h"
#include "TvcpListener.h"
#include "tv_mgmt.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_process.h"
#include "tvplatform/tv_sock.h"

namespace {

using tvcpharness::b64;
using tvcpharness::readFile;
using tvcpharness::writeFile;

using tvcpharness::Child;
using tvcpharness::Listener;
using tvcpharness::Msg;
using tvcpharness::readRecord;
using tvcpharness::TvcpFolder;
using tvcpharness::waitForRecord;

const int kWaitSeconds = 60;

std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += {hex[md[i] >> 4], hex[md[i] & 15]};
    return out;
}

// The desktop worker's command line as its argument string splits into tokens.
std::vector<std::string> desktopArgs(const TvcpFolder& f, const std::string& port, const std::string& id,
                                     const std::string& sourceRoot, const std::string& pathsFile,
                                     const std::string& destination) {
    return {f.program(),
            "-L",
            f.file("log"),
            "-P",
            "33001",
            "--policy=fair",
            "-U",
            "2",
            "-l",
            "10000",
            "-d",
            "-k",
            "2",
            "-M",
            port,
            "-u",
            id,
            "--ignore-host-key",
            "--precalculate-job-size",
            "--user=alice",
            "--host=files.example.test",
            "--mode=send",
            "--dest64",
            "--tags64=" + b64("{ \"x\" : 1 }"),
            "--file-manifest=text",
            "--file-manifest-path=" + f.file("data"),
            "--source-prefix64=" + b64(sourceRoot + "/"),
            "--file-list=" + pathsFile,
            b64(destination)};
}

const std::vector<std::string> kDesktopEnv = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "TAVELA_SCP_PASS=secret",
                                              "TAVELA_SCP_TOKEN=tok-1", "TAVELA_SCP_COOKIE=c-1"};

TEST(Tvcp, DesktopWorkerUploadReportsAndCopies) {
    TvcpFolder f;
    ASSERT_TRUE(f.ok());
    f.setScenario("[default]\npassword secret\ntoken tok-1\ncookie c-1\n[host files.example.test]\nremote-root " +
                  f.file("remote") + "\nchunk-size 4\nsession-id 42\n");
    writeFile(f.file("local/a.txt"), "hello");
    writeFile(f.file("local/sub/b.bin"), std::string("\0\1\2", 3));
    writeFile(f.file("data/file-list.utf8"), "a.txt\nsub/b.bin\n");
    std::filesystem::create_directories(f.file("data"));
    Listener l;
    Child c(desktopArgs(f, l.port(), "xfer-1", f.file("local"), f.file("data/file-list.utf8"), "/inbox"), kDesktopEnv);
    ASSERT_TRUE(l.accept());

    Msg init;
    ASSERT_TRUE(l.readUntil(TV_MGMT_INIT, &init));
    EXPECT_EQ(init.version, 2);
    EXPECT_EQ(init.get(TV_MGMT_F_UserStr), "xfer-1");
    EXPECT_EQ(init.get(TV_MGMT_F_SessionId), "42");
    EXPECT_EQ(init.get(TV_MGMT_F_User), "alice");
    EXPECT_EQ(init.get(TV_MGMT_F_Host), "files.example.test");
    EXPECT_EQ(init.get(TV_MGMT_F_Direction), "Send");
    EXPECT_EQ(init.get(TV_MGMT_F_Encryption), "Yes");
    EXPECT_EQ(init.get(TV_MGMT_F_Rate), "10000");
    EXPECT_EQ(init.get(TV_MGMT_F_Token), "tok-1");
    EXPECT_EQ(init.get(TV_MGMT_F_Cookie), "c-1");
    Msg query;
    ASSERT_TRUE(l.readUntil(TV_MGMT_QUERY, &query));
    EXPECT_EQ(query.get(TV_MGMT_F_Query), "PASSWORD");
    ASSERT_TRUE(l.send(TV_MGMT_QUERYRSP, {{TV_MGMT_F_Query, "PASSWORD"},
                                          {TV_MGMT_F_Password, "secret"},
                                          {TV_MGMT_F_Token, "tok-1"},
                                          {TV_MGMT_F_Cookie, "c-1"}}));
    Msg done;
    ASSERT_TRUE(l.readUntil(TV_MGMT_DONE, &done));
    EXPECT_EQ(c.wait(kWaitSeconds), 0);

    EXPECT_EQ(l.count(TV_MGMT_SESSION), 1);
    EXPECT_EQ(l.count(TV_MGMT_STOP), 2);
    EXPECT_EQ(l.count(TV_MGMT_STATS), 3);  // "hello" in chunks of 4, then the 3 bytes
    EXPECT_EQ(done.get(TV_MGMT_F_TransfersPassed), "2");
    EXPECT_EQ(done.get(TV_MGMT_F_TransferBytes), "8");
    EXPECT_EQ(readFile(f.file("remote/inbox/a.txt")), "hello");
    EXPECT_EQ(readFile(f.file("remote/inbox/b.bin")), std::string("\0\1\2", 3));
    const std::string manifest = done.get(TV_MGMT_F_ManifestFile);
    EXPECT_EQ(manifest.rfind(f.file("data/"), 0), 0u);
    EXPECT_EQ(readFile(manifest),
              "\"" + f.file("local/a.txt") + "\" 5 completed\n\"" + f.file("local/sub/b.bin") + "\" 3 completed\n");

    tvcpharness::Record r = readRecord(f.recordPath("xfer-1"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.section, "host files.example.test");
    EXPECT_EQ(r.argv, desktopArgs(f, l.port(), "xfer-1", f.file("local"), f.file("data/file-list.utf8"), "/inbox"));
    EXPECT_TRUE(r.hasEnv("TAVELA_SCP_PASS=secret"));
    EXPECT_TRUE(r.hasEnv("PATH=/usr/bin:/bin"));
    EXPECT_TRUE(r.unknown.empty());
    ASSERT_EQ(r.pathfileData.size(), 1u);
    EXPECT_EQ(r.pathfileData[0], "a.txt\nsub/b.bin\n");
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_NE(r.received[0].find("Password: secret\n"), std::string::npos);
}

TEST(Tvcp, LibraryJobThroughTheRuntimeProcessStart) {
    TvcpFolder f;
    ASSERT_TRUE(f.ok());
    f.setScenario("[default]\npassword pw\n[userstr job-9]\nremote-root " + f.file("remote") + "\n");
    writeFile(f.file("remote/srv/one.txt"), "first file");
    writeFile(f.file("list.tmp"), "/srv/one.txt\nrenamed.txt\n");
    std::filesystem::create_directories(f.file("down"));
    Listener l;
    // Glued options, a quoted user token, a plain final destination.
    const std::string cmd = "\"" + f.program() + "\" -M" + l.port() +
                            " -q -m0 -l10000 -P22 -O33001 -ujob-9 -c aes128 --policy=fair -k2 -DD"
                            " --mode=recv --host=srv.example.test \"--user=bob\" --overwrite=diff"
                            " --file-manifest=none --file-checksum=sha-256 --bogus-option  \"--file-pair-list=" +
                            f.file("list.tmp") + "\" \"" + f.file("down") + "\"";
    const char* env[] = {"TAVELA_SCP_PASS=pw", "USER=bob"};
    ASSERT_EQ(tv_process_run_env(cmd.c_str(), env, 2), TV_OK);
    ASSERT_TRUE(l.accept());
    Msg init;
    ASSERT_TRUE(l.readUntil(TV_MGMT_INIT, &init));
    EXPECT_EQ(init.get(TV_MGMT_F_UserStr), "job-9");
    EXPECT_EQ(init.get(TV_MGMT_F_Direction), "Receive");
    EXPECT_EQ(init.get(TV_MGMT_F_Cipher), "aes128");
    ASSERT_TRUE(l.readUntil(TV_MGMT_QUERY));
    ASSERT_TRUE(l.send(TV_MGMT_QUERYRSP, {{TV_MGMT_F_Password, "pw"}}));
    Msg stop, done;
    ASSERT_TRUE(l.readUntil(TV_MGMT_STOP, &stop));
    EXPECT_EQ(stop.get(TV_MGMT_F_FileChecksumType), "sha-256");
    EXPECT_EQ(stop.get(TV_MGMT_F_FileChecksum), sha256("first file"));
    ASSERT_TRUE(l.readUntil(TV_MGMT_DONE, &done));
    EXPECT_EQ(done.get(TV_MGMT_F_ManifestFile), "");

    tvcpharness::Record r = waitForRecord(f.recordPath("job-9"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(f.file("down/renamed.txt")), "first file");
    // Nothing of the caller's environment beyond SystemRoot reaches the program.
    EXPECT_EQ(r.env.size(), 3u);
    EXPECT_EQ(r.env[0].rfind("SystemRoot=", 0), 0u);
    EXPECT_TRUE(r.hasEnv("TAVELA_SCP_PASS=pw"));
    EXPECT_TRUE(r.hasEnv("USER=bob"));
    ASSERT_GE(r.argv.size(), 3u);
    EXPECT_EQ(r.argv[1], "-M" + l.port());
    EXPECT_EQ(r.argv.back(), f.file("down"));
    EXPECT_EQ(r.unknown, std::vector<std::string>{"--bogus-option"});
    EXPECT_EQ(r.section, "userstr job-9");
}

TEST(Tvcp, WrongCredentialsAreAnAuthenticationFailure) {
    TvcpFolder f("[default]\npassword right\ncookie c\n");
    ASSERT_TRUE(f.ok());
    Listener l;
    Child c({f.program(), "-M", l.port(), "-u", "t1", "--mode=send", "--host=h", "--user=u", "--dest64", b64("/")}, {});
    ASSERT_TRUE(l.accept());
    ASSERT_TRUE(l.readUntil(TV_MGMT_QUERY));
    ASSERT_TRUE(l.send(TV_MGMT_QUERYRSP, {{TV_MGMT_F_Password, "right"}, {TV_MGMT_F_Cookie, "wrong"}}));
    Msg err;
    ASSERT_TRUE(l.readUntil(TV_MGMT_ERROR, &err));
    EXPECT_EQ(err.get(TV_MGMT_F_Code), "19");
    int status = c.wait(kWaitSeconds);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 19);
    EXPECT_EQ(l.count(TV_MGMT_SESSION), 0);
}

TEST(Tvcp, RatePausesAndResumesAndCancelEndsWithCode28) {
    TvcpFolder f;
    ASSERT_TRUE(f.ok());
    // Slow mode: after each STATS it waits for the controller (or ten minutes).
    f.setScenario("query-password no\nchunk-size 1\nstats-delay-ms 600000\nremote-root " + f.file("remote") + "\n");
    writeFile(f.file("src.txt"), "abcdef");
    writeFile(f.file("list"), f.file("src.txt") + "\n");
    Listener l;
    Child c({f.program(), "-M", l.port(), "-u", "r1", "--mode=send", "--host=h", "--user=u",
             "--file-list=" + f.file("list"), "--dest64", b64("/")},
            {});
    ASSERT_TRUE(l.accept());
    ASSERT_TRUE(l.readUntil(TV_MGMT_STATS));
    ASSERT_TRUE(l.send(TV_MGMT_RATE, {{TV_MGMT_F_Rate, "0"}, {TV_MGMT_F_MinRate, "0"}}));
    Msg echo;
    ASSERT_TRUE(l.readUntil(TV_MGMT_NOTIFICATION, &echo));
    EXPECT_EQ(echo.get(TV_MGMT_F_Rate), "0");
    EXPECT_EQ(echo.get(TV_MGMT_F_MinRate), "0");
    ASSERT_TRUE(l.send(TV_MGMT_RATE, {{TV_MGMT_F_Rate, "500"}, {TV_MGMT_F_MinRate, "10"}}));
    ASSERT_TRUE(l.readUntil(TV_MGMT_NOTIFICATION, &echo));
    EXPECT_EQ(echo.get(TV_MGMT_F_Rate), "500");
    Msg stats;
    ASSERT_TRUE(l.readUntil(TV_MGMT_STATS, &stats));  // resumed: the next chunk
    EXPECT_EQ(stats.get(TV_MGMT_F_Written), "2");
    ASSERT_TRUE(l.send(TV_MGMT_CANCEL, {}));
    Msg err;
    ASSERT_TRUE(l.readUntil(TV_MGMT_ERROR, &err));
    EXPECT_EQ(err.get(TV_MGMT_F_Code), "28");
    c.wait(kWaitSeconds);
    EXPECT_EQ(l.count(TV_MGMT_STATS), 2);
}

TEST(Tvcp, PersistentSessionTakesStartsUntilLingerDone) {
    TvcpFolder f;
    ASSERT_TRUE(f.ok());
    f.setScenario("query-password no\nremote-root " + f.file("remote") + "\n");
    writeFile(f.file("one"), "1");
    writeFile(f.file("two"), "22");
    Listener l;
    Child c({f.program(), "-M", l.port(), "-ukeep", "--keepalive", "--mode=send", "--host=h", "--user=u", ""}, {});
    ASSERT_TRUE(l.accept());
    ASSERT_TRUE(l.readUntil(TV_MGMT_NOTIFICATION));
    ASSERT_TRUE(l.send(TV_MGMT_START, {{TV_MGMT_F_Source, f.file("one")}, {TV_MGMT_F_Destination, "/a/one"}}));
    ASSERT_TRUE(l.readUntil(TV_MGMT_STOP));
    ASSERT_TRUE(l.send(TV_MGMT_DONE, {{TV_MGMT_F_Operation, "Linger"}}));
    ASSERT_TRUE(l.send(TV_MGMT_START, {{TV_MGMT_F_Source, f.file("two")}, {TV_MGMT_F_Destination, "/a/two"}}));
    Msg done;
    ASSERT_TRUE(l.readUntil(TV_MGMT_DONE, &done));
    EXPECT_EQ(c.wait(kWaitSeconds), 0);
    EXPECT_EQ(readFile(f.file("remote/a/one")), "1");
    EXPECT_FALSE(std::filesystem::exists(f.file("remote/a/two")));
    EXPECT_EQ(done.get(TV_MGMT_F_TransfersPassed), "1");
    tvcpharness::Record r = readRecord(f.recordPath("keep"));
    EXPECT_TRUE(r.hasNote("linger"));
    EXPECT_EQ(r.argv.back(), "");
}

TEST(Tvcp, TestLoginExitCodeFollowsTheScenario) {
    TvcpFolder f("[default]\npassword pw\nexpect-user alice\nexpect-port 22\n[host other]\npassword pw2\n");
    ASSERT_TRUE(f.ok());
    struct Case {
        const char* name;
        std::string host, user, port, pass;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"match", "h", "alice", "22", "pw", true},
        {"wrong password", "h", "alice", "22", "nope", false},
        {"wrong user", "h", "bob", "22", "pw", false},
        {"wrong port", "h", "alice", "2222", "pw", false},
        {"host section", "other", "alice", "22", "pw2", true},
        {"no password", "h", "alice", "22", "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> env;
        if (!k.pass.empty()) env.push_back("TAVELA_SCP_PASS=" + k.pass);
        Child c({f.program(), "--mode=test-login", "--user=\"" + k.user + "\"", "--host=\"" + k.host + "\"", "-P",
                 k.port, "--ignore-host-key"},
                env);
        int status = c.wait(kWaitSeconds);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) == 0, k.accepted);
    }
}

// The scripted failures, each against its own listener.
struct FaultCase {
    const char* name;
    std::string scenario;
    int lastCommand;   // the last message the listener sees before the end; -1: none
    int endRead;       // what the read after it gives
    std::string code;  // the "Code" of the last message, when it has one
};

TEST(Tvcp, ScriptedFailures) {
    const std::vector<FaultCase> cases = {
        {"close after one file", "close-after-files 1\n", TV_MGMT_STOP, TV_MGMT_READ_CLOSED, ""},
        {"error with a chosen code", "error-after-files 1 37 no token\n", TV_MGMT_ERROR, TV_MGMT_READ_CLOSED, "37"},
        {"file error", "fileerror-file 2 36\n", TV_MGMT_DONE, TV_MGMT_READ_CLOSED, ""},
        {"abort", "abort-after-files 1\n", TV_MGMT_STOP, TV_MGMT_READ_CLOSED, ""},
    };
    for (const FaultCase& k : cases) {
        SCOPED_TRACE(k.name);
        TvcpFolder f;
        ASSERT_TRUE(f.ok());
        f.setScenario("query-password no\nremote-root " + f.file("remote") + "\n" + k.scenario);
        writeFile(f.file("a"), "aa");
        writeFile(f.file("b"), "bb");
        writeFile(f.file("c"), "cc");
        writeFile(f.file("list"), f.file("a") + "\n" + f.file("b") + "\n" + f.file("c") + "\n");
        Listener l;
        Child c({f.program(), "-M", l.port(), "-u", "f1", "--mode=send", "--host=h", "--user=u",
                 "--file-list=" + f.file("list"), "--dest64", b64("/d")},
                {});
        ASSERT_TRUE(l.accept());
        Msg m;
        int rc;
        while ((rc = l.read(m)) == TV_MGMT_READ_OK) l.log.push_back(m);
        EXPECT_EQ(rc, k.endRead);
        ASSERT_FALSE(l.log.empty());
        EXPECT_EQ(l.log.back().command, k.lastCommand);
        if (!k.code.empty()) {
            EXPECT_EQ(l.log.back().get(TV_MGMT_F_Code), k.code);
        }
        int status = c.wait(kWaitSeconds);
        if (std::string(k.name) == "abort") {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGABRT);
            EXPECT_EQ(l.count(TV_MGMT_STOP), 1);
        }
        if (std::string(k.name) == "file error") {
            EXPECT_EQ(l.count(TV_MGMT_FILEERROR), 1);
            EXPECT_EQ(l.count(TV_MGMT_STOP), 2);
            EXPECT_EQ(l.log.back().get(TV_MGMT_F_TransfersFailed), "1");
            EXPECT_FALSE(std::filesystem::exists(f.file("remote/d/b")));
        }
    }
}

TEST(Tvcp, ExitBeforeConnectNeverConnects) {
    TvcpFolder f("exit-before-connect 12\n");
    ASSERT_TRUE(f.ok());
    Listener l;
    Child c({f.program(), "-M", l.port(), "-u", "e1", "--mode=send", "--host=h", "--user=u", ""}, {});
    int status = c.wait(kWaitSeconds);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 12);
    EXPECT_TRUE(l.nobodyConnects(0));
    EXPECT_EQ(readRecord(f.recordPath("e1")).exitCode, 12);
}

TEST(Tvcp, WireVariantsForReaders) {
    TvcpFolder f;
    ASSERT_TRUE(f.ok());
    // Version-1 headers, CRLF line ends, a wrong UserStr, an over-long message
    // right after INIT, and a STATS whose Written passes its Size.
    f.setScenario(
        "query-password no\nversion 1\ncrlf yes\nuserstr someone-else\noversize-message yes\n"
        "written-over-size yes\nremote-root " +
        f.file("remote") + "\n");
    writeFile(f.file("a"), "plain");
    writeFile(f.file("list"), f.file("a") + "\n");
    Listener l;
    Child c({f.program(), "-M", l.port(), "-u", "w1", "--mode=send", "--host=h", "--user=u", "--file-crypt=encrypt",
             "--file-list=" + f.file("list"), "--dest64", b64("/")},
            {"TAVELA_SCP_FILEPASS=fp"});
    ASSERT_TRUE(l.accept());
    Msg m;
    ASSERT_EQ(l.read(m), TV_MGMT_READ_OK);
    EXPECT_EQ(m.command, TV_MGMT_INIT);
    EXPECT_EQ(m.version, 1);
    EXPECT_EQ(m.get(TV_MGMT_F_UserStr), "someone-else");
    {
        // The over-long message is refused and the next one still reads.
        EXPECT_EQ(l.read(m), TV_MGMT_READ_INVALID);
    }
    Msg stats;
    ASSERT_TRUE(l.readUntil(TV_MGMT_STATS, &stats));
    EXPECT_EQ(stats.get(TV_MGMT_F_Size), "5");
    EXPECT_EQ(stats.get(TV_MGMT_F_Written), "6");
    ASSERT_TRUE(l.readUntil(TV_MGMT_DONE));
    c.wait(kWaitSeconds);
    EXPECT_EQ(readFile(f.file("remote/a")), std::string("plain") + "\xB1\x0B\xB1\x0B");
    tvcpharness::Record r = readRecord(f.recordPath("w1"));
    ASSERT_FALSE(r.sent.empty());
    EXPECT_EQ(r.sent[0].rfind("DREXMGR 1\r\nType: INIT\r\n", 0), 0u);
}

}  // namespace
