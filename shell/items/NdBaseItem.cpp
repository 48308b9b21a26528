// The Node family's shared item operations (see NdBaseItem.h).
#include "NdBaseItem.h"

#include <algorithm>
#include <exception>

#include "AccountItems.h"
#include "AppError.h"
#include "CoreApi.h"
#include "DriveSettings.h"
#include "EnumIDList.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileDialogHelper.h"
#include "FileSystem.h"
#include "IconOverlay.h"
#include "InfoObjects.h"
#include "ItemIds.h"
#include "ItemKeys.h"
#include "NdItems.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "TransferController.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_prop.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"

namespace Didez {

using Tavela::Foundation::ServiceLocator;

namespace {

// Gives remote Node items their shell behaviour: icons, properties, find data, folder listing and
// the making of child items. Children are listed as ids by EnumChildren, one page per pass, with
// the paging options kept in the enumerator. GenerateChild, GetChild and GenerateChildFromFindData
// turn an id, a name or a find record back into an item; they ask the file system first and fall
// back on a local item from newLocalChild. remoteFindData sets the local-file marker that
// GenerateChildFromFindData later looks for.
constexpr char kDirectoryType[] = "directory";
constexpr char kContainerType[] = "container";
// Encrypted files end so; a file dialog cannot open them.
constexpr char kEncryptedSuffix[] = "tavela-env";
constexpr char kReadLevel[] = "read";
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): what a folder answers for a name or id it cannot resolve.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);

constexpr GUID FMTID_SummaryInformation = {
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
constexpr PROPERTYKEY kKeyTitle = {FMTID_SummaryInformation, 2};
constexpr PROPERTYKEY kKeyKeywords = {FMTID_SummaryInformation, 5};
constexpr PROPERTYKEY kKeyComment = {FMTID_SummaryInformation, 6};

// The paging record of one enumeration, kept in its context between passes.
struct NodePaging : NseEnumItemState {
    // The page size set here is also the most children one pass of listPage accepts.
    NodePaging() {
        options.perPage = kNodeListPageSize;
        options.refreshIfExpired = true;
    }
    Tavela::FileSystem::ListOptions options;
};

// Containers are treated as folders throughout: they get the folder kind in their id and become an
// NdFolderItem.
bool isFolderType(const std::string& type) { return type == kDirectoryType || type == kContainerType; }

// What an open file dialog must not offer: encrypted files, and items the user may not read.
bool hiddenFromDialog(const Tavela::FileSystem::FSItem& child) {
    if (Tavela::Foundation::endsWith(child.name(), kEncryptedSuffix)) return true;
    // The read level is asked for only where the item supports fine-grained access; other items
    // are not hidden on that ground.
    return child.supportsFinegrainAccess() && !child.hasAccessLevel(kReadLevel);
}

// The id an enumerated child is listed by; null for a type that is not listed or an id too long to carry.
PITEMID_CHILD listedId(const Tavela::FileSystem::FSItem& child, bool includeFiles) {
    BYTE kind = 0;
    if (child.type() == kItemTypeFile) {
        // When files are not wanted the kind stays 0, so a file is left out just like an unknown
        // type.
        if (includeFiles) kind = kKindNodeFile;
    } else if (isFolderType(child.type())) {
        kind = kKindNodeFolder;
    }
    if (kind == 0) return nullptr;
    // A cut id would name another item: the child is left out instead.
    if (child.id().size() > kIdTextMax) {
        tv_log_err("NdBaseItem::EnumChildren: left out a child whose id is too long (%zu bytes)", child.id().size());
        return nullptr;
    }
    return makeTextItemId(kind, child.id());
}

// The item of a file, folder or container under that id; null for any other type (the id stays the caller's).
CNseItem* newNodeItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
                      const BaseItem::FSItemPtr& child) {
    if (child->type() == kItemTypeFile) return new NdFileItem(folder, parentPath, id, owns, child);
    if (isFolderType(child->type())) return new NdFolderItem(folder, parentPath, id, owns, child);
    return nullptr;
}

}  // namespace

// Title, comment and keywords are answered as absent from the source; any other key gets the
// normal state.
PSC_STATE remotePropertyState(REFPROPERTYKEY key) {
    return key == kKeyTitle || key == kKeyComment || key == kKeyKeywords ? PSC_NOTINSOURCE : PSC_NORMAL;
}

HRESULT remoteThumbnailHandler(CShellFolder* folder, PCITEMID_CHILD id, REFIID riid, void** ppv) {
    return NseCreateThumbnailProvider(folder, id, riid, ppv);
}

HRESULT NdBaseItem::GetThumbnailHandler(REFIID riid, void** ppv) {
    return remoteThumbnailHandler(m_folder, m_id, riid, ppv);
}

PSC_STATE NdBaseItem::GetPropertyState(REFPROPERTYKEY key) { return remotePropertyState(key); }

bool NdBaseItem::canLock() const { return m_item && Didez::canLock(*m_item); }

HRESULT NdBaseItem::GetExtractIcon(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IExtractIconW || !m_item) return E_FAIL;
    return reported("NdBaseItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        const bool file = m_item->type() == kItemTypeFile;
        const DWORD attributes = file ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_DIRECTORY;
        // The condition groups as (not a file, or locked): folders carry the badge whatever their
        // lock state, files only while locked.
        const UINT overlay = !file || m_item->isLocked() ? kBadgeIcon : 0;
        *ppv = createExtractIconOverlay(m_item->name(), attributes, m_item->type(), overlay);
        return S_OK;
    });
}

HRESULT NdBaseItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    // An item no longer valid answers the framework's defaults, as the base does.
    if (key == PKEY_Size && m_item && m_item->isValid() && m_item->type() == kItemTypeFile)
        return InitPropVariantFromInt64(static_cast<LONGLONG>(m_item->size()), value);
    // The size of an invalid item, or of one that is not a file, also goes to the base.
    return BaseItem::GetProperty(key, value);
}

void NdBaseItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    // Without a remote item, the record below describes a nameless folder.
    if (m_item) return remoteFindData(*m_item, findData);
    *findData = WIN32_FIND_DATAW{};
    findData->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
}

void remoteFindData(const Tavela::FileSystem::FSItem& item, WIN32_FIND_DATAW* findData) {
    *findData = WIN32_FIND_DATAW{};
    // A longer name is cut: the field keeps its end zero.
    const std::u16string name = tvcom::utf8ToUtf16(item.name());
    // The room is counted in characters, one less than the field holds: 259 for a field of 260.
    // The zeroed record supplies the end zero.
    const size_t room = sizeof(findData->cFileName) / sizeof(findData->cFileName[0]) - 1;
    name.copy(findData->cFileName, std::min(room, name.size()));
    if (!item.modTime().empty()) {
        try {
            const auto ticks = static_cast<uint64_t>(unixTimeToFileTime(parseIsoTime(item.modTime())));
            findData->ftLastWriteTime = tvshell::fileTimeFromValue(ticks);
        } catch (const std::exception& e) {
            // The record stays whole; only the time is unknown.
            tv_log_err("remoteFindData: unreadable time \"%s\": %s", item.modTime().c_str(), e.what());
        }
    }
    // The marker sits at index 1 while index 0 stays zero, so code that reads the alternate name
    // as a string sees an empty one. GenerateChildFromFindData tests the same position.
    if (item.getProp("is_local") == "true") findData->cAlternateFileName[1] = kLocalFileMarker;
    const uint64_t size = item.size();
    // The size is split into 32-bit halves: 5 GiB, 0x140000000, gives low 0x40000000 and high 1.
    findData->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    findData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    findData->dwFileAttributes = item.type() == kItemTypeFile ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is added to the type attribute set just before, so this must come after that
    // assignment.
    if (!item.isWritable()) findData->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
}

// Writes no value itself: it only asks the view to reread when there is a folder, and answers S_OK
// either way.
HRESULT remotePropertyWrite(CNseBaseItem& item, CShellFolder* folder) {
    if (folder) TV_IGNORE_RESULT(item.NotifyFolderChanged(), "the notice only asks the view to reread");
    return S_OK;
}

// Only a view refresh on an item that has a remote side touches the cache. A failure there is
// logged and the answer stays S_OK.
HRESULT NdBaseItem::Refresh(int reason, WPARAM, LPARAM) {
    if (reason != kNseRefreshView || !m_item) return S_OK;
    try {
        m_fileSystem->cache()->forceRefresh(m_item->idPath());
    } catch (const std::exception& e) {
        tv_log_err("NdBaseItem::Refresh: %s", e.what());
    }
    return S_OK;
}

void NdBaseItem::makeFolder(const std::string& name) { m_fileSystem->mkdir(m_item, name); }

HRESULT NdBaseItem::CreateFolder() { return createFolderInParent("NdBaseItem::CreateFolder"); }

void NdBaseItem::renameItem(const std::string& newName) { renameInParent(newName); }

// The type is checked before an id is allocated, so a child that cannot be shown costs nothing.
// Unlike listedId, this does not test the id's length first: makeTextItemId throws for an id over
// 255 bytes.
CNseItem* NdBaseItem::makeChildItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const FSItemPtr& child) {
    if (!child) return nullptr;
    const bool file = child->type() == kItemTypeFile;
    if (!file && !isFolderType(child->type())) return nullptr;
    PITEMID_CHILD id = makeTextItemId(file ? kKindNodeFile : kKindNodeFolder, child->id());
    if (!id) return nullptr;
    // TRUE hands the id to the new item. When nothing was made the id is still this method's,
    // hence the ILFree below.
    CNseItem* made = newNodeItem(folder, parentPath, id, TRUE, child);
    if (!made) ILFree(id);
    return made;
}

// Makes an item for a file that exists only in the local cache, or is about to. The name must be a
// single path component, the joined path must pass the dialog helper's check, and the resulting
// local path must lie inside the cache folder. Null means one of these refused it. m_item is used
// without a test, so callers check it first.
BaseItem::FSItemPtr NdBaseItem::newLocalChild(const std::string& name, const std::string& id) {
    // The name is the user's or a remote one; its local copy must stay inside the cache folder.
    if (name.empty() || name.find('/') != std::string::npos) return nullptr;
    const std::string path = Tavela::Foundation::joinPath(m_item->path(), name);
    if (!FileDialogHelper::isSafeNamespacePath(path)) return nullptr;
    const std::string root = TransferController::localCacheFolder();
    // The remote path is appended to the cache root as it stands, so the cache mirrors the remote
    // tree. The containment test that follows works on this final path.
    const std::string local = root + path;
    if (tv_path_in_docroot(root.c_str(), local.c_str()) != TV_OK) return nullptr;
    // An id given by the caller is kept, so the item goes on answering to the id the shell already
    // holds; otherwise the cache supplies one for the path.
    const std::string persistentId = id.empty() ? m_fileSystem->cache()->getPersistentId(path) : id;
    return std::make_shared<Tavela::FileSystem::LocalFSItem>(m_item, name, persistentId, local);
}

// The id is decoded and its kind checked before the file system is asked. The caller's id and owns
// flag pass straight to the new item; on null the id is left alone.
CNseItem* NdBaseItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) {
    BYTE kind = 0;
    std::string text;
    if (!readTextItemId(id, &kind, &text) || (kind != kKindNodeFolder && kind != kKindNodeFile)) return nullptr;
    // A text that does not end inside its field is not one this item made.
    if (text.size() > kIdTextMax) return nullptr;
    if (!m_item || !m_item->isValid()) return nullptr;
    return lookUpItem("NdBaseItem::GenerateChild", [&]() -> CNseItem* {
        // The file system's answer comes first, so once it knows the id, the local fallback is no
        // longer used.
        FSItemPtr child = m_fileSystem->getItemById(m_item, text);
        if (!child) {
            // A file saved from a dialog but not uploaded yet keeps the id it was handed out under.
            const std::string path = m_fileSystem->cache()->getPathForPersistentId(m_item->path(), text);
            // The cached path gives only the name; newLocalChild rebuilds the path under this
            // folder and runs its checks again.
            if (!path.empty()) child = newLocalChild(Tavela::Foundation::baseName(path), text);
        }
        return child ? newNodeItem(folder, parentPath, id, owns, child) : nullptr;
    });
}

// Finds a child by name, with three outcomes: an item with S_OK, the not-found code, or S_OK with
// a null child when the name is free for editing. Callers must therefore test the pointer as well
// as the result.
HRESULT NdBaseItem::GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    HRESULT result = kNotFound;
    if (!name || !m_item || !m_item->isValid()) return result;
    try {
        const std::string text = tvcom::utf16ToUtf8(name);
        FSItemPtr found = m_fileSystem->getItemByName(m_item, text);
        if (!found) {
            const std::string path = Tavela::Foundation::joinPath(m_item->path(), text);
            // Asked for editing, a name nobody holds is free to take.
            if (flags == SHGDN_FOREDITING && !(m_fileDialogHelper && m_fileDialogHelper->isPendingPath(path)))
                return S_OK;
            // A name the file system does not know becomes a local item here, for a pending path
            // or for a request other than editing. The empty id makes newLocalChild ask the cache
            // for one.
            found = newLocalChild(text, std::string());
        }
        *child = makeChildItem(m_folder, m_parentPath, found);
        // A refused local path or a type that is not shown leaves the pointer null, and the answer
        // stays not found.
        if (*child) result = S_OK;
    } catch (const std::exception& e) {
        tv_log_err("NdBaseItem::GetChild: %s", e.what());
    }
    return result;
}

CNseItem* NdBaseItem::GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                                const WIN32_FIND_DATAW& findData) {
    // The caller's record is const, so the end zero is forced into a copy; an unterminated name
    // would otherwise be read past its field.
    WIN32_FIND_DATAW record = findData;
    record.cFileName[MAX_PATH - 1] = 0;
    // A record without the marker is an ordinary child and is looked up by name. The same path
    // serves a call without a folder.
    if (record.cAlternateFileName[1] != kLocalFileMarker || !folder) {
        CNseItem* made = nullptr;
        // GetChild builds the item with this item's own folder and parent path, not the ones
        // passed in here.
        if (FAILED(GetChild(record.cFileName, SHGDN_FORPARSING, &made))) return nullptr;
        return made;
    }
    if (!m_item || !m_item->isValid()) return nullptr;
    return lookUpItem("NdBaseItem::GenerateChildFromFindData", [&]() -> CNseItem* {
        const std::string name = tvcom::utf16ToUtf8(record.cFileName);
        // A file the server already has under that name is used as it is; a local item is made
        // only when there is none.
        FSItemPtr item = m_fileSystem->getItemByName(m_item, name);
        if (!item) item = newLocalChild(name, std::string());
        if (!item) return nullptr;
        // The file the dialog is about to save: its folder in the local cache is made now.
        if (m_fileDialogHelper && !m_fileDialogHelper->addPendingPath(item->path()))
            tv_log_err("NdBaseItem::GenerateChildFromFindData: the file dialog refused %s", item->path().c_str());
        // The id is always of the file kind, matching the NdFileItem made from it, which takes
        // ownership through TRUE. A refused pending path is only logged above, so the item is
        // still made.
        PITEMID_CHILD id = makeTextItemId(kKindNodeFile, item->id());
        return id ? new NdFileItem(folder, parentPath, id, TRUE, item) : nullptr;
    });
}

HRESULT NdBaseItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    // Asking for non-folders alone lists nothing; that flag only adds files to a listing of
    // folders or storage.
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return S_OK;
    if (!m_item || !m_item->isValid() || !callback) return E_FAIL;
    // A file or other item that is no folder has no children, which is an empty success and not an
    // error.
    if (m_item->type() == kItemTypeFile || !m_item->isFolder()) return S_OK;
    return reported("NdBaseItem::EnumChildren", E_FAIL, [&] { return listPage(flags, context, callback); });
}

// Runs one pass: takes the paging state, lists a page, hands out the ids, then applies the limit.
// The file system advances the options while listing, so the same object must be used from pass to
// pass.
HRESULT NdBaseItem::listPage(SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    const bool includeFiles = (flags & SHCONTF_NONFOLDERS) != 0;
    // Children are hidden only while a file dialog is active; otherwise encrypted and unreadable
    // ones are listed too.
    const bool filter = m_fileDialogHelper && m_fileDialogHelper->hasActiveDialog();
    const uint64_t limit = ServiceLocator::resolveNamed<CoreApi>()->getSettings()->fsListLimit;

    // Without an enumerator there is nowhere to keep state, so this record serves a single pass
    // and each call starts afresh.
    NodePaging single;
    NodePaging* paging = &single;
    if (context) {
        std::unique_ptr<NseEnumItemState>& slot = context->ItemState();
        // The cast gives null for an empty slot and for state of another type; both are replaced
        // by a new paging record.
        paging = dynamic_cast<NodePaging*>(slot.get());
        if (!paging) {
            slot = std::make_unique<NodePaging>();
            paging = static_cast<NodePaging*>(slot.get());
        }
    }
    Tavela::FileSystem::ListOptions& options = paging->options;
    // Set by an earlier pass, either by the file system or by the limit below. Returning here also
    // keeps the limit notice from being given twice.
    if (options.finished) {
        CEnumIDList::SetComplete(context);
        return S_OK;
    }

    const FSItemList page = m_fileSystem->list(m_item, options);
    int32_t accepted = 0;
    for (const FSItemPtr& child : page) {
        // Hidden and null children do not count, so they take no place in the page.
        if (accepted >= options.perPage) break;
        if (!child || (filter && hiddenFromDialog(*child))) continue;
        // Every child the dialog may see counts towards the page, listed or not.
        ++accepted;
        // listedId gives null for files that were not asked for, unknown types and overlong ids;
        // the callback sees none of them.
        if (PITEMID_CHILD id = listedId(*child, includeFiles)) callback(context, id);
    }
    ++options.page;
    // The sign is tested before the cast, because -1 as an unsigned 64-bit value would exceed any
    // limit. With a limit of 1000, the pass that brings the offset to 1000 ends the listing; a
    // limit of 0 means none.
    if (limit != 0 && options.offset >= 0 && static_cast<uint64_t>(options.offset) >= limit) {
        options.finished = true;
        notifyListLimit(this, &options);
    }
    // Only the finished flag completes the enumeration. A page whose children were all hidden does
    // not end it, and the next pass goes on with the raised page number.
    if (options.finished) CEnumIDList::SetComplete(context);
    return S_OK;
}

}  // namespace Didez
