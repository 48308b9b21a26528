// A job's transfer-program command line and environment, built from its
// parameters and endpoints, and the process start that a child sees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DrexJob.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "read_file.h"

using namespace Tavela::DrexManager;

namespace {

const char kProgram[] = "/opt/tavela/bin/tvcp";

struct Built {
    std::string cmd;
    std::vector<std::string> env;
};

Built build(const Location* src, const Location* dst, const XferParams* params, int level = 0,
            const std::string& extra = "") {
    SetTvcpPath(kProgram);
    Job job(src, dst, params, nullptr, "job1", extra);
    Built b;
    job.BuildCmd(b.cmd, b.env, 5000, level);
    return b;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DrexCmd, ReferenceLineWithItsFileList) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path());
    ScopedEnv temp("TEMP", nullptr);
    ScopedEnv tmp("TMP", nullptr);
    LocationImpl src;
    src.AddPath("/data/b");
    src.AddPath("/data/a");
    LocationImpl dst("files.example", "bob", "pw");
    XferParams params;
    params.destinationPath = "/in";
    SetTvcpPath(kProgram);
    Job job(&src, &dst, &params, nullptr, "job1", "");
    std::string cmd;
    std::vector<std::string> env;
    job.BuildCmd(cmd, env, 5000, 0);
    const std::string list = job.source()->listFile;
    EXPECT_EQ(cmd, std::string("\"") + kProgram +
                       "\" -M5000 -q -m0 -l10000 -P22 -O33001 -ujob1 -c aes128 --policy=fair -k2 --mode=send"
                       " --host=files.example \"--user=bob\" --overwrite=diff --file-manifest=none"
                       " --file-checksum=none  \"--file-list=" +
                       list + "\" \"/in\"");
    EXPECT_EQ(readFile(list), "/data/a\n/data/b\n");
    EXPECT_EQ(env, std::vector<std::string>{"TAVELA_SCP_PASS=pw"});
}

TEST(DrexCmd, OptionsTable) {
    LocationImpl local;
    LocationImpl remote("srv", "u", "p");
    struct Case {
        const char* name;
        void (*set)(XferParams&);
        int level;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"level 1", [](XferParams&) {}, 1, {" -ujob1 -c aes128 --policy=fair -k2 -D --mode=send"}, {" -DD"}},
        {"level 4", [](XferParams&) {}, 4, {" -k2 -DDDD --mode"}, {" -DDDDD"}},
        {"auto bandwidth",
         [](XferParams& p) {
             p.autoBandwidth = true;
             p.minRate = 10;
             p.targetRate = 80;
         },
         0,
         {" -q -w f -m10p -l80p -P22"},
         {}},
        {"tags64 wins",
         [](XferParams& p) {
             p.tags = "{\"a\":1}";
             p.tags64 = "eyJiIjoyfQ==";
         },
         0,
         {" --tags64=eyJiIjoyfQ== "},
         {"eyJhIjoxfQ=="}},
        {"tags alone", [](XferParams& p) { p.tags = "{\"a\":1}"; }, 0, {" --tags64=eyJhIjoxfQ== "}, {}},
        {"rewritten and clamped",
         [](XferParams& p) {
             p.argX = 2000;
             p.argZ = 7;
             p.cipher = 0;
             p.policy = 0;
             p.resumePolicy = 9;  // outside the codes: nothing
             p.overwritePolicy = 5;
             p.fileChecksum = 5;
             p.preserveAcls = 2;
             p.remotePreserveXattrs = 1;
         },
         0,
         {" -T --policy=fixed -Z 7 -X 1440 --mode", " -o Overwrite=diff,Overwrite=older", " --file-checksum=sha-256",
          " --preserve-acls=metafile --remote-preserve-xattrs=native"},
         {" -k"}},
        {"persistent without paths",
         [](XferParams& p) { p.persistent = true; },
         0,
         {" -ujob1 --keepalive -c aes128", " --file-checksum=none   \"\""},
         {"--file-list"}},
        {"filters and manifest",
         [](XferParams& p) {
             p.excludePatterns = {"*.tmp"};
             p.filterRules = {{1, "*.bak"}, {2, "keep"}};
             p.manifest = 1;
             p.manifestPath = "/m";
             p.removeEmptySourceDirectory = true;
         },
         0,
         {" --file-manifest=text --file-manifest-path=\"/m\"", " -E \"*.bak\" -N \"keep\"",
          " --remove-empty-directories --remove-empty-source-directory  "},
         {"*.tmp"}},
        {"http fallback",
         [](XferParams& p) {
             p.httpFallback = std::make_shared<HttpFallback>();
             p.httpFallback->port = 8443;
             p.httpFallback->argY = "/key";
             p.httpFallback->argLowerX = "proxy:3128";
         },
         0,
         {" -y1 -t 8443 -Y \"/key\" -x \"proxy:3128\" --file-checksum"},
         {" -I "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XferParams p;
        c.set(p);
        Built b = build(&local, &remote, &p, c.level);
        for (const std::string& part : c.present) EXPECT_TRUE(has(b.cmd, part)) << part << "\n" << b.cmd;
        for (const std::string& part : c.absent) EXPECT_FALSE(has(b.cmd, part)) << part << "\n" << b.cmd;
    }
    // The clamp is kept in the job's copy.
    XferParams p;
    p.argX = 2000;
    SetTvcpPath(kProgram);
    Job job(&local, &remote, &p, nullptr, "job1", "");
    std::string cmd;
    std::vector<std::string> env;
    job.BuildCmd(cmd, env, 1, 0);
    EXPECT_EQ(job.params()->argX, 1440u);
    EXPECT_EQ(p.argX, 2000u);  // the caller's record is untouched
}

TEST(DrexCmd, DirectionRemoteSideAndEnvironment) {
    LocationImpl src("::1", "alice", "secret", {"/k1", "", "/k2"});
    LocationImpl dst;
    dst.AddPathPair("/x", "/y");
    XferParams p;
    p.filePassphrase = "fp";
    p.cookie = "c";
    p.token = "t";
    p.user = "svc";
    p.httpFallback = std::make_shared<HttpFallback>();
    p.httpFallback->proxyAuthUser = "pu";
    p.httpFallback->proxyAuthPassword = "pp";
    Built b = build(&src, &dst, &p);
    EXPECT_TRUE(has(b.cmd, " --mode=recv --host=::1 \"--user=alice\" --file-crypt=decrypt -i \"/k1\" -i \"/k2\" -6 "));
    EXPECT_TRUE(has(b.cmd, " \"/x\""));  // the destination's first path
    EXPECT_EQ(b.env, (std::vector<std::string>{"TAVELA_SCP_PASS=secret", "TAVELA_SCP_COOKIE=c", "TAVELA_SCP_TOKEN=t",
                                               "TAVELA_SCP_FILEPASS=fp", "USER=svc", "TAVELA_SCP_PROXY_AUTH_USER=pu",
                                               "TAVELA_SCP_PROXY_AUTH_PASSWORD=pp"}));

    // Neither side remote: send, the destination's (empty) host and user, no remote options.
    LocationImpl a, c;
    XferParams q;
    q.filePassphrase = "fp";
    Built n = build(&a, &c, &q);
    EXPECT_TRUE(has(n.cmd, " --mode=send --host= \"--user=\" --overwrite"));
    EXPECT_FALSE(has(n.cmd, "--file-crypt"));
    EXPECT_FALSE(has(n.cmd, " -6"));
}

TEST(DrexCmd, QuotedValuesAreEscapedAndBareOnesRefused) {
    EXPECT_EQ(QuoteArg("plain"), "\"plain\"");
    EXPECT_EQ(QuoteArg("a\"b"), "\"a\\\"b\"");
    EXPECT_EQ(QuoteArg("c:\\dir\\"), "\"c:\\dir\\\\\"");
    EXPECT_EQ(QuoteArg("x\\\"y"), "\"x\\\\\\\"y\"");
    LocationImpl local;
    for (const char* host : {"bad host", "q\"uote", "tab\there"}) {
        LocationImpl remote(host, "u", "p");
        XferParams p;
        EXPECT_THROW(build(&local, &remote, &p), ValidationException) << host;
    }
    LocationImpl remote("h", "u", "p");
    XferParams p;
    p.tags64 = "a b";
    EXPECT_THROW(build(&local, &remote, &p), ValidationException);
}

TEST(DrexCmd, ChildSeesTheEntriesAndTheTokensUnchanged) {
    TempDir dir;
    const std::string program = dir.file("tvcp");
    std::ofstream(program) << "#!/bin/sh\n/usr/bin/env > \"$0.env\"\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                              "/bin/mv \"$0.args.tmp\" \"$0.args\"\n";
    chmod(program.c_str(), 0700);
    ScopedEnv secret("TV_CALLER_ONLY", "must-not-pass");
    LocationImpl local;
    LocationImpl remote("srv", "we\"ird user", "p w");
    XferParams p;
    p.proxy = "dnat://pu:proxysecret@proxy:8080";
    SetTvcpPath(program.c_str());
    Job job(&local, &remote, &p, nullptr, "job1", "");
    std::string cmd;
    std::vector<std::string> env;
    job.BuildCmd(cmd, env, 4000, 0);
    LogCapture log;
    ASSERT_EQ(job.BeginXfer(cmd, env), 0);
    EXPECT_TRUE(log.Has("DREX Manager: executing: "));
    EXPECT_FALSE(log.Has("proxysecret"));
    EXPECT_FALSE(log.Has("p w"));

    // Generous wait for the child's files.
    for (int i = 0; i < 6000 && !std::ifstream(program + ".args").good(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string args = readFile(program + ".args");
    EXPECT_TRUE(has(args, "\n--user=we\"ird user\n"));
    EXPECT_TRUE(has(args, "\ndnat://pu:proxysecret@proxy:8080\n"));
    std::string childEnv = readFile(program + ".env");
    EXPECT_TRUE(has(childEnv, "TAVELA_SCP_PASS=p w\n"));
    EXPECT_TRUE(has(childEnv, "SystemRoot="));
    EXPECT_FALSE(has(childEnv, "TV_CALLER_ONLY"));
    EXPECT_FALSE(has(childEnv, "PATH="));
}

TEST(DrexCmd, ProgramLookup) {
    SetTvcpPath("/fixed/tvcp");
    EXPECT_STREQ(FindTvcpPath(), "/fixed/tvcp");
    // A folder of the search path whose name holds a backslash is that
    // folder, not its look-alike "back/slash".
    TempDir dir;
    const std::string folder = dir.file("back\\slash");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir.file("back/slash"));
    std::ofstream(folder + "/tvcp") << "x";
    std::ofstream(dir.file("back/slash/tvcp")) << "look-alike";
    SetTvcpPath(nullptr);
    ScopedEnv path("PATH", "/nonexistent-a:" + folder + "//");
    const char* found = FindTvcpPath();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), folder + "/tvcp");
    SetTvcpPath(kProgram);
}

}  // namespace

namespace {

std::string written(const tv_mgmt_args* msg) {
    std::vector<char> buf(TV_MGMT_MAX_MESSAGE);
    int size = static_cast<int>(buf.size());
    if (tv_mgmt_write_msg_buf(buf.data(), &size, msg) != TV_MGMT_WRITE_OK) return "(not written)";
    return std::string(buf.data(), static_cast<size_t>(size));
}

}  // namespace

// Start messages reuse the record of a released one: a message still held
// keeps its bytes while later ones are built, and a reused record carries
// nothing of the message it held before.
TEST(DrexJobMessages, KeptStartMessageStaysIntactAndReusedRecordsStartEmpty) {
    Job job;
    MessagePtr ranged = job.BuildStartMessage("/src/a", "/dst/a", 5, 9);
    ASSERT_TRUE(ranged);
    const std::string rangedBytes = written(ranged.get());
    EXPECT_NE(rangedBytes.find("FileBytes: 5:9\n"), std::string::npos) << rangedBytes;

    MessagePtr second = job.BuildStartMessage("/src/b", "/dst/b", 0, 0);
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), ranged.get());
    EXPECT_EQ(written(ranged.get()), rangedBytes);

    // A fresh record's bytes for a start without a range.
    const std::string plainBytes = written(second.get());
    EXPECT_EQ(plainBytes.find("FileBytes"), std::string::npos) << plainBytes;

    tv_mgmt_args* reused = ranged.get();
    ranged.reset();
    MessagePtr third = job.BuildStartMessage("/src/b", "/dst/b", 0, 0);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.get(), reused);
    EXPECT_EQ(written(third.get()), plainBytes);
    EXPECT_EQ(written(second.get()), plainBytes);

    EXPECT_FALSE(job.BuildStartMessage(std::string(TV_MGMT_VALUE_SIZE, 'x'), "/dst", 0, 0));
}
