// "My Checkouts" and its checked-out files (see CheckoutItem.h).
#include "CheckoutItem.h"

#include <algorithm>
#include <string>

#include "AppError.h"
#include "CheckoutContextMenu.h"
#include "EnumIDList.h"
#include "ErrorReport.h"
#include "FileLockCommands.h"
#include "FileLocksManager.h"
#include "IconOverlay.h"
#include "ItemIds.h"
#include "ItemKeys.h"
#include "NseGuard.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "com_runtime.h"
#include "com_text.h"
#include "extension_resources.h"
#include "node/FileLock.h"
#include "shell_idlist.h"
#include "shell_prop.h"
#include "shell_windows.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "ui_icons.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using tvcom::ComPtr;

constexpr SHCOLSTATEF kColumnIntegerShown = 0x12;
// The row number is the column index the shell asks for, so the order here is the order of the
// columns. The keys are the ones childProperty answers, and a new column needs a value there too.
const NseColumnInfo kCheckoutColumnTable[kCheckoutColumns] = {
    {PKEY_ItemNameDisplay, kColumnTextShown, 0},
    {PKEY_ItemPathDisplay, kColumnTextShown, 0},
    {PKEY_DateModified, kColumnDateShown, 0},
    {PKEY_Size, kColumnIntegerShown, 0},
};
constexpr UINT kCheckoutIconSize = 32;
// Before every account in the root's order.
constexpr LONG kFirstRank = -1;
constexpr char kFolderType[] = "directory";

// The column manager's states: shown, and kept shown whatever the view.
constexpr DWORD CM_STATE_VISIBLE = 0x1;
constexpr DWORD CM_STATE_ALWAYSVISIBLE = 0x8;

// Suffixes that make a repeated name unique: " (2)" up to " (999)".
constexpr int kFirstSuffix = 2;
constexpr int kLastSuffix = 999;

// The id text is the uuid: readTextItemId stops at its zero byte.
std::string uuidOf(PCITEMID_CHILD id) {
    // Every failure gives an empty string: an unreadable id, or one of another kind. GenerateChild
    // takes that as an id it cannot serve.
    BYTE kind = 0;
    std::string text;
    if (!readTextItemId(id, &kind, &text) || kind != kKindCheckedOutFile) return std::string();
    return text;
}

}  // namespace

CheckoutItem::CheckoutItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns)
    : CNseBaseItem(folder, parentPath, id, owns),
      m_locks(ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()) {}

// The folder's id has a kind but no text, since there is no uuid to carry.
PITEMID_CHILD CheckoutItem::makeFolderId() { return makeTextItemId(kKindMyCheckouts, std::string()); }

PITEMID_CHILD CheckoutItem::makeChildId(const LockPtr& lock) {
    // The id stores nothing of the lock but its uuid, so the name and paths are read from the lock
    // again when GenerateChild turns the id back into an item. A lock without tags has no uuid to
    // give and yields null.
    if (!lock || !lock->tags) return nullptr;
    return makeTextItemId(kKindCheckedOutFile, lock->tags->uuid);
}

CheckoutItem* CheckoutItem::createChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const LockPtr& lock) {
    if (!lock) return nullptr;
    PITEMID_CHILD id = makeChildId(lock);
    if (!id) return nullptr;
    // Until the item exists, the new id belongs to this method, so it is freed when making the
    // item fails. Afterwards the item holds it, as the TRUE says.
    try {
        return makeChild(folder, parentPath, id, TRUE, lock);
    } catch (...) {
        ILFree(id);
        throw;
    }
}

CheckoutItem* CheckoutItem::makeChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
                                      const LockPtr& lock) {
    // Both ways to a child meet here: createChild with an id it has just made, GenerateChild with
    // one from the shell. The owns flag passes on who is responsible for the id.
    auto* child = new CheckoutItem(folder, parentPath, id, owns);
    child->m_isFolder = false;
    child->m_lock = lock;
    return child;
}

const std::u16string& CheckoutItem::displayName() {
    static const std::u16string name = loadStringResource(tvos::kStringMyCheckouts);
    return name;
}

std::string CheckoutItem::getName() const {
    // The folder's name is converted once and reused. A child takes its name from the lock, or is
    // nameless when the tags are missing.
    if (m_isFolder) {
        static const std::string name = tvcom::utf16ToUtf8(displayName());
        return name;
    }
    return m_lock && m_lock->tags ? m_lock->tags->name : std::string();
}

std::string CheckoutItem::localCopyPath() const {
    // An empty path means there is no local copy to look for; childProperty and the menu's Open
    // test for it before they touch the disk.
    if (m_isFolder || !m_lock) return std::string();
    return m_locks->localCopyOf(m_lock);
}

// The fallback owner for error reports when the caller supplied no window.
HWND CheckoutItem::folderWindow() const { return m_folder ? m_folder->GetOwnerWindow() : nullptr; }

BYTE CheckoutItem::GetItemType() { return m_isFolder ? kKindMyCheckouts : kKindCheckedOutFile; }

HRESULT CheckoutItem::GetDisplayNameOf(SHGDNF flags, LPWSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    return nse::guarded("CheckoutItem::GetDisplayNameOf", [&] {
        // A file answers a parsing request with the path of its local copy. The folder, and a file
        // without tags, give the plain name for both kinds of request.
        const bool parsing = (flags & SHGDN_FORPARSING) && !m_isFolder && m_lock && m_lock->tags;
        const std::u16string text = tvcom::utf8ToUtf16(parsing ? localCopyPath() : getName());
        // SHStrDupW allocates the returned copy with the COM task allocator, so the caller frees
        // it with CoTaskMemFree.
        return SHStrDupW(text.c_str(), name);
    });
}

SFGAOF CheckoutItem::GetSFGAOF(SFGAOF) {
    // The requested mask is not looked at; the full set for the kind of item is returned. Hosts
    // other than Explorer get the file system attributes on top.
    const SFGAOF attributes = m_isFolder ? kCheckoutFolderAttributes : kCheckoutFileAttributes;
    return isExplorerHost() ? attributes : attributes | kCheckoutFileSystem;
}

void CheckoutItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    *findData = WIN32_FIND_DATAW{};
    findData->dwFileAttributes = m_isFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    // A longer name is cut to what the record holds.
    TV_IGNORE_RESULT(nse::guarded("CheckoutItem::GetFindData",
                                  [&] {
                                      const std::u16string name = tvcom::utf8ToUtf16(getName());
                                      // At most MAX_PATH - 1 characters are copied, 259 of a name
                                      // of 300, and copy writes no terminator. The record was
                                      // zeroed above, so the element after the name is already the
                                      // closing zero.
                                      name.copy(findData->cFileName, std::min<size_t>(name.size(), MAX_PATH - 1));
                                      return S_OK;
                                  }),
                     "a record without its name still has its attributes");
}

HRESULT CheckoutItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kCheckoutColumnTable, kCheckoutColumns, column, info);
}

void CheckoutItem::GetFolderViewSettings(NseFolderViewSettings* settings) {
    if (!settings) return;
    *settings = NseFolderViewSettings{};
    settings->viewMode = kViewDetails;
    settings->iconSize = kCheckoutIconSize;
}

// ---- objects ----

HRESULT CheckoutItem::GetObjectOf(int, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return reportedCall("CheckoutItem::GetObjectOf", owner ? owner : folderWindow(), [&]() -> HRESULT {
        if (riid == IID_IContextMenu) return contextMenu(count, ids, riid, ppv);
        // Every entry here is a lock of this user's: the command bar's lock
        // commands apply.
        if (riid == IID_IExplorerCommandProvider) return createLockCommandProvider(m_folder, owner, true, riid, ppv);
        return E_FAIL;
    });
}

HRESULT CheckoutItem::contextMenu(UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) {
    if (!m_folder) return E_FAIL;
    // create hands over one reference and adopt takes it without adding another; a plain copy into
    // the pointer would leak the menu. The QueryInterface below adds the reference the caller
    // gets.
    ComPtr<IContextMenu> menu = ComPtr<IContextMenu>::adopt(
        CheckoutContextMenu::create(m_folder->GetSiteUnknown(), m_folder, m_folder->GetFolderIdList(), count, ids));
    return menu->QueryInterface(riid, ppv);
}

HRESULT CheckoutItem::GetExtractIcon(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Other interfaces are turned away before the reported call, so asking for one reports no
    // error to the user.
    if (riid != IID_IExtractIconW) return E_FAIL;
    return reportedCall("CheckoutItem::GetExtractIcon", folderWindow(), [&]() -> HRESULT {
        if (m_isFolder) {
            *ppv = createExtractIconOverlay(std::string(), FILE_ATTRIBUTE_DIRECTORY, kFolderType, kBadgeIcon);
            return S_OK;
        }
        // A file's icon follows its extension.
        const std::u16string name = tvcom::utf8ToUtf16(getName());
        // The icon is chosen from the name and attributes alone, so it works for a file that has
        // not been downloaded.
        return SHCreateFileExtractIconW(name.c_str(), FILE_ATTRIBUTE_NORMAL, riid, ppv);
    });
}

// ---- properties ----

HRESULT CheckoutItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    // No exception leaves this method. One that is caught becomes S_FALSE and the base class
    // answers instead, while a failure code that childProperty returns goes to the caller as it
    // is.
    HRESULT hr = E_FAIL;
    try {
        hr = childProperty(key, value);
    } catch (const AppError& error) {
        reportError(folderWindow(), error);
        hr = S_FALSE;
    } catch (const std::exception& e) {
        tv_log_err("CheckoutItem::GetProperty: %s", e.what());
        hr = S_FALSE;
    } catch (...) {
        tv_log_err("CheckoutItem::GetProperty: unknown exception");
        hr = S_FALSE;
    }
    // S_FALSE: the framework's answer.
    return hr == S_FALSE ? CNseBaseItem::GetProperty(key, value) : hr;
}

// S_FALSE means the key is not answered here, and GetProperty then asks the base class. The keys
// come in order of what they need: first those the folder has too, then those that need the lock's
// tags, last those that need the local file.
HRESULT CheckoutItem::childProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    // The rank of -1 sorts the folder ahead of the accounts; the files get no rank from this
    // method.
    if (m_isFolder && key == PKEY_SortRank) return InitPropVariantFromInt32(kFirstRank, value);
    if (key == PKEY_ItemName || key == PKEY_ParsingName || key == PKEY_ItemNameDisplay || key == PKEY_FileName) {
        PropVariantInit(value);
        return InitPropVariantFromString(tvcom::utf8ToUtf16(getName()).c_str(), value);
    }
    if (key == PKEY_ItemType)
        return InitPropVariantFromString(tvcom::utf8ToUtf16(m_isFolder ? kFolderType : kItemTypeFile).c_str(), value);
    // From here on the tags are used without a further check, so anything that reads them must
    // stay below this line.
    if (m_isFolder || !m_lock || !m_lock->tags) return S_FALSE;
    if (key == PKEY_ItemPathDisplay)
        return InitPropVariantFromString(tvcom::utf8ToUtf16(m_lock->tags->remotePath).c_str(), value);
    // Other keys leave before the file is examined, which spares a disk access for each property
    // the view asks about.
    if (key != PKEY_Size && key != PKEY_DateModified) return S_FALSE;
    tv_stat st{};
    const std::string local = localCopyPath();
    const bool readable = !local.empty() && tv_file_stat(local.c_str(), &st, 0) == TV_OK;
    // A file that cannot be read has size 0, but no date is made up for it: the next line leaves
    // that to the base class.
    if (key == PKEY_Size) return InitPropVariantFromInt64(readable ? static_cast<LONGLONG>(st.size) : 0, value);
    if (!readable) return S_FALSE;
    const uint64_t time = static_cast<uint64_t>(unixTimeToFileTime(st.mod_time));
    // A FILETIME holds the 64-bit time in two halves. A value of 0x01DA000012345678 gives the low
    // part 0x12345678 and the high part 0x01DA0000.
    FILETIME modified{static_cast<DWORD>(time & 0xFFFFFFFFu), static_cast<DWORD>(time >> 32)};
    return InitPropVariantFromFileTime(&modified, value);
}

// ---- children ----

CheckoutItem::NameMap CheckoutItem::buildNameMap() {
    // Several locks can share a file name, but GetChild needs one lock per name. The first keeps
    // its plain name and later ones get a number after the extension: three locks on a.txt become
    // "a.txt", "a.txt (2)" and "a.txt (3)". Which lock gets which number depends on the order of
    // getLocks.
    NameMap names;
    for (const LockPtr& lock : m_locks->getLocks()) {
        const std::string name = lock && lock->tags ? lock->tags->name : std::string();
        if (names.emplace(name, lock).second) continue;
        // A number that is already taken, perhaps by a file really called "a.txt (2)", is passed
        // over for the next. When all are taken, the lock is left out of the map and GetChild
        // cannot find it.
        for (int n = kFirstSuffix; n <= kLastSuffix; ++n)
            if (names.emplace(name + " (" + std::to_string(n) + ")", lock).second) break;
    }
    return names;
}

HRESULT CheckoutItem::GetChild(LPCWSTR name, SHGDNF, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name) return E_INVALIDARG;
    // A failure is only logged (nse::guarded): no box while the shell parses.
    return nse::guarded("CheckoutItem::GetChild", [&]() -> HRESULT {
        // The map is built afresh for each look-up, so the answer follows the current locks. The
        // price is a pass over all of them per parsed name.
        const NameMap names = buildNameMap();
        const auto found = names.find(tvcom::utf16ToUtf8(name));
        if (found == names.end()) return E_FAIL;
        *child = createChild(m_folder, m_parentPath, found->second);
        return *child ? S_OK : E_FAIL;
    });
}

CNseItem* CheckoutItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id,
                                      BOOL owns) {
    const std::string uuid = uuidOf(id);
    if (uuid.empty()) return nullptr;
    try {
        // The child takes the given id (the caller frees it when none is made).
        const LockPtr lock = m_locks->getLock(uuid);
        // An id can outlive its lock, for instance in a view listed before a check-in. The look-up
        // by uuid then finds nothing, and null says there is no such item any more.
        return lock ? makeChild(folder, parentPath, id, owns, lock) : nullptr;
    } catch (const std::exception& e) {
        tv_log_err("CheckoutItem::GenerateChild: %s", e.what());
        return nullptr;
    }
}

HRESULT CheckoutItem::EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    // Files have no children, so only the folder can be listed.
    if (!m_isFolder) return E_FAIL;
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return S_OK;
    if (!callback) return E_INVALIDARG;
    return reportedCall("CheckoutItem::EnumChildren", owner,
                        [&]() -> HRESULT { return enumChildren(owner, flags, context, callback); });
}

HRESULT CheckoutItem::enumChildren(HWND owner, SHCONTF, CEnumIDList* context, NseEnumCallback callback) {
    // The column is set before the first child is reported. The call returns nothing, so a window
    // that cannot be found or has no such column does not stop the listing.
    showPathColumn(owner);
    for (const LockPtr& lock : m_locks->getLocks()) {
        PITEMID_CHILD id = nullptr;
        try {
            id = makeChildId(lock);
        } catch (const AppError& error) {
            // One lock whose uuid cannot make an id must not hide the others.
            tv_log_err("CheckoutItem::EnumChildren: a lock was left out: %s", error.what());
        }
        // The id is null both for a lock without tags and for one whose id could not be made;
        // neither reaches the callback.
        if (id) callback(context, id);
    }
    // Completion is signalled after the last child. An exception from getLocks or the callback
    // skips it and goes to the reported call in EnumChildren.
    CEnumIDList::SetComplete(context);
    return S_OK;
}

// Looks through the open shell windows for the one whose handle is the owner, and hands out its
// browser. The pointer is left untouched when none matches.
HRESULT CheckoutItem::browserOfWindow(HWND owner, ComPtr<IShellBrowser>* browser) {
    const HRESULT hr = tvshell::walkShellWindows(
        [&](ComPtr<IWebBrowserApp>&, ComPtr<IServiceProvider>&, ComPtr<IShellBrowser>& candidate) -> HRESULT {
            HWND window = nullptr;
            if (FAILED(candidate->GetWindow(&window)) || window != owner) return S_FALSE;
            *browser = candidate;
            return S_OK;
        });
    // S_FALSE from the walk means no window matched, yet SUCCEEDED would accept it. It is turned
    // into E_FAIL because the callers test with SUCCEEDED and FAILED and then use the browser.
    return hr == S_OK ? S_OK : E_FAIL;
}

// Goes from the window to its browser, on to the active view and from there to the column manager.
// Each step can be missing, and then the view simply keeps its columns.
void CheckoutItem::showPathColumn(HWND owner) {
    static const PROPERTYKEY pathKeys[] = {PKEY_ItemPathDisplay};
    ComPtr<IShellBrowser> browser;
    if (FAILED(browserOfWindow(owner, &browser))) return;
    ComPtr<IShellView> view;
    if (FAILED(browser->QueryActiveShellView(view.put())) || !view) return;
    ComPtr<IColumnManager> columns;
    if (FAILED(view->QueryInterface(IID_IColumnManager, columns.putVoid())) || !columns) return;
    CM_COLUMNINFO info{};
    info.cbSize = sizeof info;
    // The mask limits the change to the state, so the column's width and the other fields of the
    // record are not applied.
    info.dwMask = CM_MASK_STATE;
    info.dwState = CM_STATE_VISIBLE | CM_STATE_ALWAYSVISIBLE;
    for (const PROPERTYKEY& key : pathKeys)
        TV_IGNORE_RESULT(columns->SetColumnInfo(key, &info), "a view without the column shows the others");
}

}  // namespace Didez
