// The record store sharing its file: two connections racing on updates, a
// writer process killed in the middle of a batch, the file's journal mode,
// and tables changed behind the store's back by another connection.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "Db/SimpleDbSqlite.h"
#include "Db/SimpleDbTransactions.h"
#include "Db/Sqlite.h"
#include "TempDir.h"
#include "db_record.h"

using Tavela::Foundation::AppError;
using Tavela::Foundation::DbRecord;
using Tavela::Foundation::DbTransaction;
using Tavela::Foundation::SimpleDbSqlite;

namespace {

std::string Text(const std::string& path, const std::string& sql) {
    sqlite_crud raw;
    raw.open(path.c_str());
    sqliteQuery q = raw.query(sql.c_str());
    return q.atEnd() ? std::string("<none>") : q.textValue(0, "<null>");
}

// Lets two threads start each round together.
class Barrier {
public:
    explicit Barrier(int parties) : m_parties(parties) {}
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        int generation = m_generation;
        if (++m_waiting == m_parties) {
            m_waiting = 0;
            ++m_generation;
            m_cv.notify_all();
            return;
        }
        m_cv.wait(lock, [&] { return generation != m_generation; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_parties, m_waiting = 0, m_generation = 0;
};

}  // namespace

TEST(SimpleDbSharing, TwoConnectionsRacingOnUpdateSeeOneOrderOrTheOther) {
    // Both writers hold version 0 of each record. Run one after the other,
    // a missing record is inserted by the first and updated by the second;
    // a stored one is updated by the first and refused to the second. A
    // check made apart from its write lets both take the same branch: both
    // insert (one fails on the key), or the denial comes from a record that
    // was changed in between.
    struct {
        const char* what;
        const char* collection;
        bool stored;    // the records exist before the round
        int successes;  // of the two writers, per record
    } cases[] = {{"missing records", "fresh", false, 2}, {"stored records", "kept", true, 1}};
    const int kRounds = 60;

    for (auto& c : cases) {
        TempDir dir;
        std::string path = dir.file("shared.db");
        {
            SimpleDbSqlite setup(path);
            for (int i = 0; i < kRounds; ++i)
                if (c.stored) setup.create(Rec(c.collection, "r" + std::to_string(i), "initial"));
        }
        Barrier barrier(2);
        std::vector<std::string> outcomes[2];
        auto writer = [&](int me) {
            SimpleDbSqlite db(path);
            for (int i = 0; i < kRounds; ++i) {
                barrier.wait();
                try {
                    db.update(Rec(c.collection, "r" + std::to_string(i), "from " + std::to_string(me)));
                    outcomes[me].push_back("");
                } catch (const AppError& e) {
                    outcomes[me].push_back(e.what());
                }
            }
        };
        std::thread a(writer, 0), b(writer, 1);
        a.join();
        b.join();

        SimpleDbSqlite check(path);
        for (int i = 0; i < kRounds; ++i) {
            int ok = 0;
            for (auto& out : outcomes) {
                if (out[i].empty())
                    ++ok;
                else
                    EXPECT_EQ("Update denied. A newer version of the record exists", out[i]) << c.what << " " << i;
            }
            EXPECT_EQ(c.successes, ok) << c.what << " round " << i;
            auto r = DbRecord::create();
            check.get(c.collection, "r" + std::to_string(i), r);
            EXPECT_EQ(1, r->recordVersion) << c.what << " round " << i;
        }
    }
}

namespace {

// The child's side: a committed batch, then a large batch left open while
// the parent kills the process. Never returns.
[[noreturn]] void WriteAndHang(const std::string& path, int readyFd, int holdFd) {
    char state = 'e';
    try {
        SimpleDbSqlite db(path);
        {
            DbTransaction tx(db);
            db.create(Rec("c", "committed", "by the child"));
            tx.commit();
        }
        DbTransaction tx(db);
        // Far more than SQLite's page cache holds, so much of the open batch
        // is already in the file's log when the process dies.
        const std::string big(4096, 'b');
        for (int i = 0; i < 2000; ++i) db.create(Rec("c", "batch-" + std::to_string(i), big));
        db.update(Rec("c", "before", "changed by the batch"));
        db.del(Rec("c", "committed", "", 0));
        state = 'r';
        if (write(readyFd, &state, 1) != 1) _exit(2);
        if (read(holdFd, &state, 1) < 0) _exit(3);  // the parent never writes: killed here
        _exit(0);
    } catch (...) {
    }
    if (write(readyFd, &state, 1) != 1) _exit(2);
    _exit(1);
}

}  // namespace

TEST(SimpleDbSharing, AWriterKilledMidBatchLosesOnlyThatBatch) {
    TempDir dir;
    std::string path = dir.file("crash.db");
    {
        SimpleDbSqlite db(path);
        db.create(Rec("c", "before", "kept"));
    }
    int ready[2], hold[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(hold));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        WriteAndHang(path, ready[1], hold[0]);
    }
    close(ready[1]);
    close(hold[0]);
    char state = 0;
    ASSERT_EQ(1, read(ready[0], &state, 1));
    struct stat log = {};
    bool logFound = stat((path + "-wal").c_str(), &log) == 0;
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    close(ready[0]);
    close(hold[1]);
    ASSERT_EQ('r', state) << "the child failed before its batch was open";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(logFound);
    EXPECT_GT(log.st_size, 2 * 1024 * 1024) << "the open batch had not reached the file";

    // Everything committed before is there; nothing of the batch is.
    SimpleDbSqlite db(path);
    auto all = db.list("c");
    std::vector<std::string> ids;
    for (auto& r : all) ids.push_back(r->id + "=" + r->getData());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<std::string>{"before=kept", "committed=by the child"}), ids);
    EXPECT_EQ("ok", Text(path, "pragma integrity_check"));
    // The dead writer's lock went with it.
    db.create(Rec("c", "after", "written"));
    EXPECT_TRUE(db.exists("c", "after"));
}

TEST(SimpleDbSharing, FilesUseTheWriteAheadLog) {
    TempDir dir;
    std::string path = dir.file("wal.db");
    SimpleDbSqlite db(path);
    EXPECT_EQ("wal", Text(path, "pragma journal_mode"));
    // In-memory and private temporary stores keep SQLite's own journal and work the same.
    for (const char* where : {":memory:", ""}) {
        SimpleDbSqlite mem(where);
        DbTransaction tx(mem);
        mem.create(Rec("c", "1", "x"));
        tx.commit();
        EXPECT_TRUE(mem.exists("c", "1")) << where;
    }
}

TEST(SimpleDbSharing, TablesChangedByAnotherConnectionAreFoundAgain) {
    TempDir dir;
    std::string path = dir.file("tables.db");
    SimpleDbSqlite db(path);
    db.create(Rec("c", "1", "one"));
    ASSERT_EQ(1u, db.list("c").size());

    sqlite_crud other;
    other.open(path.c_str());
    // Dropped: the store makes the table again, as on first use.
    other.execute("drop table c");
    EXPECT_FALSE(db.exists("c", "1"));
    db.create(Rec("c", "2", "two"));
    EXPECT_TRUE(db.exists("c", "2"));

    // Rebuilt with a column in front: rows are read by column name.
    other.execute(
        "drop table c; create table c(extra int, id varchar primary key not null, data varchar, "
        "schemaVersion int default 0, recordVersion int default 0); insert into c values(7, 'x', 'ex', 2, 3);");
    auto r = DbRecord::create();
    db.get("c", "x", r);
    EXPECT_EQ("ex", r->getData());
    EXPECT_EQ(2, r->schemaVersion);
    EXPECT_EQ(3, r->recordVersion);
    auto all = db.list("c");
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("x", all[0]->id);
    EXPECT_EQ(3, all[0]->recordVersion);
    r->setData("changed");
    db.update(r);
    EXPECT_EQ("changed", Text(path, "select data from c where id='x'"));
}
