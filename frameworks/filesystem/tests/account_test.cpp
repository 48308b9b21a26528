// The account view: records read from an account's JSON, and which
// applications and services each account offers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "Attribute.h"
#include "CrateoConstants.h"

using Tavela::FileSystem::Account;
using Tavela::Foundation::fromJsonString;

namespace {

std::shared_ptr<Account> accountFrom(const std::string& json) {
    auto account = fromJsonString<Account>(json);
    EXPECT_TRUE(account) << json;
    return account ? account : std::make_shared<Account>();
}

std::string node(const std::string& application) {
    return R"({"id": "a1", "node_services": {"application": ")" + application + R"("}})";
}

}  // namespace

TEST(AccountView, AppsAndServicesByAccount) {
    const std::string crateo = R"({"id": "a2", "crateo_services": {")" + Tavela::Crateo::V2::kPackageAccessServiceType +
                               R"(": "https://crateo.test/feeds/inbox.atom", "other": "x"}})";
    const std::string crateoWithoutAccess =
        R"({"id": "a3", "crateo_services": {")" + Tavela::Crateo::V2::kIssueTokenServiceType + R"(": "https://t"}})";
    const std::string files = R"({"id": "a4", "files_services": {"API_URL": "https://api.test/v1", "ORG": "o"}})";
    const std::string filesWithoutUrl = R"({"id": "a5", "files_services": {"CLIENT_ID": "c"}})";
    const std::string none = R"({"id": "a6", "host": "h.test"})";

    const std::vector<std::string> apps = {"node", "shares", "shares2", "sharepoint", "crateo", "files", "Node", "x"};
    struct Case {
        const char* what;
        std::string json;
        std::vector<bool> want;  // one answer per entry of apps
    };
    const std::vector<Case> cases = {
        {"node", node("node"), {true, false, false, false, false, false, false, false}},
        {"shares", node("shares"), {false, true, false, false, false, false, false, false}},
        {"shares2", node("shares2"), {false, false, true, false, false, false, false, false}},
        {"collaboration", node("Tavela Sharepoint"), {false, false, false, true, false, false, false, false}},
        {"collaboration, short name", node("sharepoint"), {false, false, false, false, false, false, false, false}},
        {"node, other case", node("Node"), {false, false, false, false, false, false, false, false}},
        {"crateo", crateo, {false, false, false, false, true, false, false, false}},
        {"crateo without package access",
         crateoWithoutAccess,
         {false, false, false, false, false, false, false, false}},
        {"files", files, {false, false, false, false, false, true, false, false}},
        {"files without API_URL", filesWithoutUrl, {false, false, false, false, false, false, false, false}},
        {"no services", none, {false, false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto account = accountFrom(c.json);
        for (size_t i = 0; i < apps.size(); ++i) {
            EXPECT_EQ(c.want[i], account->hasApp(apps[i])) << apps[i];
            EXPECT_EQ(c.want[i], account->hasService(apps[i])) << apps[i];
        }
    }
}

TEST(AccountView, RecordsFromTheAccountsJson) {
    auto account = accountFrom(R"({
        "authentication_type": "basic", "host": "h.test", "id": "acct-1", "name": "Work",
        "sso_host_type": 2, "storage_page_blobs": true, "user": "alice", "version": 3,
        "files_services": {"API_URL": "https://api.test/v1", "CLIENT_ID": "cid", "OAUTH_URL": "https://o",
                           "ORG": "org", "SELF_DATA": "{\"id\": \"u1\"}"},
        "crateo_services": {")" +
                               Tavela::Crateo::V2::kPackageAccessServiceType +
                               R"(": "https://crateo.test/inbox.atom"},
        "unknown": 1})");
    EXPECT_EQ("basic", account->authenticationType);
    EXPECT_EQ("h.test", account->host);
    EXPECT_EQ("acct-1", account->id);
    EXPECT_EQ("Work", account->name);
    EXPECT_EQ(2u, account->ssoHostType);
    EXPECT_TRUE(account->storagePageBlobs);
    EXPECT_EQ("alice", account->user);
    EXPECT_EQ(3u, account->version);
    ASSERT_TRUE(account->filesServices);
    EXPECT_EQ("https://api.test/v1", account->filesServices->apiUrl);
    EXPECT_EQ("cid", account->filesServices->clientId);
    EXPECT_EQ("https://o", account->filesServices->oauthUrl);
    EXPECT_EQ("org", account->filesServices->org);
    EXPECT_EQ("{\"id\": \"u1\"}", account->filesServices->selfData);
    ASSERT_TRUE(account->crateoServices);
    EXPECT_EQ("https://crateo.test/inbox.atom", account->crateoServices->packageAccess());
    EXPECT_EQ("", account->crateoServices->address("missing"));
    // No node information: the node rows all answer false.
    EXPECT_FALSE(account->nodeServices);
    for (const char* app : {"node", "shares", "shares2", "sharepoint"}) EXPECT_FALSE(account->hasApp(app));

    // A new record: empty texts, zero numbers, no service records.
    Account fresh;
    EXPECT_EQ("", fresh.id);
    EXPECT_EQ(0u, fresh.version);
    EXPECT_FALSE(fresh.storagePageBlobs);
    EXPECT_FALSE(fresh.crateoServices || fresh.filesServices || fresh.nodeServices);
    EXPECT_FALSE(fresh.hasApp("crateo"));
}
