// Speed of the JSON record store beside SQLite used directly.
//
// For each size and each medium (an in-memory database and a file on disk)
// it times create, get, update and list through SimpleDbSqlite and the same
// work through raw prepared statements on a connection of its own, both
// inside one transaction, and prints the two rates and their ratio
// (ours / raw; 1.0 means as fast as SQLite alone).
//
//     simpledb_bench [records ...]      (default: 1000 10000)
//
// The files go to a fresh folder under $TMPDIR (or /tmp), removed at the end.
// Each side runs in a child process of its own; each figure is the best of
// several rounds (of every listing for list), so a busy machine shows less.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Db/SimpleDbSqlite.h"
#include "Db/SimpleDbTransactions.h"

using Tavela::Foundation::DbRecord;
using Tavela::Foundation::DbTransaction;
using Tavela::Foundation::SimpleDbSqlite;

namespace {

// Rounds per size: enough that even a short batch is timed many times.
int Rounds(int n) { return std::max(5, 50000 / n); }
const int kListRowsPerRound = 200000;  // list repeats until about this many rows are read
const char kCollection[] = "items";

std::string Id(int i) { return "item-" + std::to_string(i); }

// About 170 bytes of JSON, shaped like a cached remote item.
std::string Data(int i, int generation) {
    return "{\"__type__\":\"class Tavela::FileSystem::FSItem\",\"name\":\"file-" + std::to_string(i) +
           ".txt\",\"path\":\"/home/shared/projects/file-" + std::to_string(i) +
           ".txt\",\"size\":" + std::to_string(1000 + i) + ",\"generation\":" + std::to_string(generation) + "}";
}

double Seconds(const std::function<void()>& fn) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// SQLite used directly: the store's table layout, statements prepared once,
// texts bound without copies, rows read into plain structs.
class Raw {
public:
    struct Row {
        std::string id, data;
        int schemaVersion = 0, recordVersion = 0;
    };

    explicit Raw(const std::string& path) {
        Check(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), m_db, "open");
        if (path != ":memory:") {
            Exec("pragma journal_mode=wal");
            Exec("pragma synchronous=normal");
        }
    }
    ~Raw() {
        for (sqlite3_stmt* s : {m_insert, m_select, m_update, m_all}) sqlite3_finalize(s);
        sqlite3_close(m_db);
    }

    // Part of the first batch, as the store makes its table on first use.
    void CreateTable() {
        Exec(std::string("create table ") + kCollection +
             "(id varchar primary key not null, data varchar, schemaVersion int default 0, recordVersion int "
             "default 0)");
        m_insert = Prepare(std::string("insert into ") + kCollection +
                           "(id, data, schemaVersion, recordVersion) values (?, ?, ?, ?)");
        m_select = Prepare(std::string("select * from ") + kCollection + " where id=?");
        m_update = Prepare(std::string("update ") + kCollection +
                           " set data=?, schemaVersion=?, recordVersion=? where id=? and recordVersion<?");
        m_all = Prepare(std::string("select * from ") + kCollection);
    }

    void Exec(const std::string& sql) {
        Check(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), m_db, "exec");
    }

    void Create(const std::string& id, const std::string& data) {
        sqlite3_bind_text(m_insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        sqlite3_bind_int(m_insert, 3, 1);
        sqlite3_bind_int(m_insert, 4, 0);
        Check(sqlite3_step(m_insert), m_db, "insert");
        sqlite3_reset(m_insert);
    }

    void Get(const std::string& id, Row& row) {
        sqlite3_bind_text(m_select, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
        if (sqlite3_step(m_select) == SQLITE_ROW) Read(m_select, row);
        sqlite3_reset(m_select);
    }

    bool Update(const Row& row) {
        sqlite3_bind_text(m_update, 1, row.data.data(), static_cast<int>(row.data.size()), SQLITE_STATIC);
        sqlite3_bind_int(m_update, 2, row.schemaVersion);
        sqlite3_bind_int(m_update, 3, row.recordVersion + 1);
        sqlite3_bind_text(m_update, 4, row.id.data(), static_cast<int>(row.id.size()), SQLITE_STATIC);
        sqlite3_bind_int(m_update, 5, row.recordVersion + 1);
        Check(sqlite3_step(m_update), m_db, "update");
        sqlite3_reset(m_update);
        return sqlite3_changes(m_db) == 1;
    }

    std::vector<Row> List() {
        std::vector<Row> out;
        out.reserve(m_listed);  // as the store does
        while (sqlite3_step(m_all) == SQLITE_ROW) {
            out.emplace_back();
            Read(m_all, out.back());
        }
        sqlite3_reset(m_all);
        m_listed = out.size();
        return out;
    }

private:
    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr), m_db, "prepare");
        return st;
    }
    static std::string Text(sqlite3_stmt* st, int col) {
        const unsigned char* t = sqlite3_column_text(st, col);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, col)))
                 : std::string();
    }
    static void Read(sqlite3_stmt* st, Row& row) {
        row.id = Text(st, 0);
        row.data = Text(st, 1);
        row.schemaVersion = sqlite3_column_int(st, 2);
        row.recordVersion = sqlite3_column_int(st, 3);
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_update = nullptr;
    sqlite3_stmt* m_all = nullptr;
    size_t m_listed = 0;
};

struct Rates {
    double create = 0, get = 0, update = 0, list = 0;  // records per second
};

void Best(double& best, double rate) { best = std::max(best, rate); }

// Listings are short: each is timed on its own and the fastest counts.
int ListTimes(int n) { return std::max(3, kListRowsPerRound / n); }

// One round on our store: a fresh database, N creates, N gets, N updates,
// then lists, each phase in one transaction.
void RoundOurs(const std::string& path, int n, Rates& r) {
    SimpleDbSqlite db(path);
    std::vector<std::string> ids, data;
    for (int i = 0; i < n; ++i) {
        ids.push_back(Id(i));
        data.push_back(Data(i, 0));
    }
    Best(r.create, n / Seconds([&] {
                       DbTransaction tx(db);
                       for (int i = 0; i < n; ++i) {
                           auto rec = DbRecord::create();
                           rec->collection = kCollection;
                           rec->id = ids[i];
                           rec->schemaVersion = 1;
                           rec->setData(data[i]);
                           db.create(rec);
                       }
                       tx.commit();
                   }));
    std::vector<std::shared_ptr<DbRecord>> read(n);
    Best(r.get, n / Seconds([&] {
                    DbTransaction tx(db);
                    for (int i = 0; i < n; ++i) {
                        read[i] = DbRecord::create();
                        db.get(kCollection, ids[i], read[i]);
                    }
                    tx.commit();
                }));
    for (int i = 0; i < n; ++i) data[i] = Data(i, 1);
    Best(r.update, n / Seconds([&] {
                       DbTransaction tx(db);
                       for (int i = 0; i < n; ++i) {
                           read[i]->setData(data[i]);
                           db.update(read[i]);
                       }
                       tx.commit();
                   }));
    read.clear();  // the list runs on a heap free of the records above, as raw's does
    DbTransaction tx(db);
    for (int t = 0; t < ListTimes(n); ++t) {
        size_t rows = 0;
        Best(r.list, n / Seconds([&] { rows = db.list(kCollection).size(); }));
        if (rows != static_cast<size_t>(n)) throw std::runtime_error("ours: list lost rows");
    }
    tx.commit();
}

void RoundRaw(const std::string& path, int n, Rates& r) {
    Raw db(path);
    std::vector<std::string> ids, data;
    for (int i = 0; i < n; ++i) {
        ids.push_back(Id(i));
        data.push_back(Data(i, 0));
    }
    Best(r.create, n / Seconds([&] {
                       db.Exec("begin immediate");
                       db.CreateTable();
                       for (int i = 0; i < n; ++i) db.Create(ids[i], data[i]);
                       db.Exec("commit");
                   }));
    std::vector<Raw::Row> read(n);
    Best(r.get, n / Seconds([&] {
                    db.Exec("begin");
                    for (int i = 0; i < n; ++i) db.Get(ids[i], read[i]);
                    db.Exec("commit");
                }));
    for (int i = 0; i < n; ++i) data[i] = Data(i, 1);
    Best(r.update, n / Seconds([&] {
                       db.Exec("begin immediate");
                       for (int i = 0; i < n; ++i) {
                           read[i].data = data[i];
                           if (!db.Update(read[i])) throw std::runtime_error("raw: update denied");
                       }
                       db.Exec("commit");
                   }));
    read.clear();
    db.Exec("begin");
    for (int t = 0; t < ListTimes(n); ++t) {
        size_t rows = 0;
        Best(r.list, n / Seconds([&] { rows = db.List().size(); }));
        if (rows != static_cast<size_t>(n)) throw std::runtime_error("raw: list lost rows");
    }
    db.Exec("commit");
}

void RemoveFiles(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
}

// Runs every round of one side in a child process of its own, so neither
// side works in a heap shaped by the other's freed memory.
void InChild(void (*round)(const std::string&, int, Rates&), const std::string& path, int n, Rates& best) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        Rates r;
        int code = 0;
        try {
            for (int i = 0; i < Rounds(n); ++i) {
                if (path != ":memory:") RemoveFiles(path);
                round(path, n, r);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "simpledb_bench: %s\n", e.what());
            code = 1;
        }
        if (code == 0 && write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) code = 1;
        _exit(code);
    }
    close(fds[1]);
    Rates r;
    ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a round failed");
    best = r;
}

void Print(const char* op, const char* medium, int n, double ours, double raw) {
    std::printf("%-7s %-7s %7d  ours %10.0f/s  raw %10.0f/s  ratio %.2f\n", op, medium, n, ours, raw, ours / raw);
}

}  // namespace

int main(int argc, char** argv) {
    // The C library hands the top of its heap back to the system whenever
    // enough is freed there and faults it in again on the next batch. Which
    // side that strikes depends on where each happened to leave its blocks,
    // not on its own work (one side's update batches were timed between 0.3
    // and 1.0 of the other's with it). Both sides keep their memory here.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000};

    const char* tmp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/simpledb_bench.XXXXXX";
    std::vector<char> buf(dirTemplate.begin(), dirTemplate.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir = buf.data();

    try {
        std::printf("%-7s %-7s %7s\n", "op", "medium", "records");
        for (int n : sizes) {
            if (n <= 0) continue;
            for (bool onDisk : {false, true}) {
                Rates ours, raw;
                std::string oursPath = onDisk ? dir + "/ours.db" : ":memory:";
                std::string rawPath = onDisk ? dir + "/raw.db" : ":memory:";
                InChild(RoundOurs, oursPath, n, ours);
                InChild(RoundRaw, rawPath, n, raw);
                const char* medium = onDisk ? "disk" : "memory";
                Print("create", medium, n, ours.create, raw.create);
                Print("get", medium, n, ours.get, raw.get);
                Print("update", medium, n, ours.update, raw.update);
                Print("list", medium, n, ours.list, raw.list);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simpledb_bench: %s\n", e.what());
        RemoveFiles(dir + "/ours.db");
        RemoveFiles(dir + "/raw.db");
        rmdir(dir.c_str());
        return 1;
    }
    RemoveFiles(dir + "/ours.db");
    RemoveFiles(dir + "/raw.db");
    rmdir(dir.c_str());
    return 0;
}
