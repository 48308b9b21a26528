// The package-exchange boxes, packages and files (see CrItems.h).
#include "CrItems.h"

#include "FSItem.h"
#include "FSItemTypes.h"
#include "IconOverlay.h"
#include "ItemKeys.h"
#include "PreviewPages.h"
#include "ShellModule.h"
#include "com_ids.h"
#include "shell_prop.h"

namespace Didez {

namespace {

constexpr UINT kBoxColumns = 5;
constexpr UINT kPackageColumns = 4;
// Date columns: shown by default, or offered in the column chooser.
constexpr SHCOLSTATEF kColumnDateSecondary = 0x83;
const NseColumnInfo kCrColumnTable[kBoxColumns] = {
    {PKEY_DateCreated, kColumnIntegerHidden, 0},     {PKEY_ItemNameDisplay, kColumnTextShown, 0},
    {PKEY_ItemPathDisplay, kColumnTextSecondary, 0}, {PKEY_DateCreated, kColumnDateSecondary, 0},
    {PKEY_DateModified, kColumnDateShown, 0},
};
// The package's columns are the box's without its hidden first one.
const NseColumnInfo* const kPackageColumnTable = kCrColumnTable + 1;

constexpr SFGAOF kCanRename = 0x10;
constexpr SFGAOF kCanDelete = 0x20;
constexpr SFGAOF kReadOnly = 0x40000;
constexpr DWORD kPaneForcedOn = 0x20001;
constexpr UINT kContainerIconSize = 32;

void containerView(NseFolderViewSettings* settings) {
    if (!settings) return;
    *settings = NseFolderViewSettings{};
    settings->viewMode = kViewDetails;
    settings->iconSize = kContainerIconSize;
}

// Nothing can be dropped on package-exchange items.
HRESULT noDrop(DWORD* effect) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}

// Delete only where the node allows it; read-only instead of rename where
// it may not be changed.
SFGAOF nodeRights(SFGAOF attributes, bool canDelete, bool canWrite) {
    if (!canDelete) attributes &= ~kCanDelete;
    if (!canWrite) attributes = (attributes & ~kCanRename) | kReadOnly;
    return attributes;
}

int32_t boxNumberOf(const BaseItem::FSItemPtr& item) {
    if (!std::dynamic_pointer_cast<Tavela::FileSystem::CrateoBoxFSItem>(item)) return 0;
    const std::string type = item->getProp("box_type");
    if (type == "sent") return CrBoxItem::kBoxSent;
    if (type == "archived") return CrBoxItem::kBoxArchived;
    return CrBoxItem::kBoxInbox;
}

}  // namespace

// ---- boxes ----

CrBoxItem::CrBoxItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item)
    : CrBaseItem(folder, parentPath, id, owns, std::move(item)), m_boxNumber(boxNumberOf(m_item)) {}

HRESULT CrBoxItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (key == PKEY_SortRank) return InitPropVariantFromInt32(m_boxNumber, value);
    return CrBaseItem::GetProperty(key, value);
}

HRESULT CrBoxItem::GetDropEffect(IDataObject*, DWORD* effect) { return noDrop(effect); }

HRESULT CrBoxItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kCrColumnTable, kBoxColumns, column, info);
}

HRESULT CrBoxItem::GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) {
    if (!state) return S_OK;
    if (pane == EP_PreviewPane)
        *state = isExplorerHost() ? kPaneForcedOn : kPaneForcedOff;
    else if (pane == EP_DetailsPane)
        *state = kPaneForcedOff;
    return S_OK;
}

void CrBoxItem::GetFolderViewSettings(NseFolderViewSettings* settings) { containerView(settings); }

SFGAOF CrBoxItem::GetSFGAOF(SFGAOF) { return kAttributes; }

// ---- packages ----

HRESULT CrPackageItem::GetExtractIcon(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IExtractIconW) return E_FAIL;
    if (hasValidItem()) return CrBaseItem::GetExtractIcon(riid, ppv);
    return reported("CrPackageItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        *ppv = createExtractIconOverlay("Folder", FILE_ATTRIBUTE_DIRECTORY, getType(), kInvalidOverlayIcon);
        return S_OK;
    });
}

HRESULT CrPackageItem::GetDropEffect(IDataObject*, DWORD* effect) { return noDrop(effect); }

HRESULT CrPackageItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kPackageColumnTable, kPackageColumns, column, info);
}

void CrPackageItem::GetFolderViewSettings(NseFolderViewSettings* settings) { containerView(settings); }

SFGAOF CrPackageItem::GetSFGAOF(SFGAOF) {
    if (!hasValidItem()) return kInvalidAttributes;
    return nodeRights(kValidAttributes, canDelete(), canWrite());
}

std::string CrPackageItem::getPreviewHtml() {
    auto package = std::dynamic_pointer_cast<Tavela::FileSystem::CrateoPackageFSItem>(m_item);
    if (!package || !package->package) return std::string();
    return crateoPackagePage(*package->package, package->name(), package->modTime());
}

// ---- files ----

HRESULT CrFileItem::GetDropEffect(IDataObject*, DWORD* effect) { return noDrop(effect); }

SFGAOF CrFileItem::GetSFGAOF(SFGAOF) { return nodeRights(kAttributes, canDelete(), canWrite()); }

}  // namespace Didez
