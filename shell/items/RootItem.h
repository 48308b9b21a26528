// The namespace root (Didez::RootItem): the item the framework gets for
// the top of every folder it binds, over the root of the named file-system
// tree.
//
// Thread rule: as the framework's items: one call of the folder at a time.
#pragma once

#include <memory>
#include <string>

#include "BaseItem.h"

namespace Tavela {
namespace FileSystem {
class FileLocksManager;
}
}  // namespace Tavela

namespace Didez {

// The type byte of the namespace root's item ids.
constexpr BYTE kRootItemType = 0xC0;

class RootItem : public BaseItem {
public:
    // The root of the named file-system tree, without parent path or id.
    RootItem(CShellFolder* folder, std::string fileSystemName);

    BYTE GetItemType() override { return kRootItemType; }
    const std::string& fileSystemName() const { return m_fileSystemName; }

private:
    std::string m_fileSystemName;
    std::shared_ptr<Tavela::FileSystem::FileLocksManager> m_fileLocks;
};

}  // namespace Didez
