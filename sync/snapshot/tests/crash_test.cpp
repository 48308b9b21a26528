// A process killed with SIGKILL while it has the pair's database open, in
// each storage mode that keeps a file: the next open works, the file passes
// SQLite's integrity check, and it holds what the mode promises (committed
// writes on disk; the state of the previous close when loaded into memory).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "snapshot_test_support.h"

namespace {

// In the child: open, commit one change, start a transaction that never
// ends, tell the parent, and wait to be killed. Exits with a code on failure.
[[noreturn]] void Child(const std::string& dir, int ready_fd) {
    Recording_error_handler handler;
    auto db = Make_db(dir, &handler);
    if (db->Open() != 0) _exit(2);
    std::string out;
    if (db->Execute_generic_cmd("UPDATE sync_snapmeta_table SET rhost='during';", out) != 0) _exit(3);
    if (db->Execute_generic_cmd("BEGIN;", out) != 0) _exit(4);
    for (int i = 0; i < 200; ++i)
        if (db->Execute_generic_cmd(
                "INSERT INTO sync_snapdb_table (state, c_meta_path) VALUES (19, '/p" + std::to_string(i) + "');",
                out) != 0)
            _exit(5);
    const char ok = 'r';
    if (write(ready_fd, &ok, 1) != 1) _exit(6);
    for (;;) pause();
}

TEST(SnapshotCrash, KilledWhileOpenLeavesAUsableFile) {
    const struct {
        int mode;
        const char* rhost_after;
    } cases[] = {{SSDB_STORAGE_DISK, "during"}, {SSDB_STORAGE_LMS, "before"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir("snap_crash");
        ASSERT_EQ(0, mkdir((dir.path() + "/priv").c_str(), 0700));
        Storage_scope storage(c.mode);
        Recording_error_handler handler;
        {
            auto db = Make_db(dir.path(), &handler);
            ASSERT_EQ(0, db->Open());
            std::string out;
            ASSERT_EQ(0, db->Execute_generic_cmd("UPDATE sync_snapmeta_table SET rhost='before';", out));
        }
        int pipe_fds[2];
        ASSERT_EQ(0, pipe(pipe_fds));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            Child(dir.path(), pipe_fds[1]);
        }
        close(pipe_fds[1]);
        char ready = 0;
        const ssize_t got = read(pipe_fds[0], &ready, 1);
        close(pipe_fds[0]);
        ASSERT_EQ(0, kill(child, SIGKILL));
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_EQ(1, got) << "child exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        ASSERT_TRUE(WIFSIGNALED(status));

        {
            auto db = Make_db(dir.path(), &handler);
            ASSERT_EQ(0, db->Open());
            ASSERT_EQ(0, db->Cleanup_db());
            std::string out;
            ASSERT_EQ(0, db->Execute_generic_cmd("SELECT rhost FROM sync_snapmeta_table;", out));
            EXPECT_EQ(std::string("(rhost=") + c.rhost_after + ")#", out);
            out.clear();
            // The unfinished transaction left nothing behind.
            ASSERT_EQ(0, db->Execute_generic_cmd("SELECT count(*) AS n FROM sync_snapdb_table;", out));
            EXPECT_EQ("(n=0)#", out);
        }
        Second_connection check(Db_file(dir.path()));
        ASSERT_TRUE(check.Ok());
        EXPECT_EQ("ok;", check.Query("PRAGMA integrity_check;"));
        EXPECT_TRUE(handler.reports.empty());
    }
}

}  // namespace
