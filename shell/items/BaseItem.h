// The remote items' base (Didez::BaseItem): the framework's item with the
// item's file-system item, the file-system facade and the file-lock store
// it works with. Every remote item class derives from it.
//
// Thread rule: as the framework's items: one call of the folder at a time.
#pragma once

#include <memory>
#include <string>

#include "NseItem.h"

namespace Tavela {
namespace FileSystem {
class FSItem;
class FileSystem;
class FileLocksManager;
}  // namespace FileSystem
}  // namespace Tavela

namespace Didez {

class BaseItem : public CNseBaseItem {
public:
    // Resolves the file-system facade and the file-lock store (the
    // container's AppError when one is missing).
    BaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
             std::shared_ptr<Tavela::FileSystem::FSItem> item);

    // The item's file-system item; none for the root.
    std::shared_ptr<Tavela::FileSystem::FSItem> getFSItem() const { return m_item; }
    // The file-system item's type; "" without one.
    std::string getType() const;

    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;

protected:
    std::shared_ptr<Tavela::FileSystem::FSItem> m_item;
    std::shared_ptr<Tavela::FileSystem::FileSystem> m_fileSystem;
    std::shared_ptr<Tavela::FileSystem::FileLocksManager> m_fileLocks;
};

}  // namespace Didez
