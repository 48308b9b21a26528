// saveAll of 500 records through the plain and the secure table model,
// beside the same rows written by plain SQLite in one transaction. Files and
// the password store live in a temp folder; best of five runs each.
#include <sqlite3.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "model/Properties.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"
#include "records/KVTableModel.h"

namespace {

constexpr int kRecords = 500;
constexpr int kRuns = 5;

class Plain : public Core::Properties {
public:
    explicit Plain(const QVariantMap& values, QObject* parent = nullptr) : Core::Properties(values, parent) {}
};
class Secret : public Core::Properties {
public:
    explicit Secret(const QVariantMap& values, QObject* parent = nullptr) : Core::Properties(values, parent) {
        addSecureKey("password");
    }
};

QVariantMap values(int i) {
    return QVariantMap{{"id", QStringLiteral("rec-%1").arg(i)},
                       {"name", QStringLiteral("record number %1").arg(i)},
                       {"host", "files.example.test"},
                       {"port", 33001},
                       {"password", QStringLiteral("secret-%1").arg(i)}};
}

double bestMs(const std::function<void()>& run) {
    double best = 1e18;
    for (int r = 0; r < kRuns; ++r) {
        auto start = std::chrono::steady_clock::now();
        run();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (ms < best) best = ms;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TempDir dir("tv_recbench");
    setenv("TV_DATAPROTECT_DIR", (dir.path() + "/keys").c_str(), 1);  // this program only
    Qk::Core::Keychain::instance()->setStoreFolder(QString::fromStdString(dir.path() + "/keychain"));
    const std::string file = dir.path() + "/var/tavela.data";
    auto db = std::make_shared<Qk::Database::SqliteKVDatabase>(QString::fromStdString(file));
    db->open();
    db->createTable("plain");
    db->createTable("secure");

    Qk::Database::KVTableModel<Plain> plain(db, "plain");
    Qk::Database::SecureKVTableModel<Secret> secure(db, "secure", "Tavela Didez");
    std::vector<std::shared_ptr<Secret>> secrets;
    for (int i = 0; i < kRecords; ++i) {
        plain.insert(std::make_shared<Plain>(values(i)));
        secrets.push_back(std::make_shared<Secret>(values(i)));
        secure.insert(secrets.back());
    }
    const double plainMs = bestMs([&] { plain.saveAll(); });
    // The first save also makes the data-protection key and the password
    // store's file: once per user, so it is timed on its own.
    auto start = std::chrono::steady_clock::now();
    secure.saveAll();
    const double secureFirstMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Every secret changed before each run: one password-store write each.
    int round = 0;
    const double secureNewMs = bestMs([&] {
        ++round;
        for (int i = 0; i < kRecords; ++i)
            secrets[static_cast<size_t>(i)]->setValue("password", QStringLiteral("secret-%1-%2").arg(round).arg(i));
        secure.saveAll();
    });
    const double secureMs = bestMs([&] { secure.saveAll(); });  // secrets unchanged

    // Reference: the same JSON texts written by plain SQLite in one transaction.
    sqlite3* raw = nullptr;
    sqlite3_open((dir.path() + "/reference.data").c_str(), &raw);
    sqlite3_exec(raw, "create table t (id varchar primary key not null, data varchar)", nullptr, nullptr, nullptr);
    std::string texts[kRecords];
    for (int i = 0; i < kRecords; ++i) texts[i] = Plain(values(i)).toJson().toStdString();
    const double rawMs = bestMs([&] {
        sqlite3_exec(raw, "begin", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "insert or replace into t (id, data) values (?, ?)", -1, &st, nullptr);
        for (int i = 0; i < kRecords; ++i) {
            std::string id = "rec-" + std::to_string(i);
            sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, texts[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(raw, "commit", nullptr, nullptr, nullptr);
    });
    sqlite3_close(raw);

    std::printf("saveAll of %d records (best of %d)\n", kRecords, kRuns);
    std::printf("  plain model:            %9.1f ms\n", plainMs);
    std::printf("  secure model, first save: %7.1f ms (one run: makes the key and the store)\n", secureFirstMs);
    std::printf("  secure model, new secrets: %6.1f ms\n", secureNewMs);
    std::printf("  secure model:           %9.1f ms\n", secureMs);
    std::printf("  one SQLite transaction: %9.1f ms (reference)\n", rawMs);
    std::printf("  ratio plain/reference %.1f, secure/reference %.1f, secure with new secrets/reference %.1f\n",
                plainMs / rawMs, secureMs / rawMs, secureNewMs / rawMs);
    return 0;
}
