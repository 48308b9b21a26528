// Core::FSAccountProvider: how the remote file system reaches the program's
// accounts. In this form it knows none: every look-up gives an empty result,
// as for an unknown account.
//
// Thread rule: any thread may call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Account.h"

namespace Core {

class FSAccountProvider : public Tavela::FileSystem::AccountProvider {
public:
    FSAccountProvider() = default;
    std::vector<std::shared_ptr<Tavela::FileSystem::Account>> getAccounts() override { return {}; }
    std::shared_ptr<Tavela::FileSystem::Account> getAccount(const std::string&) override { return nullptr; }
    std::string getBearerToken(const std::string&) override { return std::string(); }
    std::string getPassword(const std::string&) override { return std::string(); }
    std::string getStorageUrl(const std::string&) override { return std::string(); }
};

}  // namespace Core
