// What the transfer-builder, node-provider and lock-manager tests share: an
// account provider over a map, and the services every builder needs in the
// container (configuration, cache, cache worker, facade).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Account.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "FilesApi.h"
#include "HttpClient2.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "TransferBuilder.h"
#include "fs_test_support.h"
#include "node/NodeApi.h"

namespace fstest {

// The mutex guards the two maps, not the accounts in them: callers receive shared pointers to the
// stored objects, so a change to an account's fields is seen by every holder and needs its own
// care when threads are involved.
class MapAccounts : public Tavela::FileSystem::AccountProvider {
public:
    using AccountPtr = std::shared_ptr<Tavela::FileSystem::Account>;

    // A Files account whose API lives at apiUrl.
    AccountPtr add(const std::string& id, const std::string& host, const std::string& apiUrl = "") {
        auto account = std::make_shared<Tavela::FileSystem::Account>();
        account->id = id;
        account->host = host;
        account->filesServices = std::make_shared<Tavela::FileSystem::FilesServices>();
        account->filesServices->apiUrl = apiUrl;
        account->filesServices->clientId = "client-" + id;
        std::lock_guard<std::mutex> guard(m_lock);
        // An id used before is replaced. Whoever still holds the old pointer keeps the old
        // account.
        m_accounts[id] = account;
        return account;
    }
    // A Node account named name whose version 2 Node API lives at apiUrl,
    // its node application as given ("node", "shares", ...).
    AccountPtr addNode(const std::string& id, const std::string& name, const std::string& apiUrl,
                       const std::string& application = "node") {
        // The node description is filled in by hand, so adding an account sends no request. Host
        // and user are derived from the id: "acc" gives "node-host-acc" and "user-acc".
        auto account = std::make_shared<Tavela::FileSystem::Account>();
        account->id = id;
        account->name = name;
        account->host = "node-host-" + id;
        account->user = "user-" + id;
        account->nodeServices = std::make_shared<Tavela::Node::V2::NodeInfo>();
        account->nodeServices->application = application;
        auto api = std::make_shared<Tavela::Node::V2::NodeApiInfo>();
        // Stays "node" even when the application is "shares": the parameter changes what the node
        // calls itself, not which API it offers.
        api->name = "node";
        api->version = 2;
        api->url = apiUrl;
        account->nodeServices->apis.push_back(api);
        std::lock_guard<std::mutex> guard(m_lock);
        m_accounts[id] = account;
        return account;
    }
    // Any account as given.
    void put(const AccountPtr& account) {
        std::lock_guard<std::mutex> guard(m_lock);
        // The account must not be null. Its id is read now, so changing the id later does not move
        // the entry.
        m_accounts[account->id] = account;
    }
    // Kept apart from the accounts, so a URL may be set before its account exists.
    void setStorageUrl(const std::string& id, const std::string& url) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_storage[id] = url;
    }
    void remove(const std::string& id) {
        std::lock_guard<std::mutex> guard(m_lock);
        // An unknown id is ignored. A storage URL set for the id stays and applies again if the
        // account is added anew.
        m_accounts.erase(id);
    }
    std::vector<AccountPtr> getAccounts() override {
        std::lock_guard<std::mutex> guard(m_lock);
        // A snapshot in order of id: later additions and removals do not alter a list already
        // handed out.
        std::vector<AccountPtr> all;
        for (auto& entry : m_accounts) all.push_back(entry.second);
        return all;
    }
    AccountPtr getAccount(const std::string& id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_accounts.find(id);
        return found == m_accounts.end() ? nullptr : found->second;
    }
    // Derived from the id without looking at the map, so a test can predict it ("acc" gives
    // "bearer-acc") and an unknown id gets one too.
    std::string getBearerToken(const std::string& id) override { return "bearer-" + id; }
    // Unlike the token, an empty id yields an empty password.
    std::string getPassword(const std::string& id) override { return id.empty() ? "" : "secret-" + id; }
    std::string getStoragePassword(const std::string&) override { return std::string(); }
    // The maps are the sole source, so there is nothing to read again and added accounts survive
    // the call.
    void reload() override {}
    std::string getStorageUrl(const std::string& id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_storage.find(id);
        return found == m_storage.end() ? std::string() : found->second;
    }

private:
    std::mutex m_lock;
    std::map<std::string, AccountPtr> m_accounts;
    std::map<std::string, std::string> m_storage;
};

// Registers configuration, cache, worker, accounts and a fresh facade.
struct BuilderServices {
    // The members with initialisers, config and accounts, exist before this body runs although
    // they are declared below it. The facade has none and is created last, once the services it
    // may look up are registered.
    BuilderServices() {
        using Tavela::Foundation::ServiceLocator;
        using namespace Tavela::FileSystem;
        registerItemTypes();
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        auto c = config;
        ServiceLocator::registerInstance<FSCache>(std::make_shared<FSCache>(c, nullptr));
        ServiceLocator::registerInstance<FSCacheWorker>(std::make_shared<FSCacheWorker>());
        ServiceLocator::registerInstance<AccountProvider>(accounts);
        facade = std::make_shared<FileSystem>();
        ServiceLocator::registerInstance<FileSystem>(facade);
    }
    // The container shares this object and the accounts, so a test can alter them through these
    // members after construction and the registered services see the change.
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<MapAccounts> accounts = std::make_shared<MapAccounts>();
    std::shared_ptr<Tavela::FileSystem::FileSystem> facade;
};

// The process-wide HTTP client the API clients take, for plain loopback.
inline void registerHttpClient() {
    using Tavela::Foundation::ServiceLocator;
    // Makes repeated calls harmless: each suite may ask for the client, and the one registered
    // first stays.
    if (ServiceLocator::isRegistered<Tavela::Http::HttpClient2>()) return;
    Tavela::Testing::registerStubHttpServices();
}

// The clients a lock manager reaches the servers through: the HTTP client,
// the Files and Node API clients and a plain transfer builder.
inline void registerLockClients() {
    using Tavela::Foundation::ServiceLocator;
    // Comes first because the API clients registered below take the HTTP client from the
    // container.
    registerHttpClient();
    ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
    ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
    ServiceLocator::registerFactory<Tavela::FileSystem::TransferBuilder>(
        true, [](const std::string&) { return std::make_shared<Tavela::FileSystem::TransferBuilder>(); });
}

}  // namespace fstest
