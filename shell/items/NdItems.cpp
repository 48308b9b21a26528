// The Node family's folder and file items (see NdItems.h).
#include "NdItems.h"

#include "AccountItems.h"
#include "FSItem.h"
#include "FileDialogHelper.h"
#include "ItemKeys.h"
#include "ShellFolder.h"
#include "ShellModule.h"
#include "shell_prop.h"
#include "tvplatform/tv_err.h"

namespace Didez {

namespace {

// Column states beyond the text ones: dates and integers, shown by default or secondary.
constexpr SHCOLSTATEF kStateDateSecondary = 0x83;
constexpr SHCOLSTATEF kStateDateShown = 0x13;
constexpr SHCOLSTATEF kStateIntegerShown = 0x12;

const NseColumnInfo kFolderColumns[] = {
    {PKEY_ItemNameDisplay, kColumnTextShown, 0}, {PKEY_ItemPathDisplay, kColumnTextSecondary, 0},
    {PKEY_DateCreated, kStateDateSecondary, 0},  {PKEY_DateModified, kStateDateShown, 0},
    {PKEY_Size, kStateIntegerShown, 0},          {PKEY_Status, kColumnTextShown, 0},
    {PKEY_FileOwner, kColumnTextShown, 0},
};
constexpr UINT kFolderColumnCount = sizeof(kFolderColumns) / sizeof(kFolderColumns[0]);
constexpr UINT kFolderIconSize = 32;

}  // namespace

// ---- folders and containers ----

HRESULT NdFolderItem::GetColumnInfo(UINT column, NseColumnInfo* info) {
    return columnFromTable(kFolderColumns, kFolderColumnCount, column, info);
}

void NdFolderItem::GetFolderViewSettings(NseFolderViewSettings* settings) {
    setFolderView(settings, kViewDetails, kFolderIconSize);
}

SFGAOF NdFolderItem::GetSFGAOF(SFGAOF) {
    SFGAOF attributes = kNodeFolderAttributes;
    // Another program's dialog opens the files below through their local copies.
    if (!isExplorerHost() && canLock()) attributes |= SFGAO_FILESYSTEM;
    if (!m_item || !m_item->isValid()) return attributes;
    if (m_item->canRead()) attributes |= SFGAO_CANCOPY;
    if (m_item->canDelete()) attributes |= SFGAO_CANDELETE;
    attributes |= m_item->isWritable() ? SFGAO_CANRENAME : SFGAO_READONLY;
    return attributes;
}

// ---- files ----

SFGAOF NdFileItem::GetSFGAOF(SFGAOF mask) {
    SFGAOF attributes = kNodeFileAttributes;
    if (!m_item) return attributes;
    if (!m_item->canDelete()) attributes &= ~SFGAO_CANDELETE;
    if (!m_item->isWritable()) attributes = (attributes & ~SFGAO_CANRENAME) | SFGAO_READONLY;
    return remoteFileDialogAttributes(*this, m_folder, m_fileDialogHelper.get(), attributes, mask);
}

SFGAOF remoteFileDialogAttributes(BaseItem& file, CShellFolder* folder, FileDialogHelper* dialogs, SFGAOF attributes,
                                  SFGAOF mask) {
    const BaseItem::FSItemPtr item = file.getFSItem();
    if (!item) return attributes;
    if (mask == kDialogSelectionMask || mask == kDialogLinkMask) {
        // A dialog starts over with this selection: it may be asked about again, and no open is under way.
        if (dialogs) dialogs->setPromptedPath(item->path(), false);
        if (folder) folder->ClearOpenProbe();
    }
    if (!canLock(*item)) return attributes;
    if (!isExplorerHost()) attributes |= SFGAO_FILESYSTEM;
    if (!folder || !folder->IsOpenProbe()) return attributes;
    // A dialog is opening the file: it reads the checked-out local copy, never the remote stream.
    if (mask == SFGAO_FILESYSTEM) TV_IGNORE_RESULT(file.checkOut(), "a declined or failed fetch was already shown");
    return attributes & ~SFGAO_STREAM;
}

}  // namespace Didez
