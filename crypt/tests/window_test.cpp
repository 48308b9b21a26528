// The main window as a real widget on the offscreen platform, driven with
// QTest input and the managers' reports: the task table and its cap, the
// clears, keyboard focus, the status line, drag and drop, a decryption typed
// by the user, the questions and the exit codes; and a screenshot with a
// running and a failed row when TV_SCREENSHOT_DIR names a folder (run under
// xvfb-run -a).
#include <gtest/gtest.h>

#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <cstdlib>
#include <memory>

#include "CommandLine.h"
#include "CryptTestSupport.h"
#include "DecryptManager.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "TaskManager.h"

namespace {

CryptTaskPtr record(const QString& path, Task::STATUS status, float progress = 0.0f) {
    CryptTaskPtr task(new CryptTask(path));
    task->setStatus(status);
    task->setProgress(progress);
    return task;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        crypttest::ensureCryptApp();
        QSettings().clear();
        window = std::make_unique<MainWindow>();
    }
    void TearDown() override {
        // The job ends before the window releases the decryption manager it
        // may still call.
        TaskManager::instance()->releaseInstance();
        window.reset();
        DecryptManager::instance()->releaseInstance();
        SettingsDialog::release();
    }

    QTableWidget* table() { return window->_messagesTbl; }
    QList<int> rowStatuses() {
        QList<int> statuses;
        for (int row = 0; row < table()->rowCount(); ++row)
            statuses << table()->item(row, 2)->data(Qt::UserRole).toInt();
        return statuses;
    }
    // Answers the window's next question with the button and keeps its text.
    void answerNext(QMessageBox::StandardButton button) {
        auto* poll = new QTimer(window.get());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, button] {
            QMessageBox* box = window->messageBox();
            if (!box->isVisible()) return;
            asked << box->text();
            QTest::mouseClick(box->button(button), Qt::LeftButton);
            poll->deleteLater();
        });
        poll->start(5);
    }
    QString put(const std::string& name, bool encrypted) {
        if (encrypted)
            crypttest::writeFile(dir.file(name), crypttest::encrypt(crypttest::pattern(70000), "secret"));
        else
            crypttest::writeText(dir.file(name), "plain\n");
        return QString::fromStdString(dir.file(name));
    }
    bool loadThroughWindow(const QStringList& files) {
        window->openChosenFiles(files);
        // The window has shown the load's message.
        return crypttest::waitUntil([&] { return window->statusLabel()->text().contains(QStringLiteral("loaded")); });
    }
    // One run with the passphrase typed and the button pressed, to its end.
    bool decryptTyped(const QString& passphrase) {
        int ended = 0;
        QObject::connect(DecryptManager::instance(), &DecryptManager::allFinished, window.get(), [&] { ++ended; });
        if (!crypttest::waitUntil([&] { return window->_decryptBtn->isEnabled(); })) return false;
        window->_phraseTxt->clear();
        QTest::keyClicks(window->_phraseTxt, passphrase);
        QTest::mouseClick(window->_decryptBtn, Qt::LeftButton);
        return crypttest::waitUntil([&] { return ended > 0 && !window->_decryptBtn->isChecked(); });
    }
    // Closes the window inside the event loop: the loop's exit code.
    int closeAndRun() {
        QTimer::singleShot(0, window.get(), [this] { window->close(); });
        return QApplication::exec();
    }

    TempDir dir{"crypt_window"};
    std::unique_ptr<MainWindow> window;
    QStringList asked;
};

TEST_F(Window, StartsEmptyWithItsTitleAndMessage) {
    EXPECT_EQ(QStringLiteral("Tavela Crypt"), window->windowTitle());
    EXPECT_EQ(0, table()->rowCount());
    EXPECT_FALSE(window->_decryptBtn->isEnabled());
    EXPECT_EQ(QStringLiteral("   Drag files and folders to start decrypting..."), window->statusLabel()->text());
    window->updateStatus();
    EXPECT_EQ(QStringLiteral("   0 finished, 0 failed, 0 pending, 0 total"), window->statusLabel()->text());
}

TEST_F(Window, CommandLineTitlesAndLoads) {
    const QString one = put("one.tavela-env", true);
    const QString plain = put("plain.txt", false);
    window->applyCommandLine({QStringLiteral("tavelacrypt"), one});
    EXPECT_EQ(QStringLiteral("Tavela Crypt - ") + one, window->windowTitle());
    ASSERT_TRUE(crypttest::waitUntil([] { return DecryptManager::instance()->pendingCount() == 1; }));

    // Two paths keep the plain title; the plain file is skipped quietly.
    ASSERT_TRUE(crypttest::waitUntil([] { return !TaskManager::instance()->isRunning(); }));
    window.reset();
    window = std::make_unique<MainWindow>();
    window->applyCommandLine({QStringLiteral("tavelacrypt"), one, plain});
    EXPECT_EQ(QStringLiteral("Tavela Crypt"), window->windowTitle());
    ASSERT_TRUE(crypttest::waitUntil([] { return !TaskManager::instance()->isRunning(); }));
    EXPECT_EQ(QStringList{one}, DecryptManager::instance()->pendingPaths());

    // "*" is the working folder, every file in it.
    DecryptManager::instance()->clearAll();
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path())));
    window->applyCommandLine({QStringLiteral("tavelacrypt"), QStringLiteral("*")});
    QDir::setCurrent(before);
    ASSERT_TRUE(crypttest::waitUntil([] { return DecryptManager::instance()->pendingCount() == 2; }));
    EXPECT_EQ(QStringLiteral("Tavela Crypt"), window->windowTitle());
}

TEST_F(Window, TableOver1000RowsIsEmptiedByTheNextReport) {
    QList<CryptTaskPtr> tasks;
    for (int i = 0; i < 1001; ++i) tasks << record(QStringLiteral("/data/file%1.tavela-env").arg(i), Task::WAITING);
    for (const CryptTaskPtr& task : tasks) window->onDecryptStatus(task);
    ASSERT_EQ(1001, table()->rowCount());
    tasks[5]->setStatus(Task::DECRYPTING);
    tasks[5]->setProgress(0.4567f);
    window->onDecryptStatus(tasks[5]);
    ASSERT_EQ(1, table()->rowCount());
    EXPECT_EQ(QStringLiteral("file5.tavela-env"), table()->item(0, 0)->text());
    EXPECT_EQ(QStringLiteral("45.7%"), table()->item(0, 1)->text());
    EXPECT_EQ(QStringLiteral("Decrypting"), table()->item(0, 2)->text());
    EXPECT_EQ(QColor(QStringLiteral("blue")), table()->item(0, 2)->foreground().color());
}

TEST_F(Window, ClearFailedRemovesErrorAndCancelledRows) {
    QList<CryptTaskPtr> tasks;
    for (Task::STATUS status : {Task::FINISHED, Task::ERROR, Task::CANCELLED, Task::WAITING, Task::ERROR})
        tasks << record(QStringLiteral("/d/%1").arg(tasks.size()), status);
    for (const CryptTaskPtr& task : tasks) window->onDecryptStatus(task);
    EXPECT_EQ((QList<int>{1, 2, 3, 4, 2}), rowStatuses());
    EXPECT_EQ(QColor(146, 4, 4, 255), table()->item(1, 2)->foreground().color());
    window->onClearFailed(true);
    EXPECT_EQ((QList<int>{1, 4}), rowStatuses());
    // The index was emptied: a kept task that reports again gets a new row.
    window->onDecryptStatus(tasks[0]);
    EXPECT_EQ((QList<int>{1, 4, 1}), rowStatuses());
    // Through the menu the task manager clears the decryption manager too.
    window->actionClearFailed->trigger();
    EXPECT_EQ((QList<int>{1, 4, 1}), rowStatuses());
}

TEST_F(Window, ViewsFilterTheRows) {
    window->_viewComboBox->setCurrentIndex(1);
    window->onDecryptStatus(record(QStringLiteral("/d/a"), Task::ERROR));
    window->onDecryptStatus(record(QStringLiteral("/d/b"), Task::FINISHED));
    EXPECT_EQ((QList<int>{1}), rowStatuses());
    window->_viewComboBox->setCurrentIndex(0);
    EXPECT_EQ(0, table()->rowCount());  // the manager holds no records
}

TEST_F(Window, TabNeverFocusesTheTable) {
    window->show();
    QApplication::setActiveWindow(window.get());
    window->_phraseTxt->setFocus();
    for (int i = 0; i < 12; ++i) {
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(focused, i % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab);
        EXPECT_NE(static_cast<QWidget*>(table()), QApplication::focusWidget()) << i;
    }
    table()->setFocus();
    QTest::keyClick(table(), Qt::Key_Tab);
    EXPECT_NE(static_cast<QWidget*>(table()), QApplication::focusWidget());
}

TEST_F(Window, DragEnterIsRefusedWhileDecrypting) {
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    auto dragAccepted = [&] {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
        enter.ignore();
        QApplication::sendEvent(table(), &enter);
        return enter.isAccepted();
    };
    EXPECT_TRUE(dragAccepted());
    window->_decryptBtn->setEnabled(true);
    window->_decryptBtn->setChecked(true);
    EXPECT_FALSE(dragAccepted());
    EXPECT_FALSE(window->actionOpenFiles->isEnabled());
    EXPECT_TRUE(window->actionExit->isEnabled());
    window->_decryptBtn->setChecked(false);
    EXPECT_TRUE(dragAccepted());
    EXPECT_TRUE(window->actionOpenFiles->isEnabled());

    QMimeData text;
    text.setText(QStringLiteral("not a file"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(table(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(Window, TypedPassphraseDecryptsALoadedFile) {
    const QString input = put("report.pdf.tavela-env", true);
    ASSERT_TRUE(loadThroughWindow({input}));
    EXPECT_EQ(QStringLiteral("   1 files loaded successfully."), window->statusLabel()->text());
    ASSERT_TRUE(decryptTyped(QStringLiteral("secret")));
    EXPECT_EQ(crypttest::pattern(70000), crypttest::readFile(dir.file("report.pdf")));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(QStringLiteral("100%"), window->_progressLbl->text());
    ASSERT_EQ(1, table()->rowCount());
    EXPECT_EQ(Task::FINISHED, table()->item(0, 2)->data(Qt::UserRole).toInt());
    window->updateStatus();
    EXPECT_EQ(QStringLiteral("   1 finished, 0 failed, 0 pending, 1 total"), window->statusLabel()->text());
    EXPECT_EQ(Crypt::kExitOk, closeAndRun());
}

TEST_F(Window, FailuresAskToReloadAndSetTheExitCode) {
    const QString bad = put("bad.tavela-env", true);
    ASSERT_TRUE(loadThroughWindow({bad}));
    answerNext(QMessageBox::Cancel);
    ASSERT_TRUE(decryptTyped(QStringLiteral("wrong")));
    EXPECT_EQ(QStringList{QStringLiteral("1 tasks have failed. Do you want to reload? ")}, asked);
    EXPECT_EQ(1, DecryptManager::instance()->failedCount());
    // Failed and none pending: no question, 254 in the shell.
    asked.clear();
    EXPECT_EQ(Crypt::kExitSomeFailed, closeAndRun());
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(Window, ExitWithPendingFilesAsksFirst) {
    const QString waiting = put("waiting.tavela-env", true);
    ASSERT_TRUE(loadThroughWindow({waiting}));
    // Cancel keeps the window open.
    answerNext(QMessageBox::Cancel);
    window->onExitTriggered();
    EXPECT_EQ(QStringList{QStringLiteral("There are current tasks. Do you want to exit?")}, asked);
    answerNext(QMessageBox::Ok);
    EXPECT_EQ(Crypt::kExitSomePending, closeAndRun());
}

TEST_F(Window, ExitWithFailedAndPendingFiles) {
    const QString bad = put("bad.tavela-env", true);
    ASSERT_TRUE(loadThroughWindow({bad}));
    answerNext(QMessageBox::Cancel);
    ASSERT_TRUE(decryptTyped(QStringLiteral("wrong")));
    ASSERT_TRUE(loadThroughWindow({put("later.tavela-env", true)}));
    answerNext(QMessageBox::Ok);
    EXPECT_EQ(Crypt::kExitFailedAndPending, closeAndRun());
}

TEST_F(Window, ReloadAfterFailureKeepsTheSource) {
    const QString bad = put("bad.tavela-env", true);
    ASSERT_TRUE(loadThroughWindow({bad}));
    answerNext(QMessageBox::Ok);  // reload
    ASSERT_TRUE(decryptTyped(QStringLiteral("wrong")));
    ASSERT_TRUE(crypttest::waitUntil(
        [] { return !TaskManager::instance()->isRunning() && DecryptManager::instance()->pendingCount() == 1; }));
    EXPECT_EQ(0, table()->rowCount());
    // Deleting sources after a failed run deletes nothing.
    answerNext(QMessageBox::Ok);
    window->onDeleteEncrypted();
    ASSERT_TRUE(crypttest::waitUntil([] { return !TaskManager::instance()->isRunning(); }));
    EXPECT_TRUE(QFileInfo::exists(bad));
    EXPECT_EQ(QStringList{QStringLiteral("Do you want to delete encrypted source files from finished tasks?")},
              asked.mid(1));
}

// A status line longer than the screen is elided to the window, with the
// whole text in its tool tip (a name that looks like markup shown as it is):
// the window keeps its width, Decrypt stays in it. Saves a picture too when TV_SCREENSHOT_DIR names a folder.
TEST_F(Window, LongStatusLineIsElidedAndTheWindowKeepsItsWidth) {
    window->show();
    const int width = window->width();
    QStringList missing;
    for (const char* part : {"first", "<i>second", "third"})
        missing << QString::fromStdString(
            dir.file(std::string("a-very-long-missing-name-") + part + "-" + std::string(200, 'x') + ".tavela-env"));
    ASSERT_TRUE(loadThroughWindow(missing));
    // The layouts settle as the event loop's requests would make them.
    window->statusLabel()->parentWidget()->layout()->activate();
    window->layout()->activate();
    const QString whole = window->statusLabel()->text();
    ASSERT_TRUE(whole.contains(QStringLiteral("a-very-long-missing-name-third"))) << whole.toStdString();
    QTextDocument tip;
    tip.setHtml(window->statusLabel()->toolTip());
    // The tip reads as the line, less the zero-width chances to wrap.
    EXPECT_EQ(whole.simplified(), tip.toPlainText().remove(QChar(0x200B)).simplified());
    EXPECT_EQ(width, window->width());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(window->frameGeometry().width(), screen.width());
    const QRect decrypt(window->_decryptBtn->mapToGlobal(QPoint(0, 0)), window->_decryptBtn->size());
    EXPECT_TRUE(screen.contains(decrypt));
    const QString shown = window->statusLabel()->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(window->statusLabel()->fontMetrics().horizontalAdvance(shown), window->statusLabel()->width());
    if (const char* folder = std::getenv("TV_SCREENSHOT_DIR"))
        crypttest::screenshot(window.get(), folder, "mainwindow-long-status.png");
}

// The tool tip of a line naming a long file that did not load, as the tool
// tip shows it: wrapped within the screen, every character of the name in
// it.
TEST_F(Window, TheToolTipOfALongNameWrapsWithinTheScreen) {
    window->show();
    const std::string name = "photos-" + std::string(243, 'n') + ".tavela-env";
    ASSERT_TRUE(loadThroughWindow({QString::fromStdString(dir.file(name))}));
    const QString toolTip = window->statusLabel()->toolTip();
    QTextDocument tip;
    tip.setHtml(toolTip);
    EXPECT_TRUE(tip.toPlainText().remove(QChar(0x200B)).contains(QString::fromStdString(name)));
    QToolTip::showText(window->mapToGlobal(QPoint(0, 0)), toolTip, window->statusLabel());
    QWidget* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) shown = w;
    ASSERT_NE(nullptr, shown);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(shown->width(), screen.width());
    EXPECT_GE(shown->height(), 3 * shown->fontMetrics().height()) << "the name wraps";
    QToolTip::hideText();
}

// Not a check: a picture of the window with a running and a failed row for a
// person to look at.
TEST_F(Window, Screenshot) {
    const char* folder = std::getenv("TV_SCREENSHOT_DIR");
    if (!folder) GTEST_SKIP() << "set TV_SCREENSHOT_DIR and run under xvfb-run -a";
    CryptTaskPtr finished = record(QStringLiteral("/home/user/Downloads/report.pdf.tavela-env"), Task::FINISHED, 1.0f);
    finished->setOutputPath(QStringLiteral("/home/user/Downloads/report.pdf"));
    window->onDecryptStatus(finished);
    window->onDecryptStatus(
        record(QStringLiteral("/home/user/Downloads/holiday photos.zip.tavela-env"), Task::DECRYPTING, 0.42f));
    CryptTaskPtr failed = record(QStringLiteral("/home/user/Downloads/contract.docx.tavela-env"), Task::ERROR);
    failed->setErrorString(QStringLiteral("wrong passphrase"));
    window->onDecryptStatus(failed);
    window->updateStatus();
    crypttest::screenshot(window.get(), folder, "mainwindow.png");
}

}  // namespace
