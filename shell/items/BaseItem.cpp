// The remote items' base (see BaseItem.h).
#include "BaseItem.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "Account.h"
#include "AppError.h"
#include "CoreApi.h"
#include "DriveContextMenu.h"
#include "DriveSettings.h"
#include "ErrorReport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FileDialogHelper.h"
#include "FileLockCommands.h"
#include "FileSystem.h"
#include "ItemKeys.h"
#include "ItemNames.h"
#include "ItemPrompts.h"
#include "JsonText.h"
#include "LocalFilesHandler.h"
#include "NseGuard.h"
#include "NseUtil.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "com_object.h"
#include "com_runtime.h"
#include "com_text.h"
#include "extension_resources.h"
#include "node/FileLock.h"
#include "qk/Localisation.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Didez {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;

namespace {

// The navigation pane's tree control: a site that offers it shows the
// folder in the tree, not in a folder view.
constexpr IID IID_INameSpaceTreeControl = {
    0x028212A3, 0xB627, 0x47E9, {0x88, 0x56, 0xC1, 0x42, 0x65, 0x55, 0x4E, 0x4F}};
// The property lists of a remote item's views.
const PropListEntry kPropLists[] = {
    {PKEY_PropList_TileInfo, "prop:System.ItemTypeText;"},
    {PKEY_PropList_ExtendedTileInfo, "prop:System.ItemTypeText;System.DateModified;"},
    {PKEY_PropList_PreviewTitle, "prop:System.ItemNameDisplay;System.ItemTypeText;"},
    {PKEY_PropList_PreviewDetails, "prop:System.DateModified;System.Title;System.Comment;System.Keywords;"},
    {PKEY_PropList_InfoTip,
     "prop:System.ItemNameDisplay;System.ItemTypeText;System.DateModified;System.Comment;"
     "System.Keywords;"},
    {PKEY_PropList_FullDetails,
     "prop:System.ItemNameDisplay;System.ItemTypeText;System.DateModified;System.Title;"
     "System.Comment;System.Keywords;"},
};

// The capacity of a display-name answer, in UTF-16 units.
constexpr size_t kDisplayNameCapacity = 32768;
// New folder names: the base name, then "(2)" up to this number.
constexpr int kLastNewFolderNumber = 9998;
// SelectAndPositionItems: select, edit, deselect the others, ensure visible.
constexpr DWORD kSelectForEditing = 15;

// The resource text, loaded once per process.
const std::string& statusText(uint32_t id) {
    static const std::string checkedOut = tvcom::utf16ToUtf8(loadStringResource(tvos::kStringCheckedOut));
    static const std::string localFile = tvcom::utf16ToUtf8(loadStringResource(tvos::kStringLocalFile));
    return id == tvos::kStringCheckedOut ? checkedOut : localFile;
}

bool hasLocalCopy(const Tavela::FileSystem::FSItem& item) {
    return item.hasLocalItem() || item.getProp("is_local") == "true";
}

// The name's extension from its last "."; ".dir" for a name without one.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? ".dir" : name.substr(dot);
}

// The type name a file of that name shows: "<EXT> File", or "File".
std::string fileTypeName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return "File";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
    return ext + " File";
}

// "YYYY-MM-DDTHH:MM:SS" in UTC as a local file time.
HRESULT modifiedValue(const std::string& modTime, PROPVARIANT* value) {
    parseIsoTime(modTime);  // refuses a malformed or out-of-range text
    std::tm fields{};
    if (std::sscanf(modTime.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                    &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6)
        return E_INVALIDARG;
    fields.tm_year -= 1900;
    fields.tm_mon -= 1;
    const time_t utc = timegm(&fields);
    std::tm here{};
    localtime_r(&utc, &here);
    const int64_t ticks = unixTimeToFileTime(static_cast<int64_t>(utc) + here.tm_gmtoff);
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
    return InitPropVariantFromFileTime(&time, value);
}

}  // namespace

BaseItem::BaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item)
    : CNseBaseItem(folder, parentPath, id, owns),
      m_item(std::move(item)),
      m_fileSystem(ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()) {
    if (ServiceLocator::isRegistered<FileDialogHelper>())
        m_fileDialogHelper = ServiceLocator::resolveNamed<FileDialogHelper>();
}

BaseItem::~BaseItem() = default;

std::string BaseItem::getType() const { return m_item ? m_item->type() : std::string(); }

HWND BaseItem::ownerWindow() const { return m_folder ? m_folder->GetOwnerWindow() : nullptr; }

CNseItem* BaseItem::lookUpItem(const char* where, const std::function<CNseItem*()>& make) noexcept {
    CNseItem* made = nullptr;
    nse::guarded(where, [&] {
        made = make();
        return S_OK;
    });
    return made;
}

HRESULT BaseItem::createFolderInParent(const char* where) {
    auto* parent = m_folder ? dynamic_cast<BaseItem*>(m_folder->GetFolderItem()) : nullptr;
    if (!parent || !m_item) return E_FAIL;
    const std::string name = m_item->name();
    return reported(where, E_FAIL, [&] {
        parent->makeFolder(name);
        return S_OK;
    });
}

HRESULT BaseItem::textValue(const std::string& text, PROPVARIANT* value) {
    const std::u16string wide = tvcom::utf8ToUtf16(text);
    const HRESULT hr = InitPropVariantFromString(wide.c_str(), value);
    if (FAILED(hr)) PropVariantClear(value);
    return hr;
}

HRESULT BaseItem::reported(const char* where, HRESULT onError, const std::function<HRESULT()>& body,
                           bool refreshAfter) noexcept {
    try {
        return body();
    } catch (const AppError& e) {
        tv_log_err("%s: %s", where, e.what());
        try {
            reportError(ownerWindow(), e);
            if (refreshAfter) refreshContainer();
        } catch (...) {
            tv_log_err("%s: the error could not be shown", where);
        }
    } catch (const std::exception& e) {
        tv_log_err("%s: %s", where, e.what());
    } catch (...) {
        tv_log_err("%s: unknown exception", where);
    }
    return onError;
}

// ---- names and properties ----

HRESULT BaseItem::GetDisplayNameOf(SHGDNF flags, LPWSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    return reported("BaseItem::GetDisplayNameOf", E_FAIL, [&]() -> HRESULT {
        std::u16string text;
        const bool parsing = (flags & SHGDN_FORPARSING) != 0;
        if (parsing && !(flags & SHGDN_INFOLDER)) {
            // Another program's file dialog gets the local copy itself.
            if (m_item && hasLocalCopy(*m_item) && !(flags & SHGDN_FORADDRESSBAR) && !isExplorerHost()) {
                text = tvcom::utf8ToUtf16(m_item->localPath());
                return answerText(text, name);
            }
            const bool editing = (flags & (SHGDN_FORADDRESSBAR | SHGDN_FOREDITING)) != 0;
            std::u16string folder;
            const HRESULT hr =
                folderName(editing ? SIGDN_DESKTOPABSOLUTEEDITING : SIGDN_DESKTOPABSOLUTEPARSING, &folder);
            if (FAILED(hr)) return hr;
            text = folder + u"\\";
        }
        const bool parsingName = parsing && flags != (SHGDN_FORPARSING | SHGDN_FORADDRESSBAR);
        PROPVARIANT value;
        PropVariantInit(&value);
        const HRESULT hr = GetProperty(parsingName ? PKEY_ParsingName : PKEY_ItemNameDisplay, &value);
        if (FAILED(hr)) return hr;
        text += tvcom::utf8ToUtf16(tvshell::propVariantToUtf8(value));
        PropVariantClear(&value);
        return answerText(text, name);
    });
}

HRESULT BaseItem::answerText(const std::u16string& text, LPWSTR* name) {
    // The caller owns a buffer of the fixed capacity; a longer text is cut.
    const size_t length = std::min(text.size(), kDisplayNameCapacity - 1);
    auto* buffer = static_cast<LPWSTR>(CoTaskMemAlloc(kDisplayNameCapacity * sizeof(WCHAR)));
    if (!buffer) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length), buffer);
    buffer[length] = 0;
    *name = buffer;
    return S_OK;
}

HRESULT BaseItem::folderName(SIGDN kind, std::u16string* text) {
    if (!m_folder) return E_FAIL;
    PIDLIST_ABSOLUTE parent = ILCombine(m_folder->GetRootIdList(), m_parentPath);
    if (!parent) return E_OUTOFMEMORY;
    LPWSTR name = nullptr;
    const HRESULT hr = SHGetNameFromIDList(parent, kind, &name);
    ILFree(parent);
    if (SUCCEEDED(hr) && name) *text = name;
    CoTaskMemFree(name);
    return hr;
}

HRESULT BaseItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (!m_item || !m_item->isValid()) return CNseBaseItem::GetProperty(key, value);
    const HRESULT hr = reported("BaseItem::GetProperty", S_FALSE, [&] { return itemProperty(key, value); });
    // After a shown error the framework's answer stands.
    return hr == S_FALSE ? CNseBaseItem::GetProperty(key, value) : hr;
}

HRESULT BaseItem::itemProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    const Tavela::FileSystem::FSItem& item = *m_item;
    if (key == PKEY_SortRank) return InitPropVariantFromInt32(0, value);
    if (key == PKEY_ItemName || key == PKEY_ParsingName || key == PKEY_ItemNameDisplay || key == PKEY_FileName ||
        key == PKEY_ItemPathDisplay)
        return textValue(item.name(), value);
    if (key == PKEY_FileExtension) return textValue(extensionOf(item.name()), value);
    if (key == PKEY_ItemType) return textValue(item.type() == "file" ? fileTypeName(item.name()) : item.type(), value);
    if (key == PKEY_ItemTypeText)
        return textValue(tvcom::utf16ToUtf8(loadStringResource(tvos::kStringFileFolder)), value);
    if (key == PKEY_Size) return InitPropVariantFromInt64(static_cast<LONGLONG>(item.size()), value);
    if (key == PKEY_DateModified) {
        // Links carry the time of their target's listing, not their own.
        if (item.modTime().empty() || item.type() == "link") return textValue(std::string(), value);
        return modifiedValue(item.modTime(), value);
    }
    const auto lock = item.fileLock();
    if (key == PKEY_Status) {
        if (lock && lock->tags) return textValue(statusText(tvos::kStringCheckedOut), value);
        if (item.getProp("is_local") == "true") return textValue(statusText(tvos::kStringLocalFile), value);
        return textValue(std::string(), value);
    }
    if (key == PKEY_FileOwner) return textValue(lock && lock->tags ? lock->tags->ownerName : std::string(), value);
    if (key == PKEY_VolumeIsRoot) return InitPropVariantFromBoolean(FALSE, value);
    for (const auto& entry : kPropLists)
        if (key == entry.key) return textValue(entry.list, value);
    return CNseBaseItem::GetProperty(key, value);
}

HRESULT BaseItem::GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return reported("BaseItem::GetObjectOf", E_FAIL, [&]() -> HRESULT {
        if (riid == IID_IContextMenu) {
            // Only the selection's request names items; any other kind is
            // the folder background's menu.
            const bool selection = kind == kNseUiObject;
            auto menu = DriveContextMenu::create(m_folder ? m_folder->GetSiteUnknown() : nullptr, m_folder,
                                                 selection ? count : 0, selection ? ids : nullptr);
            return menu->QueryInterface(riid, ppv);
        }
        if (riid == IID_IExplorerCommandProvider)
            return createLockCommandProvider(m_folder, owner, m_item && m_item->supportsFileLocks(), riid, ppv);
        return E_FAIL;
    });
}

SFGAOF BaseItem::GetSFGAOF(SFGAOF mask) {
    fetchForFileDialog(mask);
    return mask & ShellModule::kRootAttributes;
}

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
    if (!command) return E_POINTER;
    if (command->commandId == kNseCmdPaste) return PasteData(command);
    if (command->commandId == kNseCmdNewFolder) return onNewFolder(command->site);
    return CNseBaseItem::ExecuteCommand(command);
}

HRESULT BaseItem::SetSite(IUnknown* site) {
    // The site itself is not kept: a file dialog that shows the folder is
    // handed to the file-dialog state, which watches it.
    return reported("BaseItem::SetSite", S_OK, [&]() -> HRESULT {
        if (!site || !m_fileDialogHelper) return S_OK;
        tvcom::ComPtr<IFileDialog> dialog;
        tvcom::ComPtr<IServiceProvider> provider;
        if (SUCCEEDED(site->QueryInterface(IID_IServiceProvider, provider.putVoid())))
            TV_IGNORE_RESULT(provider->QueryService(SID_STopLevelBrowser, IID_IFileDialog, dialog.putVoid()),
                             "a browser that is no file dialog offers none");
        // The platform's dialog is the site of the folders it shows.
        if (!dialog)
            TV_IGNORE_RESULT(site->QueryInterface(IID_IFileDialog, dialog.putVoid()), "most sites are no dialog");
        if (!dialog) return S_OK;
        m_fileDialogHelper->setItemResolver(resolveDialogItem);
        m_fileDialogHelper->attach(dialog.get());
        return S_OK;
    });
}

// ---- tree changes ----

HRESULT BaseItem::Rename(LPCWSTR newName, LPWSTR) {
    if (!newName) return E_INVALIDARG;
    return reported(
        "BaseItem::Rename", E_FAIL,
        [&]() -> HRESULT {
            const std::string name = tvcom::utf16ToUtf8(newName);
            // The name becomes the last component of the item's path: one
            // that is none would send the server another path, and one that
            // is no UTF-8 cannot go into the request's JSON text whole.
            if (!Tavela::FileSystem::isPlainName(name) || !isValidUtf8(name))
                throw AppError(0, "Invalid name: " + tvcom::shownText(name));
            // A cached sibling of that name would be replaced on the server.
            if (siblingExists(name)) {
                showRenameConflict(ownerWindow());
                return E_ABORT;
            }
            renameItem(name);
            return S_OK;
        },
        true);
}

HRESULT BaseItem::Delete() {
    return reported(
        "BaseItem::Delete", E_FAIL,
        [&]() -> HRESULT {
            // The item itself goes, whatever its parent holds under the same
            // name: a name lookup among this item's own children could hit
            // a child that happens to share it.
            if (m_item && m_item->isValid()) m_fileSystem->del({m_item});
            return S_OK;
        },
        true);
}

HRESULT BaseItem::deleteItems(IUnknown* site, const FSItemList& chosen) {
    return reported(
        "BaseItem::deleteItems", S_OK,
        [&]() -> HRESULT {
            if (!confirmDelete(ownerWindow(), chosen.size())) return S_OK;
            NseRemoveAllViewItems(ownerWindow(), site);
            // The view was emptied: it is filled again from the folder as it
            // now is, also when the server refused a delete.
            try {
                doDelete(chosen);
            } catch (...) {
                if (m_folder) NotifyFolderChanged();
                throw;
            }
            if (m_folder) NotifyFolderChanged();
            return S_OK;
        },
        true);
}

bool BaseItem::confirmDelete(HWND owner, size_t count) { return confirmDeleteFiles(owner, count); }

void BaseItem::doDelete(const FSItemList& chosen) {
    if (chosen.empty() || !m_item) return;
    // Children of this folder only, as the cache and the local cache folder
    // hold them; the local copies of remote children go with them.
    const FSItemList cached = m_fileSystem->cache()->getChildren(m_item->idPath(), 0);
    const FSItemList remote = selectByIds(cached, chosen);
    if (!remote.empty()) m_fileSystem->del(remote);
    // The chosen files that exist only in the local cache folder.
    Tavela::FileSystem::LocalFilesHandler localFiles;
    Tavela::FileSystem::ListOptions options;
    const FSItemList kept = selectByIds(localFiles.list(m_item, options), chosen);
    if (!kept.empty()) m_fileSystem->del(kept);
}

std::string BaseItem::getItemPath() { return std::string(); }

bool BaseItem::existsInCache(const std::string& path) {
    try {
        std::string key = path;
        if (!key.empty() && key.back() == '/') key.pop_back();
        return m_fileSystem->cache()->getItem(key) != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

bool BaseItem::childExists(const std::string& name) {
    if (!m_item) return false;
    return existsInCache(Tavela::Foundation::joinPath(m_item->path(), name));
}

bool BaseItem::siblingExists(const std::string& name) {
    if (!m_item) return false;
    return existsInCache(Tavela::Foundation::joinPath(Tavela::Foundation::parentPath(m_item->path()), name));
}

HRESULT BaseItem::onNewFolder(IUnknown* site) {
    if (!m_item || !m_item->canMkdir()) return E_FAIL;
    return reported(
        "BaseItem::onNewFolder", E_FAIL,
        [&]() -> HRESULT {
            const std::string name = createNewFolder();
            makeFolder(name);
            CNseItem* made = nullptr;
            const HRESULT hr = GetChild(tvcom::utf8ToUtf16(name).c_str(), SHGDN_FOREDITING, &made);
            if (FAILED(hr)) return hr;
            std::unique_ptr<CNseItem> child(made);
            if (!site) return S_OK;
            tvcom::ComPtr<IServiceProvider> provider;
            if (FAILED(site->QueryInterface(IID_IServiceProvider, provider.putVoid()))) return E_NOINTERFACE;
            tvcom::ComPtr<IUnknown> tree;
            if (SUCCEEDED(site->QueryInterface(IID_INameSpaceTreeControl, tree.putVoid()))) return S_OK;
            tvcom::ComPtr<IFolderView2> view;
            HRESULT viewHr = provider->QueryService(SID_SFolderView, IID_IFolderView2, view.putVoid());
            if (FAILED(viewHr)) return viewHr;
            PITEMID_CHILD copy = ILCloneFirst(child->GetItemId());
            // The view copies what it adds.
            SHShellFolderView_Message(ownerWindow(), SFVM_ADDOBJECT, reinterpret_cast<LPARAM>(copy));
            ILFree(copy);
            PCUITEMID_CHILD selected[] = {child->GetItemId()};
            return view->SelectAndPositionItems(1, selected, nullptr, kSelectForEditing);
        },
        true);
}

std::string BaseItem::createNewFolder() {
    const std::string base = TVLOCAL::format("New Folder");
    if (!childExists(base + "/")) return base;
    for (int n = 2; n <= kLastNewFolderNumber; ++n) {
        const std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!childExists(candidate + "/")) return candidate;
    }
    throw AppError(0, "Unable to find avaiable new folder name.");
}

void BaseItem::refreshContainer() {
    if (!m_folder) return;
    try {
        const std::string idPath = m_item ? m_item->idPath() : std::string();
        const size_t cut = idPath.rfind('>');
        m_fileSystem->cache()->forceRefresh(cut == std::string::npos ? idPath : idPath.substr(0, cut));
        NseRemoveAllViewItems(ownerWindow(), nullptr);
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, m_folder->GetFolderIdList(), nullptr);
    } catch (const AppError& e) {
        tv_log_err("BaseItem::refreshContainer failed: %s", e.what());
    }
}

void BaseItem::makeFolder(const std::string&) { throw AppError(0, "Cannot create a folder here."); }

void BaseItem::renameItem(const std::string&) { throw AppError(0, "Cannot rename this item."); }

void BaseItem::renameInParent(const std::string& newName) {
    const FSItemPtr parent = m_fileSystem->getParent(m_item);
    m_fileSystem->move(m_item, parent, newName);
}

// ---- views of the file-system item ----

std::shared_ptr<Tavela::FileSystem::Account> BaseItem::getAccount() {
    if (!m_item) return nullptr;
    return ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>()->getAccount(m_item->accountId());
}

std::string BaseItem::itemType() { return getType(); }

std::string BaseItem::getName() { return m_item ? m_item->name() : std::string(); }

std::string BaseItem::getPreviewHtml() { return std::string(); }

bool BaseItem::canRead() { return m_item && m_item->canRead(); }

bool BaseItem::canDelete() { return m_item && m_item->canDelete(); }

bool BaseItem::canRename() { return m_item && m_item->canRename(); }

bool BaseItem::canWrite() { return m_item && m_item->isWritable(); }

bool BaseItem::isOutsideNavigationTree() {
    if (!m_folder) return false;
    IUnknown* site = m_folder->GetSiteUnknown();
    if (!site) return false;
    tvcom::ComPtr<IUnknown> tree;
    return FAILED(site->QueryInterface(IID_INameSpaceTreeControl, tree.putVoid()));
}

void BaseItem::notifyListLimit(BaseItem*, const Tavela::FileSystem::ListOptions* options) {
    if (!options) return;
    auto core = ServiceLocator::resolveNamed<CoreApi>();
    const uint64_t limit = core->getSettings()->fsListLimit;
    if (options->offset < 0 || static_cast<uint64_t>(options->offset) < limit) return;
    core->showNotification(TVLOCAL::format("Tavela Didez"),
                           TVLOCAL::format("Folder is limited to %d items.", static_cast<int>(limit)));
}

BaseItem::FSItemList BaseItem::selectByIds(const FSItemList& items, const FSItemList& chosen) {
    std::vector<std::string> ids;
    for (const FSItemPtr& item : chosen)
        if (item && !item->id().empty()) ids.push_back(item->id());
    FSItemList selected;
    for (const FSItemPtr& item : items)
        if (item && std::find(ids.begin(), ids.end(), item->id()) != ids.end()) selected.push_back(item);
    return selected;
}

BaseItem::ItemList BaseItem::childItemsFromIds(UINT count, PCUITEMID_CHILD_ARRAY ids) {
    ItemList items;
    if (!ids) return items;
    for (UINT i = 0; i < count; ++i) {
        PITEMID_CHILD copy = ILCloneFirst(ids[i]);
        if (!copy) continue;
        std::unique_ptr<CNseItem> child(GenerateChild(m_folder, m_parentPath, copy, TRUE));
        if (!child) {
            ILFree(copy);
            continue;
        }
        if (auto* remote = dynamic_cast<BaseItem*>(child.get())) {
            child.release();
            items.emplace_back(remote);
        }
    }
    return items;
}

BaseItem::FSItemList BaseItem::fsItemsOf(const ItemList& items) {
    FSItemList fsItems;
    for (const auto& item : items)
        if (item) fsItems.push_back(item->getFSItem());
    return fsItems;
}

}  // namespace Didez
