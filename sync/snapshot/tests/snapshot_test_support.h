// Shared pieces of the snapshot store's tests: an error handler that records
// what it is told, a factory for the pair's database object in a temporary
// folder, a second connection that reads and writes the file the way another
// process would, the storage mode restored after a test, and a connection
// authorizer that makes chosen statements fail for real.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sqlite3_ssdb.h"
#include "sync_result_codes.h"

class Recording_error_handler : public Error_handler {
public:
    void Notify_error(int32_t code, const std::string& text) override { reports.emplace_back(code, text); }
    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& r : reports) n += r.second == text ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int32_t, std::string>> reports;
};

struct Pair_config {
    std::string pairname = "pair1";
    std::string direction = "bidi";
    std::string checksum = "md5";
    std::string db_sync_on = "1";
    bool dedup = false;
    tv_list* filters = nullptr;
    int64_t exclude_dirs_older_than = -1;
};

// The database object of a pair whose local database directory is dir; its
// file is dir + "/priv/snap.db". Busy and back-off sleeps return at once.
inline std::unique_ptr<Sqlite3_SSDB> Make_db(const std::string& dir, Recording_error_handler* handler,
                                             const Pair_config& c = Pair_config()) {
    auto db =
        std::make_unique<Sqlite3_SSDB>("P", c.pairname, "/local", "priv", "host", "/remote", c.direction, c.checksum,
                                       c.db_sync_on, dir, c.dedup, c.filters, handler, c.exclude_dirs_older_than);
    db->Set_sleep([](uint32_t) {});
    return db;
}

inline std::string Db_file(const std::string& dir) { return dir + "/priv/snap.db"; }

// A second connection to a database file.
class Second_connection {
public:
    explicit Second_connection(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~Second_connection() { sqlite3_close(db_); }
    Second_connection(const Second_connection&) = delete;
    Second_connection& operator=(const Second_connection&) = delete;

    bool Ok() const { return db_ != nullptr; }
    // Runs sql; true on success.
    bool Exec(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) last_error = error ? error : "";
        sqlite3_free(error);
        return rc == SQLITE_OK;
    }
    // The rows of a query as "v1|v2;v1|v2;" (NULL as "NULL").
    std::string Query(const std::string& sql) {
        std::string out;
        char* error = nullptr;
        const int rc = sqlite3_exec(
            db_, sql.c_str(),
            [](void* data, int columns, char** values, char**) {
                std::string& o = *static_cast<std::string*>(data);
                for (int i = 0; i < columns; ++i) o += std::string(i ? "|" : "") + (values[i] ? values[i] : "NULL");
                o += ";";
                return 0;
            },
            &out, &error);
        if (rc != SQLITE_OK) out = std::string("ERROR: ") + (error ? error : "");
        sqlite3_free(error);
        return out;
    }
    sqlite3* Handle() const { return db_; }
    std::string last_error;

private:
    sqlite3* db_ = nullptr;
};

// Puts the process-wide storage mode back to a plain file when a test ends.
class Storage_scope {
public:
    explicit Storage_scope(int mode) { Sqlite3_SSDB::Set_storage(mode, ""); }
    ~Storage_scope() { Sqlite3_SSDB::Set_storage(SSDB_STORAGE_DISK, ""); }
    Storage_scope(const Storage_scope&) = delete;
    Storage_scope& operator=(const Storage_scope&) = delete;
};

// While it lives, every connection opened afterwards refuses statements that
// match: an action (SQLITE_INSERT, SQLITE_UPDATE, ...) on a table, and for
// an update optionally one column. Removed again when the object goes.
class Deny_scope {
public:
    Deny_scope(int action, std::string table, std::string column = "") {
        Rule() = {action, std::move(table), std::move(column)};
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&Install));
    }
    ~Deny_scope() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&Install));
        Rule() = {};
    }
    Deny_scope(const Deny_scope&) = delete;
    Deny_scope& operator=(const Deny_scope&) = delete;

private:
    struct Deny_rule {
        int action = -1;
        std::string table;
        std::string column;
    };
    static Deny_rule& Rule() {
        static Deny_rule rule;
        return rule;
    }
    static int Authorize(void*, int action, const char* a, const char* b, const char*, const char*) {
        const Deny_rule& r = Rule();
        if (action != r.action || !a || r.table != a) return SQLITE_OK;
        if (!r.column.empty() && (!b || r.column != b)) return SQLITE_OK;
        return SQLITE_DENY;
    }
    static int Install(sqlite3* db, char**, const void*) {
        sqlite3_set_authorizer(db, Authorize, nullptr);
        return SQLITE_OK;
    }
};

inline std::string Read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Inserts a row into sync_snapdb_table through a second connection.
inline bool Insert_row(Second_connection& c, uint64_t id, int state, int type, const std::string& path, uint64_t size,
                       int tobe_deleted = 0) {
    return c.Exec(
        "INSERT INTO sync_snapdb_table (record_id, state, c_meta_type, c_meta_path, c_cont_size, "
        "tobe_deleted, f_meta_path) VALUES (" +
        std::to_string(id) + "," + std::to_string(state) + "," + std::to_string(type) + ",'" + path + "'," +
        std::to_string(size) + "," + std::to_string(tobe_deleted) + ",'" + path + "');");
}
