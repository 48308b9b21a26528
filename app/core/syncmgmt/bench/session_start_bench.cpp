// Session starts to one host, from start() to the engine's READY, for N = 1,
// 4 and 16 sessions at once (started through the work queues, two per host,
// each stopped as soon as it is ready so the next one gets its place),
// beside the time of one SSH login against the same user-level sshd on
// loopback measured by hyperfine ('ssh -i key -p P 127.0.0.1 true') in the
// same run. The engine is the stand-in: what is measured is the start
// worker (TCP, SSH login under the login mutex, exec, preamble) and the
// queues. N starts should cost about N logins and no more.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "BenchFrame.h"
#include "FakeEngine.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Session.h"
#include "SshServer.h"
#include "SyncPaths.h"
#include "SyncQueueManager.h"
#include "TempDir.h"
#include "tv_ssh.h"

using tavelamirra::Session;

namespace {

constexpr int kRounds = 3;

// Engine reports reach the sessions on the main thread, as the module
// delivers them.
struct Dispatch {
    std::vector<Session*> sessions;
    static void onReport(int32_t kind, void* record, void* context) {
        auto* self = static_cast<Dispatch*>(context);
        tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
        event->fromReport(kind, static_cast<const Report_data*>(record));
        QMetaObject::invokeMethod(
            qApp,
            [self, event] {
                for (Session* s : self->sessions)
                    if (s->spec().name() == event->session()) s->processSyncEvent(event);
            },
            Qt::QueuedConnection);
    }
};

// Milliseconds from the first start() to the last READY of n sessions.
double startSessions(int n, Tavela::Testing::SshServer& sshd, void* instance, Dispatch& dispatch, int round) {
    std::vector<std::unique_ptr<Session>> sessions;
    int ready = 0;
    QEventLoop loop;
    for (int i = 0; i < n; ++i) {
        tavelamirra::StartSpec spec;
        spec.setData({{"name", QString("bench%1_%2_%3").arg(n).arg(round).arg(i)},
                      {"host", "127.0.0.1"},
                      {"tcpport", QString::number(sshd.port())},
                      {"user", QString::fromStdString(sshd.user())},
                      {"sshfp", QString::fromStdString(sshd.fingerprint())},
                      {"localdir", QString::fromStdString(sshd.dir().file("local"))},
                      {"remotedir", "/remote"},
                      {"direction", "push"}});
        sessions.push_back(std::make_unique<Session>(instance, spec));
        Session* s = sessions.back().get();
        dispatch.sessions.push_back(s);
        QObject::connect(s, &Session::syncEvent, s, [s, &ready, &loop, n](tavelamirra::SSyncEvent event) {
            if (event->reportType() != SYNC_EVENT_SESSION_READY) return;
            QMetaObject::invokeMethod(
                s, [s] { s->stop(); }, Qt::QueuedConnection);
            if (++ready == n) loop.quit();
        });
    }
    QElapsedTimer clock;
    clock.start();
    for (auto& s : sessions) s->start();
    loop.exec();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    // Let every session close before the next round.
    QElapsedTimer drain;
    drain.start();
    auto busy = [&] {
        for (auto& s : sessions)
            if (s->isBusy()) return true;
        return false;
    };
    while (busy() && drain.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    dispatch.sessions.clear();
    return ms;
}

// hyperfine's mean for one login, in milliseconds (-1 when it did not run).
double hyperfineLoginMs(Tavela::Testing::SshServer& sshd, const std::string& key, const std::string& out) {
    const QString command = QString(
                                "ssh -n -i %1 -p %2 -o BatchMode=yes -o StrictHostKeyChecking=no "
                                "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR %3@127.0.0.1 true")
                                .arg(QString::fromStdString(key))
                                .arg(sshd.port())
                                .arg(QString::fromStdString(sshd.user()));
    QProcess hyperfine;
    hyperfine.start("hyperfine", {"--warmup", "2", "--runs", "20", "--export-json", QString::fromStdString(out),
                                  "--style", "none", command});
    if (!hyperfine.waitForFinished(300000) || hyperfine.exitCode() != 0) return -1;
    QFile file(QString::fromStdString(out));
    if (!file.open(QIODevice::ReadOnly)) return -1;
    const QJsonObject first = QJsonDocument::fromJson(file.readAll()).object()["results"].toArray().at(0).toObject();
    return first["mean"].toDouble() * 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    TempDir root("session_start_bench");
    Tavela::Testing::BenchFrame frame(root.path(), "session_start_bench", argc, argv);
    tv_ssh_init();

    const std::string sink = root.file("sink.sh");
    std::ofstream(sink) << "#!/bin/sh\ncat > /dev/null\n";
    chmod(sink.c_str(), 0755);
    Tavela::Testing::SshServer::Options options;
    options.forcedCommand = sink;
    Tavela::Testing::SshServer sshd(options);
    if (!sshd.start()) {
        std::printf("sshd cannot run here: %s\n", sshd.skipReason().c_str());
        return 1;
    }
    const std::string key = sshd.makeKey("bench");
    sshd.authorize(key);

    auto& paths = tavelamirra::SyncPaths::instance();
    paths.setStateFolder(QString::fromStdString(root.file("var/sync")));
    paths.setSshKeyPath(QString::fromStdString(key));
    Tavela::Testing::FakeEngine engine;
    Dispatch dispatch;
    tavelamirra::engineApi().registerCallback(engine.instance(), &Dispatch::onReport, &dispatch);
    QSharedPointer<tavelamirra::SyncModule> module(new tavelamirra::SyncModule());
    Tavela::Foundation::ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(
        std::make_shared<tavelamirra::SyncQueueManager>(module));

    const double login = hyperfineLoginMs(sshd, key, root.file("hyperfine.json"));
    std::printf("reference: one ssh login (hyperfine mean of 20): %.1f ms\n", login);
    std::fflush(stdout);
    for (int n : {1, 4, 16}) {
        std::vector<double> rounds;
        for (int r = 0; r < kRounds; ++r) rounds.push_back(startSessions(n, sshd, engine.instance(), dispatch, r));
        std::sort(rounds.begin(), rounds.end());
        const double median = rounds[rounds.size() / 2];
        std::printf(
            "N=%2d: start to READY of all %.1f ms (median of %d), %.1f ms per start, %.2f ssh logins per "
            "start\n",
            n, median, kRounds, median / n, login > 0 ? median / n / login : 0.0);
        std::fflush(stdout);
    }
    tavelamirra::engineApi().deregisterCallback(engine.instance(), &Dispatch::onReport);
    Tavela::Foundation::ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(nullptr);
    Core::releaseManagers();
    return 0;
}
