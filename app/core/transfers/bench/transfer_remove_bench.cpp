// Built, not run by ctest: removes of ended transfers through the transfer
// manager while it keeps its full history of removed ones (so every remove
// also drops the oldest removed row), at 10 and at 1,000 other stored
// transfers, beside a plain row delete of the same store in the same run.
// A remove should cost about the same at both sizes.
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <string>

#include "BenchFrame.h"
#include "Registry.h"
#include "Settings.h"
#include "TempDir.h"
#include "TransferManager.h"
#include "qk/Keychain.h"

namespace {

constexpr int kRound = 10;      // removes timed together
constexpr double kSeconds = 1;  // per figure

int g_next = 0;

QVariantMap transferValues(const QString& id, const QString& state) {
    return {{"id", id},
            // No worker: a remove is only what the manager does with it.
            {"transfer_mode", "manual-only"},
            {"state", state},
            {"operation", "push"},
            {"host", "files.example.com"},
            {"host_user", "bench-user"},
            {"source_root", "/home/user/Documents"},
            {"destination_root", "/inbox"},
            {"paths", QVariantList{QVariantMap{{"source", "report-" + id + ".pdf"}}}}};
}

QString nextId() { return QStringLiteral("bench-%1").arg(++g_next, 6, 10, QLatin1Char('0')); }

void addStopped(Core::TransferManager& manager, QStringList* ids) {
    const QString id = nextId();
    manager.addTransfer(std::make_shared<Core::Transfer>(transferValues(id, "stopped")));
    if (ids) ids->append(id);
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Removes per second: rounds of ended transfers added (not timed) and
// removed (timed), for about kSeconds of removes.
double removesPerSecond(Core::TransferManager& manager) {
    double spent = 0;
    int removes = 0;
    while (spent < kSeconds) {
        QStringList ids;
        for (int i = 0; i < kRound; ++i) addStopped(manager, &ids);
        const auto t0 = std::chrono::steady_clock::now();
        for (const QString& id : ids) manager.remove(id);
        spent += seconds(t0);
        removes += kRound;
    }
    return removes / spent;
}

// The same number of plain row deletes of the store per second: rows
// written (not timed) and deleted (timed).
double deletesPerSecond(Qk::Database::KVDatabase& db) {
    const QVariant row(transferValues(QStringLiteral("plain"), "stopped"));
    double spent = 0;
    int deletes = 0;
    while (spent < kSeconds) {
        QStringList ids;
        for (int i = 0; i < kRound; ++i) {
            ids << nextId();
            db.put(QStringLiteral("plain_rows"), ids.last(), row);
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (const QString& id : ids) db.remove(QStringLiteral("plain_rows"), id);
        spent += seconds(t0);
        deletes += kRound;
    }
    return deletes / spent;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir tmp("transfer_remove_bench");
    Tavela::Testing::BenchFrame frame(tmp.path(), "Transfer Bench", argc, argv);
    Core::getSettings();

    auto manager = Core::getTransferManager();
    manager->setMaxConcurrent(0);
    std::shared_ptr<Qk::Database::KVDatabase> db = Core::getKVDatabase();
    db->createTable(QStringLiteral("plain_rows"));

    // The history of removed transfers is full from the start.
    QStringList history;
    for (int i = 0; i < manager->maxRemovedKept(); ++i) addStopped(*manager, &history);
    for (const QString& id : history) manager->remove(id);

    int others = 0;
    for (int size : {10, 1000}) {
        while (others < size) {
            addStopped(*manager, nullptr);
            ++others;
        }
        const double ours = removesPerSecond(*manager);
        const double plain = deletesPerSecond(*db);
        std::printf("remove with %4d other rows (+%d removed kept): %8.0f removes/s\n", size, manager->maxRemovedKept(),
                    ours);
        std::printf("plain row delete of the same store:            %8.0f deletes/s (ratio %.3f)\n", plain,
                    ours / plain);
    }

    manager->close();
    manager.reset();
    Core::releaseManagers();
    Qk::Core::Keychain::instance()->waitForBackground();
    Qk::Core::Keychain::instance()->setStoreFolder(QString());
    return 0;
}
