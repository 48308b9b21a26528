// Snapshot database files for the set-up tests (see setup_fixture.h).
#include <sqlite3.h>

#include "setup_fixture.h"

namespace setup_test {

// Writes a database holding one snapshot row, with pair name and direction fixed. It needs a path
// without that table, as CREATE TABLE fails on an existing one and the result is then false.
bool Write_snapshot_db(const std::string& path, const std::string& ldir, const std::string& rhost,
                       const std::string& rdir, const std::string& inode_format, const std::string& checksum) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        // A failed open can still leave a handle that has to be released.
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* insert = nullptr;
    // The table must exist before the INSERT can be prepared, so the order matters.
    bool ok = sqlite3_exec(db,
                           "CREATE TABLE sync_snapmeta_table (dbversion TEXT, pairname TEXT, ldir TEXT, rhost TEXT, "
                           "rdir TEXT, direction TEXT, inode_format TEXT, checksum TEXT);",
                           nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO sync_snapmeta_table VALUES (?, 'pair1', ?, ?, ?, 'pull', ?, ?);", -1,
                                 &insert, nullptr) == SQLITE_OK;
    const std::string version = Sqlite3_SSDB::SCHEMA_VERSION;
    // Same order as the question marks in the INSERT; SQLite numbers them from 1, hence i + 1.
    const std::string* texts[] = {&version, &ldir, &rhost, &rdir, &inode_format, &checksum};
    for (int i = 0; ok && i < 6; ++i)
        ok = sqlite3_bind_text(insert, i + 1, texts[i]->c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK;
    ok = ok && sqlite3_step(insert) == SQLITE_DONE;
    // Finalized before closing, because an open statement would keep sqlite3_close from
    // succeeding.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return ok;
}

}  // namespace setup_test
