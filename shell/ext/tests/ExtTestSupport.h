// What the user-interface tests share: an account provider over a map, the
// module the context-menu handler asks, and the prompt service's records
// cleared for each test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Account.h"
#include "ExternalContextMenu.h"
#include "NseModule.h"
#include "ServiceContainer.h"
#include "TaskMemFixture.h"
#include "ui_prompts.h"

namespace exttest {

class MapAccounts : public Tavela::FileSystem::AccountProvider {
public:
    using AccountPtr = std::shared_ptr<Tavela::FileSystem::Account>;

    AccountPtr add(const std::string& id, const std::string& host) {
        auto account = std::make_shared<Tavela::FileSystem::Account>();
        account->id = id;
        account->host = host;
        std::lock_guard<std::mutex> guard(m_lock);
        m_accounts[id] = account;
        return account;
    }
    int reloads() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reloads;
    }
    std::vector<AccountPtr> getAccounts() override {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<AccountPtr> all;
        for (const auto& entry : m_accounts) all.push_back(entry.second);
        return all;
    }
    AccountPtr getAccount(const std::string& id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_accounts.find(id);
        return it == m_accounts.end() ? nullptr : it->second;
    }
    std::string getBearerToken(const std::string&) override { return {}; }
    std::string getPassword(const std::string&) override { return {}; }
    std::string getStoragePassword(const std::string&) override { return {}; }
    std::string getStorageUrl(const std::string&) override { return {}; }
    void reload() override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_reloads;
    }

private:
    std::mutex m_lock;
    std::map<std::string, AccountPtr> m_accounts;
    int m_reloads = 0;
};

// The module the framework's context-menu handler asks: key 11 on, and the
// product's menu with no module start-up (the services are the test's).
class MenuModule : public CNseModule {
public:
    bool getBoolOption(int key) override { return key == kNseCfgOwnMenu; }
    int getIntOption(int) override { return 0; }
    const WCHAR* getTextOption(int) override { return nullptr; }
    HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE, CNseFileSystem**) override { return E_NOTIMPL; }
    HRESULT UpdateRegistryFromResource(UINT, bool, const std::map<std::string, std::string>&) override {
        return E_NOTIMPL;
    }
    UINT CopyCallback(HWND, UINT, UINT, LPCWSTR, DWORD, LPCWSTR, DWORD) override { return 6; }
    std::shared_ptr<CNseContextMenu> CreateContextMenu() override {
        return std::make_shared<Didez::ExternalContextMenu>([] {});
    }
};

// Clears the prompt service before and after each test, and checks that
// every block handed out through the task allocator came back.
class PromptsFixture : public shelltest::TaskMemFixture {
protected:
    void SetUp() override { tvui::Prompts::reset(); }
    void TearDown() override {
        tvui::Prompts::reset();
        TaskMemFixture::TearDown();
    }
};

}  // namespace exttest
