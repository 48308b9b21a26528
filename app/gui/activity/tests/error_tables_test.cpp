// The sync error tables on real windows over a real sync task (no engine):
// file errors per session with the truncation notice, session errors and
// the row a task without errors shows, and the table's keys (Ctrl+C onto
// the real clipboard, arrows moving the selection).
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTest>

#include "ActivityFixture.h"
#include "SyncErrorDialog.h"
#include "SyncTaskSupport.h"
#include "model/Account.h"

using namespace Coregui;
using namespace activitytest;

namespace {

// Feeds the dialogs from a task filled by hand. The task is owned by the shared pointer; the
// handle is only a view of it in the pointer type that the dialogs take.
class ErrorTables : public ActivityFixture {
protected:
    void SetUp() override {
        // Has to come first: it sets up the application and the temporary directories that dir()
        // refers to.
        ActivityFixture::SetUp();
        account = std::make_shared<Core::Account>(
            QVariantMap{{"id", "acct-1"}, {"name", "Work"}, {"host", "https://node.example.com:9092"}});
        task = std::make_shared<CountingTask>(QVariantMap{{"id", "task-1"}, {"account_id", "acct-1"}});
        task->assignAccount(account);
        // The empty deleter keeps the handle from deleting a task that the shared pointer already
        // owns. The handle must therefore not be used after the task has gone.
        handle = QSharedPointer<tavelamirra::SyncTask>(task.get(), [](tavelamirra::SyncTask*) {});
    }
    // A session with `recorded` file errors, counting `total` in all.
    void errors(const QString& name, int recorded, quint64 total, const QString& text = QString("denied")) {
        tavelamirra::Session* s = addSession(task.get(), name, dir("local"));
        // The error count comes from a statistics report and the records are added separately
        // below, so a test can have more errors counted than recorded, as with 1000 of 3938.
        s->stats().processEvent(synctest::report(SYNC_EVENT_SESSION_STATS, "pair", [&](Session_report_data& r) {
            r.stats = synctest::block({{SYNC_HOST_FILES_TOTAL, total + 1}, {SYNC_HOST_FILES_ERROR, total}});
        }));
        for (int i = 0; i < recorded; ++i) addFileRecord(s, QString("f%1").arg(i), false, text);
    }
    std::shared_ptr<Core::Account> account;
    std::shared_ptr<CountingTask> task;
    QSharedPointer<tavelamirra::SyncTask> handle;
};

TEST_F(ErrorTables, FileErrorsAndTheNotice) {
    // The first case counts more errors than it records, which brings up the notice; in the second
    // the two numbers agree, so the label stays hidden and empty.
    const struct {
        int recorded;
        quint64 total;
        bool notice;
        const char* text;
    } cases[] = {{1000, 3938, true, "Displaying 1000 of 3938 errors"}, {999, 999, false, ""}};
    for (const auto& c : cases) {
        // Drops the session of the previous case; otherwise its 1000 records could still be in the
        // task when the second case expects 999 rows. The first pass has nothing to delete.
        task->deleteSession(LocalRemotePair(dir("local"), "/s"));
        errors("s", c.recorded, c.total);
        SyncErrorDialog dialog;
        dialog.loadFileErrors(handle);
        EXPECT_EQ(dialog.errorTable()->rowCount(), c.recorded);
        // Asks isHidden because the dialog has not been shown yet: isVisible would be false in
        // both cases.
        EXPECT_EQ(dialog.messageLabel()->isHidden(), !c.notice) << c.recorded;
        EXPECT_EQ(dialog.messageLabel()->text(), c.text);
        EXPECT_EQ(dialog.windowTitle(), "Work File Errors - " + QCoreApplication::applicationName());
        EXPECT_EQ(dialog.errorTable()->horizontalHeaderItem(0)->text(), "Share");
        if (c.notice) {
            dialog.resize(600, 300);
            ASSERT_TRUE(Tavela::Testing::showAndWait(&dialog));
            Tavela::Testing::keepScreenshot(&dialog, "activity/sync-file-errors");
        }
    }
}

TEST_F(ErrorTables, AFileErrorWithoutTextShowsThePathAlone) {
    // The null text leaves the cell as the bare path f0, with no empty brackets after it.
    errors("s", 1, 1, QString());
    SyncErrorDialog dialog;
    dialog.loadFileErrors(handle);
    ASSERT_EQ(dialog.errorTable()->rowCount(), 1);
    EXPECT_EQ(dialog.errorTable()->item(0, 0)->text(), "/s");
    EXPECT_EQ(dialog.errorTable()->item(0, 1)->text(), "f0");
}

TEST_F(ErrorTables, SessionErrorsAndTheRowOfATaskWithout) {
    SyncErrorDialog dialog;
    dialog.loadSessionErrors(handle);
    ASSERT_EQ(dialog.errorTable()->rowCount(), 1);
    // The account's address is reduced to its host name, without the scheme and the port 9092.
    EXPECT_EQ(dialog.errorTable()->item(0, 0)->text(), "node.example.com");
    EXPECT_EQ(dialog.errorTable()->item(0, 1)->text(), "Error");
    EXPECT_EQ(dialog.errorTable()->item(0, 2)->text(), task->stats().errorMessage());
    EXPECT_TRUE(dialog.messageLabel()->isHidden());

    // Puts one session error into the task's statistics by way of a Setup event, the route by
    // which update() takes errors in.
    tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
    event->setStatsType(tavelamirra::SyncEvent::Setup);
    event->addError(tavelamirra::SyncError(tavelamirra::SyncError::SessionError, "refused", 5, "", "h1", "", true));
    task->stats().update(event, nullptr, nullptr, {});
    dialog.loadSessionErrors(handle);
    // Still one row after a second load into the same dialog: the new error replaces the earlier
    // row and is not added below it.
    ASSERT_EQ(dialog.errorTable()->rowCount(), 1);
    // The host now comes from the error itself, no longer from the account.
    EXPECT_EQ(dialog.errorTable()->item(0, 0)->text(), "h1");
    EXPECT_EQ(dialog.errorTable()->item(0, 1)->text(), "Warning");
    EXPECT_EQ(dialog.errorTable()->item(0, 2)->toolTip(), dialog.errorTable()->item(0, 2)->text());
    EXPECT_TRUE(dialog.errorTable()->item(0, 2)->text().contains("refused"));
    EXPECT_EQ(dialog.windowTitle(), "Work Session Errors - " + QCoreApplication::applicationName());

    // A task whose account went leaves the dialog as it was.
    CountingTask orphan(QVariantMap{{"id", "task-2"}});
    // The orphan lives on the stack, so here too the handle must not delete it.
    const QSharedPointer<tavelamirra::SyncTask> orphanHandle(&orphan, [](tavelamirra::SyncTask*) {});
    ASSERT_FALSE(orphan.account());
    dialog.loadFileErrors(orphanHandle);
    // Three columns are those of the session errors loaded before, which shows that the file error
    // load did not set up its own table.
    EXPECT_EQ(dialog.errorTable()->columnCount(), 3);
}

TEST_F(ErrorTables, CtrlCCopiesAndArrowsMove) {
    TvTableWidget table;
    table.setColumnCount(2);
    table.setRowCount(3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) table.setItem(r, c, new QTableWidgetItem(QString("r%1c%2").arg(r).arg(c)));
    // With whole rows selected, one index per row is enough to copy all of its cells.
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&table));
    table.setCurrentCell(0, 0);
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentRow(), 1);
    QTest::keyClick(&table, Qt::Key_Up);
    EXPECT_EQ(table.currentRow(), 0);
    // Ctrl+End goes to the last cell, so the current row jumps from 0 to 2.
    QTest::keyClick(&table, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(table.currentRow(), 2);
    table.clearSelection();
    table.selectRow(0);
    // Adds row 1 to the selection through the model; a second selectRow call would replace row 0.
    table.selectionModel()->select(table.model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(&table, Qt::Key_C, Qt::ControlModifier);
    // Cells are joined by tabs and rows by newlines, with no newline after the last row.
    EXPECT_EQ(QApplication::clipboard()->text(), "r0c0\tr0c1\nr1c0\tr1c1");
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_ActivityFixture.cpp"
