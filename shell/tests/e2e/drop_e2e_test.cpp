// Two local files dropped on a Node folder, end to end: tvshellhost loads the
// loader registered for the namespace root from a temp install tree, the
// loader loads the extension library beside it; tavela-testhost runs from the
// same tree under the desktop program's name and data folder, with the tvcp
// stand-in as its transfer program; the loopback stand-in is the Node
// server. The start reaches the program carrying the Didez tags, the program
// reports "transfer_done" on its pipe, and the extension then lists the
// folder afresh and tells the root and every open window to update. A drop
// whose account the user removes while the node prepares its upload is
// refused by the program.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ApiStub.h"
#include "ChildProcess.h"
#include "DataFile.h"
#include "ScopedEnv.h"
#include "ShellHostProcess.h"
#include "TempDir.h"
#include "TvcpHarness.h"
#include "plat_pipe.h"
#include "plat_registry.h"
#include "plat_session.h"
#include "plat_shellsvc.h"

namespace {

using shelle2e::ShellHostProcess;
using Tavela::Testing::ApiStub;
using Tavela::Testing::StubAnswer;
using Tavela::Testing::StubRequest;

constexpr char kRoot[] = PLAT_SHELL_ROOT_ID;
constexpr char kAccountId[] = "n1";
constexpr char kAccountName[] = "Node One";
constexpr char kFolder[] = "Node One\\docs";
constexpr char kUpdateDir[] = "0x00001000";
constexpr int kBoundSeconds = 120;
// The token the node hands out for the upload.
constexpr char kToken[] = "Bearer up-token";

QJsonObject jsonOf(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The "source" of each of a request's "paths", in order.
std::vector<std::string> sources(const QJsonObject& request) {
    std::vector<std::string> out;
    for (const QJsonValue& path : request.value("paths").toArray())
        out.push_back(path.toObject().value("source").toString().toStdString());
    return out;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }
// A text as the host's rows show it.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// A client of the program's event pipe, as the extension connects to it.
class PipeWatcher {
public:
    explicit PipeWatcher(const std::string& runtimeFolder) {
        char path[512];
        if (plat_pipe_path((runtimeFolder + "/tavela").c_str(), plat_session_id(), path, sizeof path) == PLAT_PIPE_OK)
            plat_pipe_connect(path, static_cast<unsigned>(getuid()), &fd_);
    }
    ~PipeWatcher() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    // Whether a message of that type arrives within the bound.
    bool waitFor(const std::string& type) {
        char buf[PLAT_PIPE_MESSAGE_MAX];
        for (;;) {
            size_t len = 0;
            if (plat_pipe_receive(fd_, buf, sizeof buf, &len, kBoundSeconds * 1000) != PLAT_PIPE_OK) return false;
            const QJsonObject message = QJsonDocument::fromJson(QByteArray(buf, int(len))).object();
            if (message.value("type").toString().toStdString() == type) return true;
        }
    }

private:
    int fd_ = -1;
};

class DropEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        env = tvtest::userFolderEnvironment(tmp.path());
        namespace fs = std::filesystem;
        for (const char* folder :
             {"install/bin", "install/etc", "remote", "local", "data/Tavela/Tavela Didez/var", "home"})
            fs::create_directories(tmp.file(folder));
        // The install tree: the loader, the library beside it, and the
        // headless host under the desktop program's name.
        fs::copy_file(TV_LOADER_PATH, tmp.file("install/bin/libtavela_loader64.so"));
        fs::copy_file(TV_TVDRIVE64_PATH, tmp.file("install/bin/libtvdrive64.so"));
        fs::copy_file(TV_TESTHOST_PROGRAM, tmp.file("install/bin/TavelaDrive"));
        // The HTTP client's trusted roots, as an install carries them.
        fs::copy_file("/etc/ssl/certs/ca-certificates.crt", tmp.file("install/etc/curl-ca-bundle.crt"));
        const std::string serverKey = std::string("Software\\Classes\\CLSID\\") + kRoot + "\\InprocServer32";
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, serverKey.c_str(), "", PLAT_REG_SZ,
                                         tmp.file("install/bin/libtavela_loader64.so").c_str()));
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\Tavela Didez\\v2",
                                         "InstallDir", PLAT_REG_SZ, tmp.file("install").c_str()));
        // The account in the program's shared data file, on the Node stand-in.
        const std::string account = std::string(R"({"id": ")") + kAccountId + R"(", "name": ")" + kAccountName +
                                    R"(", "host": "127.0.0.1", "user": "alice", "authentication_type": "BASIC",)"
                                    R"( "state": "ok", "node_services": {"application": "node", "apis": [)"
                                    R"({"name": "node", "version": 2, "url": ")" +
                                    node.baseUrl() + R"(/node"}]}})";
        ASSERT_TRUE(shelltest::writeTable(tmp.file("data/Tavela/Tavela Didez/var/taveladrive.data"), "account",
                                          {{kAccountId, account.c_str()}}));
        // Debug lines in the extension's log say where a failing run stopped.
        ASSERT_TRUE(shelltest::writeTable(tmp.file("data/Tavela/Tavela Didez/var/taveladrive.data"), "settings",
                                          {{"user", R"({"version": 2, "logging.level": 2})"}}));
        nodeRoutes();
        tvcpharness::writeFile(tmp.file("local/a.txt"), "first\n");
        tvcpharness::writeFile(tmp.file("local/b.txt"), "second file\n");
    }

    void nodeRoutes() {
        node.route("GET", "/node/info", 200, R"({"application": "node", "node_id": "nd-1"})");
        node.route("POST", "/node/files/browse", 200,
                   R"({"self": {"path": "/docs", "type": "directory", "permissions": [{"name": "edit"}]},)"
                   R"( "items": [], "total_count": 0})");
        node.route("POST", "/node/files/info", 200,
                   R"({"paths": [{"path": "/docs", "basename": "docs", "type": "directory",)"
                   R"( "permissions": [{"name": "edit"}]}]})");
        // The builder's authorisation: the node hands out a spec carrying
        // its token for exactly the paths and the folder it was asked for.
        node.transferSetup("/node/files/upload_setup", "send",
                           R"({"remote_host": "127.0.0.1", "remote_user": "xfer", "token": ")" + std::string(kToken) +
                               R"(", "authentication": "token", "tags": {"tavela": {"node": {"file_id": "7"}}}})");
    }

    std::vector<StubRequest> sent(const std::string& path) {
        std::vector<StubRequest> out;
        for (const auto& r : node.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // The program's local API as it publishes it: its port and key.
    std::pair<int, std::string> localApi() {
        std::ifstream in(tmp.file("data/Tavela/Tavela Didez/var/run/http.uri"));
        std::string url, key;
        std::getline(in, url);
        std::getline(in, key);
        return {std::atoi(url.substr(url.rfind(':') + 1).c_str()), key};
    }

    // Whether the extension's log shows the line within the bound.
    bool waitForLogLine(const std::string& text) {
        const std::string log = tmp.file("data/Tavela/Tavela Didez/var/log/tavelaexplorer.log");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            if (tvcpharness::readFile(log).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    TempDir tmp{"shell_e2e"};
    ScopedEnv registry{"TV_REGISTRY_DIR", tmp.file("registry")};
    std::vector<std::string> env;
    ApiStub node;
};

TEST_F(DropEndToEnd, TwoFilesDroppedOnANodeFolderTravelToTheProgramAndBack) {
    tvcpharness::TvcpFolder transfer("[default]\nremote-root " + tmp.file("remote") + "\n");
    ASSERT_TRUE(transfer.ok());
    // The transfer program waits (at most two minutes) for the gate file:
    // the extension's pipe client connects only a poll after its first call
    // to the program, and a transfer that ended before would be told to
    // nobody. The stand-in reads its scenario beside the name it runs under.
    const std::string gate = tmp.file("gate");
    const std::string gated = tmp.file("tvcp-gated");
    tvcpharness::writeFile(gated, "#!/bin/bash\nfor i in $(seq 2400); do [ -e '" + gate +
                                      "' ] && break; sleep 0.05; done\nexec -a '" + transfer.program() +
                                      "' '" TV_TVCP_PROGRAM "' \"$@\"\n");
    ASSERT_EQ(0, chmod(gated.c_str(), 0700));
    tvtest::ChildProcess program;
    ASSERT_TRUE(program.start({tmp.file("install/bin/TavelaDrive"), "--tvcp", gated, "--application", "Tavela Didez"},
                              env, tmp.file("program.stderr")));
    const std::string first = program.readLine(60);
    ASSERT_EQ(0u, first.rfind("data-root: ", 0)) << first << tvcpharness::readFile(tmp.file("program.stderr"));
    EXPECT_EQ(tmp.file("data/Tavela/Tavela Didez"), first.substr(std::strlen("data-root: ")));
    PipeWatcher pipe(tmp.file("run"));
    ASSERT_TRUE(pipe.connected());

    ShellHostProcess shell;
    ASSERT_TRUE(shell.start(env, tmp.file("shellhost.stderr")));
    const std::string rootName = std::string("::") + kRoot;
    const std::string folderName = rootName + "\\" + kFolder;
    const std::vector<std::string> window = shell.run("window " + quoted(folderName));
    ASSERT_EQ(1u, window.size());
    const std::string windowed = window[0];
    EXPECT_EQ("window 0x00000000\t1", windowed);
    EXPECT_EQ((std::vector<std::string>{"window 0x00000000\t2"}), shell.run("window " + quoted(rootName)));
    EXPECT_EQ((std::vector<std::string>{"bind 0x00000000\t" + rootName}), shell.run("bind"));
    const std::vector<std::string> listed = shell.run(std::string("enum ") + quoted(kFolder) + " 60");
    ASSERT_FALSE(listed.empty()) << tvcpharness::readFile(tmp.file("shellhost.stderr"));
    EXPECT_EQ(0u, listed.back().rfind("enum 0x00000000", 0)) << listed.back();
    const size_t browsedBefore = sent("/node/files/browse").size();
    // A second look is answered from the cache.
    shell.run(std::string("enum ") + quoted(kFolder) + " 60");
    EXPECT_EQ(browsedBefore, sent("/node/files/browse").size());
    shell.run("notify");

    // Dropped inside the folder's open window: the window's handle is the
    // number the host gave it.
    const std::string owner = windowed.substr(windowed.rfind('\t') + 1);
    const std::vector<std::string> dropped =
        shell.run(std::string("drop ") + quoted(kFolder) + " 1 owner=" + owner + " " + quoted(tmp.file("local/a.txt")) +
                  " " + quoted(tmp.file("local/b.txt")));
    ASSERT_EQ(1u, dropped.size()) << tvcpharness::readFile(tmp.file("shellhost.stderr"));
    ASSERT_EQ(0u, dropped[0].rfind("drop 0x00000000\t0x00000001\t0x00000001\t", 0))
        << dropped[0] << tvcpharness::readFile(tmp.file("shellhost.stderr"));
    const std::string handed = dropped[0].substr(dropped[0].rfind('\t') + 1);
    ASSERT_TRUE(waitForLogLine("IPC: Pipe opened")) << "the extension never connected to the program's pipe";
    tvcpharness::writeFile(gate, "");
    const bool done = pipe.waitFor("transfer_done");
    if (!done) {
        for (const auto& line : shell.run("prompts")) std::cerr << "prompt: " << line << "\n";
    }
    ASSERT_TRUE(done) << tvcpharness::readFile(tmp.file("program.stderr"))
                      << tvcpharness::readFile(tmp.file("data/Tavela/Tavela Didez/var/log/tavelaexplorer.log"));

    // One upload set-up at the node, asking for both dropped files into
    // the folder.
    const auto setups = sent("/node/files/upload_setup");
    ASSERT_EQ(1u, setups.size());
    const QJsonArray asked = jsonOf(setups[0].body).value("transfer_requests").toArray();
    ASSERT_EQ(1, asked.size()) << setups[0].body;
    const QJsonObject setup = asked[0].toObject().value("transfer_request").toObject();
    EXPECT_EQ(sources(setup), (std::vector<std::string>{tmp.file("local/a.txt"), tmp.file("local/b.txt")}))
        << setups[0].body;
    EXPECT_EQ("/docs", setup.value("destination_root").toString().toStdString()) << setups[0].body;
    const auto [port, key] = localApi();
    // The transfer program's one run is named by the transfer's id.
    std::vector<std::string> runs;
    for (const auto& entry : std::filesystem::directory_iterator(transfer.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tvcp.record.", 0) == 0) runs.push_back(name.substr(std::strlen("tvcp.record.")));
    }
    ASSERT_EQ(1u, runs.size());
    const std::string id = runs[0];
    const tvtest::Reply info = tvtest::httpRequest(port, "POST", "/v5/transfers/info/" + id, std::string(),
                                                   "Authorization: Bearer " + key + "\r\n");
    ASSERT_EQ(200, info.status) << info.body;
    // The request the program received, as it keeps it.
    const QJsonObject spec =
        jsonOf(jsonOf(info.body).value("transfer_info").toObject().value("input").toString().toStdString())
            .value("transfer_spec")
            .toObject();
    const QJsonObject drive = spec.value("tags").toObject().value("tavela").toObject().value("drive").toObject();
    EXPECT_EQ(kAccountId, drive.value("account_id").toString().toStdString()) << info.body;
    EXPECT_FALSE(drive.value("parent_id_path").toString().isEmpty()) << info.body;
    // The window the host handed the extension with the drop.
    EXPECT_EQ(std::stoul(handed, nullptr, 16), static_cast<unsigned long>(drive.value("hwnd").toDouble())) << info.body;
    EXPECT_NE(0, drive.value("hwnd").toDouble()) << info.body;
    // Both files, into the folder.
    EXPECT_EQ(sources(spec), (std::vector<std::string>{tmp.file("local/a.txt"), tmp.file("local/b.txt")})) << info.body;
    EXPECT_EQ("/docs", spec.value("destination_root").toString().toStdString()) << info.body;
    // The program keeps no token in its record: the transfer program it
    // started was handed the one the start carried.
    const std::string record = tvcpharness::readFile(transfer.path() + "/tvcp.record." + id);
    EXPECT_NE(std::string::npos, record.find(std::string("TAVELA_SCP_TOKEN=") + kToken)) << record;
    EXPECT_EQ("first\n", tvcpharness::readFile(tmp.file("remote/docs/a.txt")));
    EXPECT_EQ("second file\n", tvcpharness::readFile(tmp.file("remote/docs/b.txt")));

    // The extension hears of the end: the root and both windows are told to
    // update, and the folder's cached listing is read afresh.
    std::vector<std::string> updated;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    while (updated.size() < 3 && std::chrono::steady_clock::now() < until) {
        for (const std::string& row : shell.run("notify"))
            if (row.rfind(std::string("  ") + kUpdateDir, 0) == 0) updated.push_back(row.substr(row.rfind('\t') + 1));
        if (updated.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::sort(updated.begin(), updated.end());
    EXPECT_EQ((std::vector<std::string>{rootName, rootName, escaped(folderName)}), updated);
    shell.run(std::string("enum ") + quoted(kFolder) + " 60");
    EXPECT_GT(sent("/node/files/browse").size(), browsedBefore);

    const int shellStatus = shell.stop();
    EXPECT_TRUE(WIFEXITED(shellStatus) && WEXITSTATUS(shellStatus) == 0) << shellStatus;
    const int programStatus = program.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(programStatus) && WEXITSTATUS(programStatus) == 0) << programStatus;
}

// A drop whose upload set-up the node answers only after the user removed
// the account from the program: the program refuses the start, so nothing
// is uploaded in the name of an account the user no longer has, and the
// user is told why.
TEST_F(DropEndToEnd, ADropWhoseAccountWasRemovedMeanwhileIsRefusedByTheProgram) {
    tvcpharness::TvcpFolder transfer("[default]\nremote-root " + tmp.file("remote") + "\n");
    ASSERT_TRUE(transfer.ok());
    StubAnswer held;
    held.hold = true;
    held.body = R"({"transfer_specs": [{"transfer_spec": {"remote_host": "127.0.0.1", "remote_user": "xfer",)"
                R"( "token": ")" +
                std::string(kToken) +
                R"(", "authentication": "token", "direction": "send",)"
                R"( "destination_root": "/docs", "paths": [{"source": ")" +
                tmp.file("local/a.txt") + R"(", "destination": "a.txt"}]}}]})";
    held.headers = {{"Content-Type", "application/json"}};
    node.route("POST", "/node/files/upload_setup", std::vector<StubAnswer>{held});
    tvtest::ChildProcess program;
    ASSERT_TRUE(program.start(
        {tmp.file("install/bin/TavelaDrive"), "--tvcp", transfer.program(), "--application", "Tavela Didez"}, env,
        tmp.file("program.stderr")));
    const std::string first = program.readLine(60);
    ASSERT_EQ(0u, first.rfind("data-root: ", 0)) << first << tvcpharness::readFile(tmp.file("program.stderr"));
    const auto [port, key] = localApi();

    ShellHostProcess shell;
    ASSERT_TRUE(shell.start(env, tmp.file("shellhost.stderr")));
    EXPECT_EQ((std::vector<std::string>{"bind 0x00000000\t::" + std::string(kRoot)}), shell.run("bind"));
    const std::vector<std::string> listed = shell.run(std::string("enum ") + quoted(kFolder) + " 60");
    ASSERT_FALSE(listed.empty()) << tvcpharness::readFile(tmp.file("shellhost.stderr"));
    ASSERT_EQ(0u, listed.back().rfind("enum 0x00000000", 0)) << listed.back();
    const std::vector<std::string> dropped =
        shell.run(std::string("drop ") + quoted(kFolder) + " 1 " + quoted(tmp.file("local/a.txt")));
    ASSERT_EQ(1u, dropped.size()) << tvcpharness::readFile(tmp.file("shellhost.stderr"));
    ASSERT_EQ(0u, dropped[0].rfind("drop 0x00000000\t0x00000001", 0)) << dropped[0];

    // The set-up has been asked for; the account goes before it is answered.
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    while (sent("/node/files/upload_setup").empty() && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(1u, sent("/node/files/upload_setup").size());
    const tvtest::Reply removed = tvtest::httpRequest(port, "DELETE", std::string("/v5/account/") + kAccountId,
                                                      std::string(), "Authorization: Bearer " + key + "\r\n");
    ASSERT_EQ(200, removed.status) << removed.body;
    node.release();

    // Either the user is told of an error, or (what must not happen) a
    // transfer ran. The stand-in's info answers any path, so the drop
    // first asks whether to replace an a.txt it believes is there.
    std::string told;
    bool ran = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kBoundSeconds);
    while (told.find(" - Error\t") == std::string::npos && !ran && std::chrono::steady_clock::now() < until) {
        for (const std::string& row : shell.run("prompts"))
            if (row.rfind("  ", 0) == 0) told += row + "\n";
        for (const auto& entry : std::filesystem::directory_iterator(transfer.path()))
            ran = ran || entry.path().filename().string().rfind("tvcp.record.", 0) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(ran) << "a transfer ran for the removed account";
    EXPECT_FALSE(std::filesystem::exists(tmp.file("remote/docs/a.txt")));
    EXPECT_NE(std::string::npos, told.find(std::string("The account ") + kAccountId + " does not exist.")) << told;

    const int shellStatus = shell.stop();
    EXPECT_TRUE(WIFEXITED(shellStatus) && WEXITSTATUS(shellStatus) == 0) << shellStatus;
    const int programStatus = program.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(programStatus) && WEXITSTATUS(programStatus) == 0) << programStatus;
}

}  // namespace
