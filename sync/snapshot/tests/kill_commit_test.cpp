// A child process commits records through the snapshot view on a file
// (journal commits, updates, directory trees deleted with everything below
// them) and reports each commit on a pipe once it has returned; the parent
// kills it with SIGKILL at a chosen moment, some of them inside a write of
// several statements, then reopens the pair and checks that every reported
// commit is there, that no cascade or journal commit is half applied, that
// record ids keep going up, and that SQLite finds the file sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "snap_file_system.h"
#include "sqlite3_ssdb.h"
#include "store_fixture.h"

namespace {

enum Moment_kind { AFTER_REPORTS, IN_CASCADE, IN_JOURNAL_COMMIT };

struct Moment {
    const char* what;
    Moment_kind kind;
    int count;  // reports before the kill, or which hooked row change stops the child
};

struct Report {
    char kind;    // 'I' insert, 'U' update, 'D' subtree deleted, 'M' stopped inside a write
    uint64_t id;  // record id (of the directory for 'D')
    uint64_t n;   // the step that made it
};

// On the pipe a report is its kind byte and the two numbers right after it,
// unaligned, so the fields are copied in and out rather than read in place.
constexpr size_t REPORT_BYTES = 1 + 2 * sizeof(uint64_t);

void Write_report(int fd, const Report& r, int fail_status) {
    char wire[REPORT_BYTES];
    wire[0] = r.kind;
    std::memcpy(wire + 1, &r.id, sizeof r.id);
    std::memcpy(wire + 1 + sizeof r.id, &r.n, sizeof r.n);
    if (write(fd, wire, sizeof wire) != static_cast<ssize_t>(sizeof wire)) _exit(fail_status);
}

// False at the end of the pipe (or a short read: the child died mid-report).
bool Read_report(int fd, Report* r) {
    char wire[REPORT_BYTES];
    if (read(fd, wire, sizeof wire) != static_cast<ssize_t>(sizeof wire)) return false;
    r->kind = wire[0];
    std::memcpy(&r->id, wire + 1, sizeof r->id);
    std::memcpy(&r->n, wire + 1 + sizeof r->id, sizeof r->n);
    return true;
}

struct Hook_state {
    int fd;
    int table_op;  // SQLITE_DELETE or SQLITE_INSERT
    const char* table;
    int remaining;
};

void Stop_inside(void* data, int op, const char*, const char* table, sqlite3_int64) {
    auto* h = static_cast<Hook_state*>(data);
    if (op != h->table_op || std::strcmp(table, h->table) != 0 || --h->remaining > 0) return;
    Write_report(h->fd, Report{'M', 0, 0}, 7);
    for (;;) pause();
}

void Send(int fd, char kind, uint64_t id, uint64_t n) { Write_report(fd, Report{kind, id, n}, 6); }

Snap_file_system* Open_fs(const std::string& dir, Error_handler* handler) {
    auto* fs = new Snap_file_system("P", "pair1", "/local", "priv", "host", "/remote", "bidi", "md5", "0", dir, false,
                                    nullptr, handler, -1, false);
    if (fs->Open() != 0 || fs->Clean_up() != 0) return nullptr;
    return fs;
}

[[noreturn]] void Child(const std::string& dir, int fd, const Moment& m) {
    Recording_error_handler handler;
    Snap_file_system* fs = Open_fs(dir, &handler);
    if (!fs) _exit(2);
    auto* db = dynamic_cast<Sqlite3_SSDB*>(fs->Database());
    Hook_state hook{fd, m.kind == IN_CASCADE ? SQLITE_DELETE : SQLITE_INSERT,
                    m.kind == IN_CASCADE ? "sync_snapdb_table" : "sync_snapdb_journal", m.count};
    if (m.kind != AFTER_REPORTS) sqlite3_update_hook(db->Connection(), Stop_inside, &hook);
    Sdr root = Rec("/", SS_SYNCD, FT_DIR, 0, 1);
    if (fs->Commit_node(SS_NIL, &root, false) != 0) _exit(3);
    Send(fd, 'I', root.record_id, 0);
    std::map<uint64_t, Sdr> files;
    for (uint64_t n = 1; n < 100000; ++n) {
        if (n % 10 == 0) {
            // A tree: /d<n> with a file and a subdirectory holding two files.
            const std::string d = "/d" + std::to_string(n);
            Sdr top = Rec(d, SS_SYNCD, FT_DIR, root.record_id, 1000000 + n);
            if (fs->Commit_node(SS_NIL, &top, false) != 0) _exit(4);
            Send(fd, 'I', top.record_id, n);
            Sdr sub = Rec(d + "/s", SS_SYNCD, FT_DIR, top.record_id, 2000000 + n);
            if (fs->Commit_node(SS_NIL, &sub, false) != 0) _exit(4);
            Send(fd, 'I', sub.record_id, n);
            const struct {
                std::string path;
                uint64_t parent;
            } leaves[] = {{d + "/a", top.record_id}, {d + "/s/b", sub.record_id}, {d + "/s/c", sub.record_id}};
            uint64_t nid = 3000000 + n * 10;
            for (const auto& leaf : leaves) {
                Sdr f = Rec(leaf.path, SS_SYNCD, FT_FILE, leaf.parent, nid++);
                if (fs->Commit_node(SS_NIL, &f, false) != 0) _exit(4);
                Send(fd, 'I', f.record_id, n);
            }
            if (fs->Delete_node_by_locl_rec_id(&top) != 0) _exit(5);
            Send(fd, 'D', top.record_id, n);
        } else if (n % 3 == 0 && files.count(n - 1)) {
            Sdr& f = files[n - 1];
            f.message = "u" + std::to_string(n - 1);
            f.changed_field = Sdr_bit(SDR_BIT_MESSAGE);
            if (fs->Commit_node(SS_SYNCD, &f, false) != 0) _exit(4);
            Send(fd, 'U', f.record_id, n - 1);
        } else {
            Sdr f = Rec("/f" + std::to_string(n), SS_SYNCD, FT_FILE, root.record_id, n);
            f.message = "v" + std::to_string(n);
            f.p_meta = Sync_meta(FT_FILE, root.record_id, f.c_meta.path);
            if (fs->Commit_journal(SS_NIL, &f, SMSG_RESP_META, SMSG_FLAG_SYNCD, n, false) != 0) _exit(4);
            files[n] = f;
            Send(fd, 'I', f.record_id, n);
        }
    }
    for (;;) pause();
}

class KillCommitTest : public Store_fixture {};

TEST_F(KillCommitTest, KilledMidCommitLosesNothingCommitted) {
    const Moment moments[] = {
        {"after the first commit", AFTER_REPORTS, 1},
        {"after 37 commits", AFTER_REPORTS, 37},
        {"after 400 commits", AFTER_REPORTS, 400},
        {"inside the first cascade delete", IN_CASCADE, 2},
        {"inside the third cascade delete", IN_CASCADE, 13},
        {"between a journal row and its record", IN_JOURNAL_COMMIT, 5},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        TempDir run("snap_kill");
        ASSERT_EQ(0, mkdir((run.path() + "/priv").c_str(), 0700));
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            Child(run.path(), fds[1], m);
        }
        close(fds[1]);
        std::vector<Report> reports;
        bool stopped_inside = false;
        for (;;) {
            Report r{};
            if (!Read_report(fds[0], &r)) break;
            if (r.kind == 'M') {
                stopped_inside = true;
                break;
            }
            reports.push_back(r);
            if (m.kind == AFTER_REPORTS && static_cast<int>(reports.size()) >= m.count) break;
        }
        ASSERT_EQ(0, kill(child, SIGKILL));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        if (m.kind != AFTER_REPORTS) {
            ASSERT_TRUE(stopped_inside);
        }

        // What the reports promise.
        std::map<uint64_t, std::string> messages;  // id -> the message it must have ("" any)
        std::set<uint64_t> deleted_dirs;
        std::map<uint64_t, int> tree_inserts;  // step -> reported inserts of its tree
        uint64_t highest = 0;
        for (const Report& r : reports) {
            highest = std::max(highest, r.id);
            if (r.kind == 'I') messages[r.id] = r.n % 10 == 0 || r.n == 0 ? "" : "v" + std::to_string(r.n);
            if (r.kind == 'U') messages[r.id] = "u" + std::to_string(r.n);
            if (r.kind == 'D') deleted_dirs.insert(r.n);
            if (r.kind == 'I' && r.n % 10 == 0 && r.n != 0) ++tree_inserts[r.n];
        }

        Recording_error_handler handler;
        std::unique_ptr<Snap_file_system> fs(Open_fs(run.path(), &handler));
        ASSERT_NE(nullptr, fs);
        Second_connection c(Db_file(run.path()));
        EXPECT_EQ("ok;", c.Query("PRAGMA integrity_check;"));
        for (const auto& [id, message] : messages) {
            bool in_deleted_tree = false;
            for (const Report& r : reports)
                if (r.id == id && r.kind == 'I' && deleted_dirs.count(r.n)) in_deleted_tree = true;
            const std::string row =
                c.Query("SELECT message FROM sync_snapdb_table WHERE record_id=" + std::to_string(id) + ";");
            if (in_deleted_tree) {
                EXPECT_EQ("", row) << id;
            } else if (message.empty()) {
                EXPECT_NE("", row) << id;
            } else if (message[0] == 'v') {
                // A later update may have committed without its report.
                EXPECT_TRUE(row == message + ";" || row == "u" + message.substr(1) + ";") << id << " " << row;
            } else {
                EXPECT_EQ(message + ";", row) << id;
            }
        }
        // No tree is half deleted: a tree whose inserts were all reported is
        // there whole or not at all, and no row lost its parent.
        for (const auto& [n, inserted] : tree_inserts) {
            if (inserted != 5) continue;
            const std::string rows =
                c.Query("SELECT count(*) FROM sync_snapdb_table WHERE c_meta_path = '/d" + std::to_string(n) +
                        "' OR c_meta_path LIKE '/d" + std::to_string(n) + "/%';");
            EXPECT_TRUE(rows == "0;" || rows == "5;") << n << " " << rows;
            if (deleted_dirs.count(n)) {
                EXPECT_EQ("0;", rows) << n;
            }
        }
        EXPECT_EQ("0;", c.Query("SELECT count(*) FROM sync_snapdb_table WHERE f_meta_parentrid > 1 AND "
                                "f_meta_parentrid NOT IN (SELECT record_id FROM sync_snapdb_table);"));
        if (m.kind == IN_CASCADE) {
            // The tree being deleted when the child stopped is whole again.
            ASSERT_FALSE(tree_inserts.empty());
            const uint64_t n = tree_inserts.rbegin()->first;
            EXPECT_EQ("5;", c.Query("SELECT count(*) FROM sync_snapdb_table WHERE c_meta_path = '/d" +
                                    std::to_string(n) + "' OR c_meta_path LIKE '/d" + std::to_string(n) + "/%';"));
        }
        // Every journal row has its record and every journal-committed record
        // its row.
        EXPECT_EQ(c.Query("SELECT nodeid FROM sync_snapdb_table WHERE c_meta_path LIKE '/f%' ORDER BY 1;"),
                  c.Query("SELECT meta_seq_no FROM sync_snapdb_journal ORDER BY 1;"));
        // The next record gets an id above every id handed out.
        Sdr next = Rec("/next", SS_SYNCD, FT_FILE, 1, 999);
        ASSERT_EQ(0, fs->Commit_node(SS_NIL, &next, false));
        EXPECT_GT(next.record_id, highest);
        EXPECT_EQ(std::to_string(next.record_id) + ";", c.Query("SELECT max(record_id) FROM sync_snapdb_table;"));
        EXPECT_EQ(0, fs->Close());
    }
}

}  // namespace
