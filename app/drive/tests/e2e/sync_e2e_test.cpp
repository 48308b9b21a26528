// The desktop program syncs end to end. TavelaDrive runs as a child from an
// install tree of its own (bin/ holds a copy of the program and the tvcp
// stand-in, etc/ the engine's configuration and the web SSH key) on the
// X display xvfb-run gives the test, with this test as the screen's tray.
// Its Node account lives on the API stand-in, whose "/files/sync_setup"
// points at a user-level sshd on loopback; sshd's forced command runs mirra
// from the sync pair's responder tree. The task is started and stopped
// through "/v5/sync"; a file of the local folder arrives byte-equal in the
// responder's docroot; after SIGTERM nothing the run started is left.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AccountManager.h"
#include "ApiStub.h"
#include "DriveProcess.h"
#include "TempDir.h"
#include "XDisplay.h"
#include "model/Account.h"
#include "model/ServiceDiscovery.h"
#include "model/SyncProperties.h"
#include "qk/KVDatabase.h"
#include "sync_pair.h"

namespace {

namespace fs = std::filesystem;
using drivetest::DriveProcess;
using drivetest::DriveUser;
using drivetest::XDisplay;
using Tavela::Testing::ApiStub;
using Tavela::Testing::SyncPair;

// Every wait below ends as soon as its condition holds; these only bound it.
constexpr int kStartMs = 60000;
constexpr int kSyncMs = 120000;
constexpr int kPaintMs = 20000;
constexpr int kExitMs = 30000;
// The share of the screen the activity window covers once painted (about a
// quarter of it at the window's size).
constexpr double kWindowShare = 0.15;
// The selected remote folder and the responder's folder it syncs with.
const char* const kSelection = "/A";
const char* const kRemoteDir = "/remote";
// A file of several transfer blocks, not a multiple of any of them.
constexpr size_t kFileBytes = 300 * 1024 + 17;

const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Waits (bounded) for done(), keeping the tray served meanwhile.
bool waitServing(XDisplay& x, const std::function<bool()>& done, int boundMs) {
    return tvtest::waitFor(
        [&] {
            x.pump();
            return done();
        },
        boundMs);
}

// One running process: its id, its parent's and its command line.
struct Process {
    int pid = 0;
    int ppid = 0;
    std::string cmdline;
};

std::vector<Process> processes() {
    std::vector<Process> out;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        Process p;
        p.pid = std::stoi(name);
        // "pid (comm) state ppid ...": comm may hold blanks, the last ")" ends it.
        const std::string stat = tvtest::readWhole(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        rest >> state >> p.ppid;
        p.cmdline = tvtest::readWhole(entry.path().string() + "/cmdline");
        for (char& c : p.cmdline)
            if (c == '\0') c = ' ';
        out.push_back(p);
    }
    return out;
}

// The processes still running from either tree (the program, both tvcp
// halves, mirra and its forced command) and the session processes of the
// test's sshd (its master, found by its own folder, stays).
std::vector<std::string> leftovers(const std::vector<std::string>& trees, const std::string& sshdFolder) {
    const std::vector<Process> all = processes();
    std::vector<int> masters;
    for (const Process& p : all)
        if (p.ppid == getpid() && contains(p.cmdline, sshdFolder)) masters.push_back(p.pid);
    std::vector<std::string> left;
    for (const Process& p : all) {
        if (p.pid == getpid()) continue;
        bool ours = std::find(masters.begin(), masters.end(), p.ppid) != masters.end();
        for (const std::string& tree : trees) ours = ours || contains(p.cmdline, tree);
        if (ours) left.push_back(std::to_string(p.pid) + ": " + p.cmdline);
    }
    return left;
}

// The index of the first log line holding the text after `from`; -1 when
// none.
int lineIndex(const DriveUser& user, const std::string& text, int from = -1) {
    const std::vector<std::string> lines = user.logLines();
    for (int i = from + 1; i < static_cast<int>(lines.size()); ++i)
        if (contains(lines[static_cast<size_t>(i)], text)) return i;
    return -1;
}

// The share of the image's pixels that differ from its bottom-right one,
// which the bare root window shows.
double coveredShare(const QImage& image) {
    if (image.isNull()) return 0;
    const QRgb bare = image.pixel(image.width() - 1, image.height() - 1);
    long covered = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) covered += image.pixel(x, y) != bare;
    return static_cast<double>(covered) / (static_cast<double>(image.width()) * image.height());
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string randomBytes(size_t size) {
    static std::mt19937 generator(86);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// A browse answer for the selected folder: the user may do everything.
std::string browseAnswer() {
    return std::string(R"({"self":{"path":")") + kSelection +
           R"(","name":"A","type":"directory","permissions":[{"name":"view"},{"name":"read"},{"name":"edit"},)"
           R"({"name":"delete"},{"name":"mkdir"},{"name":"rename"}]},"items":[]})";
}

// The server's set-up of a push from localFolder to the responder's folder
// over the test's sshd, without a token.
std::string setupAnswer(const std::string& localFolder, const Tavela::Testing::SshServer& sshd) {
    return std::string(R"({"transfer_specs":[{"transfer_spec":{"type":"sync_upload","name":"e2e",)") +
           R"("remote_host":"127.0.0.1","remote_user":")" + sshd.user() + R"(","ssh_port":)" +
           std::to_string(sshd.port()) + R"(,"sshfp":")" + sshd.fingerprint() + R"(","paths":[{"source":")" +
           localFolder + R"(","destination":")" + kRemoteDir + R"("}]}}]})";
}

class SyncE2EDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The records are written with the program's own classes, which
        // want an application object.
        static int argc = 1;
        static char name[] = "synce2e_drive_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    // The install tree: a copy of the program (its folder is where it looks
    // for tvcp and etc/), the stand-in and its scenario (the far half takes
    // the responder's paths below its docroot), the build's product file,
    // an empty engine configuration and the key the sshd knows.
    bool makeInstallTree(const SyncPair& pair) {
        const fs::path bin = install + "/bin";
        const fs::path etc = install + "/etc";
        fs::create_directories(bin);
        fs::create_directories(etc);
        std::error_code ec;
        const fs::path program = bin / "TavelaDrive";
        fs::create_hard_link(TV_DRIVE_PROGRAM, program, ec);
        if (ec && !fs::copy_file(TV_DRIVE_PROGRAM, program, ec)) return false;
        fs::create_symlink(TV_TVCP_PROGRAM, bin / "tvcp", ec);
        if (ec) return false;
        std::ofstream(bin / "tvcp.scenario") << "peer-remote-root " << pair.Root() << "/docroot\n";
        fs::copy_file(TV_PRODUCT_INFO, install + "/product-info.mf", ec);
        if (ec) return false;
        std::ofstream(etc / "tavela.conf") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CONF version=\"2\"/>\n";
        const fs::path key = etc / "tavelaweb_id_dsa.openssh";
        fs::copy_file(pair.Ssh_key(), key, ec);
        if (ec) return false;
        chmod(key.c_str(), 0600);
        drive.setProgram(program.string());
        return true;
    }

    // The program on the test's display, not offscreen.
    std::vector<std::string> displayEnvironment() const {
        std::vector<std::string> env;
        for (const char* name : {"DISPLAY", "XAUTHORITY"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        env.push_back("QT_QPA_PLATFORM=xcb");
        return env;
    }
    bool startDrive() { return drive.start({}, displayEnvironment()); }

    // The account (a Node server on the stand-in that offers sync) and its
    // task (a stopped continuous push of the selection), written to
    // the program's data file as an earlier run left them.
    std::string writeRecords(const std::string& base) {
        Qk::Database::SqliteKVDatabase db(QString::fromStdString(user.dataFile()));
        if (db.open() != 0) return std::string();
        Core::SAccount account = Core::AccountManager::createAccount("Work", QString::fromStdString(base), "ann", "pw",
                                                                     Core::AccountProperties::kBasic);
        Core::NodeApiCaps caps;
        caps.fromVariantMap(QVariantMap{
            {"apis",
             QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", QString::fromStdString(base)}}}},
            {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
        account->setNodeApiCaps(caps);
        tavelamirra::SyncProperties task;
        task.setValue("id", QUuid::createUuid().toString(QUuid::WithoutBraces));
        task.setAccountId(account->id());
        task.setLocaldir(QString::fromStdString(local));
        task.setDirection(tavelamirra::SyncProperties::Push);
        tavelamirra::RemoteSelection selection;
        selection.setRemotedir(kSelection);
        selection.setReadable(true);
        selection.setSyncable(true);
        selection.setWriteable(true);
        selection.setDeletable(true);
        task.setRemoteSelection({selection});
        task.setStopped(true);
        // The session stays open after the first pass, so the stop below
        // meets a running engine session.
        task.setValue("continuous", true);
        for (const QString& table : {QStringLiteral("account"), QStringLiteral("sync")})
            if (db.createTable(table) != 0) return std::string();
        if (db.put("account", account->id(), QVariant(account->values())) != 0) return std::string();
        if (db.put("sync", task.value("id").toString(), QVariant(task.values())) != 0) return std::string();
        return account->id().toStdString();
    }

    tvtest::Reply call(const std::string& method, const std::string& path) const {
        return tvtest::httpRequest(drive.port(), method, path, std::string(),
                                   "Authorization: Bearer " + drive.key() + "\r\n");
    }
    std::string status(const std::string& account) const { return call("GET", "/v5/sync/" + account + "/status").body; }

    TempDir tmp{"synce2e_drive"};
    std::string install = tmp.file("install");
    std::string local = tmp.file("local");
    DriveUser user{tmp.file("user")};
    DriveProcess drive{user};
};

TEST_F(SyncE2EDrive, APushedFileArrivesAndNothingTheRunStartedIsLeft) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(x.hostTray()) << "another tray owns the display";

    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string sshdFolder = pair.Ssh_server()->dir().path();
    ASSERT_TRUE(makeInstallTree(pair));
    fs::create_directories(local + kSelection);
    fs::create_directories(user.root());

    ApiStub stub;
    stub.route("POST", "/files/browse", 200, browseAnswer(), kJson);
    stub.route("POST", "/files/sync_setup", 200, setupAnswer(local + kSelection, *pair.Ssh_server()), kJson);

    // A first run makes the data file; the records go in while it is down.
    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    ASSERT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
    const std::string account = writeRecords(stub.baseUrl());
    ASSERT_FALSE(account.empty()) << "the records could not be written to " << user.dataFile();
    const std::string content = randomBytes(kFileBytes);
    std::ofstream(local + kSelection + "/hello.bin", std::ios::binary) << content;

    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();

    // The tray: the program docked its icon here and painted it.
    ASSERT_TRUE(waitServing(
        x, [&] { return !x.docked().empty() && XDisplay::colours(x.grabTray()) > 2; }, kPaintMs))
        << "docked icons: " << x.docked().size() << "\n"
        << user.log();
    EXPECT_TRUE(XDisplay::keep(x.grabTray(), TV_E2E_ARTIFACTS "/drive/e2e-tray.png"));

    // The account's task, stopped as stored; the id in capitals finds it too.
    const tvtest::Reply list = call("GET", "/v5/sync");
    EXPECT_EQ(200, list.status);
    EXPECT_TRUE(contains(list.body, account)) << list.body;
    EXPECT_TRUE(contains(status(account), "\"Stopped\"")) << status(account);
    std::string upper = account;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(contains(status(upper), "\"Stopped\"")) << status(upper);

    // Resumed: the set-up asks the stand-in, the session logs in to sshd
    // (the web key, no token) and the file arrives byte-equal.
    const tvtest::Reply resumed = call("POST", "/v5/sync/" + account + "/resume");
    ASSERT_EQ(200, resumed.status) << resumed.body;
    auto arrives = [&](const std::string& name, const std::string& bytes) {
        const std::string arrived = pair.Remote() + "/" + name;
        const bool equal = waitServing(
            x, [&] { return tvtest::fileExists(arrived) && tvtest::readWhole(arrived) == bytes; }, kSyncMs);
        EXPECT_TRUE(equal) << name << " status: " << status(account) << "\n--- program log ---\n"
                           << user.log() << "\n--- responder ---\n"
                           << pair.Logs() << "\n--- sshd log ---\n"
                           << pair.Ssh_server()->log();
        return equal;
    };
    ASSERT_TRUE(arrives("hello.bin", content));
    EXPECT_TRUE(contains(status(account), "\"Running\"")) << status(account);
    // A file made while the session runs follows it.
    const std::string later = randomBytes(kFileBytes / 3);
    std::ofstream(local + kSelection + "/later.bin", std::ios::binary) << later;
    ASSERT_TRUE(arrives("later.bin", later));
    int setups = 0;
    for (const auto& r : stub.requests()) setups += r.path == "/files/sync_setup";
    EXPECT_EQ(1, setups);
    const std::vector<std::string> commands = pair.Ssh_commands();
    ASSERT_FALSE(commands.empty()) << pair.Ssh_server()->log();
    EXPECT_EQ("mirra -q -S -s-", commands.back());

    // The sync page of the activity window with the running task's row.
    EXPECT_EQ(200, call("GET", "/v4/windows/sync-manager").status);
    // Painted: the window covers a good part of the bare screen (the tray
    // strip and a balloon only a corner of it).
    QImage page;
    ASSERT_TRUE(waitServing(
        x,
        [&] {
            page = x.grabScreen();
            return coveredShare(page) >= kWindowShare;
        },
        kPaintMs));
    EXPECT_TRUE(XDisplay::keep(page, TV_E2E_ARTIFACTS "/activity/e2e-sync-page-running.png"));

    // The engine reported the session opened (16), then ready (18), and it
    // is still open; the reporter's thread writes these lines in order.
    const int opened = lineIndex(user, "SYNC SESSION START id=");
    EXPECT_GE(opened, 0) << user.log();
    EXPECT_GT(lineIndex(user, "SYNC API SESSION READY"), opened) << user.log();
    EXPECT_LT(lineIndex(user, "SYNC API SESSION CLOSED"), 0) << user.log();

    // Idle is no failure: nothing was reported to the user as one.
    EXPECT_EQ(0, user.logCount("Work Sync - ")) << user.log();

    // What the end must not leave is there now: the program, a tvcp half
    // and the responder.
    const std::string running = joined(leftovers({install, pair.Root()}, sshdFolder));
    for (const char* program : {"/bin/TavelaDrive", "/bin/tvcp ", "/bin/mirra "})
        EXPECT_TRUE(contains(running, program)) << program << " in\n" << running;

    // Stopped: the engine is told, the session closes after that and the
    // task reads "Stopped".
    const tvtest::Reply stopped = call("POST", "/v5/sync/" + account + "/stop");
    EXPECT_EQ(200, stopped.status) << stopped.body;
    EXPECT_TRUE(contains(status(account), "\"Stopped\"")) << status(account);
    const int stopAt = lineIndex(user, "Sync request: POST /" + account + "/stop");
    ASSERT_GE(stopAt, 0) << user.log();
    EXPECT_TRUE(waitServing(
        x, [&] { return lineIndex(user, "SYNC API SESSION CLOSED", stopAt) > stopAt; }, kSyncMs))
        << user.log();
    const int engineStop = lineIndex(user, "SYNC API SESSION STOP i=", stopAt);
    EXPECT_GT(engineStop, stopAt) << user.log();
    EXPECT_GT(lineIndex(user, "SYNC API SESSION CLOSED", stopAt), engineStop) << user.log();

    // SIGTERM ends the program cleanly, and with it everything it started:
    // no tvcp half, no mirra, no sshd session.
    EXPECT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
    std::vector<std::string> left;
    EXPECT_TRUE(tvtest::waitFor(
        [&] {
            left = leftovers({install, pair.Root()}, sshdFolder);
            return left.empty();
        },
        kExitMs))
        << joined(left);
}

}  // namespace
