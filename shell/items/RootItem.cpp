// The namespace root (see RootItem.h).
#include "RootItem.h"

#include <utility>

#include "FileLocksManager.h"
#include "ServiceContainer.h"

namespace Didez {

RootItem::RootItem(CShellFolder* folder, std::string fileSystemName)
    : BaseItem(folder, nullptr, nullptr, FALSE, nullptr),
      m_fileSystemName(std::move(fileSystemName)),
      m_fileLocks(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()) {}

}  // namespace Didez
