// The algorithm killed at random moments: a child process builds a pair of
// 300 files in 30 directories and plays local creates, modifications, moves
// and deletions with the peer's answers; this test kills it with SIGKILL at
// 20 seeded moments and checks after each that the snapshot opens and is
// sound, that every record the child reported as committed is stored as
// reported, that no directory moved while its children stayed behind, and
// that every file present before the script is still on disk.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "snap_file_system.h"

namespace {

struct Fact {
    int state = -1;  // -1: gone
    std::string path;
};

struct Dir_move {
    uint64_t id;
    std::string from, to;
};

// What the child said before it died.
struct Story {
    std::string root, db;
    std::map<uint64_t, std::string> files;  // inode -> path before the script
    bool ready = false;
    bool done = false;
    std::string failure;
    std::map<uint64_t, Fact> committed;  // from finished steps
    std::set<uint64_t> in_flight;        // records the unfinished step may change
    bool step_open = false;
    std::vector<Dir_move> moves;
    uint64_t steps_ended = 0;

    // Facts of the open step wait for its end.
    std::map<uint64_t, Fact> pending;

    void Take(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "ROOT") {
            in >> root >> db;
        } else if (word == "FILE") {
            uint64_t inode;
            std::string path;
            in >> inode >> path;
            files[inode] = path;
        } else if (word == "READY") {
            ready = true;
        } else if (word == "BEGIN") {
            uint64_t step, id;
            in >> step;
            step_open = true;
            in_flight.clear();
            while (in >> id) in_flight.insert(id);
        } else if (word == "MOVE") {
            Dir_move m;
            uint64_t step;
            in >> step >> m.id >> m.from >> m.to;
            moves.push_back(m);
        } else if (word == "REC" || word == "GONE") {
            uint64_t id;
            Fact f;
            in >> id;
            if (word == "REC") in >> f.state >> f.path;
            (step_open ? pending : committed)[id] = f;
            if (step_open) in_flight.insert(id);
        } else if (word == "END") {
            for (auto& [id, f] : pending) committed[id] = f;
            pending.clear();
            in_flight.clear();
            step_open = false;
            ++steps_ended;
        } else if (word == "DONE") {
            done = true;
        } else if (word == "FAIL") {
            failure = line;
        }
    }
};

std::set<uint64_t>* walk_inodes = nullptr;
int Collect(const char*, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F) walk_inodes->insert(st->st_ino);
    return 0;
}

std::set<uint64_t> Inodes_under(const std::string& root) {
    std::set<uint64_t> inodes;
    walk_inodes = &inodes;
    nftw(root.c_str(), Collect, 32, FTW_PHYS);
    walk_inodes = nullptr;
    return inodes;
}

// One value per row, rows joined with ";".
std::string Query(sqlite3* db, const std::string& sql) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "ERROR " + sql;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (c) out += "|";
            const unsigned char* text = sqlite3_column_text(st, c);
            out += text ? reinterpret_cast<const char*>(text) : "";
        }
        out += ";";
    }
    sqlite3_finalize(st);
    return out;
}

void Check_after_kill(const Story& s, uint64_t moment) {
    SCOPED_TRACE("killed after step " + std::to_string(moment));
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    ASSERT_TRUE(s.ready);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(s.db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr)) << s.db;
    EXPECT_EQ("ok;", Query(db, "PRAGMA integrity_check;"));

    // Every committed record as reported (the unfinished step's records
    // may be either way).
    size_t checked = 0;
    for (const auto& [id, fact] : s.committed) {
        if (s.in_flight.count(id)) continue;
        const std::string row =
            Query(db, "SELECT state, f_meta_path FROM sync_snapdb_table WHERE record_id=" + std::to_string(id) + ";");
        if (fact.state < 0) {
            EXPECT_EQ("", row) << "record " << id << " was deleted";
        } else {
            EXPECT_EQ(std::to_string(fact.state) + "|" + fact.path + ";", row) << "record " << id;
        }
        ++checked;
    }
    EXPECT_GT(checked, 300u);

    // No directory at its new path with a child still under the old one.
    for (const Dir_move& m : s.moves) {
        const std::string at =
            Query(db, "SELECT f_meta_path FROM sync_snapdb_table WHERE record_id=" + std::to_string(m.id) + ";");
        if (at != m.to + ";") continue;
        const std::string left = Query(db, "SELECT f_meta_path FROM sync_snapdb_table WHERE f_meta_path >= '" + m.from +
                                               "/' AND f_meta_path < '" + m.from + "0';");
        EXPECT_EQ("", left) << m.from << " -> " << m.to;
    }
    // The store opens the file as the next session would, with the pair's
    // stored identity.
    const std::string meta =
        Query(db, "SELECT pairname, ldir, rhost, rdir, direction, checksum FROM sync_snapmeta_table;");
    sqlite3_close(db);
    std::vector<std::string> id;
    std::istringstream fields(meta.substr(0, meta.size() - 1));
    for (std::string field; std::getline(fields, field, '|');) id.push_back(field);
    ASSERT_EQ(6u, id.size()) << meta;
    const std::string private_dir = s.db.substr(0, s.db.rfind('/'));
    const std::string db_dir = private_dir.substr(0, private_dir.rfind('/'));
    const std::string private_name = private_dir.substr(db_dir.size() + 1);
    Snap_file_system store(id[0], id[0], id[1], private_name, id[2], id[3], id[4], id[5], "1", db_dir, false, nullptr,
                           nullptr, -1, false);
    ASSERT_EQ(0, store.Open());
    EXPECT_EQ(0, store.Clean_up());
    Snap_journal journal;
    EXPECT_EQ(0, store.Read_journal(journal));
    EXPECT_EQ(0, store.Close());

    // Every file that was there before the script (by inode: moves keep it).
    const std::set<uint64_t> now = Inodes_under(s.root);
    for (const auto& [inode, path] : s.files) EXPECT_TRUE(now.count(inode)) << path << " is gone";
}

}  // namespace

TEST(AlgoCrash, KilledAtRandomMomentsLosesNothingCommitted) {
    const char* env_seed = std::getenv("TV_CRASH_SEED");
    const uint32_t seed = env_seed ? static_cast<uint32_t>(std::strtoul(env_seed, nullptr, 10))
                                   : static_cast<uint32_t>(std::random_device{}());
    std::printf("crash test seed %u (set TV_CRASH_SEED to repeat)\n", seed);
    RecordProperty("seed", static_cast<int>(seed));
    std::mt19937 rng(seed);
    constexpr int kKills = 20;
    constexpr uint64_t kScriptSteps = 400;
    for (int run = 0; run < kKills; ++run) {
        const uint64_t moment = rng() % kScriptSteps;  // steps ended before the kill (0: right at the start)
        const uint32_t child_seed = rng();
        SCOPED_TRACE("run " + std::to_string(run) + " child seed " + std::to_string(child_seed));
        TempDir tmp("algo_crash");
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            // The harness makes its pair under the child's own temp folder.
            setenv("TMPDIR", tmp.path().c_str(), 1);
            const std::string fd = std::to_string(fds[1]);
            const std::string s = std::to_string(child_seed);
            execl(TV_ALGO_CRASH_CHILD, TV_ALGO_CRASH_CHILD, fd.c_str(), s.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* in = fdopen(fds[0], "r");
        ASSERT_NE(nullptr, in);
        Story story;
        char* line = nullptr;
        size_t room = 0;
        bool killed = false;
        auto kill_now = [&] {
            if (!killed) kill(child, SIGKILL);
            killed = true;
        };
        ssize_t got;
        while ((got = getline(&line, &room, in)) > 0) {
            std::string text(line, static_cast<size_t>(got));
            if (!text.empty() && text.back() == '\n') text.pop_back();
            story.Take(text);
            if (!story.failure.empty() || story.done) kill_now();
            if (story.ready && story.steps_ended >= moment) kill_now();
        }
        free(line);
        fclose(in);
        kill_now();
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        std::printf("run %d: killed after step %llu of %llu reported, %zu records committed, %zu directory moves\n",
                    run, static_cast<unsigned long long>(moment), static_cast<unsigned long long>(story.steps_ended),
                    story.committed.size(), story.moves.size());
        Check_after_kill(story, moment);
    }
}
