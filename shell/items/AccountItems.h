// The account items under the namespace root, one class per kind of
// service: Didez::FlsAccountItem (Files accounts: lists its workspaces),
// Didez::NdAccountItem (Node, Shares and Shares2 accounts) and
// Didez::CrAccountItem (package-exchange accounts). Each adds to its family
// base only what differs at the account level: its kind byte, attributes,
// columns, view settings and pane states.
//
// Thread rule: as the remote item base.
#pragma once

#include "CrBaseItem.h"
#include "FlsBaseItem.h"
#include "NdBaseItem.h"

namespace Didez {

// Attributes of Files and package-exchange accounts: a read-only folder
// tree with storage (SFGAO_HASSUBFOLDER, FOLDER, FILESYSANCESTOR,
// BROWSABLE, STORAGEANCESTOR, STREAM, READONLY, STORAGE).
constexpr SFGAOF kReadOnlyAccountAttributes = 0xB8C40008;
// Node-type accounts: a folder tree that takes drops.
constexpr SFGAOF kNodeAccountAttributes = 0xB8800108;
constexpr SFGAOF kAttributeFileSystem = 0x40000000;
constexpr SFGAOF kAttributeReadOnly = 0x40000;

class CrAccountItem : public CrBaseItem {
public:
    using CrBaseItem::CrBaseItem;

    BYTE GetItemType() override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
};

class NdAccountItem : public NdBaseItem {
public:
    using NdBaseItem::NdBaseItem;

    BYTE GetItemType() override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    // Inside the file manager a plain folder; in another program's dialog a
    // lockable account is also a file system, so the dialog opens its files
    // through their local copies. Read-only when the account is not writable.
    SFGAOF GetSFGAOF(SFGAOF mask) override;
};

class FlsAccountItem : public FlsBaseItem {
public:
    using FlsBaseItem::FlsBaseItem;

    BYTE GetItemType() override;
    // IExtractIconW only: the system's folder icon with the product badge.
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    // The first page of workspaces (at most 25), as 12-byte number ids.
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;

private:
    bool hasValidItem() const;
};

// The item's access lets it be checked out: locks, and read, write and
// delete where the server gives access levels, else writable.
bool canLock(const Tavela::FileSystem::FSItem& item);

// The account columns: Files and package-exchange accounts have the first
// three, Node-type accounts all five.
constexpr UINT kFilesAccountColumns = 3;
constexpr UINT kNodeAccountColumns = 5;
HRESULT accountColumnInfo(UINT column, UINT count, NseColumnInfo* info);

}  // namespace Didez
