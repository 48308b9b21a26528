// The preferences window on a real widget tree: Apply validates every pane
// before any is saved and the first pane that refuses decides the question;
// No keeps the edits and the stored row as it was, Yes reverts and stores;
// Close reverts without asking; the pane actions wrap; accounts(id) always
// shows the Accounts tab.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

#include "NetworkPrefWidget.h"
#include "OnSmallDisk.h"
#include "PrefsFixture.h"

using namespace Coregui;
using Tavela::Testing::keepScreenshot;

namespace {

const QString kThreeProblemsQuestion = QStringLiteral(
    "Preferences contains errors:\n\n"
    "   Network: HTTP Port is invalid. Valid range is 0 to 65535.\n"
    "   Network: The DREX address is incomplete. Please specify either 'http://' or 'https://'.\n"
    "   Network: DREX Port is empty. Valid range is 0 to 65535.\n\n"
    "Do you want to revert changes?");

class PrefsWindow : public PrefsFixture {
protected:
    // The Network pane edited into the three problems of the question.
    void editNetworkIntoThreeProblems() {
        window->setCurrentPaneIndex(WinPreferencesWindow::NETWORK);
        QWidget* network = pane<NetworkPrefWidget>(WinPreferencesWindow::NETWORK);
        auto* provider = part<QComboBox>(network, "_providerCmb");
        provider->setCurrentIndex(NetworkPrefWidget::MANUAL);
        emit provider->activated(NetworkPrefWidget::MANUAL);
        settle();
        part<QCheckBox>(network, "_useHttpBtn")->click();
        typeInto(part<QLineEdit>(network, "_httpPortEdt"), QStringLiteral("70000"));
        part<QCheckBox>(network, "_useDrexBtn")->click();
        typeInto(part<QLineEdit>(network, "_drexEdt"), QStringLiteral("drex.example"));
        typeInto(part<QLineEdit>(network, "_drexPortEdt"), QString());
    }
};

// The settings' data file on a small disk that the test fills.
using FullDiskPrefsWindow = OnSmallDisk<PrefsWindow>;

}  // namespace

TEST_F(PrefsWindow, ApplyAsksTheWholeQuestionAndNoKeepsEveryEdit) {
    settings->store();
    openWindow();
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    EXPECT_FALSE(window->applyButton()->isEnabled());
    editNetworkIntoThreeProblems();
    EXPECT_TRUE(window->applyButton()->isEnabled());
    const QByteArray rowBefore = storedRow();

    utils->answers = {false};
    window->applyButton()->click();
    ASSERT_EQ(1, utils->questions.size());
    EXPECT_EQ(kThreeProblemsQuestion, utils->questions[0]);
    EXPECT_EQ(window.get(), utils->questionParents[0]);
    // No: nothing stored, every edit kept, Apply still offered.
    EXPECT_EQ(rowBefore, storedRow());
    QWidget* network = pane<NetworkPrefWidget>(WinPreferencesWindow::NETWORK);
    EXPECT_EQ(QStringLiteral("70000"), part<QLineEdit>(network, "_httpPortEdt")->text());
    EXPECT_EQ(QStringLiteral("drex.example"), part<QLineEdit>(network, "_drexEdt")->text());
    EXPECT_TRUE(window->applyButton()->isEnabled());
    EXPECT_TRUE(window->isVisible());

    // The question as the user sees it.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm - Tavela Test"), utils->questions[0],
                    QMessageBox::Yes | QMessageBox::No, window.get());
    ASSERT_TRUE(Tavela::Testing::showAndWait(&box));
    keepScreenshot(&box, QStringLiteral("prefs/network-errors-question"));
    box.hide();

    // Yes: every pane reverts, the settings are stored, Apply is off.
    utils->answers = {true};
    window->applyButton()->click();
    ASSERT_EQ(2, utils->questions.size());
    EXPECT_EQ(QStringLiteral("system"), settings->value(QStringLiteral("proxy.provider")).toString());
    EXPECT_EQ(QStringLiteral("0"), part<QLineEdit>(network, "_drexPortEdt")->text());
    EXPECT_FALSE(part<QCheckBox>(network, "_useDrexBtn")->isChecked());
    EXPECT_FALSE(window->applyButton()->isEnabled());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(PrefsWindow, TheFirstPaneThatRefusesDecidesAndNothingIsSaved) {
    const Core::SAccount account = addAccount(QStringLiteral("Work"));
    openWindow();
    window->accounts(account->id());
    // The Accounts pane (tab 1) refuses an empty description; the Network
    // pane (tab 3) is never asked.
    typeInto(part<QLineEdit>(window.get(), "_nameEdt"), QString());
    editNetworkIntoThreeProblems();
    utils->answers = {false};
    window->applyButton()->click();
    ASSERT_EQ(1, utils->questions.size());
    EXPECT_TRUE(utils->questions[0].contains(QStringLiteral("Description is empty.")));
    EXPECT_FALSE(utils->questions[0].contains(QStringLiteral("Network:")));
    EXPECT_EQ(QStringLiteral("Work"), account->name());
}

// The Accounts pane accepts its edit, the Network pane refuses: the
// account keeps its values while the user goes on editing, and Cancel
// leaves it as it was.
TEST_F(PrefsWindow, CancelAfterARefusedApplyLeavesTheAccountAsItWas) {
    const Core::SAccount account = addAccount(QStringLiteral("Work"));
    openWindow();
    window->accounts(account->id());
    typeInto(part<QLineEdit>(window.get(), "_nameEdt"), QStringLiteral("Work renamed"));
    editNetworkIntoThreeProblems();
    utils->answers = {false};
    window->applyButton()->click();
    ASSERT_EQ(1, utils->questions.size());
    EXPECT_EQ(kThreeProblemsQuestion, utils->questions[0]);
    EXPECT_EQ(QStringLiteral("Work"), account->name());

    window->cancelButton()->click();
    EXPECT_EQ(QStringLiteral("Work"), account->name());
    Core::AccountManager reader(Core::getKVDatabase(), true);
    reader.loadAccounts();
    ASSERT_TRUE(reader.findById(account->id()));
    EXPECT_EQ(QStringLiteral("Work"), reader.findById(account->id())->name());
    window->accounts(account->id());
    EXPECT_EQ(QStringLiteral("Work"), part<QLineEdit>(window.get(), "_nameEdt")->text());

    // Applied without a refusal, the account takes the edit.
    typeInto(part<QLineEdit>(window.get(), "_nameEdt"), QStringLiteral("Work renamed"));
    window->applyButton()->click();
    EXPECT_EQ(QStringLiteral("Work renamed"), account->name());
}

TEST_F(PrefsWindow, CloseRevertsWithoutAsking) {
    openWindow();
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    window->setCurrentPaneIndex(WinPreferencesWindow::GENERAL);
    auto* items = part<QLineEdit>(window.get(), "_maxRemoteItemsFld");
    typeInto(items, QStringLiteral("42"));
    EXPECT_TRUE(window->applyButton()->isEnabled());
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(utils->questions.isEmpty());
    EXPECT_EQ(QStringLiteral("1000"), items->text());
    EXPECT_FALSE(window->applyButton()->isEnabled());
    EXPECT_FALSE(settings->contains(QStringLiteral("fs.list.limit")));
}

TEST_F(PrefsWindow, OkSavesThenHidesAndThePanesReload) {
    openWindow();
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    auto* items = part<QLineEdit>(window.get(), "_maxRemoteItemsFld");
    typeInto(items, QStringLiteral("123456"));
    window->okButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(99999, Core::Settings::getFsListLimit());
    EXPECT_EQ(QStringLiteral("99999"), items->text());
    // Stored in the table, not only in the map.
    EXPECT_TRUE(storedRow().contains("\"fs.list.limit\":99999"));
}

TEST_F(PrefsWindow, PaneActionsWrapAndAccountsShowsTheAccountsTab) {
    openWindow();
    EXPECT_EQ(WinPreferencesWindow::ACCOUNTS, window->currentPane());
    EXPECT_EQ(5, window->paneCount());
    window->setCurrentPaneIndex(WinPreferencesWindow::BANDWIDTH);
    window->nextPaneAction()->trigger();
    EXPECT_EQ(WinPreferencesWindow::GENERAL, window->currentPane());
    window->previousPaneAction()->trigger();
    EXPECT_EQ(WinPreferencesWindow::BANDWIDTH, window->currentPane());
    for (int tab = 0; tab < window->paneCount(); ++tab) {
        window->setCurrentPaneIndex(tab);
        window->accounts(QString());
        EXPECT_EQ(WinPreferencesWindow::ACCOUNTS, window->currentPane()) << tab;
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QStringLiteral("Preferences - Tavela Test"), window->windowTitle());
}

TEST_F(PrefsWindow, AnEditedPaneKeepsItsEditsWhenAnotherStores) {
    openWindow();
    QWidget* network = pane<NetworkPrefWidget>(WinPreferencesWindow::NETWORK);
    auto* drex = part<QLineEdit>(network, "_drexEdt");
    part<QCheckBox>(network, "_useDrexBtn")->click();
    typeInto(drex, QStringLiteral("https://edited.example"));
    settings->store();
    EXPECT_EQ(QStringLiteral("https://edited.example"), drex->text());
}

TEST_F(PrefsWindow, ALoggingLevelStoredDuringApplyLosesNoLaterPanesEdits) {
    openWindow();
    // The General pane stores a new logging level at once (the extension
    // hears of it); the Transfers pane saves after it.
    auto* level = part<QComboBox>(window.get(), "_logLevelCmb");
    level->setCurrentIndex(1);
    emit level->activated(1);
    typeInto(part<QLineEdit>(window.get(), "_maxConcurrentFld"), QStringLiteral("7"));
    window->applyButton()->click();
    EXPECT_EQ(1, Core::Settings::getLoggingLevel());
    EXPECT_EQ(7, Core::Settings::getTransfersMaxConcurrent());
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_SetupFixture.cpp"

// OK on a full disk does not close as if saved: the user is told, the
// window stays open with the edit, the settings read what is stored, and
// once there is room OK saves and closes.
TEST_F(FullDiskPrefsWindow, OkThatCannotStoreSaysSoAndStaysOpen) {
    openWindow();
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    auto* items = part<QLineEdit>(window.get(), "_maxRemoteItemsFld");
    typeInto(items, QStringLiteral("1234"));
    const QByteArray rowBefore = storedRow();

    ASSERT_TRUE(disk->fill());
    window->okButton()->click();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(QStringList{"The preferences could not be saved: database or disk is full"}, utils->messages);
    EXPECT_FALSE(settings->contains(QStringLiteral("fs.list.limit")));
    EXPECT_TRUE(window->applyButton()->isEnabled());
    EXPECT_EQ(QStringLiteral("1234"), items->text());

    disk->makeRoom();
    EXPECT_EQ(rowBefore, storedRow());
    window->okButton()->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(1234, Core::Settings::getFsListLimit());
    EXPECT_TRUE(storedRow().contains("\"fs.list.limit\":1234"));
}
