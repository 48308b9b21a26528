// The shared data file reader on real SQLite files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "DataFile.h"
#include "Db.h"
#include "Db/Sqlite.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "TempDir.h"

namespace {

using Didez::Db;
using shelltest::writeTable;

class SharedDataFile : public shelltest::TaskMemFixture {
protected:
    // Members are initialized in the order of their declaration, and file_ asks dir_ for its path,
    // so dir_ has to come first.
    TempDir dir_;
    std::string file_ = dir_.file("taveladrive.data");
};

TEST_F(SharedDataFile, LastRowOfAnIdWinsAndNullReadsEmpty) {
    // The id b is written twice and the later row, n 2, is kept. The null of a reads as an empty
    // text, and its id is still listed.
    ASSERT_TRUE(writeTable(file_, "sync", {{"b", "{\"n\":1}"}, {"a", nullptr}, {"b", "{\"n\":2}"}}));
    Db db(file_);
    const std::map<std::string, std::string> expected{{"a", ""}, {"b", "{\"n\":2}"}};
    EXPECT_EQ(expected, db.selectAll("sync"));
}

TEST_F(SharedDataFile, MissingOrEmptyTablesReadAsNoRows) {
    ASSERT_TRUE(writeTable(file_, "settings", {}));
    Db db(file_);
    EXPECT_TRUE(db.selectAll("settings").empty());
    // This table does not exist in the file at all, and it still reads as empty instead of raising
    // an error.
    EXPECT_TRUE(db.selectAll("crateo_inbox").empty());
}

TEST_F(SharedDataFile, ATableWithoutDataRaisesTheFieldError) {
    // The third argument replaces the usual columns, so the row exists but has no column named
    // data to read.
    ASSERT_TRUE(writeTable(file_, "account", {{"a", "x"}}, "id text, payload text"));
    Db db(file_);
    try {
        db.selectAll("account");
        ADD_FAILURE() << "a table without data";
    } catch (const SQLiteException& e) {
        EXPECT_EQ(SQLiteException::CPPSQLITE_ERROR, e.errorCode());
        EXPECT_NE(std::string::npos, std::string(e.errorMessage()).find("Invalid field name requested"));
    }
}

TEST_F(SharedDataFile, OnlyTheExtensionsTablesCanBeNamed) {
    ASSERT_TRUE(writeTable(file_, "transfer", {{"a", "x"}}));
    Db db(file_);
    // The transfer table exists and is refused all the same, and a permitted name followed by more
    // text does not count as that name.
    for (const char* table : {"transfer", "sync; drop table sync", "sqlite_master", ""})
        EXPECT_THROW(db.selectAll(table), SQLiteException) << table;
}

TEST_F(SharedDataFile, AMissingFileIsNeverCreated) {
    try {
        Db db(file_);
        ADD_FAILURE() << "opened a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("SQLITE_CANTOPEN[14]")) << e.what();
    }
    // SQLite creates a missing file by default, so the reader has to open it without that.
    EXPECT_FALSE(Didez::pathExists(file_));
}

TEST_F(SharedDataFile, AFileThatIsNotADatabaseFailsTheRead) {
    std::ofstream(file_) << "this is not a database file, only some text that is long enough to fill a header";
    // SQLite may open such a file without complaint and notice its content only at the first
    // statement, so the block covers the read as well.
    EXPECT_THROW(
        {
            Db db(file_);
            db.selectAll("sync");
        },
        SQLiteException);
}

}  // namespace
