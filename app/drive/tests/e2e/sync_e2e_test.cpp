// The desktop program syncs end to end. TavelaDrive runs as a child from an
// install tree of its own (bin/ holds a copy of the program and the tvcp
// stand-in, etc/ the engine's configuration and the web SSH key) on the
// X display xvfb-run gives the test, with this test as the screen's tray.
// Its Node account lives on the API stand-in, whose "/files/sync_setup"
// points at a user-level sshd on loopback; sshd's forced command runs mirra
// from the sync pair's responder tree. The task is started and stopped
// through "/v5/sync"; a file of the local folder arrives byte-equal in the
// responder's docroot; after SIGTERM nothing the run started is left.
// A Files account takes the other road: its workspace and node come from
// the Files API on the stand-in (signed on through the sign-on library's
// stand-in), the set-up names no host key, and the session logs in at the
// node's fixed SSH port and transfer account, where the test's sshd listens
// on a loopback address of its own; the key of the first login is pinned,
// and a changed key is refused until the user forgets the pin.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AccountManager.h"
#include "ApiStub.h"
#include "DriveProcess.h"
#include "KvServer.h"
#include "SmallDisk.h"
#include "SsoAdapter.h"
#include "SyncE2ESetup.h"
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
using synce2e::browseAnswer;
using synce2e::kJson;
using synce2e::kRemoteDir;
using synce2e::kSelection;
using synce2e::setupAnswer;
using Tavela::Testing::ApiStub;
using Tavela::Testing::SyncPair;

// Every wait below ends as soon as its condition holds; these only bound it.
constexpr int kStartMs = 60000;
constexpr int kSyncMs = 120000;
constexpr int kPaintMs = 20000;
constexpr int kExitMs = 30000;
// Attempts after an error follow each other in 2 s rather than 10 s.
constexpr int kRetryMs = 2000;
// The share of the screen the activity window covers once painted (about a
// quarter of it at the window's size).
constexpr double kWindowShare = 0.15;
// The workspace a Files task selects, and the SSH port and transfer account
// every node of the Files road is reached at.
const char* const kWorkspace = "/Team";
constexpr int kFilesSshPort = 33001;
const char* const kFilesSshUser = "xfer";
// A file of several transfer blocks, not a multiple of any of them.
constexpr size_t kFileBytes = 300 * 1024 + 17;
// A sync folder's own file system: room for a few such files.
constexpr unsigned long kTmpfsBytes = 16ul << 20;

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

// The pixels of a sync row as the Sync page draws it, selected as a new
// row is: the list's light blue, which the empty Transfers page has none of.
int syncRowPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            count += b >= 240 && r >= 180 && r <= 235 && g >= 205 && g <= 248 && b - r >= 20;
        }
    return count;
}
// A row's share of them at the least: a row is some 500 by 140 pixels.
constexpr int kSyncRowPixels = 20000;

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

// The node's side of a Files session: its database on a real redis-server
// (the node's access key with its storage in the responder's docroot, the
// workspace's home folder, the user's access to it) and the bearer token the
// node hands out, signed with the key the access key names.
class NodeDatabase {
public:
    // The ids the Files API stand-in answers with: the workspace's home
    // folder is the root of the access key's storage.
    static constexpr const char* kAccessKey = "ak1";
    static constexpr const char* kHomeFileId = "1";

    NodeDatabase() {
        m_key = EVP_RSA_gen(2048);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, m_key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        m_pem.assign(data, static_cast<size_t>(n));
        BIO_free(bio);
    }
    ~NodeDatabase() { EVP_PKEY_free(m_key); }
    NodeDatabase(const NodeDatabase&) = delete;
    NodeDatabase& operator=(const NodeDatabase&) = delete;

    bool start() { return m_server.Start(); }
    int port() const { return m_server.Port(); }

    // Tenant 7: the access key's storage is docroot, its file the storage's
    // root folder, on which the user may do everything.
    bool seed(const std::string& docroot) {
        redisContext* c = redisConnect("127.0.0.1", m_server.Port());
        if (!c || c->err) {
            if (c) redisFree(c);
            return false;
        }
        const std::vector<std::vector<std::string>> commands = {
            {"HSET", "7:akh:1", "id", "1", "type", "local", "tenant_id", "7", "file_id", kHomeFileId, "access_key",
             kAccessKey, "storage_enabled", "on", "token_verification_key", m_pem, "path", docroot},
            {"HSET", "aku:" + std::string(kAccessKey), "id", "1", "tenant_id", "7"},
            {"HSET", "7:ffs:" + std::string(kHomeFileId), "parent_nid", "(NULL)", "filename", "root", "type", "folder"},
            {"SET", "7:pugug:u:" + std::string(kUser), "100"},
            {"ZADD", "7:perm:ugnid:pnid:{zset}:100", "1", "p1"},
            {"ZADD", "7:perm:fnid:pnid:{zset}:" + std::string(kHomeFileId), "1", "p1"},
            {"HSET", "7:pps:p1", "access_levels", "30", "access_id", kUser, "access_type", "user"},
        };
        bool ok = true;
        for (const auto& command : commands) {
            std::vector<const char*> argv;
            std::vector<size_t> lengths;
            for (const std::string& a : command) {
                argv.push_back(a.c_str());
                lengths.push_back(a.size());
            }
            auto* reply = static_cast<redisReply*>(
                redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
            ok = ok && reply && reply->type != REDIS_REPLY_ERROR;
            if (reply) freeReplyObject(reply);
        }
        redisFree(c);
        return ok;
    }

    // The node's bearer token for the user, good for an hour: the signed,
    // compressed document in Base64, without the "Bearer " the client adds.
    std::string token() const {
        const time_t expires = time(nullptr) + 3600;
        char when[32];
        struct tm tm;
        gmtime_r(&expires, &tm);
        strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
        const std::string body = std::string(R"({"user_id":")") + kUser + R"(","group_ids":[],"scope":"node.)" +
                                 kAccessKey + R"(:user:all","expires_at":")" + when + "\"}";
        const std::string doc = body + "\n==SIGNATURE==\n" + base64(sign(body));
        uLongf n = compressBound(doc.size());
        std::string packed(n, '\0');
        compress(reinterpret_cast<Bytef*>(&packed[0]), &n, reinterpret_cast<const Bytef*>(doc.data()), doc.size());
        packed.resize(n);
        return base64(packed);
    }

private:
    static constexpr const char* kUser = "ann";

    static std::string base64(const std::string& bytes) {
        std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int n =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    std::string sign(const std::string& body) const {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t len = 0;
        EVP_DigestSignInit(md, nullptr, EVP_sha512(), nullptr, m_key);
        EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(body.data()), body.size());
        std::string signature(len, '\0');
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(&signature[0]), &len,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size());
        EVP_MD_CTX_free(md);
        signature.resize(len);
        return signature;
    }

    KvServer m_server;
    EVP_PKEY* m_key = nullptr;
    std::string m_pem;
};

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
        // The sign-on library a Files account gets its tokens from.
        fs::copy_file(TV_LOGONVIEW_LIB, bin / "liblogonview.so", ec);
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

    // A cloud Files account signed on through the sign-on library, its Files
    // API on the stand-in.
    static Core::SAccount filesAccount(const std::string& api) {
        Core::SAccount account = Core::AccountManager::createAccount("Cloud", "https://acme.files.tavela.example", "",
                                                                     "", Core::AccountProperties::kOAuth);
        account->properties()->setSsoHostType(Core::SsoAdapter::Files);
        Core::FilesServiceDiscovery files;
        files.fromVariantMap(QVariantMap{{Core::FilesServiceDiscovery::kApiUrl, QString::fromStdString(api)},
                                         {Core::FilesServiceDiscovery::kClientId, "client-1"},
                                         {Core::FilesServiceDiscovery::kSelfData, R"({"id":"u1"})"}});
        account->setFilesServiceDiscovery(files);
        return account;
    }

    // The account and its task (a stopped continuous push of the selection,
    // or of its include folders in the direction given), written to the
    // program's data file as an earlier run left them.
    std::string writeRecords(const Core::SAccount& account, const char* selected = kSelection,
                             int direction = tavelamirra::SyncProperties::Push, const QStringList& include = {}) {
        return synce2e::writeRecords(user.dataFile(), account, local, selected, direction, include);
    }

    // The install tree, the sync's local folder and the user's folders, and
    // the stand-in's answers to the browse and to the set-up of a sync of
    // folder in the direction given.
    bool serveSync(const SyncPair& pair, ApiStub& stub, const std::string& folder, int direction) {
        if (!makeInstallTree(pair) || !fs::create_directories(folder) || !fs::create_directories(user.root()))
            return false;
        stub.route("POST", "/files/browse", 200, browseAnswer(), kJson);
        stub.route("POST", "/files/sync_setup", 200, setupAnswer(folder, *pair.Ssh_server(), direction), kJson);
        return true;
    }

    // A first run makes the data file; the account and its stopped task go
    // in while the program is down. The account's id, or empty.
    std::string storedTask(const ApiStub& stub, int direction = tavelamirra::SyncProperties::Push,
                           const QStringList& include = {}) {
        if (!startDrive() || !drive.waitPublished(kStartMs) || drive.stop(SIGTERM) != 0) return std::string();
        return writeRecords(synce2e::nodeAccount(stub.baseUrl()), kSelection, direction, include);
    }

    // The stored task's direction changed while the program is down, as an
    // edit of the data file does it: "reset_once" is left as it was.
    bool writeDirection(int direction) {
        Qk::Database::SqliteKVDatabase db(QString::fromStdString(user.dataFile()));
        QList<Qk::Database::KVRow> rows;
        if (db.open() != 0 || db.list("sync", rows) != 0 || rows.size() != 1) return false;
        tavelamirra::SyncProperties task;
        task.setValues(rows.first().second.toMap());
        task.setDirection(direction);
        return db.put("sync", rows.first().first, QVariant(task.values())) == 0;
    }

    // Stopped, and its engine session closed, before the next resume.
    void stopAndClose(XDisplay& x, const std::string& account) {
        const int before = user.logCount("SYNC API SESSION CLOSED");
        ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/stop").status);
        EXPECT_TRUE(waitServing(
            x, [&] { return user.logCount("SYNC API SESSION CLOSED") > before; }, kSyncMs))
            << user.log();
    }

    // A sync setting ("sync." and the key) written to the program's data
    // file while it is down, as a stored setting it reads at its start.
    bool writeSyncSetting(const QString& key, const QVariant& value) {
        Qk::Database::SqliteKVDatabase db(QString::fromStdString(user.dataFile()));
        if (db.open() != 0 || db.createTable("settings") != 0) return false;
        QVariant row;
        QVariantMap map;
        if (db.get("settings", "user", row) == 0) map = row.toMap();
        map.insert("sync." + key, value);
        return db.put("settings", "user", QVariant(map)) == 0;
    }

    tvtest::Reply call(const std::string& method, const std::string& path, const std::string& body = "") const {
        return tvtest::httpRequest(drive.port(), method, path, body, "Authorization: Bearer " + drive.key() + "\r\n");
    }
    std::string status(const std::string& account) const { return call("GET", "/v5/sync/" + account + "/status").body; }

    // The sync's database folder below the user's data (the folder of its
    // snapshot), or empty.
    std::string pairDatabase() const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(user.root(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().filename() == "snap.db") return it->path().parent_path().string();
        return std::string();
    }

    // Waits (bounded) until the file at path holds bytes, saying why not.
    bool arrivesIn(XDisplay& x, const SyncPair& pair, const std::string& path, const std::string& bytes,
                   const std::string& account) const {
        const bool equal = waitServing(
            x, [&] { return tvtest::fileExists(path) && tvtest::readWhole(path) == bytes; }, kSyncMs);
        EXPECT_TRUE(equal) << path << " status: " << status(account) << "\n--- program log ---\n"
                           << user.log() << "\n--- responder ---\n"
                           << pair.Logs() << "\n--- sshd log ---\n"
                           << pair.Ssh_server()->log();
        return equal;
    }

    // SIGTERM ends the program cleanly, and with it everything it started.
    void expectCleanEnd(const SyncPair& pair, const std::string& sshdFolder) {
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

    // A stopped push task of folder stored while the program was down, its
    // attempts after an error 2 s apart rather than 10 s; the files put in
    // the folder, the program started and the task resumed: each arrives.
    // The account's id, or empty.
    std::string pushedOnce(XDisplay& x, const SyncPair& pair, const ApiStub& stub, const std::string& folder,
                           const std::map<std::string, std::string>& files) {
        const std::string account = storedTask(stub);
        bool ok = !account.empty() && writeSyncSetting("error_restart_interval_ms", kRetryMs);
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(folder + "/" + name).parent_path());
            std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        }
        ok = ok && startDrive() && drive.waitPublished(kStartMs);
        EXPECT_TRUE(ok) << drive.errors() << user.log();
        ok = ok && call("POST", "/v5/sync/" + account + "/resume").status == 200;
        for (const auto& [name, bytes] : files)
            ok = ok && arrivesIn(x, pair, pair.Remote() + "/" + name, bytes, account);
        return ok ? account : std::string();
    }

    // Resumed (or left to retry by itself) on a folder that is not the one
    // synced: the status names the error and at least two more attempts,
    // each a request to asked, come and go while the task stays running,
    // and no session gets under way meanwhile.
    void attemptsFailWith(XDisplay& x, ApiStub& stub, const std::string& account, const std::string& error,
                          const std::string& asked, bool resume) {
        const size_t before = stub.requestsTo(asked).size();
        const int sessions = user.logCount("SYNC API SESSION READY");
        if (resume) {
            EXPECT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
        }
        EXPECT_TRUE(waitServing(
            x, [&] { return stub.requestsTo(asked).size() >= before + 3 && contains(status(account), error); },
            kSyncMs))
            << "status: " << status(account) << "\n"
            << user.log();
        EXPECT_TRUE(contains(status(account), "\"Running\"")) << status(account);
        EXPECT_EQ(sessions, user.logCount("SYNC API SESSION READY")) << user.log();
    }

    // The folder is another one for good: with the task stopped and the
    // program down, whileDown runs and the sync's database goes, which
    // resets the sync at the next start; then the task is resumed.
    void resetWhileDown(XDisplay& x, const std::string& account, const std::function<void()>& whileDown) {
        stopAndClose(x, account);
        ASSERT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
        whileDown();
        const std::string database = pairDatabase();
        ASSERT_FALSE(database.empty());
        fs::remove_all(database);
        ASSERT_TRUE(startDrive());
        ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
        ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    }

    // Every file the server had is still there, byte-equal.
    void serverKeeps(const SyncPair& pair, const std::map<std::string, std::string>& files) const {
        for (const auto& [name, bytes] : files) {
            const std::string path = pair.Remote() + "/" + name;
            EXPECT_TRUE(tvtest::fileExists(path) && tvtest::readWhole(path) == bytes) << name << "\n" << user.log();
        }
    }

    // The sync goes on by itself: a file made in the folder now (added to
    // files) arrives without a resume, the error leaves the status, and the
    // server still has every file.
    void resumesByItself(XDisplay& x, const SyncPair& pair, const std::string& account, const std::string& folder,
                         std::map<std::string, std::string>& files, const std::string& name) {
        files[name] = randomBytes(kFileBytes / 5);
        std::ofstream(folder + "/" + name, std::ios::binary) << files[name];
        ASSERT_TRUE(arrivesIn(x, pair, pair.Remote() + "/" + name, files[name], account));
        EXPECT_TRUE(waitServing(
            x, [&] { return !contains(status(account), "\"error\""); }, kSyncMs))
            << status(account);
        serverKeeps(pair, files);
    }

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

    const std::string account = storedTask(stub);
    ASSERT_FALSE(account.empty()) << drive.errors() << user.log();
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
        return arrivesIn(x, pair, pair.Remote() + "/" + name, bytes, account);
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
    expectCleanEnd(pair, sshdFolder);
}

// A sync's folders go away in the ways a user meets: the local folder
// moved, removed, replaced by an empty folder or by a file (while the sync
// is stopped, or moved or replaced under its running session), removed with
// its files and made again at once while the program is down (as often as
// not on the freed inode), or left without its mark, and the server's folder
// moved away. Each time the sync stops with the error in its status, at
// least two more attempts send and delete nothing, and once the folder is
// back (the folder made again: its files put back and the sync's database
// removed, which resets it) the sync resumes by itself. The folder that is
// a file system of its own, swapped for a fresh one, is the next test's
// row: it mounts, so it runs apart.
TEST_F(SyncE2EDrive, AFolderThatGoesAwayStopsTheSyncUntilItIsBack) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok() && x.hostTray()) << "no display, or another tray owns it";
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string folder = local + kSelection;
    ApiStub stub;
    ASSERT_TRUE(serveSync(pair, stub, folder, tavelamirra::SyncProperties::Push));
    std::map<std::string, std::string> files;
    for (const char* name : {"f1.bin", "f2.bin", "sub/f3.bin"}) files[name] = randomBytes(kFileBytes / 4);
    const std::string account = pushedOnce(x, pair, stub, folder, files);
    ASSERT_FALSE(account.empty());

    auto stopTask = [&] { stopAndClose(x, account); };
    auto failsWith = [&](const std::string& error, const std::string& asked, bool resume) {
        attemptsFailWith(x, stub, account, error, asked, resume);
    };
    // Back: a file made now arrives without a resume, and the error is gone.
    int round = 0;
    auto resumes = [&] { resumesByItself(x, pair, account, folder, files, "back" + std::to_string(++round) + ".bin"); };

    const std::string away = tmp.file("away");
    const std::string saved = tmp.file("saved");
    const std::string missing = "The local folder " + folder + " is missing";
    const std::string another = "The local folder " + folder + " is not the folder this sync synced before";
    auto moveAway = [&] { fs::rename(folder, folder + ".moved"); };
    auto replaceByEmpty = [&] {
        fs::rename(folder, away);
        fs::create_directories(folder);
    };
    auto remake = [&] { ASSERT_TRUE(SyncPair::Remake_folder(folder, saved)); };
    // The folder made again is another folder for good: its files come
    // back and, the program down, the sync's database goes, so that the
    // next start resets the sync.
    auto putBackAndReset = [&] {
        resetWhileDown(x, account, [&] {
            fs::remove_all(folder);
            fs::rename(saved, folder);
        });
    };
    // Removed while the session runs, with a pause after the first two
    // files, as the removal of a big folder pauses while the folder's mark
    // is still there: none of it may reach the server.
    // Far shorter than the second a removal waits for its folder to be
    // quiet, far longer than the watcher needs to hand the first ones on.
    constexpr std::chrono::milliseconds kRemovalPause{100};
    const std::string early = tmp.file("early");
    const char* const earlyFiles[] = {"f1.bin", "f2.bin"};
    auto remakePausing = [&] {
        ASSERT_TRUE(fs::create_directory(early));
        for (const char* name : earlyFiles) fs::rename(folder + "/" + name, early + "/" + name);
        std::this_thread::sleep_for(kRemovalPause);
        remake();
    };
    auto putBackAllAndReset = [&] {
        resetWhileDown(x, account, [&] {
            fs::remove_all(folder);
            fs::rename(saved, folder);
            for (const char* name : earlyFiles) fs::rename(early + "/" + name, folder + "/" + name);
            fs::remove(early);
        });
    };
    std::string mark, markText;
    auto removeMark = [&] {
        mark = SyncPair::Folder_mark(folder);
        ASSERT_FALSE(mark.empty());
        markText = tvtest::readWhole(mark);
        fs::remove(mark);
    };
    auto putMarkBack = [&] { std::ofstream(mark, std::ios::binary) << markText; };
    // Taken while the task is stopped, or while its continuous session runs
    // (then the session meets it, not the next start), or while the program
    // is down; put back by moving the folder back unless back says how.
    const struct {
        const char* what;
        std::function<void()> take;
        std::string error;
        bool running;
        bool programDown;
        std::function<void()> back;
    } cases[] = {
        {"moved", moveAway, missing, false, false, nullptr},
        {"removed", [&] { fs::rename(folder, away); }, missing, false, false, nullptr},
        {"replaced by an empty folder", replaceByEmpty, another, false, false, nullptr},
        {"replaced by a file",
         [&] {
             fs::rename(folder, away);
             std::ofstream(folder) << "not a folder";
         },
         missing, false, false, nullptr},
        {"moved while the session runs", moveAway, missing, true, false, nullptr},
        {"replaced by an empty folder while the session runs", replaceByEmpty, another, true, false, nullptr},
        {"removed with its files and made again while the program is down", remake, another, false, true,
         putBackAndReset},
        {"removed with its files and made again while the session runs, pausing after its first files", remakePausing,
         another, true, false, putBackAllAndReset},
        {"left without its mark", removeMark, another, false, false, putMarkBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.running) stopTask();
        if (c.programDown) {
            ASSERT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
        }
        c.take();
        if (c.programDown) {
            ASSERT_TRUE(startDrive());
            ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
        }
        failsWith(c.error, "/files/sync_setup", !c.running);
        serverKeeps(pair, files);
        if (&c == &cases[0]) {
            // The Sync tab's row shows the task's error.
            EXPECT_EQ(200, call("POST", "/v4/windows/sync-manager").status);
            QImage page;
            waitServing(
                x,
                [&] {
                    page = x.grabScreen();
                    return syncRowPixels(page) >= kSyncRowPixels;
                },
                kPaintMs);
            EXPECT_TRUE(XDisplay::keep(page, TV_E2E_ARTIFACTS "/activity/e2e-sync-tab-folder-missing.png"));
        }
        // Nothing was made in the folder's place.
        if (c.error == missing && c.what != std::string("replaced by a file")) {
            EXPECT_FALSE(fs::exists(folder));
        }
        if (c.back) {
            c.back();
        } else {
            std::error_code ec;
            fs::remove_all(folder, ec);
            fs::rename(fs::exists(away) ? away : folder + ".moved", folder, ec);
            ASSERT_FALSE(ec) << ec.message();
        }
        resumes();
    }

    // The server's folder moved away: the set-up hears it is not there,
    // says so and asks again; the local files stay. Back, the sync resumes.
    stopTask();
    const std::string serverAway = pair.Remote() + ".away";
    fs::rename(pair.Remote(), serverAway);
    stub.route("POST", "/files/browse", 404, R"({"error":{"code":404,"user_message":"Not found"}})", kJson);
    const std::vector<std::string> localEntries = SyncPair::Tree(folder);
    failsWith("The server folder /A is missing", "/files/browse", true);
    fs::rename(serverAway, pair.Remote());
    EXPECT_EQ(localEntries, SyncPair::Tree(folder));
    stub.route("POST", "/files/browse", 200, browseAnswer(), kJson);
    resumes();

    expectCleanEnd(pair, pair.Ssh_server()->dir().path());
}

// A sync folder that is a file system of its own (a tmpfs), swapped for a
// fresh empty one at the same place while the program is down. The fresh
// root takes the device number the old one freed and the same inode, so
// only the folder's mark tells them apart: the attempts that follow say it
// is not the folder synced before and delete nothing on the server. Once
// the old content is back, the mark with it, the sync resumes by itself.
TEST_F(SyncE2EDrive, ASyncFolderOnATmpfsSwappedForAFreshOneWhileTheProgramIsDownDeletesNothing) {
    if (!SmallDisk::inOwnNamespace())
        GTEST_SKIP() << "mounts only in a mount namespace of its own (" << SmallDisk::kOwnNamespace
                     << " unset): ctest runs it so as synce2e_drive_tmpfs_tests";
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok() && x.hostTray()) << "no display, or another tray owns it";
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string folder = local + kSelection;
    ApiStub stub;
    ASSERT_TRUE(serveSync(pair, stub, folder, tavelamirra::SyncProperties::Push));
    SmallDisk tmpfs(folder, kTmpfsBytes);
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs at " << folder << ": " << tmpfs.error();
    std::map<std::string, std::string> files;
    for (const char* name : {"f1.bin", "sub/f2.bin"}) files[name] = randomBytes(kFileBytes / 5);
    const std::string account = pushedOnce(x, pair, stub, folder, files);
    ASSERT_FALSE(account.empty());
    // The program read the files from the tmpfs, in the test's namespace.
    EXPECT_EQ(fs::read_symlink("/proc/self/ns/mnt"),
              fs::read_symlink("/proc/" + std::to_string(drive.pid()) + "/ns/mnt"));

    stopAndClose(x, account);
    ASSERT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
    const std::string saved = tmp.file("saved");
    ASSERT_TRUE(SyncPair::Copy_tree(folder, saved));
    const std::pair<uint64_t, uint64_t> synced{SyncPair::Device(folder), SyncPair::Inode(folder)};
    ASSERT_TRUE(tmpfs.mountFresh()) << tmpfs.error();
    const std::pair<uint64_t, uint64_t> fresh{SyncPair::Device(folder), SyncPair::Inode(folder)};
    EXPECT_TRUE(fs::is_empty(folder));
    // Another mount on the machine meanwhile can take the freed number;
    // the mark tells the folders apart all the same, but the put-back below
    // then needs the reset.
    const bool sameIdentity = fresh == synced;
    if (!sameIdentity)
        std::cout << "the fresh tmpfs is device " << fresh.first << " inode " << fresh.second << ", the synced one was "
                  << synced.first << " inode " << synced.second << "\n";

    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    attemptsFailWith(x, stub, account, "The local folder " + folder + " is not the folder this sync synced before",
                     "/files/sync_setup", true);
    serverKeeps(pair, files);

    ASSERT_TRUE(SyncPair::Copy_tree(saved, folder));
    if (!sameIdentity) {
        resetWhileDown(x, account, [] {});
    }
    resumesByItself(x, pair, account, folder, files, "back.bin");
    EXPECT_EQ(SyncPair::Tree(folder), SyncPair::Tree(pair.Remote()));

    expectCleanEnd(pair, pair.Ssh_server()->dir().path());
}

// A bidi sync of two include folders: keep2 removed on the server and keep1
// here between two sessions. Each removal reaches the other side, folder and
// all, and the sync goes on: a file put into keep2 afterwards goes up in the
// session that follows, and one more after a stop and resume, while the
// server keeps every other file and the status shows no error.
TEST_F(SyncE2EDrive, AnIncludeFolderRemovedOnEitherSideIsRemovedOnTheOtherAndTheSyncGoesOn) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok() && x.hostTray()) << "no display, or another tray owns it";
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string folder = local + kSelection;
    ApiStub stub;
    ASSERT_TRUE(serveSync(pair, stub, folder, tavelamirra::SyncProperties::Bidi));
    const std::string account = storedTask(stub, tavelamirra::SyncProperties::Bidi, {"/keep1", "/keep2"});
    ASSERT_FALSE(account.empty()) << drive.errors() << user.log();

    std::map<std::string, std::string> files;
    auto put = [&](const std::string& name) {
        files[name] = randomBytes(kFileBytes / 5);
        fs::create_directories(fs::path(folder + "/" + name).parent_path());
        std::ofstream(folder + "/" + name, std::ios::binary) << files[name];
    };
    put("keep1/one.bin");
    put("keep2/two.bin");
    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    auto arrives = [&](const std::string& name) {
        return arrivesIn(x, pair, pair.Remote() + "/" + name, files[name], account);
    };
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    for (const char* name : {"keep1/one.bin", "keep2/two.bin"}) ASSERT_TRUE(arrives(name));

    stopAndClose(x, account);
    fs::remove_all(pair.Remote() + "/keep2");
    fs::remove_all(folder + "/keep1");
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    EXPECT_TRUE(waitServing(
        x, [&] { return !fs::exists(folder + "/keep2") && !fs::exists(pair.Remote() + "/keep1"); }, kSyncMs))
        << SyncPair::Tree_difference(folder, pair.Remote()) << "\n"
        << user.log() << "\n--- responder ---\n"
        << pair.Logs();

    put("keep2/up.bin");
    ASSERT_TRUE(arrives("keep2/up.bin"));
    stopAndClose(x, account);
    put("keep2/later.bin");
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    ASSERT_TRUE(arrives("keep2/later.bin"));
    EXPECT_FALSE(contains(status(account), "\"error\"")) << status(account);
    EXPECT_FALSE(contains(user.log(), "Failed to find parent record")) << user.log();
    EXPECT_EQ(SyncPair::Tree(folder), SyncPair::Tree(pair.Remote()));

    expectCleanEnd(pair, pair.Ssh_server()->dir().path());
}

// A pull sync's direction changed to bidi while the program was down, with
// no reset asked for: the pull's snapshot does not fit the bidi session. The
// session that meets it says so, the next start begins from a fresh
// snapshot, and from then on a new local file goes up with nothing lost on
// either side.
TEST_F(SyncE2EDrive, ADirectionChangedWhileTheProgramWasDownStartsFromAFreshSnapshot) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok() && x.hostTray()) << "no display, or another tray owns it";
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string folder = local + kSelection;
    ApiStub stub;
    ASSERT_TRUE(serveSync(pair, stub, folder, tavelamirra::SyncProperties::Pull));
    const std::string account = storedTask(stub, tavelamirra::SyncProperties::Pull);
    ASSERT_FALSE(account.empty()) << drive.errors() << user.log();
    ASSERT_TRUE(writeSyncSetting("error_restart_interval_ms", 2000));

    const std::string down = randomBytes(kFileBytes / 4);
    fs::create_directories(pair.Remote());
    std::ofstream(pair.Remote() + "/down.bin", std::ios::binary) << down;
    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    ASSERT_TRUE(arrivesIn(x, pair, folder + "/down.bin", down, account));
    stopAndClose(x, account);
    ASSERT_EQ(0, drive.stop(SIGTERM)) << drive.errors();

    ASSERT_TRUE(writeDirection(tavelamirra::SyncProperties::Bidi));
    stub.route("POST", "/files/sync_setup", 200,
               setupAnswer(folder, *pair.Ssh_server(), tavelamirra::SyncProperties::Bidi), kJson);
    const std::string up = randomBytes(kFileBytes / 3);
    std::ofstream(folder + "/up.bin", std::ios::binary) << up;
    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    ASSERT_TRUE(arrivesIn(x, pair, pair.Remote() + "/up.bin", up, account));
    EXPECT_TRUE(waitServing(
        x, [&] { return !contains(status(account), "\"error\""); }, kSyncMs))
        << status(account);
    // One start met the snapshot that did not fit and the next one reset
    // it: the session and its snapshot were kept between the two, never
    // dropped and made again with the snapshot left behind.
    EXPECT_EQ(1, user.logCount("Database error detected. Forcing reset.")) << user.log();
    EXPECT_EQ(0, user.logCount("because it is no longer selected")) << user.log();
    EXPECT_EQ(0, user.logCount("Failed to delete database")) << user.log();
    // The session goes on in both directions.
    const std::string later = randomBytes(kFileBytes / 5);
    std::ofstream(pair.Remote() + "/later.bin", std::ios::binary) << later;
    ASSERT_TRUE(arrivesIn(x, pair, folder + "/later.bin", later, account));
    EXPECT_EQ(down, tvtest::readWhole(folder + "/down.bin"));
    EXPECT_EQ(SyncPair::Tree(folder), SyncPair::Tree(pair.Remote()));

    expectCleanEnd(pair, pair.Ssh_server()->dir().path());
}

// A second sync whose local folder lies inside the first's, brought in
// while the program is down by the import of a configuration file (-f) for
// a second account: the import takes the account but refuses its sync,
// naming the first, and the first sync goes on alone.
TEST_F(SyncE2EDrive, ASecondSyncInsideTheFirstIsRefusedAndTheFirstGoesOn) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok() && x.hostTray()) << "no display, or another tray owns it";
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string folder = local + kSelection;
    ApiStub stub;
    ASSERT_TRUE(serveSync(pair, stub, folder, tavelamirra::SyncProperties::Push));
    const std::string account = storedTask(stub);
    ASSERT_FALSE(account.empty()) << drive.errors() << user.log();

    // The second account is on the same stand-in under another name.
    std::string host = stub.baseUrl();
    host.replace(host.find("127.0.0.1"), 9, "localhost");
    const std::string config = tmp.file("inner.json");
    std::ofstream(config) << R"({"conf":{"version":1,"settings":{},"accounts":[{"name":"Inner","host":")" << host
                          << R"(","user":"bob","password_cleartext":"pw","sync":{"localdir":")" << folder
                          << R"(","remote_selection":[{"remotedir":"/keep1"}],"auto_start":true}}]}})";
    ASSERT_TRUE(drive.start({"-q", "-f", config}, displayEnvironment()));
    EXPECT_EQ(0, drive.exitCode(kExitMs)) << drive.errors() << user.log();
    EXPECT_EQ(1, user.logCount("The sync of Inner was not imported: The local folder " + folder +
                               " lies inside the local folder " + local + " of the sync of Work"))
        << user.log();

    const std::string first = randomBytes(kFileBytes / 4);
    std::ofstream(folder + "/first.bin", std::ios::binary) << first;
    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    // One task, the first account's; the second account is there without one.
    const std::string tasks = call("GET", "/v5/sync").body;
    EXPECT_TRUE(contains(tasks, account)) << tasks;
    size_t listed = 0;
    for (size_t at = tasks.find("\"localdir\""); at != std::string::npos; at = tasks.find("\"localdir\"", at + 1))
        ++listed;
    EXPECT_EQ(1u, listed) << tasks;
    EXPECT_TRUE(contains(call("GET", "/v5/account").body, "Inner"));
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    ASSERT_TRUE(arrivesIn(x, pair, pair.Remote() + "/first.bin", first, account));
    EXPECT_EQ(SyncPair::Tree(folder), SyncPair::Tree(pair.Remote()));

    expectCleanEnd(pair, pair.Ssh_server()->dir().path());
}

// The local folder made unreadable while the sync is stopped. Root reads
// every folder whatever its mode, so the row runs only as an ordinary user
// (ctest runs it so under setpriv when it is root). The attempts that
// follow show the error in the status and send and delete nothing; once the
// folder is readable again the sync resumes by itself.
TEST_F(SyncE2EDrive, AnUnreadableLocalFolderStopsTheSyncUntilItIsReadable) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder: this row runs as an ordinary user";
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok() && x.hostTray()) << "no display, or another tray owns it";
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string folder = local + kSelection;
    ApiStub stub;
    ASSERT_TRUE(serveSync(pair, stub, folder, tavelamirra::SyncProperties::Push));
    const std::string account = storedTask(stub);
    ASSERT_FALSE(account.empty()) << drive.errors() << user.log();
    ASSERT_TRUE(writeSyncSetting("error_restart_interval_ms", 2000));
    std::map<std::string, std::string> files;
    auto put = [&](const std::string& name) {
        files[name] = randomBytes(kFileBytes / 5);
        fs::create_directories(fs::path(folder + "/" + name).parent_path());
        std::ofstream(folder + "/" + name, std::ios::binary) << files[name];
    };
    put("f1.bin");
    put("sub/f2.bin");
    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    auto arrives = [&](const std::string& name) {
        return arrivesIn(x, pair, pair.Remote() + "/" + name, files[name], account);
    };
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    for (const char* name : {"f1.bin", "sub/f2.bin"}) ASSERT_TRUE(arrives(name));

    stopAndClose(x, account);
    fs::permissions(folder, fs::perms::none);
    const std::string unreadable = "The local folder " + folder + " cannot be read";
    const size_t before = stub.requestsTo("/files/sync_setup").size();
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    EXPECT_TRUE(waitServing(
        x,
        [&] {
            return stub.requestsTo("/files/sync_setup").size() >= before + 3 && contains(status(account), unreadable);
        },
        kSyncMs))
        << "status: " << status(account) << "\n"
        << user.log();
    EXPECT_TRUE(contains(status(account), "\"Running\"")) << status(account);
    serverKeeps(pair, files);

    fs::permissions(folder, fs::perms::owner_all);
    put("back.bin");
    ASSERT_TRUE(arrives("back.bin"));
    EXPECT_TRUE(waitServing(
        x, [&] { return !contains(status(account), "\"error\""); }, kSyncMs))
        << status(account);
    EXPECT_EQ(SyncPair::Tree(folder), SyncPair::Tree(pair.Remote()));

    expectCleanEnd(pair, pair.Ssh_server()->dir().path());
}

// The program started on a data file that holds a sync task already: the
// activity window is made before the sync module loads its tasks, and shows
// the task as soon as the module announces it. Asked for the sync manager,
// the window shows the Sync tab with the task's row.
TEST_F(SyncE2EDrive, AStartWithAStoredTaskShowsTheSyncTabWithItsRow) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(x.hostTray()) << "another tray owns the display";
    SyncPair pair(SyncPair::Transport::Ssh);
    if (!pair.Start_ssh_server()) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    ASSERT_TRUE(makeInstallTree(pair));
    fs::create_directories(local + kSelection);
    fs::create_directories(user.root());
    ApiStub stub;
    stub.route("POST", "/files/browse", 200, browseAnswer(), kJson);

    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    ASSERT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
    const std::string account = writeRecords(synce2e::nodeAccount(stub.baseUrl()));
    ASSERT_FALSE(account.empty()) << "the records could not be written to " << user.dataFile();

    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    EXPECT_TRUE(contains(call("GET", "/v5/sync").body, account));
    EXPECT_EQ(200, call("POST", "/v4/windows/sync-manager").status);
    QImage page;
    const bool shown = waitServing(
        x,
        [&] {
            page = x.grabScreen();
            return syncRowPixels(page) >= kSyncRowPixels;
        },
        kPaintMs);
    EXPECT_TRUE(XDisplay::keep(page, TV_E2E_ARTIFACTS "/activity/e2e-sync-tab-after-start.png"));
    EXPECT_TRUE(shown) << "no sync row on the screen (" << syncRowPixels(page) << " pixels)\n" << user.log();
    // Nothing was wrong with the start: the page did not warn.
    EXPECT_EQ(0, user.logCount("Sync module expected to be initialized")) << user.log();
    EXPECT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
}

// The Files road on the program's default settings: the Files API names
// the workspace and its node, the node's sync set-up names no host key, and
// the session logs in at the node's fixed SSH port as its transfer account.
// The first login pins the node's key and the file arrives; a second session
// pins nothing new; once the server's key changes the session is refused
// with both fingerprints, and after the pin is forgotten through the local
// API the next session pins the new key.
TEST_F(SyncE2EDrive, AFilesAccountSyncsPinsTheNodesKeyAndRefusesAChangedOne) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    XDisplay x;
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(x.hostTray()) << "another tray owns the display";

    // The Files road dials port 33001 as "xfer": sshd listens there on a
    // loopback address of this run, under that name for the tests' account.
    const std::string node = "127.86." + std::to_string(1 + getpid() % 250) + ".1";
    const std::string hostPort = node + ":" + std::to_string(kFilesSshPort);
    SyncPair pair(SyncPair::Transport::Ssh);
    Tavela::Testing::SshServer::Options options;
    options.address = node;
    options.port = kFilesSshPort;
    options.aliasUser = kFilesSshUser;
    if (!pair.Start_ssh_server(options)) GTEST_SKIP() << "sshd cannot run here: " << pair.Skip_reason();
    const std::string sshdFolder = pair.Ssh_server()->dir().path();
    const std::string firstKey = pair.Ssh_server()->fingerprint();
    ASSERT_TRUE(makeInstallTree(pair));
    fs::create_directories(local + kWorkspace);
    fs::create_directories(user.root());
    // The node checks the session's bearer token against its database; the
    // workspace's home folder is the responder's docroot.
    NodeDatabase nodeDb;
    ASSERT_TRUE(nodeDb.start()) << "redis-server did not start";
    const std::string docroot = pair.Root() + "/docroot";
    ASSERT_TRUE(nodeDb.seed(docroot));
    // The node's snapshot databases: not in the storage it serves.
    const std::string nodeDbDir = pair.Root() + "/var/nodedb";
    fs::create_directories(nodeDbDir);
    pair.Add_responder_conf("<mirra_db_dir>" + nodeDbDir + "</mirra_db_dir>",
                            "<server><db_host>127.0.0.1</db_host><db_port>" + std::to_string(nodeDb.port()) +
                                "</db_port><db_connection_timeout>0S</db_connection_timeout></server>");

    ApiStub stub;
    const std::string base = stub.baseUrl();
    std::vector<std::pair<std::string, std::string>> listed = kJson;
    listed.emplace_back("X-Total-Count", "1");
    stub.route("GET", "/api/self", 200, R"({"id":"u1","name":"U One"})", kJson);
    stub.route("GET", "/api/workspaces", 200,
               std::string(R"([{"id":"w1","name":")") + (kWorkspace + 1) + R"(","home_file_id":")" +
                   NodeDatabase::kHomeFileId + R"(","home_node_id":"n1"}])",
               listed);
    stub.route("GET", "/api/nodes", 200,
               R"([{"id":"n1","access_key":")" + std::string(NodeDatabase::kAccessKey) + R"(","host":")" + node +
                   R"(","url":")" + base + R"(/node1"}])",
               kJson);
    stub.route("POST", "/api/oauth2/tavela/token", 200,
               R"({"access_token":")" + nodeDb.token() + R"(","expires_in":3600})", kJson);
    stub.route("GET", "/node1/info", 200, R"({"capabilities":[{"name":"sync","value":true}]})", kJson);
    const std::string homePath = std::string("/node1/files/") + NodeDatabase::kHomeFileId;
    stub.route("GET", homePath, 200,
               std::string(R"({"id":")") + NodeDatabase::kHomeFileId +
                   R"(","name":"home","type":"folder","access_level":"edit"})",
               kJson);
    stub.route("GET", homePath + "/files", 200, "[]", listed);

    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    ASSERT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
    const std::string account = writeRecords(filesAccount(base + "/api"), kWorkspace);
    ASSERT_FALSE(account.empty()) << "the records could not be written to " << user.dataFile();
    const std::string content = randomBytes(kFileBytes);
    std::ofstream(local + kWorkspace + "/hello.bin", std::ios::binary) << content;

    ASSERT_TRUE(startDrive());
    ASSERT_TRUE(drive.waitPublished(kStartMs)) << drive.errors() << user.log();
    EXPECT_TRUE(contains(status(account), "\"Stopped\"")) << status(account);

    auto arrives = [&](const std::string& name, const std::string& bytes) {
        return arrivesIn(x, pair, docroot + "/" + name, bytes, account);
    };
    const std::string pinnedLine = "Pinned the host key of " + hostPort + " at its first login: ";
    // The pins the local API answers.
    auto hostKeys = [&] {
        const QByteArray body = QByteArray::fromStdString(call("GET", "/v5/settings").body);
        return QJsonDocument::fromJson(body).object().value("sync.hostKeys").toObject().toVariantMap();
    };
    auto pinOf = [&](const std::string& key) {
        return QVariantMap{{QString::fromStdString(hostPort), QString::fromStdString(key)}};
    };
    const QVariantMap pinnedFirst = pinOf(firstKey);
    auto stopTask = [&] { stopAndClose(x, account); };

    // The first session: the key is pinned with a warning, the file arrives.
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    ASSERT_TRUE(arrives("hello.bin", content));
    EXPECT_EQ(1, user.logCount(pinnedLine + firstKey)) << user.log();
    EXPECT_EQ(pinnedFirst, hostKeys());
    const std::vector<std::string> commands = pair.Ssh_commands();
    ASSERT_FALSE(commands.empty()) << pair.Ssh_server()->log();
    EXPECT_EQ("mirra -q -S -s-", commands.back());
    EXPECT_TRUE(contains(pair.Ssh_server()->log(), "Accepted publickey for " + std::string(kFilesSshUser)))
        << pair.Ssh_server()->log();
    stopTask();

    // The second session checks against the pin and pins nothing new.
    const std::string second = randomBytes(kFileBytes / 3);
    std::ofstream(local + kWorkspace + "/second.bin", std::ios::binary) << second;
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    ASSERT_TRUE(arrives("second.bin", second));
    EXPECT_EQ(1, user.logCount(pinnedLine)) << user.log();
    EXPECT_EQ(pinnedFirst, hostKeys());
    stopTask();

    // The server's key changes: refused, naming both keys and the way out;
    // the pin stays and nothing more arrives.
    ASSERT_TRUE(pair.Ssh_server()->renewHostKey()) << pair.Ssh_server()->skipReason();
    const std::string newKey = pair.Ssh_server()->fingerprint();
    ASSERT_NE(firstKey, newKey);
    const std::string third = randomBytes(kFileBytes / 5);
    std::ofstream(local + kWorkspace + "/third.bin", std::ios::binary) << third;
    const std::string refusal = "The SSH host key of " + hostPort +
                                " has changed: the key pinned at the first login has the fingerprint " + firstKey +
                                ", the server presented " + newKey +
                                ". If the server's key was changed on purpose, forget the pinned key through the "
                                "local API (POST /v5/settings with {\"sync.hostKeys\": {\"" +
                                hostPort + "\": \"\"}}) and resume the sync";
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    EXPECT_TRUE(waitServing(
        x, [&] { return user.logCount(refusal) > 0; }, kSyncMs))
        << user.log();
    EXPECT_EQ(pinnedFirst, hostKeys());
    EXPECT_FALSE(tvtest::fileExists(docroot + "/third.bin"));

    // Forgotten through the local API as the refusal says: the next session
    // pins the new key and the file arrives.
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/stop").status);
    const tvtest::Reply forgot = call("POST", "/v5/settings", "{\"sync.hostKeys\": {\"" + hostPort + "\": \"\"}}");
    ASSERT_EQ(200, forgot.status) << forgot.body;
    ASSERT_EQ(200, call("POST", "/v5/sync/" + account + "/resume").status);
    ASSERT_TRUE(arrives("third.bin", third));
    EXPECT_EQ(1, user.logCount(pinnedLine + newKey)) << user.log();
    EXPECT_EQ(pinOf(newKey), hostKeys());

    expectCleanEnd(pair, sshdFolder);
}

}  // namespace
