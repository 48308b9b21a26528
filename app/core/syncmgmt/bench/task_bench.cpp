// Two figures of the sync task bookkeeping, each beside a reference taken
// in the same run:
//  1. SyncStats::update per event while the super session's history grows
//     to 10, 1,000 and 10,000 finished runs, beside the same update with an
//     empty history; the time per event must not grow with the history.
//  2. SyncTasks::save of 10, 100 and 500 tasks (one transaction for both
//     tables) beside the sqlite3 command-line tool inserting the same task
//     rows into a fresh file of the same schema, in one transaction and in
//     autocommit, on the same disk.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include "GlobalProperties.h"
#include "QVariantJson.h"
#include "Session.h"
#include "SessionStats.h"
#include "SyncStats.h"
#include "SyncTasks.h"
#include "TaskStates.h"
#include "qk/KVDatabase.h"

namespace {

using tavelamirra::Session;
using tavelamirra::SSyncEvent;
using tavelamirra::SyncEvent;
using tavelamirra::SyncStats;

SSyncEvent sessionEvent(int kind, const QString& name, bool withCounters) {
    Session_report_data record(nullptr, "pair", "hash", name.toUtf8().constData());
    if (withCounters) {
        record.stats = new Sync_session_stats_t{};
        record.stats->v[SYNC_HOST_FILES_TOTAL] = 10;
        record.stats->v[SYNC_HOST_SESSION_FILES_TRANSFERRED] = 2;
        record.stats->v[SYNC_HOST_SESSION_BYTES_TRANSFERRED] = 4096;
    }
    SSyncEvent event(new SyncEvent());
    event->fromReport(kind, &record);
    return event;
}

SSyncEvent startEvent(const QString& name) {
    SSyncEvent event(new SyncEvent());
    event->setStatsType(SyncEvent::SessionStart);
    event->setSession(name);
    return event;
}

// One run of the session: start, a statistics report while under way, the
// close (which moves the run to the history). Three updates.
void oneRun(SyncStats& stats, Session& session, const QList<Session*>& all, const SSyncEvent& start,
            const SSyncEvent& busy, const SSyncEvent& closed, bool finish) {
    session.updateStats(start);
    stats.update(start, tavelamirra::TaskStateRunning::instance(), &session, all);
    session.updateStats(busy);
    stats.update(busy, tavelamirra::TaskStateRunning::instance(), &session, all);
    if (!finish) return;
    session.updateStats(closed);
    stats.update(closed, tavelamirra::TaskStateRunning::instance(), &session, all);
}

void statsFigures() {
    tavelamirra::StartSpec spec;
    spec.setData(QVariantMap{{"name", "bench"}, {"host", "h"}, {"remotedir", "/r"}});
    const SSyncEvent start = startEvent("bench");
    const SSyncEvent busy = sessionEvent(SYNC_EVENT_SESSION_READY, "bench", true);
    const SSyncEvent closed = sessionEvent(SYNC_EVENT_SESSION_CLOSED, "bench", false);
    constexpr int kProbe = 2000;

    // Reference: the same events on a record whose history stays empty.
    {
        Session session(nullptr, spec);
        SyncStats stats;
        const QList<Session*> all{&session};
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kProbe; ++i) oneRun(stats, session, all, start, busy, busy, false);
        std::printf("update, empty history (reference): %.2f us/event\n",
                    static_cast<double>(t.nsecsElapsed()) / (2.0 * kProbe) / 1000.0);
    }
    Session session(nullptr, spec);
    SyncStats stats;
    const QList<Session*> all{&session};
    QElapsedTimer total;
    total.start();
    for (int target : {10, 1000, 10000}) {
        while (stats.historySize() < target) oneRun(stats, session, all, start, busy, closed, true);
        const qint64 grown = total.nsecsElapsed();
        QElapsedTimer t;
        t.start();
        // Probe without growing the history further.
        for (int i = 0; i < kProbe; ++i) oneRun(stats, session, all, start, busy, busy, false);
        std::printf("update, history %5d: %.2f us/event (history %d, all runs so far %.1f ms)\n", target,
                    static_cast<double>(t.nsecsElapsed()) / (2.0 * kProbe) / 1000.0, stats.historySize(),
                    static_cast<double>(grown) / 1e6);
        total.start();
    }
}

// The task rows exactly as the table stores them.
QString sqlText(const QString& value) {
    QString out = value;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

double runSqlite(const QString& file, const QString& script) {
    QProcess sqlite;
    QElapsedTimer t;
    t.start();
    sqlite.start(QStringLiteral("sqlite3"), {file});
    sqlite.write(script.toUtf8());
    sqlite.closeWriteChannel();
    sqlite.waitForFinished(-1);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void saveFigures(const QString& folder) {
    tavelamirra::GlobalProperties globals;
    for (int n : {10, 100, 500}) {
        const QString file = QStringLiteral("%1/tasks-%2.data").arg(folder).arg(n);
        auto db = std::make_shared<Qk::Database::SqliteKVDatabase>(file);
        if (db->open() != 0) {
            std::printf("cannot open %s\n", qPrintable(file));
            return;
        }
        tavelamirra::SyncTasks table(db, nullptr, &globals);
        if (table.load() != 0) return;
        for (int i = 0; i < n; ++i) table.createTask(nullptr);
        // The first save inserts; the figure is a save that rewrites.
        if (table.save() != 0) return;
        QElapsedTimer t;
        t.start();
        const Qk::Core::Error saved = table.save();
        const double saveMs = static_cast<double>(t.nsecsElapsed()) / 1e6;

        QStringList inserts;
        for (const auto& task : table.itemList()) {
            bool ok = true;
            const QByteArray json = qvariant_json_serialize(QVariant(task->values()), ok);
            inserts << QStringLiteral("insert into \"sync\" (id, data) values (%1, %2);")
                           .arg(sqlText(task->id()), sqlText(QString::fromUtf8(json)));
        }
        const QString schema =
            QStringLiteral("create table \"sync\" (id varchar primary key not null, data varchar);\n");
        const QString one = schema + QStringLiteral("begin;\n") + inserts.join('\n') + QStringLiteral("\ncommit;\n");
        const QString each = schema + inserts.join('\n') + QLatin1Char('\n');
        const double oneMs = runSqlite(QStringLiteral("%1/cli-one-%2.db").arg(folder).arg(n), one);
        const double eachMs = runSqlite(QStringLiteral("%1/cli-each-%2.db").arg(folder).arg(n), each);
        std::printf("save %3d tasks: %.1f ms (%s); sqlite3 one transaction %.1f ms, autocommit %.1f ms\n", n, saveMs,
                    saved == 0 ? "ok" : "failed", oneMs, eachMs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    statsFigures();
    // On the disk of the working folder, like the program's data file.
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/task_bench-XXXXXX"));
    saveFigures(folder.path());
    return 0;
}
