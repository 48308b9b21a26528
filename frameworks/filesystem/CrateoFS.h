// The three levels of a package-exchange account: its mailboxes
// ("crateo_box", no server call), the packages of a mailbox, one feed page
// at a time ("crateo_packages"), and the files of a package, read from the
// package the item carries ("crateo_files", no server call).
//
// Thread rule: no state beyond the services; every call runs on the
// caller's thread; only the package listing waits on the network.
#pragma once

#include <memory>
#include <string>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace Crateo {
namespace V2 {
class CrateoApi;
}
}  // namespace Crateo

namespace FileSystem {

class AccountProvider;

class CrateoBoxFS : public IFileSystemHandler {
public:
    bool supportsGetItemById() override { return false; }
    bool supportsGetItemByName() override { return false; }
    // Inbox, Sent and Archived, in this order; total 3, finished.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
};

class CrateoPackageFS : public IFileSystemHandler {
public:
    // Feed pages ask for at most this many packages.
    static constexpr int32_t kMaxPerPage = 25;

    // The account provider and the package-exchange client from the service
    // container (the container's error when one is missing).
    CrateoPackageFS();
    ~CrateoPackageFS() override;

    bool supportsGetItemById() override { return false; }
    bool supportsGetItemByName() override { return false; }
    // One feed page of the mailbox the item names ("box_type"): one item per
    // package in feed order; finished when the page is empty or the feed
    // has no "next" link. AppError 0 "browse failed" without an answer;
    // AuthError for every failing status (see the source).
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    // For the API name "crateo": the account's server with its user,
    // password and bearer token; an empty request for any other name.
    // AppError 1000 "Invalid crateo account" for an unknown account or one
    // without package-exchange services.
    Http::HttpRequest createApiRequest(const ItemPtr& item, const std::string& apiName) override;

private:
    std::shared_ptr<AccountProvider> m_accounts;
    std::shared_ptr<Crateo::V2::CrateoApi> m_api;
};

class CrateoFilesFS : public IFileSystemHandler {
public:
    bool supportsGetItemById() override { return true; }
    bool supportsGetItemByName() override { return false; }
    // The file whose index the id gives, below a package item that carries
    // its package; none for any other parent. std::invalid_argument
    // "invalid stoi argument" or std::out_of_range "stoi argument out of
    // range" for an id that is not a number, std::out_of_range "invalid
    // vector<T> subscript" for an index outside the package's files.
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    // Every file of the package, in order; total their number, finished.
    // Nothing (options untouched) for a parent without a package.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::CrateoBoxFS)
TAVELA_CLASS_NAME(Tavela::FileSystem::CrateoPackageFS)
TAVELA_CLASS_NAME(Tavela::FileSystem::CrateoFilesFS)
