// The namespace root (see RootItem.h).
#include "RootItem.h"

#include <utility>

namespace Didez {

RootItem::RootItem(CShellFolder* folder, std::string fileSystemName)
    : BaseItem(folder, nullptr, nullptr, FALSE, nullptr), m_fileSystemName(std::move(fileSystemName)) {}

}  // namespace Didez
