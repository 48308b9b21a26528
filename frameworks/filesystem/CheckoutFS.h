// The "My Checkouts" folder's file system ("checkouts"): one item per lock
// record of the lock manager. Locks of the same name that follow each other
// in the manager's order are told apart by a number ("report.docx",
// "report.docx [2]", ...).
//
// Thread rule: no state beyond the lock manager, which guards its own.
#pragma once

#include <memory>
#include <string>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FileLocksManager;

class CheckoutFS : public IFileSystemHandler {
public:
    // The lock manager from the service container.
    CheckoutFS();
    ~CheckoutFS() override;

    bool supportsGetItemById() override { return true; }
    bool supportsGetItemByName() override { return true; }
    // The item of the lock stored under the id, or none.
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    // The first item of that (numbered) name, or none.
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    // Every item whatever the page; total is their number, finished set.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;

    // One item per lock, with the numbered names.
    ItemList listCheckouts(const ItemPtr& parent);

private:
    std::shared_ptr<FileLocksManager> m_locks;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::CheckoutFS)
