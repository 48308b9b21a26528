// The settings, About and busy dialogs as real widgets (offscreen, QTest
// input), the push-button accessibility, and one screenshot of each dialog
// when TV_SCREENSHOT_DIR names a folder (run under xvfb-run -a).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QMovie>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

#include "AboutWindow.h"
#include "BusyDialog.h"
#include "CryptTestSupport.h"
#include "CryptUi.h"
#include "SettingsDialog.h"

namespace {

// Every test starts from an empty settings store with no settings or About dialog left over, so
// the first instance() call in a test builds a dialog from what the store holds at that moment.
// BusyDialog is not released here, so its instance can carry over from one test to the next.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        crypttest::ensureCryptApp();
        QSettings().clear();
        // sync() writes the cleared state out at once instead of leaving it to a later turn of the
        // event loop.
        QSettings().sync();
        SettingsDialog::release();
        AboutWindow::release();
    }
    void TearDown() override {
        SettingsDialog::release();
        AboutWindow::release();
    }
    // Picks the thread choice with the given text as a user would.
    static void chooseThreads(SettingsDialog* dialog, const QString& text) {
        QComboBox* combo = dialog->_threadsCombo;
        // The text has to be one of the entries: findText() gives -1 for an unknown one, an index
        // the Up loop could never reach. Going from "1" (index 0) to "8" (index 3) takes three
        // Down presses, and each passes through the choice between.
        const int target = combo->findText(text);
        while (combo->currentIndex() < target) QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() > target) QTest::keyClick(combo, Qt::Key_Up);
    }
};

TEST_F(Dialogs, SettingsStartEmpty) {
    SettingsDialog* dialog = SettingsDialog::instance();
    EXPECT_FALSE(dialog->isDeleteEncrypted());
    EXPECT_EQ(QStringLiteral("1"), dialog->_threadsCombo->currentText());
    EXPECT_EQ(1, dialog->numThreads());
    // The order of the entries matters as well as their text, since the store keeps the index and
    // not the number: 4 threads are saved as 2.
    EXPECT_EQ(QStringList({"1", "2", "4", "8"}),
              QStringList({dialog->_threadsCombo->itemText(0), dialog->_threadsCombo->itemText(1),
                           dialog->_threadsCombo->itemText(2), dialog->_threadsCombo->itemText(3)}));
    EXPECT_EQ(QStringLiteral("Settings"), dialog->windowTitle());
}

TEST_F(Dialogs, CancelReturnsToTheSavedChoice) {
    SettingsDialog* dialog = SettingsDialog::instance();
    QSignalSpy sent(dialog, &SettingsDialog::numThreadChanged);
    dialog->show();
    chooseThreads(dialog, QStringLiteral("8"));
    // In force at once, before OK or Cancel.
    ASSERT_FALSE(sent.isEmpty());
    // The keys pass through 2 and 4 on the way to 8, so the spy can hold several signals and only
    // the last one tells the choice in force.
    EXPECT_EQ(8, sent.last().at(0).toInt());
    QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(1, sent.last().at(0).toInt());
    EXPECT_EQ(1, dialog->numThreads());
    // A missing key also reads as 0 here, so this holds whether Cancel writes the old index or
    // leaves the store untouched.
    EXPECT_EQ(0, QSettings().value(QStringLiteral("settings/threadIndex")).toInt());
}

TEST_F(Dialogs, OkSavesAndTheNextDialogLoads) {
    SettingsDialog* dialog = SettingsDialog::instance();
    dialog->show();
    chooseThreads(dialog, QStringLiteral("4"));
    QTest::mouseClick(dialog->_deleteEncryptedCheck, Qt::LeftButton);
    QTest::mouseClick(dialog->buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // "4" is the third entry, hence index 2.
    EXPECT_EQ(2, QSettings().value(QStringLiteral("settings/threadIndex")).toInt());
    EXPECT_TRUE(QSettings().value(QStringLiteral("settings/deleteEncrypted")).toBool());
    // Without the release, instance() would hand back the same dialog and the values below could
    // come from its widgets instead of the store.
    SettingsDialog::release();
    dialog = SettingsDialog::instance();
    EXPECT_EQ(4, dialog->numThreads());
    EXPECT_TRUE(dialog->isDeleteEncrypted());
    // The store is the tool's own INI file under the configuration folder.
    EXPECT_TRUE(QSettings().fileName().endsWith(QStringLiteral("/Tavela/Crypt.conf")));
}

TEST_F(Dialogs, ClosedWithEscapeTheChoiceStaysAndIsSavedWhenShownAgain) {
    SettingsDialog* dialog = SettingsDialog::instance();
    dialog->show();
    chooseThreads(dialog, QStringLiteral("4"));
    // Escape is neither OK nor Cancel: the choice is not taken back, yet the store does not have
    // it either until the dialog is shown again.
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(4, dialog->numThreads());
    EXPECT_EQ(0, QSettings().value(QStringLiteral("settings/threadIndex"), 0).toInt());
    dialog->show();
    EXPECT_EQ(2, QSettings().value(QStringLiteral("settings/threadIndex")).toInt());
}

TEST_F(Dialogs, OutOfRangeStoredChoiceGivesNoThreads) {
    // The entries end at index 3, so 7 selects none of them. It is stored before the first
    // instance() call because the dialog reads the store when it is built.
    QSettings().setValue(QStringLiteral("settings/threadIndex"), 7);
    EXPECT_EQ(0, SettingsDialog::instance()->numThreads());
}

TEST_F(Dialogs, AboutShowsTheVersionStaysOnTopAndKeepsTheLoopRunning) {
    AboutWindow* about = AboutWindow::instance();
    EXPECT_EQ(QStringLiteral("Internal (3.7.0.163173)"), about->versionLbl->text());
    EXPECT_EQ(QStringLiteral("About - Tavela Crypt"), about->windowTitle());
    EXPECT_TRUE(about->windowFlags() & Qt::WindowStaysOnTopHint);
    bool loopRan = false;
    // A zero timer fires only when the event loop turns, so loopRan becoming true proves that
    // show() did not block the loop.
    QTimer::singleShot(0, [&loopRan] { loopRan = true; });
    about->show();
    // Checked before any event is processed: the first focus is set within show() itself, while
    // the move to label_3 comes later from the loop.
    EXPECT_EQ(about->label, about->focusWidget());
    // The event loop goes on while the second focus waits.
    ASSERT_TRUE(crypttest::waitUntil([&] { return loopRan; }));
    EXPECT_EQ(about->label, about->focusWidget());
    ASSERT_TRUE(crypttest::waitUntil([&] { return about->focusWidget() == about->label_3; }));
    // The platform's Close shortcut closes it.
    const QList<QKeySequence> close = QKeySequence::keyBindings(QKeySequence::Close);
    // A platform may bind no key to Close, and then there is nothing to press.
    if (!close.isEmpty()) {
        // A window's shortcuts are matched only while it is active.
        about->activateWindow();
        QTest::keySequence(about, close.first());
        EXPECT_TRUE(crypttest::waitUntil([&] { return !about->isVisible(); }, 5000));
    }
}

TEST_F(Dialogs, BusyDialogEscapeCancels) {
    BusyDialog* busy = BusyDialog::instance();
    QSignalSpy cancelled(busy, &BusyDialog::cancelled);
    bool buttonShown = true;
    // exec() does not return until the dialog ends, so the checks and the key press are queued
    // first and run inside its loop. buttonShown starts as true, so the false expected afterwards
    // can only come from this lambda.
    QTimer::singleShot(0, [&] {
        buttonShown = busy->_cancelBtn->isVisibleTo(busy);
        EXPECT_EQ(QStringLiteral("Loading files"), busy->_label->text());
        QTest::keyClick(busy, Qt::Key_Escape);
    });
    busy->exec(QStringLiteral("Loading files"), false);
    EXPECT_FALSE(buttonShown);
    EXPECT_EQ(1, cancelled.count());
    EXPECT_FALSE(busy->isVisible());

    QTimer::singleShot(0, [&] {
        buttonShown = busy->_cancelBtn->isVisibleTo(busy);
        QTest::mouseClick(busy->_cancelBtn, Qt::LeftButton);
    });
    // Left without its second argument, exec() shows the button again although the run before hid
    // it. The spy counts over both runs, hence 2 below.
    busy->exec(QStringLiteral("Deleting"));
    EXPECT_TRUE(buttonShown);
    EXPECT_EQ(2, cancelled.count());
    EXPECT_EQ(QStringLiteral("Processing"), busy->windowTitle());
    EXPECT_TRUE(busy->_animatedLbl->movie() && busy->_animatedLbl->movie()->isValid());
}

TEST_F(Dialogs, PushButtonsAreNamedByTextOrToolTip) {
    QAccessible::installFactory(Tav::Gui::pushButtonAccessibleFactory);
    QPushButton withText(QStringLiteral("Decrypt"));
    withText.setToolTip(QStringLiteral("ignored"));
    QPushButton iconOnly;
    iconOnly.setToolTip(QStringLiteral("Add files"));
    // A button's own text wins over its tool tip; the tool tip becomes the name only where there
    // is no text.
    struct Case {
        QPushButton* button;
        QString name;
    } cases[] = {{&withText, QStringLiteral("Decrypt")}, {&iconOnly, QStringLiteral("Add files")}};
    for (const Case& c : cases) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.button);
        // The cast shows that the interface came from the installed factory and not from Qt's own
        // handling of buttons.
        ASSERT_NE(nullptr, dynamic_cast<Tav::Gui::TvQPushButtonAccessible*>(iface));
        EXPECT_EQ(c.name, iface->text(QAccessible::Name));
        EXPECT_EQ(QString(), iface->text(QAccessible::Description));
        EXPECT_EQ(QAccessible::PushButton, iface->role());
    }
    QLabel label(QStringLiteral("x"));
    EXPECT_EQ(nullptr, Tav::Gui::pushButtonAccessibleFactory(QStringLiteral("QLabel"), &label));
    // The class name is matched with its case, and a null result leaves the object to other
    // factories.
    EXPECT_EQ(nullptr, Tav::Gui::pushButtonAccessibleFactory(QStringLiteral("qpushbutton"), &withText));
    QObject notWidget;
    // Here the class name fits but the object is no button, so the factory has to look at the
    // object too.
    EXPECT_EQ(nullptr, Tav::Gui::pushButtonAccessibleFactory(QStringLiteral("QPushButton"), &notWidget));
}

// Not a check: pictures of the dialogs for a person to look at.
TEST_F(Dialogs, Screenshots) {
    const char* folder = std::getenv("TV_SCREENSHOT_DIR");
    if (!folder) GTEST_SKIP() << "set TV_SCREENSHOT_DIR and run under xvfb-run -a";
    auto shoot = [folder](QWidget* window, const char* name) { crypttest::screenshot(window, folder, name); };
    shoot(SettingsDialog::instance(), "settings.png");
    SettingsDialog::instance()->hide();
    shoot(AboutWindow::instance(), "about.png");
    AboutWindow::instance()->hide();
    BusyDialog* busy = BusyDialog::instance();
    QTimer::singleShot(0, [&] {
        shoot(busy, "busy.png");
        // Ends the exec() below, which would otherwise keep the test waiting.
        busy->onCancel();
    });
    busy->exec(QStringLiteral("Loading files..."));
}

}  // namespace
