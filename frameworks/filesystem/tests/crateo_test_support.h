// What the package-exchange tests share: a fixture with the loopback
// stand-in as the package server (discovery, feeds, tokens), a
// package-exchange account on it, and builders of feed entries.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "CrateoApi.h"
#include "CrateoConstants.h"
#include "FSItemTypes.h"
#include "SerializationRegistry.h"
#include "lock_test_support.h"

namespace fstest {

// A feed around the entries, with a "next" link when asked.
inline std::string crateoFeed(const std::string& entries, bool withNext) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed xmlns=\"" + Tavela::Crateo::V2::kAtomNamespace +
           "\" xmlns:pkg=\"" + Tavela::Crateo::V2::kPackageNamespace + "\">\n<title>box</title>\n" +
           (withNext ? "<link rel=\"next\" href=\"https://crateo.test/inbox.atom?page=2\"/>\n" : "") + entries +
           "</feed>\n";
}

// One package: its package link when given, and one enclosure per URL.
inline std::string crateoEntry(const std::string& id, const std::string& title, const std::string& packageUrl,
                               const std::vector<std::string>& files = {}, const std::string& type = "text/plain") {
    std::string xml = "<entry><id>" + id + "</id><title>" + title + "</title><updated>2026-02-03T04:05:06Z</updated>";
    if (!packageUrl.empty()) xml += "<link rel=\"package\" href=\"" + packageUrl + "\"/>";
    for (const auto& file : files)
        xml += "<link rel=\"enclosure\"" + (type.empty() ? std::string() : " type=\"" + type + "\"") +
               " size=\"5\" href=\"" + file + "\"/>";
    return xml + "</entry>\n";
}

class CrateoFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerHttpClient();
        Tavela::Foundation::ServiceLocator::registerFactory<Tavela::Http::HttpClient>(
            true, [](const std::string&) { return std::make_shared<Tavela::Http::HttpClient>(); });
        stub = new Tavela::Testing::ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        using Tavela::Foundation::ServiceLocator;
        stub->clear();
        ServiceLocator::registerInstance<Tavela::Crateo::V2::CrateoApi>(
            std::make_shared<Tavela::Crateo::V2::CrateoApi>());
        account = std::make_shared<Tavela::FileSystem::Account>();
        account->id = "cx";
        account->name = "Exchange";
        account->host = stub->baseUrl() + "/crateo";
        account->user = "alice";
        account->crateoServices = Tavela::Foundation::fromJsonString<Tavela::FileSystem::CrateoServices>(
            "{\"" + Tavela::Crateo::V2::kPackageAccessServiceType + "\": \"" + stub->baseUrl() +
            "/feeds/inbox.atom\"}");
        services.accounts->put(account);
        stub->route("GET", "/crateo", 200, discovery());
        root = services.facade->getRoot("rv");
        top = std::make_shared<Tavela::FileSystem::AccountFSItem>(root, *account);
    }
    std::string discovery() const {
        return "<?xml version=\"1.0\"?><xrds:XRDS xmlns:xrds=\"xri://$xrds\" xmlns=\"xri://$xrd*($v*2.0)\"><XRD>"
               "<Service><Type>" +
               Tavela::Crateo::V2::kPackageAccessServiceType + "</Type><URI>" + stub->baseUrl() +
               "/feeds/inbox.atom</URI></Service><Service><Type>" + Tavela::Crateo::V2::kIssueTokenServiceType +
               "</Type><URI>" + stub->baseUrl() + "/token</URI></Service></XRD></xrds:XRDS>";
    }
    std::vector<Tavela::Testing::StubRequest> sent(const std::string& path) {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub->requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    // A package item below the inbox, as the listing makes it.
    std::shared_ptr<Tavela::FileSystem::CrateoPackageFSItem> packageItem(const std::string& packageUrl,
                                                                         const std::vector<std::string>& files,
                                                                         const std::string& type = "text/plain") {
        auto package = std::make_shared<Tavela::Crateo::V2::CrateoPackage>();
        package->id = "p1";
        package->title = "Figures";
        package->updated = "2026-02-03T04:05:06Z";
        if (!packageUrl.empty()) package->links["package"] = packageUrl;
        for (const auto& url : files) {
            auto file = std::make_shared<Tavela::Crateo::V2::CrateoFile>();
            file->type = type;
            file->size = 5;
            file->drexUrl = std::make_shared<Tavela::Crateo::V2::DrexUrl>(url);
            package->files.push_back(file);
        }
        auto inbox = std::make_shared<Tavela::FileSystem::CrateoBoxFSItem>(top, 1);
        return std::make_shared<Tavela::FileSystem::CrateoPackageFSItem>(inbox, package);
    }

    static Tavela::Testing::ApiStub* stub;
    BuilderServices services;
    std::shared_ptr<Tavela::FileSystem::Account> account;
    std::shared_ptr<Tavela::FileSystem::FSItem> root;
    std::shared_ptr<Tavela::FileSystem::AccountFSItem> top;
};

}  // namespace fstest
