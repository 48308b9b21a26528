// The root level: accounts and "My Checkouts".
#include "RootFS.h"

#include "Account.h"
#include "AppError.h"
#include "FSItemTypes.h"
#include "FileLocksManager.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::ServiceLocator;

namespace {
const std::string kRootFSAppProperty = "app";
const std::string kNodeApp = "node";
}  // namespace

RootFS::RootFS()
    : m_accounts(ServiceLocator::resolveNamed<AccountProvider>()),
      m_locks(ServiceLocator::resolveNamed<FileLocksManager>()) {}

RootFS::~RootFS() = default;

RootFS::ItemPtr RootFS::find(const ItemPtr& parent, const std::string& text, bool byId) {
    const std::string& checkouts = byId ? MyCheckoutsFSItem::kId : MyCheckoutsFSItem::kName;
    if (text == checkouts && !m_locks->getLocks().empty()) return std::make_shared<MyCheckoutsFSItem>(parent);
    for (const auto& account : m_accounts->getAccounts()) {
        if (!account) continue;
        if ((byId ? account->id : account->name) == text) return std::make_shared<AccountFSItem>(parent, *account);
    }
    return nullptr;
}

RootFS::ItemPtr RootFS::getItemById(const ItemPtr& parent, const std::string& id) { return find(parent, id, true); }

RootFS::ItemPtr RootFS::getItemByName(const ItemPtr& parent, const std::string& name) {
    return find(parent, name, false);
}

RootFS::ItemList RootFS::list(const ItemPtr& parent, ListOptions& options) {
    ItemList result;
    if (!m_locks->getLocks().empty()) result.push_back(std::make_shared<MyCheckoutsFSItem>(parent));
    for (const auto& account : m_accounts->getAccounts()) {
        if (!account) continue;
        std::shared_ptr<AccountFSItem> item;
        try {
            item = std::make_shared<AccountFSItem>(parent, *account);
        } catch (const Foundation::AppError& e) {
            // One account the tree cannot show must not hide the others.
            tv_log_err("RootFS - skipping account[%s] err[%s]", account->name.c_str(), e.what());
            continue;
        }
        result.push_back(item);
        if (item->getProp(kRootFSAppProperty) != kNodeApp) continue;
        try {
            // For its effect only: the listing sets the item's writability.
            ListOptions one;
            one.page = 1;
            one.perPage = 1;
            ServiceLocator::resolveNamed<IFileSystemHandler>(FileSystemNames::Node)->list(item, one);
        } catch (const std::exception& e) {
            tv_log_err("Failed to get root level permissions for account[%s] err[%s]", item->name().c_str(), e.what());
            const auto* error = dynamic_cast<const Foundation::AppError*>(&e);
            if (error && error->code() == kNoAnswerCode) item->setUnanswered(e.what());
        }
    }
    options.total = static_cast<int32_t>(result.size());
    options.finished = true;
    return result;
}

}  // namespace FileSystem
}  // namespace Tavela
