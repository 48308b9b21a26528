// The remote items' base (Didez::BaseItem) and the namespace root
// (Didez::RootItem), in the form root creation and the extension's
// user interface read them: the framework's item with the item's file-system
// item, the file-system facade and the file-lock store it works with.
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

// The type byte of the namespace root's item ids.
constexpr BYTE kRootItemType = 0xC0;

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

class RootItem : public BaseItem {
public:
    // The root of the named file-system tree, without parent path or id.
    RootItem(CShellFolder* folder, std::string fileSystemName);

    BYTE GetItemType() override { return kRootItemType; }
    const std::string& fileSystemName() const { return m_fileSystemName; }

private:
    std::string m_fileSystemName;
};

}  // namespace Didez
