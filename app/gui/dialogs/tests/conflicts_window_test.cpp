// The sync conflicts window on a real window over a real sync task (no
// engine) and real files in a temporary folder: the listing and its limit,
// resolving rows (order, failures, the task's restart), records that lead
// outside the sync folder, and the remote location of a row.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTableView>

#include "ConflictRules.h"
#include "ConflictedFilesWindow2.h"
#include "DialogsFixture.h"
#include "RecordingServices.h"
#include "Registry.h"
#include "SyncTaskSupport.h"
#include "model/Account.h"

using namespace Coregui;

namespace {

class ConflictsWindow : public DialogsFixture {
protected:
    void SetUp() override {
        DialogsFixture::SetUp();
        services = std::make_shared<RecordingServices>();
        setDialogServices(services);
        module.reset(new FakeSyncModule());
        Core::setSyncModuleFactory([this](auto, auto) { return module; });
        account = std::make_shared<Core::Account>(QVariantMap{{"id", "acct-1"}, {"name", "Work"}, {"host", "h"}});
        task = std::make_shared<CountingTask>(QVariantMap{{"id", "task-1"}, {"account_id", "acct-1"}});
        root = dir("sync");
        QDir().mkpath(root);
    }
    void TearDown() override {
        setDialogServices(nullptr);
        Core::setSyncModuleFactory(nullptr);
        DialogsFixture::TearDown();
    }
    void touch(const QString& relative) {
        QDir().mkpath(QFileInfo(root + "/" + relative).absolutePath());
        QFile f(root + "/" + relative);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(relative.toUtf8());
    }
    // Conflicts of one session; each file is made unless told otherwise.
    tavelamirra::Session* conflicts(const QStringList& paths, bool make = true) {
        tavelamirra::Session* session = addSession(task.get(), QString("s%1").arg(++sessions), root);
        for (const QString& p : paths) {
            if (make) touch(p);
            addFileRecord(session, p, true);
        }
        return session;
    }
    ConflictedFilesWindow2* open() {
        enter(*module, task);
        auto* window = new ConflictedFilesWindow2();
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setAccount(account);
        windows.emplace_back(window);
        return window;
    }
    QStringList names(ConflictedFilesWindow2* w) {
        QStringList out;
        for (int r = 0; r < w->model()->rowCount(); ++r) out << w->model()->item(r, 0)->text();
        return out;
    }
    void select(ConflictedFilesWindow2* w, std::initializer_list<int> rows) {
        for (int r : rows)
            w->view()->selectionModel()->select(w->model()->index(r, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    std::shared_ptr<RecordingServices> services;
    QSharedPointer<FakeSyncModule> module;
    std::shared_ptr<Core::Account> account;
    std::shared_ptr<CountingTask> task;
    QString root;
    int sessions = 0;
    std::vector<std::unique_ptr<ConflictedFilesWindow2>> windows;
};

TEST_F(ConflictsWindow, ListsAtMostTwoHundredAndSaysSoInTheTitle) {
    const struct {
        int files;
        int rows;
        const char* note;
    } cases[] = {{250, 200, "(first 200 displayed) "}, {200, 200, "(first 200 displayed) "}, {199, 199, ""}};
    for (const auto& c : cases) {
        task = std::make_shared<CountingTask>(QVariantMap{{"id", "task-1"}, {"account_id", "acct-1"}});
        module->tasks.clear();
        QStringList first, second;
        for (int i = 0; i < c.files; ++i) (i % 2 ? first : second) << QString("n%1/f%2.txt").arg(c.files).arg(i);
        conflicts(first);
        conflicts(second);
        ConflictedFilesWindow2* w = open();
        EXPECT_EQ(w->model()->rowCount(), c.rows) << c.files;
        EXPECT_EQ(w->windowTitle(), QString("Conflicted Files %1- %2").arg(c.note, QCoreApplication::applicationName()))
            << c.files;
        EXPECT_TRUE(w->view()->isColumnHidden(2));
        EXPECT_TRUE(w->view()->isColumnHidden(3));
    }
    ConflictedFilesWindow2* shown = windows.front().get();
    shown->resize(640, 360);
    ASSERT_TRUE(Tavela::Testing::showAndWait(shown));
    Tavela::Testing::keepScreenshot(shown, "dialogs/conflicts-200");
}

TEST_F(ConflictsWindow, MissingFilesAndRecordsOutsideTheFolderAreLeftOut) {
    touch("../outside/x");
    conflicts({"here.txt", "sub/deep.txt"});
    conflicts({"gone.txt"}, false);
    conflicts({"../outside/x", "", "/etc/passwd"}, false);
    ConflictedFilesWindow2* w = open();
    EXPECT_EQ(names(w), QStringList({"here.txt", "deep.txt"}));
    EXPECT_EQ(w->model()->item(1, 1)->text(), root + "/sub");
    EXPECT_EQ(w->model()->item(1, 3)->text(), "sub/deep.txt");
    EXPECT_TRUE(QFile::exists(root + "/../outside/x"));
}

TEST_F(ConflictsWindow, ResolvesFromTheLastSelectedRowAndRestartsOnce) {
    tavelamirra::Session* session = conflicts({"r0.txt", "r1.txt", "report.txt", "r3.txt", "r4.txt", "notes"});
    touch("report.conflict-mine.txt");
    ConflictedFilesWindow2* w = open();
    ASSERT_EQ(w->model()->rowCount(), 6);
    select(w, {2, 5});
    w->onCopyClicked();
    EXPECT_TRUE(services->messages.isEmpty()) << services->messages.join("|").toStdString();
    EXPECT_EQ(names(w), QStringList({"r0.txt", "r1.txt", "r3.txt", "r4.txt"}));
    EXPECT_TRUE(QFile::exists(root + "/report.2.conflict-mine.txt"));
    EXPECT_TRUE(QFile::exists(root + "/notes.conflict-mine"));
    EXPECT_FALSE(QFile::exists(root + "/report.txt"));
    EXPECT_EQ(task->calls, QStringList({"stop", "start"}));
    // The set-aside files' records left the session: a refresh before the
    // next run lists the rest only, even once the names are back.
    EXPECT_EQ(session->stats().conflictPaths(), QStringList({"r0.txt", "r1.txt", "r3.txt", "r4.txt"}));
    touch("report.txt");
    touch("notes");
    w->updateConflicts();
    EXPECT_EQ(names(w), QStringList({"r0.txt", "r1.txt", "r3.txt", "r4.txt"}));

    // Nothing selected: nothing moves, no restart.
    w->view()->clearSelection();
    w->onCopyClicked();
    EXPECT_EQ(task->calls.size(), 2);
}

TEST_F(ConflictsWindow, AFailureRestartsOnlyAfterAnEarlierSuccess) {
    const struct {
        const char* name;
        const char* removed;  // vanishes after the listing
        QStringList left;
        QStringList calls;
    } cases[] = {
        {"first processed fails", "e.txt", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}, {}},
        {"second processed fails", "b.txt", {"a.txt", "b.txt", "c.txt", "d.txt"}, {"stop", "start"}},
    };
    for (const auto& c : cases) {
        task = std::make_shared<CountingTask>(QVariantMap{{"id", "task-1"}, {"account_id", "acct-1"}});
        module->tasks.clear();
        services->messages.clear();
        conflicts({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
        ConflictedFilesWindow2* w = open();
        QFile::remove(root + "/" + c.removed);
        select(w, {1, 4});
        w->onCopyClicked();
        EXPECT_EQ(names(w), c.left) << c.name;
        EXPECT_EQ(task->calls, c.calls) << c.name;
        EXPECT_EQ(services->messages.size(), 1) << c.name;
        QDir(root).removeRecursively();
        QDir().mkpath(root);
    }
}

TEST_F(ConflictsWindow, ARenameFailureShortensBothPathsInTheBox) {
    const QString deep = QStringLiteral("a-rather-long-folder-name/and-another-long-folder-name/notes");
    conflicts({deep});
    const QString folder = QFileInfo(deep).path() + "/";
    for (int k = 1; k <= kConflictMaxCandidates; ++k) touch(folder + conflictCandidateName("notes", k));
    ConflictedFilesWindow2* w = open();
    select(w, {0});
    w->onCopyClicked();
    ASSERT_EQ(1, services->messages.size());
    const QFontMetrics metrics = w->fontMetrics();
    const QString from = metrics.elidedText(root + "/" + deep, Qt::ElideMiddle, 200);
    const QString to =
        metrics.elidedText(root + "/" + folder + conflictCandidateName("notes", 100), Qt::ElideMiddle, 200);
    EXPECT_EQ("Failed to rename file from " + from + " to " + to, services->messages.front());
    for (const QString& shown : {from, to}) {
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_LE(metrics.horizontalAdvance(shown), 200);
    }
    EXPECT_TRUE(QFile::exists(root + "/" + deep));
    EXPECT_EQ(names(w), QStringList({"notes"}));
    EXPECT_TRUE(task->calls.isEmpty());
}

TEST_F(ConflictsWindow, RemoteLocationOfARow) {
    conflicts({"top.txt", "sub/dir/deep.txt"});
    ConflictedFilesWindow2* w = open();
    w->setContextIndex(w->model()->index(0, 0));
    w->onViewRemote();
    w->setContextIndex(w->model()->index(1, 0));
    w->onViewRemote();
    w->onViewLocal();
    EXPECT_EQ(services->remote, QStringList({"acct-1|top.txt", "acct-1|sub/dir/deep.txt"}));
    EXPECT_EQ(services->browsed, QStringList({root + "/sub/dir/deep.txt"}));
}

TEST_F(ConflictsWindow, WithoutTaskTheWindowStaysEmpty) {
    auto* w = new ConflictedFilesWindow2();
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    windows.emplace_back(w);
    w->setAccount(account);
    EXPECT_EQ(w->model()->rowCount(), 0);
    EXPECT_EQ(w->model()->columnCount(), 0);
    EXPECT_EQ(w->windowTitle(), "MainWindow");
    // A sync event of the window's task enables the refresh.
    conflicts({"x.txt"});
    enter(*module, task);
    w->updateConflicts();
    EXPECT_FALSE(w->refreshAction()->isEnabled());
    tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
    event->setTaskId("other");
    emit module->syncEvent(event);
    EXPECT_FALSE(w->refreshAction()->isEnabled());
    event->setTaskId(task->id());
    emit module->syncEvent(event);
    EXPECT_TRUE(w->refreshAction()->isEnabled());
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DialogsFixture.cpp"
