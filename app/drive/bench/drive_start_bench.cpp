// Built, not run by ctest. Run it under a virtual display:
//
//     xvfb-run -a build/app/drive/bench/drive_start_bench [starts]
//
// Starts TavelaDrive `starts` times (10 by default) in fresh user folders,
// then as often with 20 accounts and 100 stored transfers seeded, and as
// often with one single-sign-on account whose token the start checks (the
// program run from an install tree with the built sign-on library and its
// browser module beside it), and reports the median time from exec to the tray icon and to the published
// local API ("http.uri" complete), and the resident memory after 10 s idle;
// beside the same figures of a bare Qt program that shows a tray icon
// (bare_tray), measured in the same run.
//
// The tray moment of TavelaDrive is the log line its tray handler writes
// when it makes the icon on a display without a tray host (as under Xvfb).
#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AccountManager.h"
#include "ChildProcess.h"
#include "CoreTestApplication.h"
#include "DriveProcess.h"
#include "Registry.h"
#include "SsoAdapter.h"
#include "TempDir.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/ServiceDiscovery.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 20;
constexpr int kTransfers = 100;
constexpr int kIdleSeconds = 10;

const char kTrayLine[] = "No system tray is available";

// The seeding side: the program's own data root and data file.
class SeedApplication : public Tavela::Testing::CoreTestApplication {
public:
    using CoreTestApplication::CoreTestApplication;
    QString dataFileSuffix() override { return QStringLiteral("drive"); }
};

// What a start finds in its user folders.
enum class Data { Fresh, Seeded, SignOn };

int seed(const std::string& root, bool signOn, int argc, char** argv) {
    for (const std::string& e : tvtest::userFolderEnvironment(root)) {
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    QCoreApplication qt(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavela"));
    QCoreApplication::setApplicationName(QStringLiteral("Tavela Didez"));
    SeedApplication app(argc, argv);
    Core::setApplication(&app);
    Core::getSettings();
    const auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    int transfersSeeded = 0;
    if (signOn) {
        // An account signed on as a Files one, without a token yet, on a
        // Node server without packages or sync: the start asks the sign-on
        // library about the token.
        const QString host = QStringLiteral("https://acme.example.com");
        const Core::SAccount account = Core::AccountManager::createAccount(QStringLiteral("Cloud"), host, QString(),
                                                                           QString(), Core::AccountProperties::kOAuth);
        account->properties()->setSsoHostType(Core::SsoAdapter::Files);
        Core::NodeApiCaps caps;
        caps.fromVariantMap(
            QVariantMap{{"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", host}}}}});
        account->setNodeApiCaps(caps);
        accounts->insert(account);
    } else {
        for (int i = 0; i < kAccounts; ++i)
            accounts->insert(Core::AccountManager::createAccount(
                QStringLiteral("Account %1").arg(i), QStringLiteral("https://host%1.example.com").arg(i),
                QStringLiteral("user%1").arg(i), QStringLiteral("password%1").arg(i)));
        const auto transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
        for (; transfersSeeded < kTransfers; ++transfersSeeded) {
            const QString id = QStringLiteral("bench-%1").arg(transfersSeeded, 4, 10, QLatin1Char('0'));
            const QVariantMap values{{"id", id},
                                     {"transfer_mode", "manual-only"},
                                     {"operation", "push"},
                                     {"state", "stopped"},
                                     {"host", "host0.example.com"},
                                     {"host_user", "user0"},
                                     {"source_root", "/home/user/Documents"},
                                     {"destination_root", "/inbox"},
                                     {"paths", QVariantList{QVariantMap{{"source", "report-" + id + ".pdf"}}}}};
            transfers->addTransfer(std::make_shared<Core::Transfer>(values));
        }
        transfers->saveAll();
    }
    Core::releaseManagers();
    Core::setApplication(nullptr);
    std::printf("seeded %d accounts, %d transfers\n", static_cast<int>(accounts->itemList().size()), transfersSeeded);
    return 0;
}

// The environment of a run on the current display.
std::vector<std::string> displayEnvironment(const std::string& root) {
    std::vector<std::string> env;
    for (const std::string& e : tvtest::userFolderEnvironment(root))
        if (e.rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(e);
    for (const char* name : {"DISPLAY", "XAUTHORITY"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    env.push_back("TAVELA_DRIVE_RECORD_BOXES=1");
    return env;
}

long residentKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::vector<double> trayMs, uriMs;
    long idleKb = -1;
};

// One start of TavelaDrive; the idle memory is read when asked.
bool startDrive(const std::string& self, Data kind, bool measureIdle, Figures& out) {
    TempDir tmp("drive_start_bench");
    const std::string root = tmp.path();
    if (kind != Data::Fresh) {
        tvtest::ChildProcess seeder;
        const char* how = kind == Data::SignOn ? "--seed-sign-on" : "--seed";
        if (!seeder.start({self, how, root}, {"PATH=/usr/bin:/bin"}) ||
            tvtest::ChildProcess::exitCode(seeder.wait()) != 0)
            return false;
    }
    // A sign-on start runs from an install tree: the program's folder is
    // where it loads the sign-on library from.
    const std::string program = kind == Data::SignOn
                                    ? drivetest::installedProgram(root + "/install/bin", drivetest::signOnLibraries())
                                    : std::string(TV_DRIVE_PROGRAM);
    const std::string data = root + "/data/Tavela/Tavela Didez";
    const std::string log = data + "/var/log/tavela-drive.log";
    const std::string uri = data + "/var/run/http.uri";
    tvtest::ChildProcess drive;
    const Clock::time_point start = Clock::now();
    if (!drive.start({program}, displayEnvironment(root), root + "/stderr")) return false;
    double tray = -1, published = -1;
    tvtest::waitFor(
        [&] {
            if (tray < 0 && tvtest::readWhole(log).find(kTrayLine) != std::string::npos) tray = msSince(start);
            if (published < 0) {
                const std::string text = tvtest::readWhole(uri);
                if (text.find('\n') != std::string::npos && text.size() > 40) published = msSince(start);
            }
            return (tray >= 0 && published >= 0) || !drive.running();
        },
        60000);
    if (measureIdle) {
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        out.idleKb = residentKb(drive.pid());
    }
    drive.stop();
    if (tray < 0 || published < 0) {
        std::fprintf(stderr, "a start did not finish: %s\n", tvtest::readWhole(root + "/stderr").c_str());
        return false;
    }
    out.trayMs.push_back(tray);
    out.uriMs.push_back(published);
    return true;
}

bool startBare(bool measureIdle, Figures& out) {
    TempDir tmp("bare_tray_bench");
    tvtest::ChildProcess bare;
    const Clock::time_point start = Clock::now();
    if (!bare.start({TV_BARE_TRAY_PROGRAM}, displayEnvironment(tmp.path()))) return false;
    if (bare.readLine(60) != "tray") return false;
    out.trayMs.push_back(msSince(start));
    if (measureIdle) {
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        out.idleKb = residentKb(bare.pid());
    }
    bare.stop();
    return true;
}

void report(const char* name, const Figures& f) {
    char uri[32] = "     n/a   ";
    if (!f.uriMs.empty()) std::snprintf(uri, sizeof uri, "%8.1f ms", median(f.uriMs));
    std::printf("%-34s tray %8.1f ms   http.uri %s   idle RSS %6.1f MB   (%zu starts)\n", name, median(f.trayMs), uri,
                f.idleKb / 1024.0, f.trayMs.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--seed") return seed(argv[2], false, argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--seed-sign-on") return seed(argv[2], true, argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "run under a display: xvfb-run -a %s\n", argv[0]);
        return 2;
    }
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    const std::string program = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv[0]);

    Figures bare, fresh, seeded, signOn;
    for (int i = 0; i < starts; ++i) {
        if (!startBare(i == 0, bare)) return 1;
        if (!startDrive(program, Data::Fresh, i == 0, fresh)) return 1;
        if (!startDrive(program, Data::Seeded, i == 0, seeded)) return 1;
        if (!startDrive(program, Data::SignOn, i == 0, signOn)) return 1;
    }
    std::printf("median of %d starts; idle memory after %d s of the first start\n", starts, kIdleSeconds);
    report("reference: QApplication + tray", bare);
    report("TavelaDrive, fresh", fresh);
    report("TavelaDrive, 20 accounts 100 xfers", seeded);
    report("TavelaDrive, 1 sign-on account", signOn);
    std::printf("goal: idle RSS at most 80 MB\n");
    return 0;
}
