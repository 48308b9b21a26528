// One statement on the program's data file from the test's process, as the
// user's own sqlite3 or a backup tool would run it, for the tests that run
// the program and link SQLite.
#pragma once

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "DriveProcess.h"

namespace drivetest {

// The first column of the statement's first row; "" when there is none.
inline std::string onDataFile(const DriveUser& user, const std::string& statement) {
    sqlite3* db = nullptr;
    std::string first;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(user.dataFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr)) << sqlite3_errmsg(db);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
        first = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return first;
}

}  // namespace drivetest
