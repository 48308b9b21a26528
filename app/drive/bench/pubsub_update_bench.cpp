// Built, not run by ctest: how many "TRANSFER_UPDATE" reports per second the
// program object handles on the publish-subscribe exchange, with the real
// transfer manager writing its table in the data file, beside two
// references measured in the same run:
//   - the same frames echoed by a plain Qt local-socket server (the cost of
//     the socket round trip alone);
//   - raw SQLite UPDATEs of the mirrored transfer's row on the same data
//     file through a connection of its own (the cost of one row write).
// Two kinds of report are measured: counters only ("STATUS_RUNNING" of a
// running mirror, no row write) and a state change on every report
// (alternating "STATUS_STOPPED" and "STATUS_RUNNING", one to two row
// writes each). A client thread sends each frame and waits for its answer
// while the main thread runs the event loop. Rounds alternate the kinds so a
// busy machine slows them alike; figures are medians over rounds.
//
// Run: build/app/drive/bench/pubsub_update_bench
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ExternalTransferInfo.h"
#include "LocalApiBench.h"
#include "Pubsub.h"
#include "Registry.h"
#include "TempDir.h"
#include "ZarurOzidevovide.h"
#include "model/CoreServices.h"
#include "qk/Keychain.h"
#include "transfers/TransferManager.h"

namespace {

using Tavela::Testing::connectLocal;
using Tavela::Testing::median;
using Tavela::Testing::roundTrip;

constexpr int kRounds = 7;
constexpr int kPerRound = 400;
const char kMirrorId[] = "bench-mirror";

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class EchoServer : public QLocalServer {
public:
    EchoServer() {
        connect(this, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* s = nextPendingConnection())
                connect(s, &QLocalSocket::readyRead, s, [s] { s->write(s->readAll()); });
        });
    }
};

void offMainThread(const std::function<void()>& fn) {
    bool done = false;
    std::thread worker([&] {
        fn();
        QMetaObject::invokeMethod(
            qApp, [&done] { done = true; }, Qt::QueuedConnection);
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
}

QByteArray reportFrame(const char* type, int serial, const char* status, quint64 bytes) {
    Core::ExternalTransferInfo info;
    info.id = QLatin1String(kMirrorId);
    info.status = QLatin1String(status);
    info.bytesWritten = bytes;
    info.bytesExpected = 1ULL << 40;
    info.progress = static_cast<double>(bytes) / static_cast<double>(info.bytesExpected);
    const QString text = QStringLiteral(R"({"id":"b-%1","type":"%2","data":"","properties":%3})")
                             .arg(serial)
                             .arg(QLatin1String(type), info.toJson());
    return Core::PubsubWorker::buildFrame(text);
}

void setFolder(const char* name, const std::string& path) {
    QDir().mkpath(QString::fromStdString(path));
    setenv(name, path.c_str(), 1);
}

}  // namespace

int main(int, char**) {
    // The whole process lives in one temporary user's folders.
    TempDir root("tv_pubsub_update_bench");
    setFolder("HOME", root.path() + "/home");
    setFolder("XDG_DATA_HOME", root.path() + "/data");
    setFolder("XDG_CONFIG_HOME", root.path() + "/config");
    setFolder("TV_REGISTRY_DIR", root.path() + "/registry");
    setFolder("TV_DATAPROTECT_DIR", root.path() + "/keys");
    setFolder("XDG_RUNTIME_DIR", root.path() + "/run");
    chmod((root.path() + "/run").c_str(), 0700);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Qk::Core::Keychain::instance()->setStoreFolder(QString::fromStdString(root.path() + "/keychain"));

    static int qtArgc = 1;
    static char name[] = "pubsub_update_bench";
    static char* qtArgv[] = {name, nullptr};
    auto* app = new Didez::ZarurOzidevovide(qtArgc, qtArgv);
    Core::setApplication(app);
    const QString dataFile = app->dataFilePath();
    QDir().mkpath(QFileInfo(dataFile).absolutePath());
    const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
    transfers->setMaxConcurrent(0);

    auto pubsub = std::make_unique<Core::Pubsub>();
    if (!pubsub->registerPublisher(QLatin1String(Didez::ZarurOzidevovide::kPubsubName), app)) {
        std::fprintf(stderr, "could not listen\n");
        return 1;
    }
    EchoServer echo;
    const QString echoPath = QString::fromStdString(root.path() + "/run/echo");
    echo.listen(echoPath);

    // The frames, made before the clock runs; counters differ per frame so
    // every report changes the record.
    std::vector<QByteArray> counterFrames, stateFrames;
    for (int i = 0; i < kPerRound; ++i) {
        counterFrames.push_back(reportFrame("TRANSFER_UPDATE", i, "STATUS_RUNNING", 1000 + i));
        stateFrames.push_back(reportFrame("TRANSFER_UPDATE", i, i % 2 ? "STATUS_RUNNING" : "STATUS_STOPPED", 5000 + i));
    }
    const QByteArray startFrame = reportFrame("TRANSFER_START", 0, "", 0);
    const QByteArray runningFrame = reportFrame("TRANSFER_UPDATE", 0, "STATUS_RUNNING", 1);

    std::vector<double> echoUs, counterUs, stateUs, sqliteUs;
    bool failed = false;
    offMainThread([&] {
        const int ours = connectLocal(pubsub->socketPath());
        const int ref = connectLocal(echoPath);
        if (ours < 0 || ref < 0 || !roundTrip(ours, startFrame) || !roundTrip(ours, runningFrame)) {
            failed = true;
            return;
        }
        sqlite3* db = nullptr;
        sqlite3_stmt* update = nullptr;
        std::string row;
        if (sqlite3_open_v2(dataFile.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            failed = true;
            return;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db, "select data from transfer where id = ?1", -1, &read, nullptr);
        sqlite3_bind_text(read, 1, kMirrorId, -1, SQLITE_STATIC);
        if (sqlite3_step(read) == SQLITE_ROW) row = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
        sqlite3_finalize(read);
        const std::string rowChanged = row + " ";
        sqlite3_prepare_v2(db, "update transfer set data = ?1 where id = ?2", -1, &update, nullptr);
        if (row.empty() || !update) failed = true;

        for (int r = 0; r < kRounds + 1 && !failed; ++r) {
            const double t0 = now();
            for (const QByteArray& frame : counterFrames) failed = failed || !roundTrip(ref, frame);
            const double t1 = now();
            for (const QByteArray& frame : counterFrames) failed = failed || !roundTrip(ours, frame);
            const double t2 = now();
            for (const QByteArray& frame : stateFrames) failed = failed || !roundTrip(ours, frame);
            const double t3 = now();
            for (int i = 0; i < kPerRound; ++i) {
                // The row changes every time (a trailing blank or none), as
                // the program's writes change it.
                const std::string& text = i % 2 ? rowChanged : row;
                sqlite3_bind_text(update, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
                sqlite3_bind_text(update, 2, kMirrorId, -1, SQLITE_STATIC);
                failed = failed || sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db) != 1;
                sqlite3_reset(update);
            }
            const double t4 = now();
            if (r == 0) continue;  // warm-up
            echoUs.push_back((t1 - t0) / kPerRound * 1e6);
            counterUs.push_back((t2 - t1) / kPerRound * 1e6);
            stateUs.push_back((t3 - t2) / kPerRound * 1e6);
            sqliteUs.push_back((t4 - t3) / kPerRound * 1e6);
        }
        sqlite3_finalize(update);
        sqlite3_close(db);
        close(ours);
        close(ref);
    });
    if (failed) {
        std::fprintf(stderr, "a round trip or a row write failed\n");
        return 1;
    }
    const auto perSecond = [](double us) { return us > 0 ? 1e6 / us : 0; };
    const double echoT = median(echoUs), counterT = median(counterUs), stateT = median(stateUs),
                 sqliteT = median(sqliteUs);
    std::printf("TRANSFER_UPDATE, counters only:        %8.0f msg/s (%7.1f us each)\n", perSecond(counterT), counterT);
    std::printf("TRANSFER_UPDATE, state change each:    %8.0f msg/s (%7.1f us each)\n", perSecond(stateT), stateT);
    std::printf("reference: plain local-socket echo:    %8.0f trips/s (%7.1f us each)\n", perSecond(echoT), echoT);
    std::printf("reference: raw SQLite UPDATE, same row:%8.0f rows/s (%7.1f us each)\n", perSecond(sqliteT), sqliteT);
    std::printf("ratios: counters/echo %.2f, state change/(echo + one UPDATE) %.2f\n", echoT > 0 ? counterT / echoT : 0,
                echoT + sqliteT > 0 ? stateT / (echoT + sqliteT) : 0);

    pubsub.reset();
    Core::releaseManagers();
    Core::setApplication(nullptr);
    delete app;
    return 0;
}
