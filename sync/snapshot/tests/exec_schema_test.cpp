// The execution layer and the schema on a real database file: the busy
// policy against a second connection's exclusive transaction, the select
// results of a prepared statement, the histogram split, the generic handler,
// the tables, trigger, indexes and functions, the statement set with a real
// preparation failure, and the quit request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "LogCapture.h"
#include "TempDir.h"
#include "snapshot_test_support.h"

namespace {

// Tests run the store against a real file in a temporary directory, one per test, and usually
// reach it through Opened(). A second plain SQLite connection to the same file plays the other
// process: it holds locks, plants rows and reads back what the store wrote. The recording handler
// is shared by all stores a test opens, so report counts add up until a test clears them. Stores
// are locals of the test body and are therefore gone before the directory and handler they use.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // A fatal failure in SetUp keeps the test body from running, so no test starts without
        // this directory.
        ASSERT_EQ(0, mkdir((dir.path() + "/priv").c_str(), 0700));
    }
    // EXPECT is used here because ASSERT needs a function returning void. After a failed open the
    // test still gets the store and carries on, with the failure recorded.
    std::unique_ptr<Sqlite3_SSDB> Opened(const Pair_config& c = Pair_config()) {
        auto db = Make_db(dir.path(), &handler, c);
        EXPECT_EQ(0, db->Open());
        return db;
    }
    // Each name comes back followed by a semicolon. That lets a search for "i2state;" miss the
    // longer "i2state_c_cont_csum;", and the sorting makes exact comparison of a whole list
    // possible.
    std::string Names(const std::string& type) {
        Second_connection c(Db_file(dir.path()));
        return c.Query("SELECT name FROM sqlite_master WHERE type='" + type + "' ORDER BY name;");
    }

    TempDir dir{"snap_exec"};
    Recording_error_handler handler;
};

TEST_F(StoreTest, BusyPolicyGivesUpAfterTheRetryLimit) {
    auto db = Opened();
    int sleeps = 0;
    // The replaced sleep only checks the delay and counts, so the limit is reached without real
    // waiting.
    db->Set_sleep([&sleeps](uint32_t ms) {
        EXPECT_EQ(Sqlite3_SSDB::BUSY_SLEEP_MS, ms);
        ++sleeps;
    });
    Second_connection other(Db_file(dir.path()));
    // The lock is taken after the store has opened, because opening itself has to write to the
    // file.
    ASSERT_TRUE(other.Exec("BEGIN EXCLUSIVE;"));

    // A prepared statement: 101 attempts and sleeps, one report, result 2.
    EXPECT_EQ(EXEC_FAILED, db->Step_statement(db->Statement(Sqlite3_SSDB::STMT_UPDATE_STOP_TIME), S_UPDATE, nullptr));
    EXPECT_EQ(101, sleeps);
    EXPECT_EQ(1, handler.Count("DB I/O error."));
    EXPECT_EQ(1u, handler.reports.size());

    // SQL text through each text executor: the busy report, then the failure's.
    const struct {
        const char* what;
        std::function<int()> run;
        const char* failure_report;
    } cases[] = {
        {"get_table",
         [&] { return db->Execute_sqlite3_cmd("UPDATE sync_snapmeta_table SET condition='x';", S_UPDATE, nullptr); },
         "DB Error"},
        {"exec",
         [&] { return db->Execute_sqlite3_cmd_nb("UPDATE sync_snapmeta_table SET condition='x';", nullptr, nullptr); },
         "DB Error."},
    };
    for (const auto& c : cases) {
        // Both counters start over for each case. The prepared statement above already left one
        // report, which would make the size 3 instead of 2.
        handler.reports.clear();
        sleeps = 0;
        EXPECT_EQ(EXEC_FAILED, c.run()) << c.what;
        EXPECT_EQ(101, sleeps) << c.what;
        ASSERT_EQ(2u, handler.reports.size()) << c.what;
        EXPECT_EQ("DB I/O error.", handler.reports[0].second) << c.what;
        EXPECT_EQ(c.failure_report, handler.reports[1].second) << c.what;
        EXPECT_EQ(SSDB_DB_ERROR, handler.reports[1].first) << c.what;
    }
    ASSERT_TRUE(other.Exec("COMMIT;"));
    // Once the other side lets go the same statement runs at once.
    sleeps = 0;
    // This is the very statement that gave up above, so it also shows that running into the limit
    // leaves a prepared statement usable.
    EXPECT_EQ(0, db->Step_statement(db->Statement(Sqlite3_SSDB::STMT_UPDATE_STOP_TIME), S_UPDATE, nullptr));
    EXPECT_EQ(0, sleeps);
}

TEST_F(StoreTest, StepStatementResultsByKind) {
    auto db = Opened();
    {
        Second_connection other(Db_file(dir.path()));
        ASSERT_TRUE(
            other.Exec("INSERT INTO sync_snapdb_table (record_id, state, c_meta_path, scn_not_visited, "
                       "scn_required, candidate_in_prog, tobe_deleted) VALUES (7, 19, '/a', 0, 1, 1, 1);"));
    }
    sqlite3_stmt* by_id = db->Statement(Sqlite3_SSDB::STMT_SELECT_RECID);
    Sdr_list list;
    ASSERT_EQ(SQLITE_OK, sqlite3_bind_int64(by_id, 1, 999));
    EXPECT_EQ(EXEC_NO_ROWS, db->Step_statement(by_id, S_SELECT_SDRLIST, &list));  // no row
    Sdr already;
    // The list holds plain pointers and this one points at a local, so it is later dropped with
    // clear() and not handed to Release_record.
    list.push_back(&already);
    // SQLite keeps bindings across a reset, so the statement still looks for 999 and finds
    // nothing. The result is 0 only because the list is not empty: EXEC_NO_ROWS depends on the
    // list, not on the rows fetched by this step.
    EXPECT_EQ(0, db->Step_statement(by_id, S_SELECT_SDRLIST, &list));  // the caller's entry counts
    list.clear();

    // SQLite refuses to bind on a statement that has been stepped and not reset, so SQLITE_OK here
    // also proves that Step_statement resets it when done.
    ASSERT_EQ(SQLITE_OK, sqlite3_bind_int64(by_id, 1, 7));
    ASSERT_EQ(0, db->Step_statement(by_id, S_SELECT_SDRLIST, &list));
    ASSERT_EQ(1u, list.size());
    const Sdr& r = *list.front();
    EXPECT_EQ(7u, r.record_id);
    EXPECT_EQ(SS_SYNCD, r.state);
    EXPECT_EQ("/a", r.c_meta.path);
    EXPECT_EQ("", r.f_meta.path);      // NULL text
    EXPECT_EQ(-1, r.recursive_mtime);  // NULL leaves the record's value
    EXPECT_TRUE(r.tobe_deleted);
    // The scn columns are not plain booleans: a stored 0 reads as true here, and a stored 1 reads
    // as true on the next line.
    EXPECT_TRUE(r.scn_not_visited);  // 0 < S = 1
    EXPECT_TRUE(r.scn_required);     // 1 = S
    EXPECT_TRUE(r.candidate_in_prog);
    EXPECT_TRUE(r.in_db);
    // A record filled in by a select goes back to the store that supplied it.
    db->Release_record(list.front());

    EXPECT_EQ(EXEC_FAILED, db->Step_statement(nullptr, S_SELECT_SDRLIST, &list));
    // Neither an empty result nor a null statement counts as a database error worth reporting.
    EXPECT_TRUE(handler.reports.empty());
}

TEST_F(StoreTest, ExecutionsFeedTheirHistograms) {
    auto db = Opened();
    const struct {
        const char* sql;
        // Slot 4 takes the upper-case UPDATE while the lower-case one lands in 5 with the
        // transaction commands, so the sorting by text is case sensitive. BEGIN has to come before
        // END, which closes the transaction again.
        int histogram;  // -1: none
    } cases[] = {
        {"UPDATE sync_snapmeta_table SET condition='idle';", 4},
        {"update sync_snapmeta_table SET condition='idle';", 5},
        {"BEGIN TRANSACTION;", 5},
        {"END TRANSACTION;", 5},
        {"UPDATE no_such_table SET x=1;", -1},
    };
    for (const auto& c : cases) {
        // Opening the store may have run statements already, so only the change in each slot is
        // compared.
        uint64_t before[6];
        for (int h = 0; h < 6; ++h) before[h] = db->Histogram_count(h);
        EXPECT_EQ(c.histogram >= 0 ? EXEC_OK : EXEC_FAILED, db->Execute_sqlite3_cmd_nb(c.sql, nullptr, nullptr))
            << c.sql;
        for (int h = 1; h < 6; ++h)
            EXPECT_EQ(before[h] + (h == c.histogram ? 1 : 0), db->Histogram_count(h)) << c.sql << " h" << h;
        // Slot 0 counts every successful execution next to its specific slot. BEGIN, for example,
        // adds one to 0 and one to 5, while the failed update adds nothing anywhere.
        EXPECT_EQ(before[0] + (c.histogram >= 0 ? 1 : 0), db->Histogram_count(0)) << c.sql;
    }
}

TEST_F(StoreTest, GenericCommandTextAndKindNames) {
    auto db = Opened();
    std::string out;
    ASSERT_EQ(0, db->Execute_generic_cmd("SELECT 1 AS a, NULL AS b UNION ALL SELECT 2, 3;", out));
    // Each row ends in "#" and each column is printed as (name=value). A NULL column is left out,
    // so the first row shows only a.
    EXPECT_EQ("(a=1)#(a=2)(b=3)#", out);
    out.clear();
    EXPECT_EQ(0, db->Execute_generic_cmd("SELECT 1 WHERE 0;", out));
    EXPECT_EQ("", out);
    EXPECT_EQ(SSDB_DB_ERROR, db->Execute_generic_cmd("SELEKT;", out));

    std::ostringstream names;
    // The known numbers have gaps: 3 lies below the named 14 yet has no name, so it is printed as
    // a number just like 99.
    Print_cmd_type(names, 3) << ";";
    Print_cmd_type(names, 14) << ";";
    Print_cmd_type(names, 99);
    EXPECT_EQ("Unknown command, 3;S_SELECT_NODE_IDS;Unknown command, 99", names.str());
}

TEST_F(StoreTest, SchemaObjectsFollowTheDedupFlag) {
    { Opened(); }
    // SQLite creates sqlite_sequence by itself once a table uses AUTOINCREMENT. Comparing the full
    // list also catches a table added by accident.
    EXPECT_EQ(
        "sqlite_sequence;sync_should_quit_table;sync_snap_counters_table;sync_snapdb_journal;"
        "sync_snapdb_table;sync_snapmeta_table;",
        Names("table"));
    EXPECT_EQ("callback_state_trigger_ondel;", Names("trigger"));
    const std::string plain = Names("index");
    EXPECT_NE(std::string::npos, plain.find("i2state;"));
    EXPECT_EQ(std::string::npos, plain.find("i2state_c_cont_csum"));
    EXPECT_NE(std::string::npos, plain.find("i2peer_nid;"));
    {
        Second_connection c(Db_file(dir.path()));
        // A new database already holds one counters row, with all six values zero.
        EXPECT_EQ("0|0|0|0|0|0;", c.Query("SELECT * FROM sync_snap_counters_table;"));
    }
    // Reopening with the flag set switches the index.
    Pair_config dedup;
    dedup.dedup = true;
    { Opened(dedup); }
    const std::string switched = Names("index");
    // The old index has to be dropped on reopening, not merely joined by the new one.
    EXPECT_EQ(std::string::npos, switched.find("i2state;"));
    EXPECT_NE(std::string::npos, switched.find("i2state_c_cont_csum;"));
}

// Here no plain index ever exists to be replaced, so this covers creation, where the previous test
// covers the switch.
TEST_F(StoreTest, NewDatabaseWithDedupHasOnlyTheDedupIndex) {
    Pair_config dedup;
    dedup.dedup = true;
    { Opened(dedup); }
    const std::string names = Names("index");
    EXPECT_EQ(std::string::npos, names.find("i2state;"));
    EXPECT_NE(std::string::npos, names.find("i2state_c_cont_csum;"));
}

TEST_F(StoreTest, MissingCountersRowStillOpens) {
    LogCapture log;
    {
        // The refused insert is only logged and Open still returns 0, unlike a failed prepare,
        // which makes Open fail.
        Deny_scope deny(SQLITE_INSERT, "sync_snap_counters_table");
        auto db = Make_db(dir.path(), &handler);
        EXPECT_EQ(0, db->Open());
    }
    EXPECT_TRUE(log.Has("Error inserting counters record"));
    Second_connection c(Db_file(dir.path()));
    EXPECT_EQ("", c.Query("SELECT * FROM sync_snap_counters_table;"));
}

TEST_F(StoreTest, FailedFifthPrepareLeavesTheRestUnprepared) {
    // Naming the column limits the refusal to statements that update sync_uuid; others, such as
    // the max_recid update, touch the same table.
    Deny_scope deny(SQLITE_UPDATE, "sync_snapmeta_table", "sync_uuid");
    auto db = Make_db(dir.path(), &handler);
    EXPECT_EQ(SSDB_DB_ERROR, db->Open());
    // Preparation stops at the first failure: slots 0 to 3 are filled, and everything from 4 on
    // stays null.
    for (int i = 0; i < Sqlite3_SSDB::STMT_COUNT; ++i) EXPECT_EQ(i < 4, db->Statement(i) != nullptr) << i;
    // A failed Open still needs a Close, which must cope with a partly filled statement set.
    EXPECT_EQ(0, db->Close());
    EXPECT_EQ(nullptr, db->Connection());
    EXPECT_EQ(0, db->Close());  // a second close returns at once
}

TEST_F(StoreTest, StatementTextsAreTheFormat) {
    auto db = Opened();
    for (int i = 0; i < Sqlite3_SSDB::STMT_COUNT; ++i) {
        ASSERT_NE(nullptr, db->Statement(i)) << i;
        // SQLite keeps the text up to the end of the statement.
        std::string text = Sqlite3_SSDB::Statement_text(i);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        EXPECT_EQ(text, sqlite3_sql(db->Statement(i))) << i;
    }
    EXPECT_EQ("UPDATE sync_snapmeta_table SET max_recid=max_recid+10000;",
              Sqlite3_SSDB::Statement_text(Sqlite3_SSDB::STMT_UPDATE_MAX_RECID));
    EXPECT_EQ(
        "SELECT c_meta_path FROM sync_snapdb_table WHERE (state=19 AND c_cont_csum=?) AND 1 = "
        "callback_cache_filter_check(record_id) limit 1;",
        Sqlite3_SSDB::Statement_text(Sqlite3_SSDB::STMT_SELECT_CKSUM));
}

TEST_F(StoreTest, ShouldQuitOncePerRequest) {
    auto db = Opened();
    EXPECT_FALSE(db->Should_quit());
    Second_connection other(Db_file(dir.path()));
    // Two rows count as one request: the first call answers true and removes both, so the second
    // finds nothing. A later row raises the request again.
    ASSERT_TRUE(other.Exec("INSERT INTO sync_should_quit_table (id) VALUES (1), (2);"));
    EXPECT_TRUE(db->Should_quit());
    EXPECT_FALSE(db->Should_quit());
    EXPECT_EQ("", other.Query("SELECT id FROM sync_should_quit_table;"));
    ASSERT_TRUE(other.Exec("INSERT INTO sync_should_quit_table (id) VALUES (5);"));
    EXPECT_TRUE(db->Should_quit());
}

TEST_F(StoreTest, FilterCheckFunction) {
    tv_list* rules = nullptr;
    ASSERT_EQ(TV_OK, tv_list_create(&rules, nullptr, nullptr));
    ASSERT_EQ(TV_OK, tv_filter_list_add(rules, "-", "*.tmp", 0, nullptr));
    Pair_config c;
    // The store only borrows the rules. The inner block ends its life before the list is destroyed
    // below.
    c.filters = rules;
    {
        auto db = Opened(c);
        const struct {
            const char* call;
            const char* answer;
        } cases[] = {
            {"callback_filter_check(2, '/a.txt')", "1"}, {"callback_filter_check(2, '/d/a.tmp')", "0"},
            {"callback_filter_check(2, 'a.txt')", "0"},  // not a pair path
            {"callback_filter_check(1, '/dir')", "1"},   {"callback_cache_filter_check(5)", "1"},
            {"callback_delete_children(5, 1)", "1"},
        };
        for (const auto& k : cases) {
            std::string out;
            ASSERT_EQ(0, db->Execute_generic_cmd(std::string("SELECT ") + k.call + " AS v;", out)) << k.call;
            EXPECT_EQ(std::string("(v=") + k.answer + ")#", out) << k.call;
        }
        EXPECT_EQ("- *.tmp", db->Filter_text());
    }
    tv_list_destroy(&rules);
}

TEST_F(StoreTest, DeleteTriggerCountsOnlyWhileCounting) {
    {
        // This store lives only for the statement. It creates the schema and closes, so that the
        // rows can be planted from outside.
        Opened();
        Second_connection c(Db_file(dir.path()));
        for (uint64_t id = 1; id <= 6; ++id)
            ASSERT_TRUE(Insert_row(c, id, SS_SYNCD, FT_FILE, "/f" + std::to_string(id), 10));
    }
    auto db = Opened();
    // After the cleanup the counts match the planted rows: 6 paths and 6 * 10 = 60 bytes.
    ASSERT_EQ(0, db->Cleanup_db());
    ASSERT_EQ(6u, db->Path_count(SS_SYNCD));
    ASSERT_EQ(60u, db->Byte_count(SS_SYNCD));
    std::string out;
    ASSERT_EQ(0, db->Execute_generic_cmd("DELETE FROM sync_snapdb_table WHERE record_id <= 4;", out));
    EXPECT_EQ(6u, db->Path_count(SS_SYNCD));  // counted into the deltas only
    // The trigger has gathered four paths and 40 bytes. Until this call the counts lag behind the
    // table; afterwards they are 6 - 4 = 2 and 60 - 40 = 20.
    db->Apply_callback_counters(0);
    EXPECT_EQ(2u, db->Path_count(SS_SYNCD));
    EXPECT_EQ(20u, db->Byte_count(SS_SYNCD));
}

}  // namespace
