// The finished transfers of one turn are written in one commit group, and
// killed in the middle of it (SIGKILL after some of the files were put in
// place) the side has reported nothing and answered the peer nothing about
// them. A child process runs the Consumer over a real pair (snapshot file on
// disk, local folder, private transfer cache) with transfers queued as
// finished; the parent then reads the snapshot with SQLite itself: the file
// passes its integrity check and no row holds a placed file's content, since
// a record reported synchronised would have had to be committed first. The
// files already put in place are whole, for the next session's scan to
// compare. The same run without the kill shows every row written.
//
// The peer's messages of one turn are written in one commit group the same
// way: killed after some of them were handled, nothing was reported or
// answered and no row holds a write of the group.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "consumer_harness.h"
#include "drex_transport.h"
#include "snap_file_system.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "update_items.h"

namespace {

using Tavela::Testing::Algo_harness;
using Tavela::Testing::Consumer_harness;
namespace fs = std::filesystem;

const char* const kCache = "/~private-tav";
constexpr uint64_t kPeerId = 4242;
constexpr int kFiles = 40;
static_assert(kFiles <= Consumer::kTransfersPerTurn, "one turn takes every transfer");
static_assert(kFiles <= Consumer::kPeerMessagesPerTurn, "one turn takes every message");
const char* const kOld = "c-old";
const char* const kNew = "c-new";
// Long bounds: they only keep a broken build from hanging the run.
constexpr int kAnswersMs = 60000;

std::string Data(int i) { return "bytes of file " + std::to_string(i) + std::string(static_cast<size_t>(i), '.'); }

// What the turn under test takes: finished transfers, or the peer's
// content requests.
enum class Source { Transfers, Peer_messages };

// The child: the pair, kFiles records, and the Consumer started over what
// source gives. Transfers: each record waits for the peer's file, with the
// file in the cache and the transfer finished. Peer messages: each record
// gets a content request whose handler writes the record's new content,
// reports it and answers the peer. The handler kills the process after
// kill_after items (0: never; the child exits once every answer is queued).
// Tells the parent, one line each: "ROOT <local folder> <snapshot file>",
// "ID <record id> <path>" and at the end "END <results> <answers>": the
// results reported and the answers queued for the peer until then.
[[noreturn]] void Run_child(int fd, Source source, int kill_after) {
    auto say = [fd](const std::string& line) {
        const std::string text = line + "\n";
        if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
    };
    Consumer_harness h({"harness.xfer=1", "harness.initiator=0", "harness.no_scan=1", "private_dir=~private-tav"});
    Algo_harness& pair = h.Pair();
    if (pair.Make_synced("/") != 0) _exit(2);
    mkdir((pair.Local_dir() + kCache).c_str(), 0700);
    say("ROOT " + pair.Local_dir() + " " + pair.Db_file());
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = "/f" + std::to_string(i);
        pair.Write(path, "old");
        if (pair.Make_synced(path, kOld) != 0) _exit(2);
    }
    const size_t results_before = pair.Session().results.size();
    auto tell_end = [&] {
        say("END " + std::to_string(pair.Session().results.size() - results_before) + " " +
            std::to_string(h.Outq().Count()));
    };
    int handled = 0;
    auto count_one = [&] {
        if (++handled != kill_after) return;
        tell_end();
        raise(SIGKILL);
    };
    // The waiting states live in the memory of the algorithm that writes
    // them: the Consumer's own.
    Sync_algo& algo = h.Script();
    if (source == Source::Transfers) {
        std::vector<Transfer_item*> transfers;
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = "/f" + std::to_string(i);
            Snap_file_system_node* n = algo.Snap()->Find_live_node_by_path(path);
            if (!n) _exit(2);
            const uint64_t id = n->record_id;
            // A file the peer creates here: nothing agreed yet, nothing local.
            const uint8_t before = n->state;
            n->Set_c_meta(Sync_meta());
            n->Set_c_content(Sync_content());
            n->Set_state(W_PEER_XFER);
            n->Set_p_content(Sync_content(Data(i).size(), kNew, 3000, 3001));
            n->Set_pp_content(Sync_content(Data(i).size(), kNew, 3000, 3001));
            if (algo.Commit_record(before, n) != 0) _exit(2);
            algo.Snap()->Release_node(n);
            unlink((pair.Local_dir() + path).c_str());
            const std::string cache =
                pair.Local_dir() + kCache + DREX_transport::Cache_name(kPeerId, id, 7, "n", path, true);
            std::ofstream(cache, std::ios::binary) << Data(i);
            transfers.push_back(pair.Transfer(id, kPeerId, path, cache, 0, 0, 7));
            say("ID " + std::to_string(id) + " " + path);
        }
        h.Script().xfer = [&](Transfer_item* t, Algo_followup& f) {
            const int rc = h.Script().Sync_algo::Process_xfer_complete(t, f);
            count_one();
            return rc;
        };
        for (Transfer_item* t : transfers) h.Finish_transfer(t);
    } else {
        // The request's number is the file's number.
        h.Script().peer = [&](Update_item* item, Algo_followup& f) {
            const std::string path = "/f" + std::to_string(item->rq_no);
            Snap_file_system_node* n = algo.Snap()->Find_live_node_by_path(path);
            if (!n) return -1;
            const uint8_t before = n->state;
            const Sync_content content(Data(static_cast<int>(item->rq_no)).size(), kNew, 3000, 3001);
            n->Set_c_content(content);
            const int rc = algo.Commit_record(before, n);
            f.action = SA_PROCEED;
            f.recid = n->record_id;
            f.peer_recid = kPeerId;
            f.resp_flag = SMSG_FLAG_SYNCD;
            algo.Snap()->Release_node(n);
            algo.Report_sync_result(path, 0, FT_FILE, "SYNCD", content, std::string(), 0);
            count_one();
            return rc;
        };
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = "/f" + std::to_string(i);
            Snap_file_system_node* n = algo.Snap()->Find_live_node_by_path(path);
            if (!n) _exit(2);
            say("ID " + std::to_string(n->record_id) + " " + path);
            algo.Snap()->Release_node(n);
            const Sync_content none;
            if (h.Inq().Add(new Cont_req_update_item(EVI_INQ, SMSG_REQ_CONT, static_cast<uint64_t>(i), 0, kPeerId, 0, 0,
                                                     0, none, none, Xattrs_ref(), Xattrs_ref(), 0)) != 0)
                _exit(2);
        }
    }
    h.Start();
    if (!Consumer_harness::Wait_for([&] { return h.Outq().Count() == static_cast<size_t>(kFiles); }, kAnswersMs)) {
        const std::string log = pair.Log();
        say("LOG " + log.substr(log.size() > 6000 ? log.size() - 6000 : 0));
        _exit(5);
    }
    tell_end();
    // Nothing is torn down: what is committed is in the file already.
    _exit(0);
}

// The rows' content checksums by record id, read with SQLite itself; false
// when the file fails its integrity check.
bool Read_checksums(const std::string& file, std::map<uint64_t, std::string>& sums, std::string& problem) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        problem = "cannot open";
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* check = nullptr;
    bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &check, nullptr) == SQLITE_OK &&
              sqlite3_step(check) == SQLITE_ROW &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    if (!ok) problem = "integrity check failed";
    sqlite3_stmt* rows = nullptr;
    if (ok && sqlite3_prepare_v2(db, "SELECT record_id, c_cont_csum FROM sync_snapdb_table;", -1, &rows, nullptr) ==
                  SQLITE_OK) {
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const unsigned char* sum = sqlite3_column_text(rows, 1);
            sums[static_cast<uint64_t>(sqlite3_column_int64(rows, 0))] = sum ? reinterpret_cast<const char*>(sum) : "";
        }
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return ok;
}

struct Row {
    const char* name;
    int kill_after;           // 0: no kill
    size_t reported;          // results reported and answers queued at the end
    const char* row_content;  // every row's checksum afterwards
    int placed;               // files at their final paths (-1: not counted)
};

const Row kRows[] = {
    // Killed mid-group: the group's rows were never written, and nothing
    // was said of them.
    {"killed after 25 of 40", 25, 0, kOld, 25},
    {"killed after the first", 1, 0, kOld, 1},
    // Not killed: the whole group committed, then reported and answered.
    {"not killed", 0, kFiles, kNew, kFiles},
};

void Run_rows(Source source, const Row* rows, size_t count) {
    for (const Row& row : std::vector<Row>(rows, rows + count)) {
        SCOPED_TRACE(row.name);
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            Run_child(fds[1], source, row.kill_after);
        }
        close(fds[1]);
        std::string said;
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        if (row.kill_after > 0)
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "; it said:\n"
                << said;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "it said:\n" << said;

        std::string local, db_file, word;
        std::map<uint64_t, std::string> paths;
        size_t results = 999, answers = 999;
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream in(line);
            in >> word;
            if (word == "ROOT") in >> local >> db_file;
            if (word == "ID") {
                uint64_t id = 0;
                in >> id;
                in >> paths[id];
            }
            if (word == "END") in >> results >> answers;
        }
        ASSERT_EQ(static_cast<size_t>(kFiles), paths.size()) << said;
        EXPECT_EQ(row.reported, results);
        EXPECT_EQ(row.reported, answers);

        std::map<uint64_t, std::string> sums;
        std::string problem;
        ASSERT_TRUE(Read_checksums(db_file, sums, problem)) << problem;
        int placed = 0;
        for (const auto& [id, path] : paths) {
            SCOPED_TRACE(path);
            ASSERT_EQ(1u, sums.count(id));
            EXPECT_EQ(row.row_content, sums[id]);
            const std::string full = local + path;
            if (row.placed < 0 || !fs::exists(full)) continue;
            ++placed;
            std::ifstream in(full, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(Data(std::stoi(path.substr(2))), text.str());
        }
        if (row.placed >= 0) {
            EXPECT_EQ(row.placed, placed);
        }
        std::error_code ec;
        fs::remove_all(fs::path(local).parent_path(), ec);
    }
}

TEST(XferGroupCrash, KilledMidGroupNothingIsReportedAndNoRowHoldsTheGroupsWrites) {
    Run_rows(Source::Transfers, kRows, sizeof kRows / sizeof kRows[0]);
}

// The files stay where they were; only the records and what is said of
// them belong to the group.
const Row kPeerRows[] = {
    {"killed after 25 of 40 messages", 25, 0, kOld, -1},
    {"killed after the first message", 1, 0, kOld, -1},
    {"not killed", 0, kFiles, kNew, -1},
};

TEST(XferGroupCrash, KilledMidPeerMessagesNothingIsReportedOrAnsweredAndNoRowHoldsTheGroupsWrites) {
    Run_rows(Source::Peer_messages, kPeerRows, sizeof kPeerRows / sizeof kPeerRows[0]);
}

}  // namespace
