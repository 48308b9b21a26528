// Test helper: an account provider over a list of account ids, whose
// look-ups can be made to fail, standing in for the extension's own while
// the tests need only which accounts exist.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "AppError.h"

namespace shelltest {

// Accounts by id; a look-up of any account throws while failing is set.
class ListedAccounts : public Tavela::FileSystem::AccountProvider {
public:
    explicit ListedAccounts(std::vector<std::string> ids) : m_ids(std::move(ids)) {}
    bool failing = false;
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override { return {}; }
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string& id) override {
        if (failing) throw Tavela::Foundation::AppError(5, "accounts unreadable");
        for (const std::string& known : m_ids)
            if (known == id) {
                auto a = std::make_shared<Tavela::FileSystem::Account>();
                a->id = id;
                return a;
            }
        return nullptr;
    }
    std::string getBearerToken(const std::string&) override { return {}; }
    std::string getPassword(const std::string&) override { return {}; }
    std::string getStoragePassword(const std::string&) override { return {}; }
    std::string getStorageUrl(const std::string&) override { return {}; }
    void reload() override { ++reloads; }
    int reloads = 0;

private:
    std::vector<std::string> m_ids;
};

}  // namespace shelltest
