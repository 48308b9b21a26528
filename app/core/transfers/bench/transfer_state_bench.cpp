// Built, not run by ctest: state changes of 500 stored transfers through
// the transfer manager (the change signals, the next iteration token, the
// row written with the secrets checked against the password store), beside
// bare SQLite updates of the same 500 rows' JSON texts on a file of their
// own, in the same run. A second pair changes the password with every state
// change, so each change also writes the password store: the gap between
// the two pairs is what an unchanged secret saves by skipping that write.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchFrame.h"
#include "PairedBench.h"
#include "Registry.h"
#include "Settings.h"
#include "TempDir.h"
#include "TransferManager.h"
#include "qk/Keychain.h"

namespace {

constexpr int kTransfers = 500;

QVariantMap transferValues(int i) {
    const QString id = QStringLiteral("bench-%1").arg(i, 4, 10, QLatin1Char('0'));
    return {{"id", id},
            // No worker: a state change is only what the manager does with it.
            {"transfer_mode", "manual-only"},
            {"operation", "push"},
            {"host", "files.example.com"},
            {"host_user", "bench-user"},
            {"host_password", "secret-" + id},
            {"token", "token-" + id},
            {"source_root", "/home/user/Documents"},
            {"destination_root", "/inbox"},
            {"paths", QVariantList{QVariantMap{{"source", "report-" + id + ".pdf"}}}}};
}

}  // namespace

int main(int argc, char** argv) {
    TempDir tmp("transfer_state_bench");
    Tavela::Testing::BenchFrame frame(tmp.path(), "Transfer Bench", argc, argv);
    Core::getSettings();

    auto manager = Core::getTransferManager();
    manager->setMaxConcurrent(0);
    for (int i = 0; i < kTransfers; ++i) manager->addTransfer(std::make_shared<Core::Transfer>(transferValues(i)));
    const QList<Core::STransfer> transfers = manager->itemList();

    // The rows as the manager wrote them, as JSON texts, each in two forms
    // (state "running" and "stopped"): an update that writes the same bytes
    // again is skipped by SQLite, so the reference alternates them as our
    // state changes do.
    struct Row {
        std::string id;
        std::string text[2];
    };
    std::vector<Row> rows;
    for (const Core::STransfer& t : transfers) {
        QVariant stored;
        Core::getKVDatabase()->get(Core::TransferManager::kTable, t->id(), stored);
        QVariantMap map = stored.toMap();
        Row row{t->id().toStdString(), {}};
        const char* states[] = {"running", "stopped"};
        for (int k = 0; k < 2; ++k) {
            map.insert("state", states[k]);
            row.text[k] = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact).toStdString();
        }
        rows.push_back(row);
    }
    sqlite3* db = nullptr;
    sqlite3_open((tmp.path() + "/bare.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS transfer (id TEXT PRIMARY KEY, data TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO transfer (id, data) VALUES (?1, ?2)", -1, &insert, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const Row& row : rows) {
        sqlite3_bind_text(insert, 1, row.id.data(), int(row.id.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, row.text[1].data(), int(row.text[1].size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE transfer SET data = ?1 WHERE id = ?2", -1, &update, nullptr);

    size_t refNext = 0;
    auto reference = [&] {
        const Row& row = rows[refNext % rows.size()];
        const std::string& text = row.text[(refNext / rows.size()) % 2 == 0 ? 0 : 1];
        ++refNext;
        sqlite3_bind_text(update, 1, text.data(), int(text.size()), SQLITE_STATIC);
        sqlite3_bind_text(update, 2, row.id.data(), int(row.id.size()), SQLITE_STATIC);
        const bool ok = sqlite3_step(update) == SQLITE_DONE;
        sqlite3_reset(update);
        return ok;
    };
    int ourNext = 0;
    auto toggle = [&](bool newPassword) {
        const Core::STransfer& t = transfers.at(ourNext++ % transfers.size());
        if (newPassword) t->properties()->setHostPassword(QStringLiteral("changed-%1").arg(ourNext));
        t->properties()->setState(t->state() == QLatin1String("running") ? "stopped" : "running");
        return true;
    };

    const quint64 tokenBefore = manager->iterationToken();
    const benchsupport::Figures same = benchsupport::compare(
        reference, [&] { return toggle(false); }, 50);
    std::printf("state change, secrets unchanged (500 transfers): %.0f changes/s\n", same.ours);
    std::printf("bare SQLite update of the same rows:             %.0f updates/s\n", same.reference);
    std::printf("ratio ours/reference (elapsed): %.3f, (CPU): %.3f\n", same.ratio, same.cpuRatio);

    const benchsupport::Figures changed = benchsupport::compare(
        reference, [&] { return toggle(true); }, 20);
    std::printf("state change, password changed each time:        %.0f changes/s\n", changed.ours);
    std::printf("bare SQLite update of the same rows:             %.0f updates/s\n", changed.reference);
    std::printf("ratio ours/reference (elapsed): %.3f, (CPU): %.3f\n", changed.ratio, changed.cpuRatio);
    // Where the time of one change goes: the row write alone (secrets
    // unchanged), and the iteration token alone (kept in the settings).
    int writeNext = 0;
    const benchsupport::Figures rowOnly = benchsupport::compare(
        reference,
        [&] {
            manager->update(transfers.at(writeNext++ % transfers.size()));
            return true;
        },
        50);
    std::printf("row write alone (secrets unchanged):             %.0f writes/s (ratio %.3f)\n", rowOnly.ours,
                rowOnly.ratio);
    const benchsupport::Figures tokenOnly = benchsupport::compare(
        reference,
        [&] {
            manager->newIterationToken();
            return true;
        },
        50);
    std::printf("iteration token alone:                           %.0f tokens/s (ratio %.3f)\n", tokenOnly.ours,
                tokenOnly.ratio);
    std::printf("iteration tokens handed out: %llu\n",
                static_cast<unsigned long long>(manager->iterationToken() - tokenBefore));

    sqlite3_finalize(update);
    sqlite3_close(db);
    manager->close();
    manager.reset();
    Core::releaseManagers();
    Qk::Core::Keychain::instance()->waitForBackground();
    Qk::Core::Keychain::instance()->setStoreFolder(QString());
    return 0;
}
