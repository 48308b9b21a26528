// The transfer list over the real transfer manager (restored rows on the
// SQLite data file), and the activity window around it.
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QTabBar>
#include <QThread>
#include <QToolButton>

#include "ActivityFixture.h"
#include "ActivityWindow.h"
#include "TransferStatusWidget.h"
#include "TransfersWindow.h"

using namespace activitytest;
using Coregui::ActivityWindow;
using Coregui::TransferStatusWidget;
using Coregui::TransferStatusWidgetContainer;
using Coregui::TransfersWindow;

namespace {

class ListTest : public ActivityFixture {
protected:
    // Stored "stopped" transfers, restored by the manager as at start-up;
    // the ones named in `others` with those values instead.
    void restoreStopped(int count, const QMap<QString, QVariantMap>& others = {}) {
        auto db = Core::getKVDatabase();
        ASSERT_EQ(db->createTable(Core::TransferManager::kTable).code(), 0);
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
            const QVariantMap more = others.value(id, QVariantMap{{"state", "stopped"}});
            ASSERT_EQ(db->put(Core::TransferManager::kTable, id, values(id, more)).code(), 0);
        }
        ASSERT_EQ(manager->load().code(), 0);
        // The announcements arrive queued.
        QApplication::processEvents();
    }
    static QListWidgetItem* lastItem(TransferStatusWidgetContainer* list) { return list->item(list->count() - 1); }

    // What a row shows of its transfer, to compare a row that showed another
    // transfer before with one built for it.
    static QStringList rowLooks(TransferStatusWidget* row) {
        QStringList out{row->transfer() ? row->transfer()->id() : QString(), statusOf(row),
                        QString::number(row->findChild<QProgressBar*>("_progressBar")->isHidden()),
                        QString::number(row->findChild<QProgressBar*>("_progressBar")->value()),
                        row->QWidget::toolTip()};
        for (const char* name : {"_actionBtn", "_findBtn", "_inspectBtn", "_deleteBtn"}) {
            auto* button = row->findChild<Coregui::MultiButton*>(QLatin1String(name));
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(QLatin1String(name), button->imageName())
                       .arg(button->isEnabled())
                       .arg(button->isHidden());
        }
        row->fillMenu();
        for (QAction* action : row->menu()->actions()) out << action->text();
        row->clearMenu();
        return out;
    }
};

TEST_F(ListTest, AHundredRowsAtMostAndALineForTheRest) {
    TransfersWindow page;
    page.resize(560, 500);
    TransferStatusWidgetContainer* list = page.list();
    restoreStopped(102);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&page));
    EXPECT_EQ(list->rowCount(), 100);
    EXPECT_EQ(list->hiddenTransfers(), (QStringList{"s100", "s101"}));
    ASSERT_TRUE(list->informationShown());
    EXPECT_EQ(lastItem(list), list->informationItem());
    EXPECT_EQ(list->informationItem()->text(),
              QStringLiteral("There are 2 hidden transfers, to see more, please remove some from this list"));
    EXPECT_EQ(list->informationItem()->flags(), Qt::NoItemFlags);
    Tavela::Testing::keepScreenshot(&page, QStringLiteral("activity/list-hidden-2"));

    // A removal refills one turn of the event loop later, unselected and
    // before the line.
    list->setCurrentItem(list->row(QStringLiteral("s050")));
    ASSERT_EQ(manager->remove(QStringLiteral("s010")), 0);
    EXPECT_EQ(list->rowCount(), 99);
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list->rowCount(), 100);
    ASSERT_NE(list->row(QStringLiteral("s100")), nullptr);
    EXPECT_FALSE(list->row(QStringLiteral("s100"))->isSelected());
    EXPECT_EQ(list->item(list->count() - 2), list->row(QStringLiteral("s100")));
    EXPECT_EQ(lastItem(list), list->informationItem());
    EXPECT_EQ(list->informationItem()->text(),
              QStringLiteral("There is 1 hidden transfer, to see it, please remove another one"));
    EXPECT_EQ(list->count(), 101);

    // Removing the hidden one drops the line.
    ASSERT_EQ(manager->remove(QStringLiteral("s101")), 0);
    EXPECT_FALSE(list->informationShown());
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(list->count(), 100);
    EXPECT_TRUE(list->hiddenTransfers().isEmpty());
}

TEST_F(ListTest, RemovedRowsShowTheHiddenTransfersInOrderAndInTheirPlaces) {
    const QVariantMap finished{{"state", "finished"}, {"progress", 1.0}};
    const QVariantMap failed{{"state", "failed"}, {"error_code", 19}, {"error_message", "denied"}};
    TransfersWindow page;
    page.resize(560, 500);
    TransferStatusWidgetContainer* list = page.list();
    restoreStopped(106, {{"s000", finished}, {"s001", failed}, {"s101", finished}, {"s103", failed}});
    ASSERT_TRUE(Tavela::Testing::showAndWait(&page));
    ASSERT_EQ(list->rowCount(), 100);
    list->setCurrentItem(list->row(QStringLiteral("s050")));
    QList<QPointer<TransferStatusWidget>> removedRows;
    for (const char* id : {"s000", "s001", "s050"}) removedRows << list->row(QLatin1String(id));

    // One burst: three shown rows and a hidden transfer.
    for (const char* id : {"s000", "s001", "s050", "s102"}) ASSERT_EQ(manager->remove(QLatin1String(id)), 0) << id;
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QStringList expected;
    for (int i = 2; i < 104; ++i)
        if (i != 50 && i != 102) expected << QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0'));
    ASSERT_EQ(list->rowCount(), 100);
    ASSERT_EQ(list->count(), 101);
    QStringList shown;
    for (int i = 0; i < 100; ++i) {
        auto* row = dynamic_cast<TransferStatusWidget*>(list->item(i));
        shown << (row && row->transfer() ? row->transfer()->id() : QStringLiteral("?"));
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(lastItem(list), list->informationItem());
    EXPECT_EQ(list->hiddenTransfers(), (QStringList{"s104", "s105"}));
    // The list moved on from the removed current row as from a deleted one.
    EXPECT_EQ(list->currentItem(), list->row(QStringLiteral("s051")));
    EXPECT_EQ(list->findChildren<TransferStatusWidget*>().size(), 100);

    // The removed rows show the hidden transfers, each as a row built for it
    // would: a finished transfer's hidden bar, a failed one's error and menu
    // stay with the row they belonged to.
    QListWidget fresh;
    for (int i = 0; i < removedRows.size(); ++i) {
        ASSERT_FALSE(removedRows[i].isNull()) << "removed row " << i << " was not reused";
        const QString id = removedRows[i]->transfer()->id();
        EXPECT_EQ(id, expected[97 + i]);
        EXPECT_FALSE(removedRows[i]->isSelected()) << id.toStdString();
        TransferStatusWidget built(&fresh);
        built.setTransfer(manager->item(id));
        EXPECT_EQ(rowLooks(removedRows[i]), rowLooks(&built)) << id.toStdString();
    }
    // A reused row follows its new transfer only.
    manager->item(QStringLiteral("s100"))->properties()->setState("finished");
    EXPECT_EQ(statusOf(list->row(QStringLiteral("s100"))), QStringLiteral("Done"));

    // Every row in view sits on its item, scrolled anywhere.
    for (int value : {list->verticalScrollBar()->value(), 0, list->verticalScrollBar()->maximum() / 2, 0}) {
        list->verticalScrollBar()->setValue(value);
        // The removals and moves only scheduled the list's layout: the rows
        // are read where it puts them, not a turn of the loop before.
        Tavela::Testing::layOut(list);
        int inView = 0;
        for (int i = 0; i < 100; ++i) {
            QWidget* row = list->itemWidget(list->item(i));
            const QRect place = list->visualItemRect(list->item(i));
            if (!place.intersects(list->viewport()->rect())) continue;
            ++inView;
            EXPECT_EQ(row->geometry(), place) << "row " << i << " scrolled to " << value;
            EXPECT_TRUE(row->isVisible()) << "row " << i;
        }
        EXPECT_GT(inView, 2) << value;
    }
    Tavela::Testing::keepScreenshot(&page, QStringLiteral("activity/list-after-removes"));
}

TEST_F(ListTest, AnnouncementsTwiceUnknownRemovalsAndSelection) {
    TransfersWindow page;
    TransferStatusWidgetContainer* list = page.list();
    transfer("a1");
    transfer("a2");
    list->onAdded("a1");
    list->onAdded("a1");
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->count(), 1);
    // A new row below the cap is selected.
    list->onAdded("a2");
    EXPECT_TRUE(list->row("a2")->isSelected());
    // Unknown and removed transfers change nothing.
    list->onRemoved("nobody");
    list->onAdded("nobody");
    const auto gone = transfer("a3", {{"state", "removed"}});
    list->onAdded("a3");
    QApplication::processEvents();
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_FALSE(list->informationShown());
}

TEST_F(ListTest, ClearListFromARowsMenuIsTheButton) {
    TransfersWindow page;
    TransferStatusWidgetContainer* list = page.list();
    transfer("c1", {{"state", "stopped"}});
    transfer("c2", {{"state", "running"}});
    transfer("c3", {{"state", "finished"}});
    for (const char* id : {"c1", "c2", "c3"}) list->onAdded(id);
    TransferStatusWidget* row = list->row("c2");
    row->fillMenu();
    QAction* clear = menuAction(row->menu(), "Clear list");
    ASSERT_NE(clear, nullptr);
    clear->trigger();
    EXPECT_EQ(list->rowCount(), 1);
    EXPECT_NE(list->row("c2"), nullptr);
    transfer("c4", {{"state", "failed"}});
    list->onAdded("c4");
    QTest::mouseClick(page.cleanUpButton(), Qt::LeftButton);
    EXPECT_EQ(list->rowCount(), 1);
}

TEST_F(ListTest, ARemovalAnnouncedOnAnotherThreadReachesTheListOnItsOwn) {
    TransfersWindow page;
    TransferStatusWidgetContainer* list = page.list();
    transfer("x1");
    list->onAdded("x1");
    QThread thread;
    QObject::connect(&thread, &QThread::started, [this, &thread] {
        emit manager->transferRemoved("x1");
        thread.quit();
    });
    thread.start();
    ASSERT_TRUE(thread.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(list->rowCount() == 0, 3000);
}

// Sync and inbox tasks as the window sees them.
struct FakeSources {
    bool syncReady = true;
    QList<Coregui::SyncTaskSummary> sync;
    QStringList inboxes;
    ActivityWindow::Sources sources() {
        ActivityWindow::Sources s;
        s.syncReady = [this] { return syncReady; };
        s.syncTasks = [this] { return sync; };
        s.inboxErrors = [this] { return inboxes; };
        return s;
    }
};

class ActivityWindowTest : public ActivityFixture {
protected:
    static QStringList tabTexts(ActivityWindow& w) {
        QStringList out;
        for (int i = 0; i < w.tabs()->count(); ++i) out << w.tabs()->tabText(i);
        return out;
    }
};

TEST_F(ActivityWindowTest, TabsFollowTheTaskTablesAndKeepTheCurrentOneByText) {
    FakeSources fake;
    ActivityWindow window(fake.sources(), nullptr);
    EXPECT_EQ(tabTexts(window), QStringList{"Transfers"});
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Activity - Frame Test"));
    EXPECT_FALSE(window.windowIcon().isNull());
    // With one tab nothing moves.
    window.showPage(ActivityWindow::PAGE_INBOXES);
    EXPECT_EQ(window.currentPage(), int(ActivityWindow::PAGE_TRANSFERS));

    fake.inboxes << QString();
    window.onInboxAdded("i1");
    EXPECT_EQ(tabTexts(window), (QStringList{"Transfers", "Inboxes"}));
    window.showPage(ActivityWindow::PAGE_INBOXES);
    // A sync task comes in front of the current Inboxes tab; Inboxes stays.
    fake.sync << Coregui::SyncTaskSummary{};
    window.onSyncAdded("s1");
    EXPECT_EQ(tabTexts(window), (QStringList{"Transfers", "Sync", "Inboxes"}));
    EXPECT_EQ(window.currentPage(), int(ActivityWindow::PAGE_INBOXES));
    // The last inbox going takes the window back to Transfers.
    fake.inboxes.clear();
    window.onInboxRemoved("i1");
    EXPECT_EQ(window.currentPage(), int(ActivityWindow::PAGE_TRANSFERS));
    // A sync module that is not ready shows no Sync tab.
    fake.syncReady = false;
    window.onSyncRemoved("s1");
    EXPECT_EQ(tabTexts(window), QStringList{"Transfers"});
}

TEST_F(ActivityWindowTest, CtrlTabWrapsAroundThePresentTabs) {
    FakeSources fake;
    fake.inboxes << QString();
    ActivityWindow window(fake.sources(), nullptr);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window.currentPage(), int(ActivityWindow::PAGE_INBOXES));
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window.currentPage(), int(ActivityWindow::PAGE_TRANSFERS));
    QTest::keyClick(&window, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window.currentPage(), int(ActivityWindow::PAGE_INBOXES));
}

TEST_F(ActivityWindowTest, WarningIconsForInboxErrorsAndUnrecoverableSyncErrorsOfRunningTasks) {
    FakeSources fake;
    fake.inboxes << QStringLiteral("server gone");
    fake.sync << Coregui::SyncTaskSummary{3, 1, true};
    ActivityWindow window(fake.sources(), nullptr);
    EXPECT_TRUE(window.inboxWarning());
    EXPECT_FALSE(window.syncWarning());
    fake.sync[0].stopped = false;
    window.onSyncEvent();
    EXPECT_TRUE(window.syncWarning());
    fake.inboxes[0].clear();
    window.onInboxEvent("i1", "name");
    EXPECT_TRUE(window.inboxWarning());
    window.onInboxEvent("i1", "state");
    EXPECT_FALSE(window.inboxWarning());
}

TEST_F(ActivityWindowTest, ASecondMenuDeletesTheFirst) {
    FakeSources fake;
    ActivityWindow window(fake.sources(), nullptr);
    QPointer<QMenu> first = new QMenu;
    window.setApplicationMenu(first);
    EXPECT_EQ(window.tabs()->cornerWidget(Qt::TopRightCorner), window.tabs()->menuButton());
    EXPECT_EQ(first->accessibleName(), QStringLiteral("Application menu"));
    // The menu shown last stays its owner's.
    QMenu second;
    window.setApplicationMenu(&second);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(window.applicationMenu(), &second);
}

TEST_F(ActivityWindowTest, TheTransfersPageListsTheManagersTransfers) {
    FakeSources fake;
    fake.inboxes << QString();
    fake.sync << Coregui::SyncTaskSummary{};
    ActivityWindow window(fake.sources(), nullptr);
    window.resize(560, 587);
    const auto t = transfer(
        "w1", {{"state", "running"}, {"bytes_written", 307200}, {"bytes_expected", 10485760}, {"bit_rate", 1500000}});
    emit manager->transferAdded("w1");
    transfer("w2", {{"state", "stopped"}});
    emit manager->transferAdded("w2");
    QApplication::processEvents();
    EXPECT_EQ(window.transfersPage()->list()->rowCount(), 2);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    Tavela::Testing::keepScreenshot(&window, QStringLiteral("activity/window-transfers"));
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_ActivityFixture.cpp"
