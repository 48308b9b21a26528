// One check of a cloud Files inbox and what it records, measured:
//   1. the requests and wall time of one Files feed check over 3 workspaces
//      of 250 received packages each (pages of 100) against the loopback API
//      stand-in, for a new inbox (saved sequence value 0: page 1 of each
//      workspace) and for one whose saved value lies ahead of every package
//      (the paging runs to the page bound); beside the least a complete
//      reading needs (self, workspaces, and per workspace node, token and 3
//      pages: 17 requests) times one loopback round trip of the same client;
//   2. recording 250 new packages ("sequence_id" and "packages_downloaded",
//      whose list of up to 1001 ids is rewritten by each addition) and one
//      save of the inbox row, beside one write of a 40 KB row to the same
//      SQLite data file.
// Built, not run by ctest. Usage: files_inbox_bench [runs]
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "AccountManager.h"
#include "ApiStub.h"
#include "BenchFrame.h"
#include "CrateoInboxManager.h"
#include "FilesFeedTestSupport.h"
#include "Registry.h"
#include "TempDir.h"
#include "accounts/FeedProcessor.h"
#include "accounts/FilesInboxTask.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "qk/KVDatabase.h"

namespace {

constexpr int kWorkspaces = 3;
constexpr int kPackages = 250;
constexpr int kPerPage = 100;
constexpr int kLeastRequests = 2 + kWorkspaces * (2 + (kPackages + kPerPage - 1) / kPerPage);

// Median wall time in ms of `runs` calls.
double medianMs(int runs, const std::function<void()>& call) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        call();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void serve(Tavela::Testing::ApiStub& stub) {
    std::vector<filestest::Workspace> workspaces;
    for (int w = 0; w < kWorkspaces; ++w)
        workspaces.push_back({"W" + std::to_string(w), "Workspace " + std::to_string(w)});
    filestest::serveAccount(stub, workspaces);
    const qint64 newest = QDateTime::fromString("2024-06-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
    for (const auto& w : workspaces) {
        for (int page = 1; page <= 25; ++page) {
            std::vector<filestest::Package> packages;
            for (int i = (page - 1) * kPerPage; i < std::min(page * kPerPage, kPackages); ++i) {
                const QString when =
                    QDateTime::fromMSecsSinceEpoch(newest - qint64(i) * 60000, Qt::UTC).toString(Qt::ISODate);
                packages.push_back(
                    {w.id + "-P" + std::to_string(i), "Package " + std::to_string(i), when.toStdString()});
            }
            filestest::servePackages(stub, w.id, page, packages, kPackages);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    TempDir root("files_inbox_bench");
    Tavela::Testing::BenchFrame frame(root.path(), "Files Inbox Bench", argc, argv);
    Tavela::Testing::registerStubHttpServices();
    filestest::registerFilesApi();
    Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    Tavela::Testing::ApiStub stub;
    serve(stub);
    const Tavela::Http::HttpRequest request(Tavela::Http::HttpUrl(stub.baseUrl()), "", "", "bench-token", "");

    // 1. One check.
    Core::FilesFeedProcessor processor;
    auto api = std::make_shared<Tavela::Files::V1FilesApi>();
    const double roundTrip = medianMs(50, [&] { api->getSelf(true, request); });
    std::printf("loopback round trip (self query): %.3f ms; least requests of a complete reading: %d -> %.2f ms\n",
                roundTrip, kLeastRequests, kLeastRequests * roundTrip);
    struct Variant {
        const char* name;
        qint64 saved;
    } variants[] = {{"new inbox (saved 0)", 0}, {"saved value ahead of every package", 4102444800000LL}};
    for (const Variant& v : variants) {
        size_t requests = 0;
        int entries = 0;
        // The serving itself is set up outside the timed part.
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            stub.clear();
            serve(stub);
            QElapsedTimer timer;
            timer.start();
            QString error;
            const auto found = processor.processFeed(request, {}, 0, v.saved, 25, 0, &error);
            times.push_back(timer.nsecsElapsed() / 1e6);
            entries = found.size();
            qDeleteAll(found);
            requests = stub.requests().size();
        }
        std::sort(times.begin(), times.end());
        std::printf("check, %s: %zu requests, %d entries, %.2f ms (median of %d); reference %d x %.3f = %.2f ms\n",
                    v.name, requests, entries, times[times.size() / 2], runs, kLeastRequests, roundTrip,
                    kLeastRequests * roundTrip);
    }

    // 2. Recording 250 new packages.
    auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    auto manager = Core::getCrateoInboxManager();
    manager->initialize();
    auto account = Core::AccountManager::createAccount("Cloud", "https://acme.files.tavela.example", "u", "p");
    auto task = Core::CrateoInboxManager::createTask(account);
    manager->insert(task);
    auto props = task->properties();
    QStringList earlier;
    for (int i = 0; i < 1001; ++i) earlier << QStringLiteral("00000000-0000-0000-0000-%1").arg(i, 12, 10, QChar('0'));
    double record = 0;
    double save = 0;
    {
        std::vector<double> times;
        std::vector<double> saves;
        for (int r = 0; r < runs; ++r) {
            props->setValue("packages_downloaded", earlier);
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kPackages; ++i) {
                props->setSequenceId(quint64(1700000000000LL + i));
                props->addPackageDownloaded(QStringLiteral("new-package-%1").arg(i));
            }
            times.push_back(timer.nsecsElapsed() / 1e6);
            saves.push_back(medianMs(1, [&] { manager->update(task); }));
        }
        std::sort(times.begin(), times.end());
        std::sort(saves.begin(), saves.end());
        record = times[times.size() / 2];
        save = saves[saves.size() / 2];
    }
    const QVariantMap row{{"data", QString(40 * 1024, QLatin1Char('x'))}};
    auto db = Core::getKVDatabase();
    const double update =
        medianMs(std::max(runs, 20), [&] { db->put(Core::CrateoInboxManager::kTable, "bench-row", row); });
    QVariant stored;
    db->get(Core::CrateoInboxManager::kTable, task->id(), stored);
    std::printf("inbox row with 1001 ids: %d bytes as JSON\n",
                int(QJsonDocument::fromVariant(stored).toJson(QJsonDocument::Compact).size()));
    std::printf(
        "recording %d new packages over a list of 1001 ids: %.2f ms (%.1f us each); one save of the inbox "
        "row: %.2f ms; reference: one write of a 40 KB row: %.2f ms\n",
        kPackages, record, record * 1000 / kPackages, save, update);
    manager->shutdown();
    task.reset();
    account.reset();
    manager.reset();
    accounts.reset();
    db.reset();
    // The managers go while the application object still exists.
    Core::releaseManagers();
    std::fflush(stdout);
    return 0;
}
