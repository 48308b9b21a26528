// Mailboxes, feed pages and package files of package-exchange accounts.
#include "CrateoFS.h"

#include <algorithm>

#include "Account.h"
#include "AppError.h"
#include "AuthError.h"
#include "CheckedConversions.h"
#include "CrateoApi.h"
#include "FSItemTypes.h"
#include "HttpUrl.h"
#include "ServiceContainer.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::AuthError;
using Foundation::ServiceLocator;
using namespace Crateo::V2;

namespace {

constexpr int kMissingData = 0;
constexpr int kAccountError = 1000;
constexpr int32_t kUnauthorized = 401;
constexpr int32_t kForbidden = 403;
const std::string kCrateoApiName = "crateo";
const std::string kBoxTypeProperty = "box_type";
const std::string kNextRel = "next";

}  // namespace

CrateoBoxFS::ItemList CrateoBoxFS::list(const ItemPtr& parent, ListOptions& options) {
    ItemList boxes;
    for (int32_t code : {MailboxInbox, MailboxSent, MailboxArchived})
        boxes.push_back(std::make_shared<CrateoBoxFSItem>(parent, code));
    options.total = static_cast<int32_t>(boxes.size());
    options.finished = true;
    return boxes;
}

CrateoPackageFS::CrateoPackageFS()
    : m_accounts(ServiceLocator::resolveNamed<AccountProvider>()), m_api(ServiceLocator::resolveNamed<CrateoApi>()) {}

CrateoPackageFS::~CrateoPackageFS() = default;

CrateoPackageFS::ItemList CrateoPackageFS::list(const ItemPtr& parent, ListOptions& options) {
    if (!parent) return ItemList();
    const std::string accountId = parent->accountId();
    auto feed = std::make_shared<CrateoInboxRequest>();
    feed->mailbox = CrateoApi::mailboxFromName(parent->getProp(kBoxTypeProperty));
    feed->page = options.page;
    feed->count = std::min(options.perPage, kMaxPerPage);

    auto answer = m_api->getInbox(createApiRequest(parent, kCrateoApiName), feed);
    if (!answer) throw AppError(kMissingData, "browse failed");
    if (!answer->succeeded()) {
        // Every failing status of the feed is reported as an authentication
        // error, 5xx included: callers must look at the code and must not
        // ask the user for credentials when the server itself failed.
        if (answer->status == kUnauthorized || answer->status == kForbidden) throw AuthError(answer->status, accountId);
        throw AuthError(answer->status, accountId, answer->body);
    }
    ItemList packages;
    if (answer->data) {
        for (const auto& package : answer->data->packages)
            if (package) packages.push_back(std::make_shared<CrateoPackageFSItem>(parent, package));
    }
    options.finished = packages.empty() || !answer->data || answer->data->link(kNextRel).empty();
    return packages;
}

Http::HttpRequest CrateoPackageFS::createApiRequest(const ItemPtr& item, const std::string& apiName) {
    if (apiName != kCrateoApiName || !item) return Http::HttpRequest();
    const std::string accountId = item->accountId();
    auto account = m_accounts->getAccount(accountId);
    if (!account || !account->crateoServices) throw AppError(kAccountError, "Invalid crateo account");
    const std::string token = m_accounts->getBearerToken(accountId);
    const std::string password = m_accounts->getPassword(accountId);
    return Http::HttpRequest(Http::HttpUrl(account->host), account->user, password, token, std::string());
}

CrateoFilesFS::ItemPtr CrateoFilesFS::getItemById(const ItemPtr& parent, const std::string& id) {
    auto owner = std::dynamic_pointer_cast<CrateoPackageFSItem>(parent);
    if (!owner || !owner->package) return nullptr;
    const int index = checkedStoi(id);
    // The index comes from the caller: checked against the files, never
    // used unchecked.
    const auto& file = checkedAt(owner->package->files, index);
    return std::make_shared<CrateoFilesFSItem>(parent, index, file);
}

CrateoFilesFS::ItemList CrateoFilesFS::list(const ItemPtr& parent, ListOptions& options) {
    auto owner = std::dynamic_pointer_cast<CrateoPackageFSItem>(parent);
    if (!owner || !owner->package) return ItemList();
    ItemList files;
    const auto& all = owner->package->files;
    for (size_t i = 0; i < all.size(); ++i)
        files.push_back(std::make_shared<CrateoFilesFSItem>(parent, static_cast<int32_t>(i), all[i]));
    options.total = static_cast<int32_t>(files.size());
    options.finished = true;
    return files;
}

}  // namespace FileSystem
}  // namespace Tavela
