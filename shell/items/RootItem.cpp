// The namespace root (see RootItem.h).
#include "RootItem.h"

#include <new>
#include <utility>

#include "Account.h"
#include "AccountItems.h"
#include "AppError.h"
#include "CheckoutContextMenu.h"
#include "CheckoutItem.h"
#include "CoreApi.h"
#include "EnumIDList.h"
#include "ErrorReport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "ItemKeys.h"
#include "NseGuard.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "ShellUtils.h"
#include "VolumePage.h"
#include "com_text.h"
#include "extension_resources.h"
#include "shell_idlist.h"
#include "tvplatform/tv_log.h"

namespace Didez {

using Tavela::Foundation::ServiceLocator;

namespace {

constexpr int kRefreshAll = 1;
constexpr char kFileSystemName[] = "TavelaFS";

const NseColumnInfo kRootColumnTable[kRootColumns] = {
    {PKEY_SortRank, kColumnIntegerHidden, 0},
    {PKEY_ItemNameDisplay, kColumnTextShown, 0},
    {PKEY_ItemPathDisplay, kColumnTextHidden, 0},
    {PKEY_SFGAOFlags, kColumnIntegerHidden, kNseColumnNoScid},
    {PKEY_VolumeIsRoot, kColumnIntegerHidden, kNseColumnNoScid},
};

const PropListEntry kPropLists[] = {
    {PKEY_PropList_TileInfo, "prop:System.ItemNameDisplay;System.Volume.FileSystem;"},
    {PKEY_PropList_ExtendedTileInfo, "prop:System.ItemNameDisplay;"},
    {PKEY_PropList_PreviewTitle, "prop:System.ItemNameDisplay;System.ItemTypeText;"},
    {PKEY_PropList_PreviewDetails, "prop:System.Volume.FileSystem;"},
    {PKEY_PropList_InfoTip, "prop:System.ItemNameDisplay;Volume.FileSystem;"},
    {PKEY_PropList_FullDetails, "prop:System.ItemNameDisplay;System.PercentFull;System.Volume.FileSystem;"},
};

bool isNodeApp(const std::string& app) { return app == "node" || app == "shares" || app == "shares2"; }

// The id kind the root lists an account under; 0 for an app it does not show.
BYTE listedKind(const std::string& app) {
    if (app == "files") return kKindFilesAccount;
    if (isNodeApp(app)) return kKindNodeAccount;
    if (app == "crateo") return kKindCrateoAccount;
    return 0;
}

}  // namespace

RootItem::RootItem(CShellFolder* folder, std::string fileSystemName)
    : BaseItem(folder, nullptr, nullptr, FALSE,
               ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()->getRoot(fileSystemName)),
      m_fileSystemName(std::move(fileSystemName)),
      m_fileLocks(ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()) {}

CNseItem* RootItem::createAccountItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const FSItemPtr& account,
                                      PCITEMID_CHILD id, BOOL owns) {
    if (!account) return nullptr;
    const std::string app = account->getProp("app");
    if (app != "files" && app != "crateo" && !isNodeApp(app)) return nullptr;
    PITEMID_CHILD made = nullptr;
    if (!id) {
        // A re-created package-exchange item carries the Files kind; the
        // class follows the app, not the kind.
        made = makeTextItemId(isNodeApp(app) ? kKindNodeAccount : kKindFilesAccount, account->id());
        if (!made) return nullptr;
        id = made;
        owns = TRUE;
    }
    try {
        if (app == "files") return new FlsAccountItem(folder, parentPath, id, owns, account);
        if (app == "crateo") return new CrAccountItem(folder, parentPath, id, owns, account);
        return new NdAccountItem(folder, parentPath, id, owns, account);
    } catch (...) {
        ILFree(made);
        throw;
    }
}

// ---- listing ----

HRESULT RootItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return S_OK;
    if (!callback) return E_INVALIDARG;
    return reported("RootItem::EnumChildren", E_FAIL, [&] { return enumChildren(flags, context, callback); });
}

HRESULT RootItem::enumChildren(SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    auto core = ServiceLocator::resolveNamed<CoreApi>();
    if (!core->isProgramRunning()) {
        // The navigation pane lists on every start of the file manager: it
        // must not start the program.
        if (flags & SHCONTF_NAVIGATION_ENUM) return E_FAIL;
        core->ensureDriveRunning();
    }
    if (!m_accounts) m_accounts = ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>();
    m_accounts->reload();
    Tavela::FileSystem::ListOptions options;
    options.forceRefresh = true;
    options.refreshIfExpired = true;
    for (const FSItemPtr& child : m_fileSystem->list(m_item, options)) {
        PITEMID_CHILD id = nullptr;
        if (std::dynamic_pointer_cast<Tavela::FileSystem::MyCheckoutsFSItem>(child)) {
            id = CheckoutItem::makeFolderId();
        } else if (std::dynamic_pointer_cast<Tavela::FileSystem::AccountFSItem>(child)) {
            const BYTE kind = listedKind(child->getProp("app"));
            if (kind == 0) continue;
            if (child->id().size() > kIdTextMax) {
                // Its id would be cut and name another account.
                tv_log_err("RootItem::EnumChildren: account id too long to list: %s", child->id().c_str());
                continue;
            }
            id = makeTextItemId(kind, child->id());
        }
        if (id) callback(context, id);
    }
    CEnumIDList::SetComplete(context);
    return S_OK;
}

CNseItem* RootItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) {
    BYTE kind = 0;
    std::string text;
    if (!readTextItemId(id, &kind, &text)) return nullptr;
    return lookUpItem("RootItem::GenerateChild", [&]() -> CNseItem* {
        if (kind == kKindMyCheckouts) return new CheckoutItem(folder, parentPath, id, owns);
        if (kind != kKindNodeAccount && kind != kKindCrateoAccount && kind != kKindFilesAccount) return nullptr;
        if (text.empty()) return nullptr;
        const FSItemPtr account = m_fileSystem->getItemById(m_item, text);
        if (!std::dynamic_pointer_cast<Tavela::FileSystem::AccountFSItem>(account)) return nullptr;
        return createAccountItem(folder, parentPath, account, id, owns);
    });
}

CNseItem* RootItem::GenerateChildFromFindData(CShellFolder*, PCUIDLIST_RELATIVE, const WIN32_FIND_DATAW& findData) {
    WIN32_FIND_DATAW copy = findData;
    copy.cFileName[MAX_PATH - 1] = 0;
    CNseItem* child = nullptr;
    return SUCCEEDED(GetChild(copy.cFileName, SHGDN_FORPARSING, &child)) ? child : nullptr;
}

HRESULT RootItem::GetChild(LPCWSTR name, SHGDNF, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name) return E_INVALIDARG;
    return nse::guarded("RootItem::GetChild", [&]() -> HRESULT {
        const std::u16string wanted(name);
        if (wanted == CheckoutItem::displayName()) {
            *child = new CheckoutItem(m_folder, m_parentPath, CheckoutItem::makeFolderId(), TRUE);
            return S_OK;
        }
        const FSItemPtr account = m_fileSystem->getItemByName(m_item, tvcom::utf16ToUtf8(wanted));
        if (!std::dynamic_pointer_cast<Tavela::FileSystem::AccountFSItem>(account)) return E_FAIL;
        *child = createAccountItem(m_folder, m_parentPath, account, nullptr, TRUE);
        return *child ? S_OK : E_FAIL;
    });
}

// ---- the root's own answers ----

SFGAOF RootItem::GetSFGAOF(SFGAOF) { return kRootAttributes; }

void RootItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    *findData = WIN32_FIND_DATAW{};
    findData->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
}

HRESULT RootItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kRootColumnTable, kRootColumns, column, info);
}

void RootItem::GetFolderViewSettings(NseFolderViewSettings* settings) {
    setFolderView(settings, kViewIcons, kViewIconSize);
}

HRESULT RootItem::GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) {
    if (state && pane == EP_PreviewPane) *state = kPaneForcedOff;
    return S_OK;
}

HRESULT RootItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (key == PKEY_ItemNameDisplay) return textValue(std::string(), value);
    if (key == PKEY_ItemTypeText)
        return textValue(tvcom::utf16ToUtf8(loadStringResource(tvos::kStringProductName)), value);
    if (key == PKEY_VolumeFileSystem) return textValue(kFileSystemName, value);
    if (key == PKEY_VolumeIsRoot) return InitPropVariantFromBoolean(TRUE, value);
    for (const auto& entry : kPropLists)
        if (key == entry.key) return textValue(entry.list, value);
    return CNseBaseItem::GetProperty(key, value);
}

HRESULT RootItem::GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    BYTE selected = 0;
    std::string text;
    if (riid == IID_IContextMenu && count == 1 && ids && m_folder && readTextItemId(ids[0], &selected, &text) &&
        selected == kKindMyCheckouts) {
        const HRESULT hr = reported("RootItem::GetObjectOf", E_FAIL, [&] {
            tvcom::ComPtr<IContextMenu> menu = tvcom::ComPtr<IContextMenu>::adopt(CheckoutContextMenu::create(
                m_folder->GetSiteUnknown(), m_folder, m_folder->GetFolderIdList(), count, ids));
            return menu->QueryInterface(riid, ppv);
        });
        if (SUCCEEDED(hr)) return hr;
    }
    return BaseItem::GetObjectOf(kind, owner, count, ids, riid, ppv);
}

HRESULT RootItem::GetPropertyPage(CNsePropertyPage** page) {
    if (!page) return E_POINTER;
    *page = new (std::nothrow) CNseFileRootPropertyPage;
    return *page ? S_OK : E_OUTOFMEMORY;
}

HRESULT RootItem::ExecuteCommand(NseCommand* command) {
    if (!command) return E_POINTER;
    if (command->commandId != kNseCmdProperties) return BaseItem::ExecuteCommand(command);
    return reported("RootItem::ExecuteCommand", E_FAIL, [] {
        ServiceLocator::resolveNamed<CoreApi>()->showPreferences();
        return S_OK;
    });
}

HRESULT RootItem::Refresh(int reason, WPARAM, LPARAM) {
    if (reason != kRefreshAll) return S_OK;
    return reported("RootItem::Refresh", E_FAIL, [&] {
        ServiceLocator::resolveNamed<CoreApi>()->loadSettings();
        ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>()->reload();
        m_fileSystem->cache()->forceRefresh(m_item->idPath());
        // Windows that could not be refreshed show the change on their next
        // visit; the root itself is refreshed.
        const HRESULT windows = OS::refreshTavelaShellWindows();
        if (FAILED(windows)) tv_log_err("RootItem::Refresh: the open windows were not refreshed: 0x%08x", windows);
        return S_OK;
    });
}

void RootItem::doDelete(const FSItemList&) {}

void RootItem::doPaste(NseCommand*) {}

void RootItem::makeFolder(const std::string&) {}

void RootItem::renameItem(const std::string&) {}

bool RootItem::siblingExists(const std::string&) { return false; }

std::string RootItem::itemType() { return std::string(); }

std::string RootItem::getPreviewHtml() { return std::string(); }

std::string RootItem::getName() { return std::string(); }

}  // namespace Didez
