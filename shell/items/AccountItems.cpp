// The account items (see AccountItems.h).
#include "AccountItems.h"

#include <memory>

#include "AppError.h"
#include "EnumIDList.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "FlsWorkspaceItem.h"
#include "IconOverlay.h"
#include "ItemIds.h"
#include "ItemKeys.h"
#include "NseGuard.h"
#include "ShellModule.h"
#include "com_text.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

const NseColumnInfo kAccountColumns[kNodeAccountColumns] = {
    {PKEY_SortRank, kColumnIntegerHidden, 0},        {PKEY_ItemNameDisplay, kColumnTextShown, 0},
    {PKEY_ItemPathDisplay, kColumnTextSecondary, 0}, {PKEY_Status, kColumnTextShown, 0},
    {PKEY_FileOwner, kColumnTextShown, 0},
};

void detailsView(NseFolderViewSettings* settings) { setFolderView(settings, kViewDetails, kViewIconSize); }

// Preview and details panes stay closed; outside the file manager the
// commands pane too (it would offer commands the dialog cannot carry out).
HRESULT accountPaneState(REFGUID pane, EXPLORERPANESTATE* state) {
    if (!state) return S_OK;
    if (pane == EP_PreviewPane || pane == EP_DetailsPane || (pane == EP_CommandsPane && !isExplorerHost()))
        *state = kPaneForcedOff;
    return S_OK;
}

}  // namespace

bool canLock(const Tavela::FileSystem::FSItem& item) {
    if (!item.supportsFileLocks()) return false;
    if (item.supportsFinegrainAccess())
        return item.hasAccessLevel("read") && item.hasAccessLevel("write") && item.hasAccessLevel("delete");
    return item.isWritable();
}

HRESULT accountColumnInfo(UINT column, UINT count, NseColumnInfo* info) {
    return columnFromTable(kAccountColumns, count, column, info);
}

// ---- package-exchange accounts ----

BYTE CrAccountItem::GetItemType() { return kKindNodeAccount; }

HRESULT CrAccountItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return accountColumnInfo(column, kFilesAccountColumns, info);
}

void CrAccountItem::GetFolderViewSettings(NseFolderViewSettings* settings) { detailsView(settings); }

SFGAOF CrAccountItem::GetSFGAOF(SFGAOF) { return kReadOnlyAccountAttributes; }

// ---- Node-type accounts ----

BYTE NdAccountItem::GetItemType() { return kKindNodeAccount; }

HRESULT NdAccountItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return accountColumnInfo(column, kNodeAccountColumns, info);
}

HRESULT NdAccountItem::GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) { return accountPaneState(pane, state); }

void NdAccountItem::GetFolderViewSettings(NseFolderViewSettings* settings) { detailsView(settings); }

SFGAOF NdAccountItem::GetSFGAOF(SFGAOF) {
    SFGAOF attributes = kNodeAccountAttributes;
    if (!m_item) return attributes;
    if (!isExplorerHost() && canLock()) attributes |= kAttributeFileSystem;
    if (!m_item->isWritable()) attributes |= kAttributeReadOnly;
    return attributes;
}

// ---- Files accounts ----

BYTE FlsAccountItem::GetItemType() { return kKindFilesAccount; }

HRESULT FlsAccountItem::GetExtractIcon(REFIID riid, void** ppv) {
    return reported("FlsAccountItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        return filesOverlayIcon(riid, ppv, getName(), FILE_ATTRIBUTE_DIRECTORY, getType(), kBadgeIcon);
    });
}

HRESULT FlsAccountItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return accountColumnInfo(column, kFilesAccountColumns, info);
}

HRESULT FlsAccountItem::GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) { return accountPaneState(pane, state); }

void FlsAccountItem::GetFolderViewSettings(NseFolderViewSettings* settings) { detailsView(settings); }

SFGAOF FlsAccountItem::GetSFGAOF(SFGAOF) { return kReadOnlyAccountAttributes; }

void FlsAccountItem::GetFindData(WIN32_FIND_DATAW* findData) { BaseItem::GetFindData(findData); }

bool FlsAccountItem::hasValidItem() const { return m_item && m_item->isValid(); }

HRESULT FlsAccountItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return E_FAIL;
    if (!hasValidItem() || !callback) return E_FAIL;
    return reported("FlsAccountItem::EnumChildren", E_FAIL, [&]() -> HRESULT {
        Tavela::FileSystem::ListOptions options;
        options.refreshIfExpired = true;
        for (const auto& workspace : m_fileSystem->list(m_item, options)) {
            int32_t id = 0;
            if (!workspace || !parseIdNumber(workspace->id(), &id)) {
                tv_log_err("FlsAccountItem::EnumChildren: skipped a workspace without a number id");
                continue;
            }
            PITEMID_CHILD child = makeWorkspaceItemId(id);
            if (child) callback(context, child);
        }
        CEnumIDList::SetComplete(context);
        return S_OK;
    });
}

CNseItem* FlsAccountItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id,
                                        BOOL owns) {
    if (!hasValidItem()) return nullptr;
    int32_t workspaceId = 0;
    if (!readWorkspaceItemId(id, &workspaceId)) return nullptr;
    return lookUpItem("FlsAccountItem::GenerateChild", [&]() -> CNseItem* {
        auto workspace = m_fileSystem->getItemById(m_item, std::to_string(workspaceId));
        if (!workspace) return nullptr;
        return new FlsWorkspaceItem(folder, parentPath, id, owns, workspace);
    });
}

HRESULT FlsAccountItem::GetChild(LPCWSTR name, SHGDNF, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name || !hasValidItem()) return E_FAIL;
    return nse::guarded("FlsAccountItem::GetChild", [&]() -> HRESULT {
        auto workspace = m_fileSystem->getItemByName(m_item, tvcom::utf16ToUtf8(name));
        int32_t workspaceId = 0;
        if (!workspace || !parseIdNumber(workspace->id(), &workspaceId)) return E_FAIL;
        PITEMID_CHILD id = makeWorkspaceItemId(workspaceId);
        if (!id) return E_OUTOFMEMORY;
        *child = new FlsWorkspaceItem(m_folder, m_parentPath, id, TRUE, workspace);
        return S_OK;
    });
}

}  // namespace Didez
