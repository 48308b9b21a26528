// The inbox and sync views' figures, each beside a reference measured in
// the same run (medians of repeated runs, in milliseconds):
// - the file-error table filled with 10 sessions x 1000 errors, sorting
//   suspended while the cells go in (as the dialog does), beside the same
//   cells put into a table that sorts all along;
// - the conflicts window's refresh of 200 existing conflicted files beside
//   800 stat calls on those files;
// - the check states of 10,000 tree rows against 100 checked paths beside
//   10,000 look-ups of the rows in a hash set of the checked paths.
// Runs on Qt's offscreen platform in a temporary home.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardItemModel>
#include <QTableWidget>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "CheckboxItemDelegate.h"
#include "ConflictedFilesWindow2.h"
#include "Registry.h"
#include "SyncErrorDialog.h"
#include "SyncTaskSupport.h"
#include "TempDir.h"
#include "model/Account.h"

namespace {

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* what, double ours, const char* reference, double theirs) {
    std::printf("%-46s %9.3f ms   %-40s %9.3f ms\n", what, ours, reference, theirs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    TempDir home("tv_syncbench");
    const QString root = QString::fromStdString(home.path());
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    long keep = 0;

    auto account = std::make_shared<Core::Account>(QVariantMap{{"id", "a1"}, {"name", "Work"}, {"host", "h"}});

    // ---- the file-error table ----
    {
        auto task = std::make_shared<CountingTask>(QVariantMap{{"id", "t1"}, {"account_id", "a1"}});
        task->assignAccount(account);
        for (int s = 0; s < 10; ++s) {
            tavelamirra::Session* session = addSession(task.get(), QString("s%1").arg(s), root + "/local");
            for (int i = 0; i < 1000; ++i)
                addFileRecord(session, QString("dir/f%1-%2.bin").arg(s).arg(i), false, "denied");
        }
        const QSharedPointer<tavelamirra::SyncTask> handle(task.get(), [](tavelamirra::SyncTask*) {});
        Coregui::SyncErrorDialog dialog;
        const double ours = medianMs(7, [&] { dialog.loadFileErrors(handle); });
        keep += dialog.errorTable()->rowCount();
        QTableWidget sorted;
        sorted.setSortingEnabled(true);
        const double reference = medianMs(7, [&] {
            sorted.clear();
            sorted.setColumnCount(2);
            sorted.setRowCount(10000);
            for (int r = 0; r < 10000; ++r) {
                sorted.setItem(r, 0, new QTableWidgetItem(QString("/s%1").arg(r / 1000)));
                sorted.setItem(r, 1, new QTableWidgetItem(QString("dir/f%1 (denied)").arg(r)));
            }
        });
        report("file errors 10x1000, sorting suspended", ours, "the same cells, sorting on", reference);
    }

    // ---- the conflicts refresh ----
    {
        QSharedPointer<FakeSyncModule> module(new FakeSyncModule());
        Core::setSyncModuleFactory([module](auto, auto) { return module; });
        auto task = std::make_shared<CountingTask>(QVariantMap{{"id", "t2"}, {"account_id", "a1"}});
        const QString folder = root + "/conflicts";
        QDir().mkpath(folder + "/sub");
        tavelamirra::Session* session = addSession(task.get(), "c", folder);
        std::vector<QByteArray> paths;
        for (int i = 0; i < 200; ++i) {
            const QString relative = QString("sub/report-%1.x%2").arg(i).arg(i % 40);
            QFile f(folder + "/" + relative);
            if (f.open(QIODevice::WriteOnly)) f.write("x");
            addFileRecord(session, relative, true);
            paths.push_back(QFile::encodeName(folder + "/" + relative));
        }
        enter(*module, task);
        Coregui::ConflictedFilesWindow2 window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.setAccount(account);
        const double ours = medianMs(11, [&] { window.updateConflicts(); });
        keep += window.model()->rowCount();
        const double reference = medianMs(11, [&] {
            struct stat st;
            for (int k = 0; k < 4; ++k)
                for (const QByteArray& p : paths) keep += stat(p.constData(), &st);
        });
        report("conflicts refresh, 200 rows", ours, "800 stat calls", reference);
        Core::setSyncModuleFactory(nullptr);
    }

    // ---- check states ----
    {
        QStringList checked;
        for (int i = 0; i < 100; ++i) checked << QString("/projects/p%1/sub").arg(i * 7);
        QStringList rows;
        for (int i = 0; i < 10000; ++i) rows << QString("/projects/p%1/sub/f%2").arg(i % 1000).arg(i);
        const double ours = medianMs(11, [&] {
            for (const QString& r : rows) keep += int(common::CheckboxItemDelegate::checkState(checked, r, true));
        });
        const QSet<QString> set(checked.begin(), checked.end());
        const double reference = medianMs(11, [&] {
            for (const QString& r : rows) keep += set.contains(r) ? 1 : 0;
        });
        report("check states, 10000 rows x 100 paths", ours, "10000 hash-set look-ups", reference);
    }
    return keep == 42 ? 1 : 0;
}
