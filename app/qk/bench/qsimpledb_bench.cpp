// QSimpleDb get and update per second on a 10k-row table, beside the same
// statements prepared once and run through plain SQLite on a copy of the
// table. Best of three runs each.
#include <sqlite3.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "Db/DbRecord.h"
#include "TempDir.h"
#include "qk/QSimpleDb.h"

namespace {

constexpr int kRows = 10000;
constexpr int kGets = 20000;
constexpr int kUpdates = 2000;
constexpr int kRuns = 3;

// Keeps the fastest run, since interference from the rest of the system only adds time. The
// starting value is larger than any real run, so the first run replaces it.
double bestSeconds(const std::function<void()>& run) {
    double best = 1e18;
    for (int r = 0; r < kRuns; ++r) {
        auto start = std::chrono::steady_clock::now();
        run();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    return best;
}

std::string id(int i) { return "item-" + std::to_string(i); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TempDir dir("tv_qsdbbench");
    const std::string data = "{ \"name\" : \"a file name.txt\", \"size\" : 12345, \"type\" : \"file\" }";

    Core::QSimpleDb db(QString::fromStdString(dir.path() + "/var/tavela.data"));
    {
        // All rows go in under one transaction, which spares a commit per row. The enclosing block
        // ends it before any timing starts.
        Tavela::Foundation::DbTransaction tx(db);
        for (int i = 0; i < kRows; ++i) {
            auto r = Tavela::Foundation::DbRecord::create();
            r->collection = "fsitems";
            r->id = id(i);
            r->setData(data);
            db.create(r);
        }
        tx.commit();
    }
    const double ourGet = bestSeconds([&] {
        auto r = Tavela::Foundation::DbRecord::create();
        // 7919 shares no factor with 10000, so the lookups jump about (0, 7919, 5838, ...) and
        // visit every row once before repeating. 20000 gets read each row twice.
        for (int i = 0; i < kGets; ++i) db.get("fsitems", id((i * 7919) % kRows), r);
    });
    // Declared outside the lambda so that it carries on between runs: the three runs update rows 0
    // to 1999, 2000 to 3999 and 4000 to 5999.
    int next = 0;
    const double ourUpdate = bestSeconds([&] {
        for (int i = 0; i < kUpdates; ++i, ++next) {
            // Each update first reads its record into a fresh object, and the raw side below does
            // the same read before its write.
            auto r = Tavela::Foundation::DbRecord::create();
            db.get("fsitems", id(next % kRows), r);
            db.update(r);
        }
    });

    sqlite3* raw = nullptr;
    sqlite3_open((dir.path() + "/reference.data").c_str(), &raw);
    // The column order matters: the selects below use select * and read data as column 1 and
    // recordVersion as column 3.
    sqlite3_exec(raw,
                 "create table fsitems (id varchar primary key not null, data varchar, schemaVersion int default 0, "
                 "recordVersion int default 0)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(raw, "insert into fsitems (id, data) values (?, ?)", -1, &ins, nullptr);
    for (int i = 0; i < kRows; ++i) {
        std::string key = id(i);
        // The key dies at the end of each pass, so SQLite is told to copy it. data outlives the
        // statement and can be bound without a copy.
        sqlite3_bind_text(ins, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, data.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(raw, "commit", nullptr, nullptr, nullptr);
    sqlite3_stmt* sel = nullptr;
    sqlite3_stmt* upd = nullptr;
    sqlite3_prepare_v2(raw, "select * from fsitems where id = ?", -1, &sel, nullptr);
    sqlite3_prepare_v2(raw,
                       "update fsitems set data=?, schemaVersion=?, recordVersion=? where id=? and recordVersion<?", -1,
                       &upd, nullptr);
    std::string text;
    const double rawGet = bestSeconds([&] {
        for (int i = 0; i < kGets; ++i) {
            std::string key = id((i * 7919) % kRows);
            sqlite3_bind_text(sel, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            // The text is copied out before the reset, because SQLite's column pointer does not
            // stay valid past it.
            if (sqlite3_step(sel) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(sel, 1));
            sqlite3_reset(sel);
        }
    });
    // Back to 0, so the raw updates go through the same rows as ours did.
    next = 0;
    const double rawUpdate = bestSeconds([&] {
        for (int i = 0; i < kUpdates; ++i, ++next) {
            std::string key = id(next % kRows);
            sqlite3_bind_text(sel, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            int version = 0;
            if (sqlite3_step(sel) == SQLITE_ROW) {
                text = reinterpret_cast<const char*>(sqlite3_column_text(sel, 1));
                version = sqlite3_column_int(sel, 3);
            }
            // Resetting ends the read before the update runs; left open, it would keep the
            // update's implicit transaction from committing.
            sqlite3_reset(sel);
            sqlite3_bind_text(upd, 1, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(upd, 2, 0);
            sqlite3_bind_int(upd, 3, version + 1);
            sqlite3_bind_text(upd, 4, key.c_str(), -1, SQLITE_TRANSIENT);
            // The new version is also the upper limit: a row at version 0 is written as 1 where
            // recordVersion < 1. A row already at the new version or beyond would not be changed.
            sqlite3_bind_int(upd, 5, version + 1);
            // No transaction is open here, so each step commits on its own, unlike the filling of
            // the table above.
            sqlite3_step(upd);
            sqlite3_reset(upd);
        }
    });
    // Both statements have to be finalized first, as sqlite3_close refuses to close a connection
    // that still has any.
    sqlite3_finalize(sel);
    sqlite3_finalize(upd);
    sqlite3_close(raw);

    std::printf("QSimpleDb on a %d-row table (best of %d)\n", kRows, kRuns);
    // The ratio is the raw rate over ours, so above 1 means QSimpleDb is slower: 300000/s raw
    // against 100000/s prints 3.0.
    std::printf("  get:    ours %9.0f/s, raw prepared %9.0f/s, ratio %.1f\n", kGets / ourGet, kGets / rawGet,
                (kGets / rawGet) / (kGets / ourGet));
    std::printf("  update: ours %9.0f/s, raw prepared %9.0f/s, ratio %.1f (get + update each, own commit)\n",
                kUpdates / ourUpdate, kUpdates / rawUpdate, (kUpdates / rawUpdate) / (kUpdates / ourUpdate));
    return 0;
}
