// What the sign-on library's tests share: a fixture with a temp folder, a
// data-protection key folder of its own and the caller's database path in
// it, and raw access to the token table the way another program would see it.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "TokenStore.h"

namespace ssotest {

class StoreFixture : public ::testing::Test {
protected:
    // The caller's database; the store lies beside it as "main-sso.data".
    std::string callerDb() const { return tmp_.file("main.data"); }
    std::string storeFile() const { return tmp_.file("main-sso.data"); }
    const TempDir& tmp() const { return tmp_; }

    // Runs one statement on the store file; the first column of the first
    // row, or "" (and no row: the text "<none>").
    std::string sql(const std::string& statement, const std::string& bind = std::string()) const {
        sqlite3* db = nullptr;
        std::string out = "<none>";
        if (sqlite3_open(storeFile().c_str(), &db) != SQLITE_OK) return "<open failed>";
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, statement.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            if (!bind.empty()) sqlite3_bind_text(st, 1, bind.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(st, 0);
                out = text ? reinterpret_cast<const char*>(text) : "";
            }
        } else {
            out = std::string("<error> ") + sqlite3_errmsg(db);
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    // The stored JSON text of an account's row.
    std::string rowData(const std::string& id) const { return sql("select data from tokens where id=?", id); }
    void putRow(const std::string& id, const std::string& data) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storeFile().c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "create table if not exists tokens (id varchar primary key not null,data varchar);", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "insert or replace into tokens (id,data) values (?,?)", -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, data.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    // The settings row the desktop program keeps in its main data file.
    void writeSettings(const std::string& json) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(callerDb().c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "create table if not exists settings (id varchar primary key not null, data varchar)", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db, "insert or replace into settings (id, data) values ('user', ?)", -1, &st, nullptr),
            SQLITE_OK);
        sqlite3_bind_text(st, 1, json.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    int rowCount() const { return std::stoi(sql("select count(*) from tokens")); }

    // Saves through a store of its own, as one export call does.
    int save(const std::string& id, const std::string& uri, int hostType, const std::string& token, int64_t expiry,
             const std::string& user = "") const {
        Sso::TokenStore store(callerDb());
        return store.tokens.saveToken(id, uri, hostType, token, expiry, user);
    }
    std::string read(const std::string& id, Sso::TokenModel& record) const {
        Sso::TokenStore store(callerDb());
        return store.tokens.readToken(id, record);
    }
    std::string read(const std::string& id) const {
        Sso::TokenModel record;
        return read(id, record);
    }

    TempDir tmp_{"tv_sso"};
    ScopedEnv keys_{"TV_DATAPROTECT_DIR", tmp_.path() + "/keys"};
};

}  // namespace ssotest
