// Benchmark of the product's context menu, run by hand:
//   build/shell/ext/bench/tvdrive_ext_menu_bench [rounds]
// Microseconds per QueryContextMenu with 1, 100 and 1000 cached accounts
// (half of them able to take files), beside a sqlite3 select of 1000 rows of
// a file on disk in the same run: what building the menu from the database
// on every right-click would cost at the least.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "CoreApi.h"
#include "ExternalContextMenu.h"
#include "ServiceContainer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tavela::FileSystem::Account;

class CachedAccounts : public Tavela::FileSystem::AccountProvider {
public:
    explicit CachedAccounts(int count) {
        for (int i = 0; i < count; ++i) {
            auto a = std::make_shared<Account>();
            a->id = "account-" + std::to_string(i);
            a->name = "Account " + std::to_string(i);
            if (i % 2 == 0) {
                a->filesServices = std::make_shared<Tavela::FileSystem::FilesServices>();
                a->filesServices->apiUrl = "https://files.example/api";
            }
            m_accounts.push_back(a);
        }
    }
    std::vector<std::shared_ptr<Account>> getAccounts() override { return m_accounts; }
    std::shared_ptr<Account> getAccount(const std::string&) override { return nullptr; }
    std::string getBearerToken(const std::string&) override { return {}; }
    std::string getPassword(const std::string&) override { return {}; }
    std::string getStoragePassword(const std::string&) override { return {}; }
    std::string getStorageUrl(const std::string&) override { return {}; }
    void reload() override {}

private:
    std::vector<std::shared_ptr<Account>> m_accounts;
};

double menuMicros(int accounts, int rounds) {
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
        std::make_shared<CachedAccounts>(accounts));
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        Didez::ExternalContextMenu menu([] {});
        if (FAILED(menu.SetFiles({u"/home/u/report.pdf"}))) std::abort();
        HMENU shown = CreatePopupMenu();
        if (FAILED(menu.QueryContextMenu(shown, 0, 100, 0x7FFF, CMF_NORMAL))) std::abort();
        DestroyMenu(shown);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

void check(int rc, sqlite3* db) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "sqlite3: %s\n", sqlite3_errmsg(db));
    std::exit(1);
}

// A file of 1000 account rows, as the program's data file keeps them.
std::string makeDatabase() {
    const std::string path = (std::filesystem::temp_directory_path() / "tvdrive_menu_bench.db").string();
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db);
    check(sqlite3_exec(db, "CREATE TABLE accounts(id TEXT PRIMARY KEY, value TEXT)", nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO accounts VALUES(?, ?)", -1, &insert, nullptr), db);
    const std::string value(400, 'x');
    for (int i = 0; i < 1000; ++i) {
        const std::string id = "account-" + std::to_string(i);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    return path;
}

// Opening the file and reading every row, as a refresh of the list does.
double selectMicros(const std::string& path, int rounds) {
    const auto start = Clock::now();
    size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT id, value FROM accounts", -1, &select, nullptr), db);
        while (sqlite3_step(select) == SQLITE_ROW) bytes += static_cast<size_t>(sqlite3_column_bytes(select, 1));
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    if (bytes == 0) std::abort();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds > 0]\n", argv[0]);
        return 2;
    }
    Tavela::Foundation::ServiceLocator::registerInstance<Didez::CoreApi>(std::make_shared<Didez::CoreApi>());
    for (int accounts : {1, 100, 1000})
        std::printf("QueryContextMenu, %4d cached accounts: %9.1f us\n", accounts, menuMicros(accounts, rounds));
    const std::string path = makeDatabase();
    std::printf("sqlite3 select of 1000 rows (open, read, close): %9.1f us\n", selectMicros(path, rounds));
    std::filesystem::remove(path);
    return 0;
}
