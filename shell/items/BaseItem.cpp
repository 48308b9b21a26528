// The remote items' base (see BaseItem.h).
#include "BaseItem.h"

#include <algorithm>

#include "Account.h"
#include "AppError.h"
#include "FSItem.h"
#include "FileDialogHelper.h"
#include "FileSystem.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "com_text.h"

namespace Didez {

using Tavela::Foundation::ServiceLocator;

BaseItem::BaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item)
    : CNseBaseItem(folder, parentPath, id, owns),
      m_item(std::move(item)),
      m_fileSystem(ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()) {
    if (ServiceLocator::isRegistered<FileDialogHelper>())
        m_fileDialogHelper = ServiceLocator::resolveNamed<FileDialogHelper>();
}

BaseItem::~BaseItem() = default;

std::string BaseItem::getType() const { return m_item ? m_item->type() : std::string(); }

HRESULT BaseItem::GetDisplayNameOf(SHGDNF flags, LPWSTR* name) { return CNseBaseItem::GetDisplayNameOf(flags, name); }

HRESULT BaseItem::GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) {
    return CNseBaseItem::GetObjectOf(kind, owner, count, ids, riid, ppv);
}

HRESULT BaseItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) { return CNseBaseItem::GetProperty(key, value); }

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

HRESULT BaseItem::ExecuteCommand(NseCommand* command) {
    if (command && command->commandId == kNseCmdPaste) return PasteData(command);
    return CNseBaseItem::ExecuteCommand(command);
}

HRESULT BaseItem::Rename(LPCWSTR newName, LPWSTR nameBuffer) { return CNseBaseItem::Rename(newName, nameBuffer); }

HRESULT BaseItem::Delete() { return CNseBaseItem::Delete(); }

HRESULT BaseItem::SetSite(IUnknown* site) { return CNseBaseItem::SetSite(site); }

std::shared_ptr<Tavela::FileSystem::Account> BaseItem::getAccount() { return nullptr; }

bool BaseItem::confirmDelete(HWND, const std::vector<std::string>&) { return false; }

std::string BaseItem::getItemPath() { return std::string(); }

void BaseItem::doDelete(const std::vector<std::string>&) {}

HRESULT BaseItem::deleteItems(IUnknown*, const std::vector<std::string>&) { return E_NOTIMPL; }

bool BaseItem::childExists(const std::string&) { return false; }

bool BaseItem::siblingExists(const std::string&) { return false; }

std::string BaseItem::itemType() { return getType(); }

std::string BaseItem::getPreviewHtml() { return std::string(); }

bool BaseItem::canRead() { return m_item && m_item->canRead(); }

bool BaseItem::canDelete() { return m_item && m_item->canDelete(); }

bool BaseItem::isOutsideNavigationTree() { return false; }

bool BaseItem::canRename() { return m_item && m_item->canRename(); }

bool BaseItem::canWrite() { return m_item && m_item->isWritable(); }

void BaseItem::makeFolder(const std::string&) { throw Tavela::Foundation::AppError(0, "Cannot create a folder here."); }

std::string BaseItem::getName() { return m_item ? m_item->name() : std::string(); }

HRESULT BaseItem::onNewFolder(IUnknown*) { return E_NOTIMPL; }

std::string BaseItem::createNewFolder() { return std::string(); }

void BaseItem::refreshContainer() {}

void BaseItem::renameItem(const std::string&) { throw Tavela::Foundation::AppError(0, "Cannot rename this item."); }

void BaseItem::notifyListLimit(BaseItem*, const Tavela::FileSystem::ListOptions*) {}

BaseItem::FSItemList BaseItem::selectByNames(const FSItemList&, const std::vector<std::string>&) { return {}; }

BaseItem::ItemList BaseItem::childItemsFromIds(UINT, PCUITEMID_CHILD_ARRAY) { return {}; }

BaseItem::FSItemList BaseItem::fsItemsOf(const ItemList&) { return {}; }

HWND BaseItem::ownerWindow() const { return nullptr; }

}  // namespace Didez
