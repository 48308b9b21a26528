// A Files workspace (see FlsWorkspaceItem.h).
#include "FlsWorkspaceItem.h"

#include "AccountItems.h"
#include "AppError.h"
#include "EnumIDList.h"
#include "ErrorReport.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "FlsItems.h"
#include "IconOverlay.h"
#include "ItemIds.h"
#include "ItemKeys.h"
#include "NseGuard.h"
#include "PreviewPages.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// Presents a workspace node as a shell folder whose children are container items. EnumChildren and
// GetChild take nodes from m_fileSystem and encode each node id as a kKindFilesContainer number
// id. GenerateChild goes the other way: it decodes such an id and fetches the node again, so the
// id alone is enough to rebuild a child under this workspace. GetChild finishes through
// GenerateChild, which leaves one place that constructs FlsContainerItem.
constexpr int32_t kWorkspacePageSize = 25;

const NseColumnInfo kWorkspaceColumns[] = {
    {PKEY_ItemNameDisplay, kColumnTextShown, 0},
    {PKEY_ItemPathDisplay, kColumnTextSecondary, 0},
};

}  // namespace

BYTE FlsWorkspaceItem::GetItemType() { return kKindWorkspace; }

HRESULT FlsWorkspaceItem::GetExtractIcon(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The output is already null here, so a caller asking for another interface, or an item
    // without a node, gets E_FAIL and no stale pointer.
    if (riid != IID_IExtractIconW || !m_item) return E_FAIL;
    return reported("FlsWorkspaceItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        *ppv = createExtractIconOverlay(m_item->name(), FILE_ATTRIBUTE_DIRECTORY, m_item->type(), kWorkspaceIcon);
        return S_OK;
    });
}

HRESULT FlsWorkspaceItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    // The type is a fixed text; a null value pointer falls through to the base item with all other
    // keys.
    if (value && key == PKEY_ItemType) return textValue("Folder", value);
    return BaseItem::GetProperty(key, value);
}

HRESULT FlsWorkspaceItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    // The 2 is the row count of kWorkspaceColumns and must change together with the table.
    return columnFromTable(kWorkspaceColumns, 2, column, info);
}

void FlsWorkspaceItem::GetFolderViewSettings(NseFolderViewSettings* settings) {
    if (!settings) return;
    *settings = NseFolderViewSettings{};
    // The reset above drops whatever the caller had in the structure, so fields not set here keep
    // their defaults.
    settings->viewMode = kViewDetails;
    settings->iconSize = kViewIconSize;
}

CNseItem* FlsWorkspaceItem::GenerateChildFromFindData(CShellFolder*, PCUIDLIST_RELATIVE, const WIN32_FIND_DATAW& data) {
    return childByFindDataName(data);
}

CNseItem* FlsWorkspaceItem::GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id,
                                          BOOL owns) {
    if (!m_item || !m_item->isValid()) return nullptr;
    BYTE kind = 0;
    int32_t number = 0;
    // The packages container carries this kind too, since EnumChildren gives it to every container
    // it lists. An id of another kind yields no item.
    if (!readNumberItemId(id, &kind, &number) || kind != kKindFilesContainer) return nullptr;
    return lookUpItem("FlsWorkspaceItem::GenerateChild", [&]() -> CNseItem* {
        auto container = m_fileSystem->getItemById(m_item, std::to_string(number));
        if (!container) return nullptr;
        return new FlsContainerItem(folder, parentPath, id, owns, container);
    });
}

HRESULT FlsWorkspaceItem::GetChild(LPCWSTR name, SHGDNF, CNseItem** child) {
    if (!child) return E_POINTER;
    *child = nullptr;
    if (!name || !m_item) return E_FAIL;
    return nse::guarded("FlsWorkspaceItem::GetChild", [&]() -> HRESULT {
        auto container = m_fileSystem->getItemByName(m_item, tvcom::utf16ToUtf8(name));
        int32_t number = 0;
        // Node id "42" becomes number 42, which GenerateChild turns back into "42" for its lookup
        // by id.
        if (!container || !parseIdNumber(container->id(), &number)) return E_FAIL;
        PITEMID_CHILD id = makeNumberItemId(kKindFilesContainer, number);
        if (!id) return E_OUTOFMEMORY;
        *child = GenerateChild(m_folder, m_parentPath, id, TRUE);
        // TRUE passes the id to the new item. With no item nobody took it, so it is freed here;
        // after success it must not be.
        if (!*child) {
            ILFree(id);
            return E_FAIL;
        }
        return S_OK;
    });
}

HRESULT FlsWorkspaceItem::EnumChildren(HWND, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) {
    if (!(flags & (SHCONTF_FOLDERS | SHCONTF_STORAGE))) return E_FAIL;
    if (!m_item || !callback) return E_FAIL;
    return reported("FlsWorkspaceItem::EnumChildren", E_FAIL, [&]() -> HRESULT {
        Tavela::FileSystem::ListOptions options;
        options.perPage = kWorkspacePageSize;
        options.refreshIfExpired = true;
        for (const auto& container : m_fileSystem->list(m_item, options)) {
            int32_t number = 0;
            // An id that is no number cannot be carried by a number id.
            if (!container || !parseIdNumber(container->id(), &number)) continue;
            PITEMID_CHILD id = makeNumberItemId(kKindFilesContainer, number);
            // A failed allocation skips that container and the listing goes on.
            if (id) callback(context, id);
        }
        // A workspace holds its two containers: one batch lists them all.
        CEnumIDList::SetComplete(context);
        return S_OK;
    });
}

// The mask is ignored: the same attributes are returned whatever was asked.
SFGAOF FlsWorkspaceItem::GetSFGAOF(SFGAOF) { return kReadOnlyAccountAttributes; }

std::string FlsWorkspaceItem::getItemPath() { return getName(); }

std::string FlsWorkspaceItem::getPreviewHtml() { return workspacePage(m_item ? m_item->name() : std::string()); }

}  // namespace Didez
