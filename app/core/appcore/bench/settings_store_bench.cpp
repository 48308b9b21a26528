// Built, not run by ctest: one store of the full settings map with both
// proxy passwords set (password store, row, Run value) per call, beside a
// bare SQLite upsert of the same row's JSON text on a file of its own.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchFrame.h"
#include "PairedBench.h"
#include "Registry.h"
#include "Settings.h"
#include "TempDir.h"
#include "qk/Keychain.h"

namespace {

using Core::Settings;

// Only fills the values in; main stores them afterwards. Most keys go through their typed setters,
// the bandwidth limits and the host profile through the settings object itself.
void fillEveryKey() {
    Settings::setTransfersMaxConcurrent(5);
    Settings::setTransfersQueue(false);
    Settings::setTransfersOpenOnBegin(false);
    Settings::setTransfersCloseOnComplete(true);
    Settings::setTransfersPromptOnDeleteSource(false);
    Settings::setTransfersRemoveMode(Settings::RemoveOnComplete);
    Settings::setTransfersIterationToken(123456);
    Settings::setRetryEnable(false);
    Settings::setRetryAttempts(7);
    Settings::setRetryInterval(45);
    Settings::setRetryUnit(Settings::Minutes);
    Settings::setDownloadsDefaultDir("/home/user/Downloads/transfers");
    Settings::setDownloadsLastSavedDir("/home/user/Downloads/last");
    Settings::setDownloadsPromptForDir(true);
    Settings::setAccountsDefault("5f2a6c1e-8b3d-4e7f-9a0b-1c2d3e4f5a6b");
    Settings::setProxyProvider("manual");
    Settings::setProxyHttpUse(true);
    Settings::setProxyHttpHost("proxy.example.com");
    Settings::setProxyHttpPort(3128);
    Settings::setProxyHttpUser("proxy-user");
    Settings::setHttpProxyPassword("http-proxy-secret");
    Settings::setProxyDrexUse(true);
    Settings::setProxyDrexHost("relay.example.com");
    Settings::setProxyDrexPort(9091);
    Settings::setProxyDrexType(1);
    Settings::setProxyDrexUser("relay-user");
    Settings::setDrexProxyPassword("drex-proxy-secret");
    const char* limits[] = {"download", "upload", "bgDownload", "bgUpload"};
    // Each name yields three keys, and "Unit" joins without a dot: i = 1 sets
    // connection.limit.upload to 251, connection.limit.uploadUnit to "Mbps" and
    // connection.limit.upload.enable to true. The bound repeats the array's length, so a fifth
    // name needs it raised too.
    for (int i = 0; i < 4; ++i) {
        const QString base = QStringLiteral("connection.limit.") + QLatin1String(limits[i]);
        Core::getSettings()->setValue(base, 250 + i);
        Core::getSettings()->setValue(base + "Unit", "Mbps");
        Core::getSettings()->setValue(base + ".enable", true);
    }
    Settings::setFsListLimit(500);
    Core::getSettings()->setSecurityHostProfile("https://files.example.com", true);
}

}  // namespace

int main(int argc, char** argv) {
    TempDir tmp("settings_bench");
    // Built on the folder of tmp, so it is declared after it and destroyed before it.
    Tavela::Testing::BenchFrame frame(tmp.path(), "Settings Bench", argc, argv);

    auto settings = Core::getSettings();
    fillEveryKey();
    // Stored once before the timing starts, so whatever a first store costs extra stays out of the
    // figures.
    settings->store();

    // The same row as JSON text, upserted with a prepared statement.
    QVariantMap row = settings->publicValues();
    // Serialised once, outside the timed calls: the reference pays for SQLite alone, not for
    // building the JSON.
    const std::string json =
        QJsonDocument(QJsonObject::fromVariantMap(row)).toJson(QJsonDocument::Compact).toStdString();
    sqlite3* db = nullptr;
    sqlite3_open((tmp.path() + "/bare.db").c_str(), &db);
    // Must come before the prepare, which fails on a missing table. The primary key is what ON
    // CONFLICT(id) relies on: the first step inserts the row 'user', each later one updates it.
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS settings (id TEXT PRIMARY KEY, data TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO settings (id, data) VALUES ('user', ?1) "
                       "ON CONFLICT(id) DO UPDATE SET data = excluded.data",
                       -1, &upsert, nullptr);

    auto reference = [&] {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so json has to stay alive
        // and unchanged while the statement is used.
        sqlite3_bind_text(upsert, 1, json.data(), static_cast<int>(json.size()), SQLITE_STATIC);
        const bool ok = sqlite3_step(upsert) == SQLITE_DONE;
        // A stepped statement takes no new binding until it is reset; the step's result is kept
        // first.
        sqlite3_reset(upsert);
        return ok;
    };
    auto ours = [&] {
        settings->store();
        return true;
    };
    const benchsupport::Figures f = benchsupport::compare(reference, ours, 20);
    std::printf("settings store (full map, both proxy passwords): %.0f stores/s\n", f.ours);
    std::printf("bare SQLite upsert of the same row:              %.0f upserts/s\n", f.reference);
    // These compare times, the lines above rates: a ratio of 3.000 means a store takes three times
    // as long as an upsert.
    std::printf("ratio ours/reference (elapsed): %.3f, (CPU): %.3f\n", f.ratio, f.cpuRatio);

    // Finalized before the close, since sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(upsert);
    sqlite3_close(db);
    // Drops main's own hold before the managers are released; ours refers to this pointer and must
    // not be called from here on.
    settings.reset();
    Core::releaseManagers();
    Qk::Core::Keychain::instance()->setStoreFolder(QString());
    return 0;
}
