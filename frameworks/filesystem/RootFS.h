// The top level of the remote tree ("root"): one account item per account
// and, while a file is checked out, "My Checkouts" first. Listing the level
// also lists one entry of every Node account's top folder, which refreshes
// the account item's writability; a look its server left unanswered is
// remembered on the item, so the folder's listing that follows does not
// wait on that server again.
//
// Thread rule: no state beyond the account provider and the lock manager,
// which guard their own; runs on the caller's thread.
#pragma once

#include <memory>
#include <string>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class AccountProvider;
class FileLocksManager;

class RootFS : public IFileSystemHandler {
public:
    // The account provider and the lock manager from the service container.
    RootFS();
    ~RootFS() override;

    bool supportsGetItemById() override { return true; }
    bool supportsGetItemByName() override { return true; }
    // Ids and names are compared exactly.
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    // The whole level on every call; total is its size, finished set. An
    // account that cannot be shown is logged and left out; the others are
    // listed.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;

private:
    ItemPtr find(const ItemPtr& parent, const std::string& text, bool byId);

    std::shared_ptr<AccountProvider> m_accounts;
    std::shared_ptr<FileLocksManager> m_locks;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::RootFS)
