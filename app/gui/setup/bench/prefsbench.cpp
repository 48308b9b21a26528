// How long the preferences window takes to open with 50 accounts (every
// pane built and loaded, the Accounts pane showing the first account) and
// how long one Apply takes with every pane saved and the settings stored,
// beside one read and one write of the settings row of the same size in
// the same run. A temporary home holds the data file and the password
// store. Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

#include "AccountManager.h"
#include "CoreTestApplication.h"
#include "Registry.h"
#include "Settings.h"
#include "WinPreferencesWindow.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"

namespace {

constexpr int kAccounts = 50;
constexpr int kRounds = 20;

// Milliseconds per round, after one round that warms the styles and caches.
double measure(const std::function<void()>& round) {
    round();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) round();
    return timer.nsecsElapsed() / 1e6 / kRounds;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TV_REGISTRY_DIR", "TV_DATAPROTECT_DIR"})
        qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toUtf8());
    QApplication qt(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavela"));
    QCoreApplication::setApplicationName(QStringLiteral("Prefs Bench"));
    Qk::Core::Keychain::instance()->setStoreFolder(home.path() + QStringLiteral("/keychain"));
    auto app = std::make_unique<Tavela::Testing::CoreTestApplication>(0, nullptr);
    Core::setPayloadFolder(home.path() + QStringLiteral("/payload"));

    const auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    for (int i = 0; i < kAccounts; ++i)
        accounts->insert(Core::AccountManager::createAccount(QStringLiteral("Account %1").arg(i),
                                                             QStringLiteral("https://host%1.example").arg(i),
                                                             QStringLiteral("user%1").arg(i), QStringLiteral("pw")));
    const auto settings = Core::getSettings();
    settings->store();

    const double opening = measure([] {
        Coregui::WinPreferencesWindow window;
        window.show();
        QApplication::processEvents();
    });

    Coregui::WinPreferencesWindow window;
    window.show();
    QApplication::processEvents();
    auto* items = window.findChild<QLineEdit*>(QStringLiteral("_maxRemoteItemsFld"));
    int round = 0;
    const double apply = measure([&] {
        // An edit enables Apply; every pane then saves and the row is stored.
        items->setText(QString::number(1000 + (++round % 2)));
        emit items->textEdited(items->text());
        window.applyButton()->click();
    });

    const auto kv = Core::getKVDatabase();
    QVariant row;
    kv->get(Core::Settings::kTable, Core::Settings::kRecordId, row);
    const double rowReadWrite = measure([&] {
        QVariant read;
        kv->get(Core::Settings::kTable, Core::Settings::kRecordId, read);
        kv->put(Core::Settings::kTable, Core::Settings::kRecordId, read);
    });

    std::printf("preferences window opening, %d accounts, all panes loaded: %.2f ms\n", kAccounts, opening);
    std::printf("one Apply, every pane saved and the settings stored:        %.2f ms\n", apply);
    std::printf("one settings-row read and write (%d keys), reference:       %.2f ms\n", row.toMap().size(),
                rowReadWrite);
    window.hide();
    Core::releaseManagers();
    return 0;
}
