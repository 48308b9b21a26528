// The remote items' base (see BaseItem.h).
#include "BaseItem.h"

#include <algorithm>

#include "FSItem.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "com_text.h"

namespace Didez {

using Tavela::Foundation::ServiceLocator;

BaseItem::BaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
                   std::shared_ptr<Tavela::FileSystem::FSItem> item)
    : CNseBaseItem(folder, parentPath, id, owns),
      m_item(std::move(item)),
      m_fileSystem(ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()),
      m_fileLocks(ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()) {}

std::string BaseItem::getType() const { return m_item ? m_item->type() : std::string(); }

SFGAOF BaseItem::GetSFGAOF(SFGAOF mask) { return mask & ShellModule::kRootAttributes; }

void BaseItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    *findData = WIN32_FIND_DATAW{};
    findData->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    if (!m_item) return;
    const std::u16string name = tvcom::utf8ToUtf16(m_item->name());
    const size_t room = sizeof(findData->cFileName) / sizeof(findData->cFileName[0]) - 1;
    name.copy(findData->cFileName, std::min(room, name.size()));
}

HRESULT BaseItem::GetExtractIcon(REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

}  // namespace Didez
