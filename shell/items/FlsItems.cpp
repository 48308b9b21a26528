// The items inside a Files workspace (see FlsItems.h).
#include "FlsItems.h"

#include <algorithm>

#include "AccountItems.h"
#include "AppError.h"
#include "EnumIDList.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileDialogHelper.h"
#include "FileSystem.h"
#include "FilesFSItem.h"
#include "IconOverlay.h"
#include "ItemIds.h"
#include "ItemKeys.h"
#include "ItemPaging.h"
#include "LoadingItem.h"
#include "NdItems.h"
#include "NseGuard.h"
#include "PreviewPages.h"
#include "ShellFolder.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::FileSystem::FSItem;
using Tavela::FileSystem::ListOptions;

constexpr int32_t kContainerPageSize = 25;
constexpr int32_t kBoxPageSize = 25;
constexpr int32_t kPackagePageSize = 25;
constexpr int32_t kFolderPageSize = 100;
constexpr int32_t kNotFound = 404;
// The node number of a find record that names no node.
constexpr DWORD kNoNodeNumber = 0;
const char kContentsName[] = "contents";
const char kEncryptedEnding[] = "tavela-env";

// Overlay icons of the Files items.
constexpr UINT kIconFilesContainer = 137;
constexpr UINT kIconPackagesContainer = 139;
constexpr UINT kIconArchivedBox = 134;
constexpr UINT kIconSentBox = 140;
constexpr UINT kIconBox = 138;
constexpr UINT kIconFolder = kBadgeIcon;
constexpr UINT kIconLink = 142;
constexpr UINT kIconLockedFile = kBadgeIcon;

// Attributes.
constexpr SFGAOF kContainerAttributes = 0xB8C00108;
constexpr SFGAOF kBoxAttributes = 0x38C40008;
constexpr SFGAOF kPackageAttributes = 0xB8C40009;
constexpr SFGAOF kFileDeletableAttributes = 0x400121;
constexpr SFGAOF kFileAttributes = 0x400101;

// Outside the file manager a folder whose items can be checked out is a
// file system too, so a dialog opens its files through their local copies.
SFGAOF withDialogFileSystem(SFGAOF attributes, const BaseItem::FSItemPtr& item) {
    if (item && !isExplorerHost() && canLock(*item)) attributes |= kAttributeFileSystem;
    return attributes;
}

inline constexpr PROPERTYKEY PKEY_MessageFromName = {
    {0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 14};
inline constexpr PROPERTYKEY PKEY_MessageFromAddress = {
    {0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 13};
inline constexpr PROPERTYKEY PKEY_MessageToName = {
    {0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 17};
inline constexpr PROPERTYKEY PKEY_MessageDateSent = {
    {0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 19};
inline constexpr PROPERTYKEY PKEY_FileCount = {
    {0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}}, 12};

constexpr SHCOLSTATEF kColumnIntegerShown = 0x12;

const NseColumnInfo kContainerColumns[] = {
    {PKEY_SortRank, kColumnIntegerHidden, 0},
    {PKEY_ItemNameDisplay, kColumnTextShown, 0},
    {PKEY_ItemPathDisplay, kColumnTextSecondary, 0},
    {PKEY_DateModified, kColumnDateShown, 0},
    {PKEY_Size, kColumnIntegerShown, 0},
    {PKEY_Status, kColumnTextShown, 0},
    {PKEY_FileOwner, kColumnTextShown, 0},
};
const NseColumnInfo kBoxColumns[] = {
    {PKEY_DateCreated, kColumnIntegerHidden, 0},     {PKEY_ItemNameDisplay, kColumnTextShown, 0},
    {PKEY_ItemPathDisplay, kColumnTextSecondary, 0}, {PKEY_MessageFromName, kColumnTextShown, 0},
    {PKEY_FileCount, kColumnIntegerShown, 0},        {PKEY_Size, kColumnIntegerShown, 0},
    {PKEY_MessageDateSent, kColumnIntegerShown, 0},
};
// A folder's columns are the container's without the order key; a
// package's the first four of them.
const NseColumnInfo* const kFolderColumns = kContainerColumns + 1;
constexpr UINT kFolderColumnCount = 6;
constexpr UINT kPackageColumnCount = 4;

template <size_t N>
constexpr UINT countOf(const NseColumnInfo (&)[N]) {
    return static_cast<UINT>(N);
}

bool valid(const BaseItem::FSItemPtr& item) { return item && item->isValid(); }

HRESULT intValue(LONG number, PROPVARIANT* value) {
    value->vt = VT_I4;
    value->lVal = number;
    return S_OK;
}

// The numeric id a find record names: a folder or a file by the directory
// attribute, the node's number from the reserved field.
PITEMID_CHILD numberIdOfFindData(const WIN32_FIND_DATAW& data) {
    const BYTE kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kKindFilesFolder : kKindFilesFile;
    return makeNumberItemId(kind, static_cast<int32_t>(data.dwReserved1));
}

// The id a listed child is delivered under: folders and links as 0xCD,
// files as 0xCE when files are asked for; none for anything else.
PITEMID_CHILD listedChildId(const FSItem& child, bool files) {
    int32_t number = 0;
    if (!parseIdNumber(child.id(), &number)) return nullptr;
    const std::string type = child.type();
    if (type == "file" && files) return makeNumberItemId(kKindFilesFile, number);
    if (type == "folder" || type == "link") return makeNumberItemId(kKindFilesFolder, number);
    return nullptr;
}

// The item made by a parent's GenerateChild of an id it owns; the id is
// freed when no item takes it.
CNseItem* adoptChild(CNseItem* made, PITEMID_CHILD id) {
    if (!made) ILFree(id);
    return made;
}

// Whether a file dialog hides the child: encrypted files, and children the
// user may not read.
bool hiddenFromDialog(const FSItem& child) {
    const std::string name = child.name();
    const size_t ending = sizeof(kEncryptedEnding) - 1;
    if (name.size() >= ending && name.compare(name.size() - ending, ending, kEncryptedEnding) == 0) return true;
    return child.supportsFinegrainAccess() && !child.hasAccessLevel("read");
}

// Runs a GenerateChild body: a "not found" is silent, any other failure
// logged; both make no item.
CNseItem* generated(const char* where, const std::function<CNseItem*()>& make) noexcept {
    try {
        return make();
    } catch (const Tavela::Foundation::AppError& e) {
        if (e.code() != kNotFound) tv_log_err("%s: %s", where, e.what());
    } catch (const std::exception& e) {
        tv_log_err("%s: %s", where, e.what());
    } catch (...) {
        tv_log_err("%s: unknown failure", where);
    }
    return nullptr;
}

}  // namespace

// ---- what the listing items share ----

HRESULT FlsListingItem::listPage(SHCONTF flags, CEnumIDList* context, NseEnumCallback callback, int32_t pageSize,
                                 bool prefetch) {
    const bool files = (flags & SHCONTF_NONFOLDERS) != 0;
    const bool filter = m_fileDialogHelper && m_fileDialogHelper->hasActiveDialog();
    const PageLister list = [this](ListOptions& options) { return m_fileSystem->list(m_item, options); };
    const ChildIdMaker idOf = [files, filter](const FSItemPtr& child) -> PITEMID_CHILD {
        // Hidden from the dialog, a child still counts towards its page.
        if (filter && hiddenFromDialog(*child)) return nullptr;
        return listedChildId(*child, files);
    };
    listNextPage(this, context, callback, firstListingPage(pageSize, prefetch), list, idOf);
    return S_OK;
}

CNseItem* FlsListingItem::itemForChild(const FSItemPtr& child) {
    int32_t number = 0;
    if (!child || !parseIdNumber(child->id(), &number)) return nullptr;
    const std::string type = child->type();
    if (type == "file") {
        PITEMID_CHILD id = makeNumberItemId(kKindFilesFile, number);
        return id ? new FlsFileItem(m_folder, m_parentPath, id, TRUE, child) : nullptr;
    }
    if (type == "folder" || type == "link") {
        PITEMID_CHILD id = makeNumberItemId(kKindFilesFolder, number);
        return id ? new FlsFolderItem(m_folder, m_parentPath, id, TRUE, child) : nullptr;
    }
    return nullptr;
}

BaseItem::FSItemPtr FlsListingItem::localItem(const std::string& name, const std::string& idText) {
    const std::string path = Tavela::Foundation::joinPath(m_item->path(), name);
    // A name is a remote name: its local copy must stay inside the cache.
    if (!FileDialogHelper::isSafeNamespacePath(path)) return nullptr;
    auto item = std::make_shared<Tavela::FileSystem::LocalFSItem>(m_item, name, idText,
                                                                  Tavela::Foundation::joinPath(localCacheRoot(), path));
    item->setProp("is_local", "true");
    return item;
}

BaseItem::FSItemPtr FlsListingItem::localItemOfId(const std::string& idText) {
    const std::string path = m_fileSystem->cache()->getPathForPersistentId(m_item->path(), idText);
    if (path.empty()) return nullptr;
    return localItem(path.substr(path.find_last_of('/') + 1), idText);
}

HRESULT FlsListingItem::newFileChild(const std::string& name, SHGDNF flags, CNseItem** child) {
    const std::string path = Tavela::Foundation::joinPath(m_item->path(), name);
    const bool pending = m_fileDialogHelper && m_fileDialogHelper->isPendingPath(path);
    if (flags == SHGDN_FOREDITING && !pending) return S_OK;
    auto local = localItem(name, m_fileSystem->cache()->getPersistentId(path));
    int32_t number = 0;
    if (!local || !parseIdNumber(local->id(), &number)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    PITEMID_CHILD id = makeNumberItemId(kKindFilesFile, number);
    if (!id) return E_OUTOFMEMORY;
    *child = new FlsFileItem(m_folder, m_parentPath, id, TRUE, local);
    return S_OK;
}

CNseItem* FlsListingItem::pendingFileChild(const char* where, CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                           const WIN32_FIND_DATAW& data) {
    WIN32_FIND_DATAW record = data;
    record.cFileName[MAX_PATH - 1] = 0;
    if (!m_item) return nullptr;
    return lookUpItem(where, [&]() -> CNseItem* {
        const std::string name = tvcom::utf16ToUtf8(record.cFileName);
        FSItemPtr item = m_fileSystem->getItemByName(m_item, name);
        if (!item) {
            const std::string path = Tavela::Foundation::joinPath(m_item->path(), name);
            item = localItem(name, m_fileSystem->cache()->getPersistentId(path));
        }
        int32_t number = 0;
        if (!item || !parseIdNumber(item->id(), &number)) return nullptr;
        // The file the dialog is about to save: its folder in the local cache is made now.
        if (m_fileDialogHelper && !m_fileDialogHelper->addPendingPath(item->path()))
            tv_log_err("%s: the file dialog refused %s", where, item->path().c_str());
        PITEMID_CHILD id = makeNumberItemId(kKindFilesFile, number);
        return id ? new FlsFileItem(folder, parentPath, id, TRUE, item) : nullptr;
    });
}

CNseItem* FlsListingItem::childFromNumberId(const char* where, CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                            PCITEMID_CHILD id, BOOL owns, bool boxes, const FSItemPtr& under) {
    BYTE kind = 0;
    int32_t number = 0;
    if (!readNumberItemId(id, &kind, &number)) return nullptr;
    if (kind != kKindFilesFolder && kind != kKindFilesFile && !(boxes && kind == kKindFilesBox)) return nullptr;
    return generated(where, [&]() -> CNseItem* {
        if (!under) return nullptr;
        auto child = m_fileSystem->getItemById(under, std::to_string(number));
        // A file named in a dialog before it reached the server.
        if (!child && under == m_item) child = localItemOfId(std::to_string(number));
        if (!child) return nullptr;
        if (kind == kKindFilesFolder) return new FlsFolderItem(folder, parentPath, id, owns, child);
        if (kind == kKindFilesFile) return new FlsFileItem(folder, parentPath, id, owns, child);
        return new FlsBoxItem(folder, parentPath, id, owns, child);
    });
}

// ---- containers ----

FlsContainerItem::FlsContainerItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
                                   FSItemPtr item)
    : FlsListingItem(folder, parentPath, id, owns, item),
      m_mode(std::dynamic_pointer_cast<Tavela::FileSystem::PackagesContainerFSItem>(item) ? kPackagesMode
                                                                                          : kFilesMode) {}

BYTE FlsContainerItem::GetItemType() { return kKindFilesContainer; }

HRESULT FlsContainerItem::GetExtractIcon(REFIID riid, void** ppv) {
    return reported("FlsContainerItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        return filesOverlayIcon(riid, ppv, getName(), FILE_ATTRIBUTE_DIRECTORY, getType(),
                                m_mode == kPackagesMode ? kIconPackagesContainer : kIconFilesContainer);
    });
}

HRESULT FlsContainerItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (!valid(m_item)) return CNseBaseItem::GetProperty(key, value);
    if (key == PKEY_SortRank) return intValue(static_cast<LONG>(m_mode), value);
    if (key == PKEY_ItemType) return textValue("Folder", value);
    return BaseItem::GetProperty(key, value);
}

HRESULT FlsContainerItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kContainerColumns, countOf(kContainerColumns), column, info);
}

CNseItem* FlsContainerItem::GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                                      const WIN32_FIND_DATAW& data) {
    if (data.cAlternateFileName[1] == kLocalFileMarker && folder)
        return pendingFileChild("FlsContainerItem::GenerateChildFromFindData", folder, parentPath, data);
    return childByFindDataName(data);
}

CNseItem* FlsContainerItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id,
                                          BOOL owns) {
    return childFromNumberId("FlsContainerItem::GenerateChild", folder, parentPath, id, owns, true, m_item);
}

HRESULT FlsContainerItem::GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!name || !m_item) return notFound;
    return nse::guarded("FlsContainerItem::GetChild", [&]() -> HRESULT {
        const std::string text = tvcom::utf16ToUtf8(name);
        auto found = m_fileSystem->getItemByName(m_item, text);
        if (!found && m_mode == kFilesMode) return newFileChild(text, flags, child);
        if (!found) return notFound;
        if (m_mode == kPackagesMode) {
            int32_t number = 0;
            if (!parseIdNumber(found->id(), &number)) return notFound;
            PITEMID_CHILD id = makeNumberItemId(kKindFilesBox, number);
            if (!id) return E_OUTOFMEMORY;
            *child = adoptChild(GenerateChild(m_folder, m_parentPath, id, TRUE), id);
        } else {
            *child = itemForChild(found);
        }
        return *child ? S_OK : notFound;
    });
}

HRESULT FlsContainerItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return E_FAIL;
    if (!m_item || !callback) return E_FAIL;
    return reported("FlsContainerItem::EnumChildren", E_FAIL, [&]() -> HRESULT {
        if (m_mode == kFilesMode) return listPage(flags, context, callback, kContainerPageSize, true);
        // The packages container holds its three boxes: one call lists them.
        ListOptions options;
        options.perPage = kContainerPageSize;
        for (const auto& box : m_fileSystem->list(m_item, options)) {
            int32_t number = 0;
            if (!box || !parseIdNumber(box->id(), &number)) continue;
            PITEMID_CHILD id = makeNumberItemId(kKindFilesBox, number);
            if (id) callback(context, id);
        }
        CEnumIDList::SetComplete(context);
        return S_OK;
    });
}

SFGAOF FlsContainerItem::GetSFGAOF(SFGAOF) {
    SFGAOF attributes = withDialogFileSystem(kContainerAttributes, m_item);
    if (m_item && !m_item->isWritable()) attributes |= kAttributeReadOnly;
    return attributes;
}

std::string FlsContainerItem::getPreviewHtml() {
    if (!m_item) return std::string();
    return filesContainerPage(m_mode == kPackagesMode, m_item->name(), m_item->modTime());
}

// ---- package boxes ----

FlsBoxItem::FlsBoxItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
                       FSItemPtr item)
    : FlsBaseItem(folder, parentPath, id, owns, item) {
    if (std::dynamic_pointer_cast<Tavela::FileSystem::PackagesBoxFSItem>(item)) m_boxType = item->getProp("box_type");
}

BYTE FlsBoxItem::GetItemType() { return kKindFilesBox; }

HRESULT FlsBoxItem::GetExtractIcon(REFIID riid, void** ppv) {
    UINT overlay = kIconBox;
    if (m_boxType == "archived") overlay = kIconArchivedBox;
    if (m_boxType == "sent") overlay = kIconSentBox;
    return reported("FlsBoxItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        return filesOverlayIcon(riid, ppv, getName(), FILE_ATTRIBUTE_DIRECTORY, getType(), overlay);
    });
}

HRESULT FlsBoxItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (!m_item) return CNseBaseItem::GetProperty(key, value);
    if (key == PKEY_SortRank) {
        int32_t number = 0;
        return intValue(parseIdNumber(m_item->id(), &number) ? number : 0, value);
    }
    if (key == PKEY_ItemType) return textValue("Folder", value);
    return BaseItem::GetProperty(key, value);
}

HRESULT FlsBoxItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kBoxColumns, countOf(kBoxColumns), column, info);
}

CNseItem* FlsBoxItem::GenerateChildFromFindData(CShellFolder*, PCUIDLIST_RELATIVE, const WIN32_FIND_DATAW& data) {
    // A find record names a package only by its name: look it up as the
    // name is; a name that is no package of the box gives no item.
    return childByFindDataName(data);
}

CNseItem* FlsBoxItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) {
    if (itemIdKind(id) == kKindPlaceholder) return new LoadingItem(folder, parentPath, id, owns);
    BYTE kind = 0;
    std::string text;
    if (!readTextItemId(id, &kind, &text) || kind != kKindFilesPackage || !m_item) return nullptr;
    return lookUpItem("FlsBoxItem::GenerateChild", [&]() -> CNseItem* {
        auto package = m_fileSystem->getItemById(m_item, text);
        return package ? new FlsPackageItem(folder, parentPath, id, owns, package) : nullptr;
    });
}

HRESULT FlsBoxItem::GetChild(LPCWSTR name, SHGDNF, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name || !m_item) return E_FAIL;
    return nse::guarded("FlsBoxItem::GetChild", [&]() -> HRESULT {
        auto package = m_fileSystem->getItemByName(m_item, tvcom::utf16ToUtf8(name));
        if (!package || package->id().empty()) return E_FAIL;
        PITEMID_CHILD id = makeTextItemId(kKindFilesPackage, package->id());
        *child = adoptChild(GenerateChild(m_folder, m_parentPath, id, TRUE), id);
        return *child ? S_OK : E_FAIL;
    });
}

HRESULT FlsBoxItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return E_FAIL;
    if (!(flags & SHCONTF_NONFOLDERS)) return S_OK;
    if (!m_item || !callback) return E_FAIL;
    return reported("FlsBoxItem::EnumChildren", E_FAIL, [&]() -> HRESULT {
        const PageLister list = [this](ListOptions& options) { return m_fileSystem->list(m_item, options); };
        const ChildIdMaker idOf = [](const FSItemPtr& package) -> PITEMID_CHILD {
            // A package id too long for a text id names no item: left out.
            if (package->id().empty() || package->id().size() > kIdTextMax) return nullptr;
            return makeTextItemId(kKindFilesPackage, package->id());
        };
        listNextPage(this, context, callback, firstListingPage(kBoxPageSize, false), list, idOf);
        return S_OK;
    });
}

SFGAOF FlsBoxItem::GetSFGAOF(SFGAOF) { return kBoxAttributes; }

std::string FlsBoxItem::getPreviewHtml() {
    if (!m_item) return std::string();
    return filesBoxPage(m_boxType, m_item->name(), m_item->modTime());
}

// ---- packages ----

BYTE FlsPackageItem::GetItemType() { return kKindFilesPackage; }

HRESULT FlsPackageItem::GetExtractIcon(REFIID riid, void** ppv) {
    return reported("FlsPackageItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        return filesOverlayIcon(riid, ppv, getName(), FILE_ATTRIBUTE_DIRECTORY, getType(), kIconFolder);
    });
}

HRESULT FlsPackageItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    auto package = std::dynamic_pointer_cast<Tavela::FileSystem::PackagesFSItem>(m_item);
    if (!valid(m_item)) return CNseBaseItem::GetProperty(key, value);
    if (key == PKEY_ItemName || key == PKEY_ParsingName || key == PKEY_ItemNameDisplay || key == PKEY_FileName)
        return textValue(m_item->name(), value);
    if (key == PKEY_ItemType) return textValue("Package", value);
    if (key == PKEY_Size) {
        value->vt = VT_I8;
        value->hVal = static_cast<LONGLONG>(m_item->size());
        return S_OK;
    }
    // The package's dates are its modification time, as the base gives it.
    if (key == PKEY_DateCreated || key == PKEY_MessageDateSent) return BaseItem::GetProperty(PKEY_DateModified, value);
    if (package) {
        if (key == PKEY_MessageFromName) return textValue(package->senderName, value);
        if (key == PKEY_MessageFromAddress) return textValue(package->senderEmail, value);
        if (key == PKEY_MessageToName) return textValue(package->recipients, value);
        if (key == PKEY_FileCount) return intValue(package->fileCount, value);
    }
    return CNseBaseItem::GetProperty(key, value);
}

HRESULT FlsPackageItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kFolderColumns, kPackageColumnCount, column, info);
}

BaseItem::FSItemPtr FlsPackageItem::contents() {
    auto found = m_fileSystem->getItemByName(m_item, kContentsName);
    if (!found) throw Tavela::Foundation::AppError(0, "The package has no contents.");
    return found;
}

CNseItem* FlsPackageItem::GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                                    const WIN32_FIND_DATAW& data) {
    PITEMID_CHILD id = numberIdOfFindData(data);
    return id ? adoptChild(GenerateChild(folder, parentPath, id, TRUE), id) : nullptr;
}

CNseItem* FlsPackageItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id,
                                        BOOL owns) {
    if (!valid(m_item)) return nullptr;
    FSItemPtr under;
    try {
        under = contents();
    } catch (const std::exception& e) {
        tv_log_err("FlsPackageItem::GenerateChild: %s", e.what());
        return nullptr;
    }
    return childFromNumberId("FlsPackageItem::GenerateChild", folder, parentPath, id, owns, false, under);
}

HRESULT FlsPackageItem::GetChild(LPCWSTR name, SHGDNF, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name || !valid(m_item)) return E_FAIL;
    return nse::guarded("FlsPackageItem::GetChild", [&]() -> HRESULT {
        auto found = m_fileSystem->getItemByName(contents(), tvcom::utf16ToUtf8(name));
        *child = itemForChild(found);
        return *child ? S_OK : E_FAIL;
    });
}

HRESULT FlsPackageItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return S_OK;
    if (!valid(m_item) || !callback) return E_FAIL;
    return reported("FlsPackageItem::EnumChildren", E_FAIL, [&]() -> HRESULT {
        // Every entry of the contents, 25 a pass: a package is never cut
        // at its first page.
        const FSItemPtr under = contents();
        const bool files = (flags & SHCONTF_NONFOLDERS) != 0;
        const PageLister list = [this, under](ListOptions& options) { return m_fileSystem->list(under, options); };
        const ChildIdMaker idOf = [files](const FSItemPtr& child) { return listedChildId(*child, files); };
        // The enumerator asks the next page in its next pass.
        listNextPage(this, context, callback, firstListingPage(kPackagePageSize, false), list, idOf);
        return S_OK;
    });
}

SFGAOF FlsPackageItem::GetSFGAOF(SFGAOF) {
    SFGAOF attributes = kPackageAttributes;
    if (m_item && m_item->getProp("is_local") == "true") attributes |= kAttributeFileSystem;
    return attributes;
}

std::string FlsPackageItem::getPreviewHtml() {
    auto package = std::dynamic_pointer_cast<Tavela::FileSystem::PackagesFSItem>(m_item);
    if (!package) return std::string();
    FilesPackageValues values;
    values.name = package->name();
    values.modified = package->modTime();
    values.senderName = package->senderName;
    values.senderEmail = package->senderEmail;
    values.recipients = package->recipients;
    values.files = static_cast<uint64_t>(std::max(0, package->fileCount));
    values.folders = static_cast<uint64_t>(std::max(0, package->foldersCompleted));
    values.size = package->size();
    values.note = package->note;
    return filesPackagePage(values);
}

// ---- folders and links ----

BYTE FlsFolderItem::GetItemType() { return kKindFilesFolder; }

HRESULT FlsFolderItem::GetExtractIcon(REFIID riid, void** ppv) {
    return reported("FlsFolderItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        if (getType() == "link")
            return filesOverlayIcon(riid, ppv, "Folder", FILE_ATTRIBUTE_DIRECTORY, "link", kIconLink);
        return filesOverlayIcon(riid, ppv, getName(), FILE_ATTRIBUTE_DIRECTORY, getType(), kIconFolder);
    });
}

HRESULT FlsFolderItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kFolderColumns, kFolderColumnCount, column, info);
}

PSC_STATE FlsFolderItem::GetPropertyState(REFPROPERTYKEY key) { return remotePropertyState(key); }

HRESULT FlsFolderItem::SetProperty(REFPROPERTYKEY, REFPROPVARIANT) { return remotePropertyWrite(*this, m_folder); }

void FlsFolderItem::GetFolderViewSettings(NseFolderViewSettings* settings) {
    if (!settings) return;
    *settings = NseFolderViewSettings{};
    settings->viewMode = kViewDetails;
    settings->iconSize = 32;
}

CNseItem* FlsFolderItem::GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                                   const WIN32_FIND_DATAW& data) {
    if (data.cAlternateFileName[1] == kLocalFileMarker && folder) {
        if (!valid(m_item)) return nullptr;
        return pendingFileChild("FlsFolderItem::GenerateChildFromFindData", folder, parentPath, data);
    }
    // A record made for a name the node does not hold yet (a copy's new
    // file or folder) carries no node number: its name is looked up.
    if (data.dwReserved1 == kNoNodeNumber) return childByFindDataName(data);
    // The record carries the node's number: no look-up by name.
    PITEMID_CHILD id = numberIdOfFindData(data);
    return id ? adoptChild(GenerateChild(folder, parentPath, id, TRUE), id) : nullptr;
}

CNseItem* FlsFolderItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id,
                                       BOOL owns) {
    if (!valid(m_item)) return nullptr;
    return childFromNumberId("FlsFolderItem::GenerateChild", folder, parentPath, id, owns, false, m_item);
}

HRESULT FlsFolderItem::GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!name || !valid(m_item)) return notFound;
    return nse::guarded("FlsFolderItem::GetChild", [&]() -> HRESULT {
        const std::string text = tvcom::utf16ToUtf8(name);
        auto found = m_fileSystem->getItemByName(m_item, text);
        if (!found) return newFileChild(text, flags, child);
        *child = itemForChild(found);
        return *child ? S_OK : notFound;
    });
}

HRESULT FlsFolderItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return S_OK;
    if (!valid(m_item) || !callback) return E_FAIL;
    if (!m_item->isFolder()) return S_OK;
    return reported("FlsFolderItem::EnumChildren", E_FAIL,
                    [&]() -> HRESULT { return listPage(flags, context, callback, kFolderPageSize, true); });
}

SFGAOF FlsFolderItem::GetSFGAOF(SFGAOF) {
    SFGAOF attributes = withDialogFileSystem(kContainerAttributes, m_item);
    if (!m_item) return attributes;
    if (m_item->isValid() && m_item->canRead()) attributes |= SFGAO_CANCOPY;
    if (m_item->canDelete()) attributes |= SFGAO_CANDELETE;
    if (m_item->canRename()) attributes |= SFGAO_CANRENAME;
    if (!m_item->isValid() || !m_item->isWritable()) attributes |= kAttributeReadOnly;
    return attributes;
}

void FlsFolderItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    *findData = WIN32_FIND_DATAW{};
    if (!m_item) return;
    BaseItem::GetFindData(findData);
    const uint64_t size = m_item->size();
    findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    findData->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    int32_t number = 0;
    if (parseIdNumber(m_item->id(), &number)) findData->dwReserved1 = static_cast<DWORD>(number);
}

// ---- files ----

BYTE FlsFileItem::GetItemType() { return kKindFilesFile; }

HRESULT FlsFileItem::GetExtractIcon(REFIID riid, void** ppv) {
    return reported("FlsFileItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        const bool locked = m_item && m_item->isLocked();
        return filesOverlayIcon(riid, ppv, getName(), FILE_ATTRIBUTE_NORMAL, getType(), locked ? kIconLockedFile : 0);
    });
}

SFGAOF FlsFileItem::GetSFGAOF(SFGAOF mask) {
    if (!m_item) return kFileAttributes;
    SFGAOF attributes = m_item->canDelete() ? kFileDeletableAttributes : kFileAttributes;
    if (m_item->canRename() && !m_item->isLocked()) attributes |= SFGAO_CANRENAME;
    if (!m_item->isWritable()) attributes |= kAttributeReadOnly;
    return remoteFileDialogAttributes(*this, m_folder, m_fileDialogHelper.get(), attributes, mask);
}

HRESULT FlsFileItem::GetThumbnailHandler(REFIID riid, void** ppv) {
    return remoteThumbnailHandler(m_folder, m_id, riid, ppv);
}

HRESULT FlsFileItem::SetProperty(REFPROPERTYKEY, REFPROPVARIANT) { return remotePropertyWrite(*this, m_folder); }

void FlsFileItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    if (!m_item) return BaseItem::GetFindData(findData);
    remoteFindData(*m_item, findData);
    int32_t number = 0;
    if (parseIdNumber(m_item->id(), &number)) findData->dwReserved1 = static_cast<DWORD>(number);
}

}  // namespace Didez
