// Migrations of the record store's data file: DbMigration is the base of a
// numbered migration (its level is the file's level once it has run), and
// Migration_01_ZiriZodur2 gives the desktop program's tables the two version
// columns of the record store's layout and records level 1 in the
// collection "master". The runner, which reads the stored level and runs
// every migration above it, lives in the application shell.
#pragma once

#include <string>

#include "Db/SimpleDbSqlite.h"
#include "Db/Sqlite.h"

namespace Tavela {
namespace Foundation {

class DbMigration {
public:
    explicit DbMigration(int level) : level(level) {}
    virtual ~DbMigration() = default;

    // Performs the migration; throws AppError or SQLiteException on failure.
    virtual void run() = 0;

    int level;  // the file's level after this migration
};

class Migration_01_ZiriZodur2 : public DbMigration {
public:
    // Opens the record store and a connection on the file; an open failure
    // escapes as SQLiteException.
    explicit Migration_01_ZiriZodur2(const std::string& path);

    // Adds whichever of schemaVersion and recordVersion each listed table
    // lacks, then writes level 1. A stored level above 1 is AppError 22
    // before anything changes. There is no transaction: a table upgraded
    // before a failure stays upgraded and is skipped by a later run.
    void run() override;

private:
    std::string m_path;
    sqlite_crud m_db;
    SimpleDbSqlite m_store;
};

}  // namespace Foundation
}  // namespace Tavela
