// The General, Bandwidth, Network and Transfers panes inside the real
// window, saved through its Apply: defaults, limits and validators, the
// first Apply after loading, a Gbps cap, the proxy provider at load and
// the system look-up's answer, the stored proxy password kept out of the
// field, and the queue settings reaching the running transfer queue and
// the sync queue manager.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include "GlobalProperties.h"
#include "NetworkPrefWidget.h"
#include "PreferenceTexts.h"
#include "PrefsFixture.h"
#include "SyncModule.h"
#include "transfers/Transfer.h"

using namespace Coregui;
using Tavela::Testing::keepScreenshot;

namespace {

// Each test drives the preferences window as a user would: it opens the window, finds a pane's
// controls by name, edits them and presses Apply or OK. It then compares the widgets with the
// settings and, for transfers, with the live queues. Values a pane should load are mostly stored
// before openWindow(); those stored later check how an open pane follows a change made elsewhere.
// Saving needs an edit first, because Apply is only pressed through its button.
class PrefsPanes : public PrefsFixture {
protected:
    // Qt ignores click() on a disabled button, so this saves nothing unless an edit has enabled
    // Apply before.
    void apply() { window->applyButton()->click(); }
    // Apply as it comes after an edit elsewhere (the General pane's launch
    // box ticked and cleared again): every pane saves.
    void applyAfterAnEdit() {
        // Two clicks bring the box back to its loaded state, so what remains is an enabled Apply
        // and no changed launch setting.
        auto* launch = part<QCheckBox>(tab(WinPreferencesWindow::GENERAL), "_launchChk");
        launch->click();
        launch->click();
        // A failed ASSERT returns from this helper only: apply() is skipped, but the calling test
        // goes on.
        ASSERT_TRUE(window->applyButton()->isEnabled());
        apply();
    }
    QWidget* tab(int index) { return pane<QWidget>(index); }
};

}  // namespace

TEST_F(PrefsPanes, GeneralShowsDefaultsAndLimitsTheListSize) {
    openWindow();
    window->setCurrentPaneIndex(WinPreferencesWindow::GENERAL);
    QWidget* general = tab(WinPreferencesWindow::GENERAL);
    EXPECT_EQ(QStringLiteral("1000"), part<QLineEdit>(general, "_maxRemoteItemsFld")->text());
    EXPECT_EQ(QStringLiteral("Manually"), part<QComboBox>(general, "_removeCmb")->currentText());
    EXPECT_FALSE(part<QCheckBox>(general, "_launchChk")->isChecked());
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    keepScreenshot(window.get(), QStringLiteral("prefs/general"));

    // Both ends of the range are covered: "0" and an empty field are saved as 1, "123456" is cut
    // to 99999, and 250 passes unchanged. The rows run on one window, each typed over the result
    // of the one before.
    const struct {
        const char* typed;
        int stored;
    } cases[] = {{"0", 1}, {"", 1}, {"123456", 99999}, {"250", 250}};
    for (const auto& c : cases) {
        typeInto(part<QLineEdit>(general, "_maxRemoteItemsFld"), QString::fromLatin1(c.typed));
        apply();
        EXPECT_EQ(c.stored, settings->value(QStringLiteral("fs.list.limit")).toInt()) << c.typed;
    }
}

TEST_F(PrefsPanes, GeneralKeepsAQuitRemoveModeSelectionAndTheOpenFlag) {
    settings->setValue(QStringLiteral("transfers.removeMode"), QStringLiteral("complete"));
    openWindow();
    QWidget* general = tab(WinPreferencesWindow::GENERAL);
    auto* remove = part<QComboBox>(general, "_removeCmb");
    EXPECT_EQ(1, remove->currentIndex());
    // The box was loaded as "complete", index 1, and a stored "quit" leaves it there. The Apply
    // further down therefore writes "complete" over "quit".
    settings->setValue(QStringLiteral("transfers.removeMode"), QStringLiteral("quit"));
    settings->store();
    EXPECT_EQ(1, remove->currentIndex());

    // The first Apply after loading keeps "transfers.openOnBegin" as stored:
    // the hidden box holds the loaded value.
    EXPECT_FALSE(part<QCheckBox>(general, "_openChk")->isVisible());
    applyAfterAnEdit();
    EXPECT_TRUE(Core::Settings::getTransfersOpenOnBegin());
    EXPECT_EQ(QStringLiteral("complete"), settings->value(QStringLiteral("transfers.removeMode")).toString());
    // Stored while the window is open, this must reach the hidden box. If the box still held the
    // true it had loaded, the next Apply would write that back.
    settings->setValue(QStringLiteral("transfers.openOnBegin"), false);
    settings->store();
    applyAfterAnEdit();
    EXPECT_FALSE(Core::Settings::getTransfersOpenOnBegin());
}

TEST_F(PrefsPanes, BandwidthRowsValidatorAndClearedField) {
    // Above the five-digit limit of 99999 on purpose. The field loads it as 99999, and the Apply
    // at the end writes that back in place of 150000, although this row's own limit is never
    // ticked here.
    settings->setValue(QStringLiteral("connection.limit.bgUpload"), 150000);
    openWindow();
    window->setCurrentPaneIndex(WinPreferencesWindow::BANDWIDTH);
    QWidget* bandwidth = tab(WinPreferencesWindow::BANDWIDTH);
    // Three fields but four units: the background upload field shows the value stored above
    // instead of the default 100, so it is checked by itself.
    const char* fields[] = {"_downstreamFld", "_upstreamFld", "_bgDownstreamFld"};
    const char* units[] = {"_downstreamUnitCmb", "_upstreamUnitCmb", "_bgDownstreamUnitCmb", "_bgUpstreamUnitCmb"};
    for (const char* field : fields) {
        EXPECT_EQ(QStringLiteral("100"), part<QLineEdit>(bandwidth, field)->text()) << field;
        EXPECT_FALSE(part<QLineEdit>(bandwidth, field)->isEnabled()) << field;
    }
    for (const char* unit : units) {
        EXPECT_EQ(QStringLiteral("Mbps"), part<QComboBox>(bandwidth, unit)->currentText()) << unit;
        EXPECT_FALSE(part<QComboBox>(bandwidth, unit)->isEnabled()) << unit;
    }
    // What another writer stored above the limit reads within it.
    EXPECT_EQ(QStringLiteral("99999"), part<QLineEdit>(bandwidth, "_bgUpstreamFld")->text());

    auto* download = part<QLineEdit>(bandwidth, "_downstreamFld");
    // Ticking the box opens this row's field and unit, and counts as an edit that enables Apply.
    part<QCheckBox>(bandwidth, "_limitDownloadBtn")->click();
    EXPECT_TRUE(download->isEnabled());
    EXPECT_TRUE(part<QComboBox>(bandwidth, "_downstreamUnitCmb")->isEnabled());
    EXPECT_TRUE(window->applyButton()->isEnabled());
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    keepScreenshot(window.get(), QStringLiteral("prefs/bandwidth-limited"));

    // The validator works on each character. A leading 0 is refused, so "012" leaves "12"; the
    // sixth digit of "100000" is refused, which leaves "10000".
    const struct {
        const char* typed;
        const char* shown;
    } typing[] = {{"0", ""}, {"012", "12"}, {"100000", "10000"}, {"99999", "99999"}};
    for (const auto& t : typing) {
        typeInto(download, QString::fromLatin1(t.typed));
        EXPECT_EQ(QString::fromLatin1(t.shown), download->text()) << t.typed;
    }
    // A cleared field writes only the box.
    typeInto(download, QString());
    apply();
    EXPECT_TRUE(settings->value(QStringLiteral("connection.limit.download.enable")).toBool());
    // contains() tells a key that was not written from one that merely reads as a default, which
    // value() could not do.
    EXPECT_FALSE(settings->contains(QStringLiteral("connection.limit.download")));
    EXPECT_FALSE(settings->contains(QStringLiteral("connection.limit.downloadUnit")));
    EXPECT_EQ(99999, settings->value(QStringLiteral("connection.limit.bgUpload")).toInt());
}

TEST_F(PrefsPanes, BandwidthKeepsAGbpsCap) {
    settings->setValue(QStringLiteral("connection.limit.upload.enable"), true);
    settings->setValue(QStringLiteral("connection.limit.upload"), 2);
    settings->setValue(QStringLiteral("connection.limit.uploadUnit"), QStringLiteral("Gbps"));
    openWindow();
    QWidget* bandwidth = tab(WinPreferencesWindow::BANDWIDTH);
    // The box has to be able to show the stored unit. If it fell back to Mbps, the Apply below
    // could save 2 Mbps, a thousandth of the cap.
    EXPECT_EQ(QStringLiteral("Gbps"), part<QComboBox>(bandwidth, "_upstreamUnitCmb")->currentText());
    applyAfterAnEdit();
    EXPECT_EQ(QStringLiteral("Gbps"), settings->value(QStringLiteral("connection.limit.uploadUnit")).toString());
    // The units are decimal: 2 Gbps is 2 x 1,000,000,000 bits per second.
    EXPECT_EQ(2000000000ull, Core::Settings::getConnectionLimitUploadBps());
}

TEST_F(PrefsPanes, NetworkProviderAtLoadAndTheSystemAnswer) {
    openWindow();
    QWidget* network = tab(WinPreferencesWindow::NETWORK);
    // Nothing stored: "system" is written while loading and a look-up runs.
    EXPECT_EQ(QStringLiteral("system"), settings->value(QStringLiteral("proxy.provider")).toString());
    // The look-up may still be on its way when openWindow() returns, so its counter is polled.
    EXPECT_TRUE(waitFor([this] { return proxyLookups.load() > 0; }));
    EXPECT_EQ(0, part<QComboBox>(network, "_providerCmb")->currentIndex());
    EXPECT_FALSE(part<QLineEdit>(network, "_httpEdt")->isEnabled());
    EXPECT_FALSE(part<QCheckBox>(network, "_useHttpBtn")->isEnabled());

    // The answer carries a password so that the check below can show it does not reach the
    // password field.
    QNetworkProxy found(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128, QStringLiteral("u"),
                        QStringLiteral("system-secret"));
    // The signal is emitted by hand in place of a real answer. The checks follow without waiting,
    // so the pane has to take the answer within the emit.
    emit app->finishedSystemProxy(found);
    EXPECT_TRUE(part<QCheckBox>(network, "_useHttpBtn")->isChecked());
    EXPECT_EQ(QStringLiteral("proxy.example"), part<QLineEdit>(network, "_httpEdt")->text());
    EXPECT_EQ(QStringLiteral("3128"), part<QLineEdit>(network, "_httpPortEdt")->text());
    EXPECT_TRUE(part<QLineEdit>(network, "_httpPasswordEdt")->text().isEmpty());
    // Filled in but still locked: under the system provider the fields only display what was
    // found.
    EXPECT_FALSE(part<QLineEdit>(network, "_httpEdt")->isEnabled());
    // An answer without a proxy must clear the earlier one, or proxy.example would stay on show as
    // if in use.
    emit app->finishedSystemProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    EXPECT_FALSE(part<QCheckBox>(network, "_useHttpBtn")->isChecked());
    EXPECT_TRUE(part<QLineEdit>(network, "_httpEdt")->text().isEmpty());
}

TEST_F(PrefsPanes, NetworkStoredHostMeansManualAndThePasswordStaysOut) {
    // No provider is stored, only a host. Loading has to conclude "manual" from it and write that,
    // where the empty settings of the test before gave "system".
    settings->setValue(QStringLiteral("proxy.http.host"), QStringLiteral("proxy.example"));
    settings->setValue(QStringLiteral("proxy.http.port"), 8080);
    settings->setValue(QStringLiteral("proxy.http.use"), true);
    Core::Settings::setHttpProxyPassword(QStringLiteral("s3cret"));
    settings->store();
    openWindow();
    window->setCurrentPaneIndex(WinPreferencesWindow::NETWORK);
    QWidget* network = tab(WinPreferencesWindow::NETWORK);
    EXPECT_EQ(QStringLiteral("manual"), settings->value(QStringLiteral("proxy.provider")).toString());
    EXPECT_EQ(1, part<QComboBox>(network, "_providerCmb")->currentIndex());
    // The mask is placeholder text, so text() stays empty and a save can tell an untouched field
    // from a typed password.
    auto* password = part<QLineEdit>(network, "_httpPasswordEdt");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(secretMask(), password->placeholderText());
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    keepScreenshot(window.get(), QStringLiteral("prefs/network-manual"));

    // Saving without touching the field keeps the stored password ...
    typeInto(part<QLineEdit>(network, "_httpUserEdt"), QStringLiteral("bob"));
    apply();
    EXPECT_EQ(QStringLiteral("s3cret"), Core::Settings::getProxyHttpPassword());
    EXPECT_EQ(QStringLiteral("bob"), Core::Settings::getProxyHttpUser());
    // The getter returns the password, yet the raw stored row must not contain it as readable
    // text.
    EXPECT_FALSE(storedRow().contains("s3cret"));
    // ... and a typed one replaces it.
    typeInto(password, QStringLiteral("n3w"));
    apply();
    EXPECT_EQ(QStringLiteral("n3w"), Core::Settings::getProxyHttpPassword());
    EXPECT_TRUE(password->text().isEmpty());
}

TEST_F(PrefsPanes, TransfersQueueReachesTheRunningQueues) {
    // Recording has to start before the save, since the sync queue manager's limit is checked
    // through its log line.
    record();
    registerSyncQueues();
    const auto transfers = Core::getTransferManager();
    transfers->setMaxConcurrent(1);
    for (const char* id : {"t1", "t2", "t3"})
        transfers->addTransfer(std::make_shared<Core::Transfer>(
            QVariantMap{{"id", id}, {"transfer_mode", "manual-only"}, {"host", "h"}, {"host_user", "u"}}));
    // With a limit of 1 the last transfer must be waiting here; otherwise finding it started at
    // the end would prove nothing.
    ASSERT_EQ(QStringLiteral("queued"), transfers->item(QStringLiteral("t3"))->state());

    openWindow();
    window->setCurrentPaneIndex(WinPreferencesWindow::TRANSFERS);
    QWidget* pane = tab(WinPreferencesWindow::TRANSFERS);
    auto* concurrent = part<QLineEdit>(pane, "_maxConcurrentFld");
    // The field shows the setting, not the limit of 1 given directly to the running queue.
    EXPECT_EQ(QStringLiteral("3"), concurrent->text());
    typeInto(concurrent, QStringLiteral("0"));
    EXPECT_TRUE(concurrent->text().isEmpty());  // 0 would stop the queue for good
    // setText() is not refused by the validator as typing is, so 12345 gets as far as the save,
    // which cuts it to 9999.
    concurrent->setText(QStringLiteral("12345"));
    auto* interval = part<QLineEdit>(pane, "_syncInterval");
    typeInto(interval, QStringLiteral("2"));
    auto* unit = part<QComboBox>(pane, "_syncIntervalUnit");
    unit->setCurrentIndex(tavelamirra::IntervalHours);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the test
    // sends it itself.
    emit unit->activated(tavelamirra::IntervalHours);
    ASSERT_TRUE(Tavela::Testing::showAndWait(window.get()));
    keepScreenshot(window.get(), QStringLiteral("prefs/transfers"));

    // Unticking the queue starts every queued transfer at once.
    part<QCheckBox>(pane, "_enableQueueChk")->click();
    EXPECT_FALSE(concurrent->isEnabled());
    window->okButton()->click();
    EXPECT_FALSE(window->isVisible());
    // The disabled field's number is saved all the same, and it reaches the setting, the transfer
    // queue and the sync queue manager alike.
    EXPECT_EQ(9999, Core::Settings::getTransfersMaxConcurrent());
    EXPECT_EQ(9999, transfers->queue().maxConcurrent());
    EXPECT_TRUE(logged(QStringLiteral("[SyncQueueManager] setMaximumSessionNumber:9999")));
    for (const char* id : {"t1", "t2", "t3"})
        EXPECT_EQ(QStringLiteral("initializing"), transfers->item(QString::fromLatin1(id))->state()) << id;
    // 2 hours x 3,600,000 ms = 7,200,000 ms. The unit is stored beside it, so the interval can be
    // shown again as 2 hours rather than 120 minutes.
    EXPECT_EQ(7200000ull, settings->value(QStringLiteral("sync.session_restart_interval_ms")).toULongLong());
    EXPECT_EQ(2u, settings->value(QStringLiteral("sync.session_restart_interval_unit")).toUInt());
    EXPECT_EQ(QStringLiteral("2"), interval->text());
}

TEST_F(PrefsPanes, TransfersFolderPickAndRetryLimits) {
    settings->setValue(QStringLiteral("retry.attempts"), 150);
    openWindow();
    QWidget* pane = tab(WinPreferencesWindow::TRANSFERS);
    EXPECT_EQ(QStringLiteral("99"), part<QLineEdit>(pane, "_attemptsFld")->text());
    auto* folder = part<QLineEdit>(pane, "_folderFld");
    EXPECT_TRUE(folder->isReadOnly());
    utils->folderToChoose = dir("picked");
    part<QPushButton>(pane, "_folderBrowseBtn")->click();
    ASSERT_EQ(1, utils->choosers.size());
    // The chooser opens at the stored folder. Picking changes only the field until Apply, so the
    // getter still gives the old folder here.
    EXPECT_EQ(Core::Settings::getDownloadsDefaultDir(), utils->choosers[0]);
    EXPECT_EQ(QDir::toNativeSeparators(dir("picked")), folder->text());
    EXPECT_TRUE(window->applyButton()->isEnabled());
    // Asking where to save disables the folder at once.
    part<QRadioButton>(pane, "_promptSaveBtn")->click();
    EXPECT_FALSE(folder->isEnabled());
    // A cleared attempts field keeps the stored value.
    typeInto(part<QLineEdit>(pane, "_attemptsFld"), QString());
    apply();
    // The picked folder is saved although its field is disabled by now, and without the native
    // separators used for display.
    EXPECT_EQ(dir("picked"), Core::Settings::getDownloadsDefaultDir());
    EXPECT_TRUE(Core::Settings::getDownloadsPromptForDir());
    // 150 was stored at the start; the getter gives 99, the same limit the field showed at load.
    EXPECT_EQ(99u, Core::Settings::getRetryAttempts());
}
