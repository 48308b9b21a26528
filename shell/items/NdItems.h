// The Node family's folder and file items (Didez::NdFolderItem, Didez::NdFileItem): what differs between the two
// beyond their common base, chiefly their attributes. A file asked about by an application's file dialog that is
// opening it is checked out (locked and downloaded) before the dialog reads it.
//
// Thread rule: as the remote item base.
#pragma once

#include "NdBaseItem.h"

namespace Didez {

// Folder attributes before access is applied (SFGAO_HASSUBFOLDER, FOLDER, FILESYSANCESTOR, BROWSABLE,
// STORAGEANCESTOR, DROPTARGET, STORAGE).
constexpr SFGAOF kNodeFolderAttributes = 0xB8800108;
// File attributes before access is applied (SFGAO_STREAM, DROPTARGET, CANDELETE, CANRENAME, CANCOPY).
constexpr SFGAOF kNodeFileAttributes = 0x400131;
// The masks a common file dialog asks first about a selection: they end an earlier open probe.
constexpr SFGAOF kDialogSelectionMask = 0x70C10008;
constexpr SFGAOF kDialogLinkMask = SFGAO_LINK;

// What a remote file answers a file dialog beyond its own attributes: the dialog's first questions about a selection
// start a new choice; a file that can be checked out is a file system outside the file manager; while the folder
// sees the dialog opening it, the question for SFGAO_FILESYSTEM alone checks it out and the answer lacks
// SFGAO_STREAM (the dialog reads the local copy).
SFGAOF remoteFileDialogAttributes(BaseItem& file, CShellFolder* folder, FileDialogHelper* dialogs, SFGAOF attributes,
                                  SFGAOF mask);

class NdFolderItem : public NdBaseItem {
public:
    using NdBaseItem::NdBaseItem;

    BYTE GetItemType() override { return kKindNodeFolder; }
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    // Not limited to the mask: the folder masks it.
    SFGAOF GetSFGAOF(SFGAOF mask) override;
};

class NdFileItem : public NdBaseItem {
public:
    using NdBaseItem::NdBaseItem;

    BYTE GetItemType() override { return kKindNodeFile; }
    // While the folder sees a dialog opening the file, the answer lacks SFGAO_STREAM (the dialog reads the local
    // copy) and the question for SFGAO_FILESYSTEM alone starts the check-out.
    SFGAOF GetSFGAOF(SFGAOF mask) override;
};

}  // namespace Didez
