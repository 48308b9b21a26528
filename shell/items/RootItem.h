// The namespace root (Didez::RootItem): the item the framework gets for
// the top of every folder it binds, over the root item of the named
// file-system tree. Its children are one item per registered account (the
// class fitting the account's service) and the "My Checkouts" folder; it
// builds their ids, turns ids and names back into items, and answers the
// root's own attributes, columns, view settings and properties. Listing it
// starts the desktop program when that is not running, except for the
// navigation pane, which must not start it.
//
// Thread rule: as the framework's items: one call of the folder at a time;
// EnumChildren runs on the enumerator's thread and touches only services
// that guard themselves.
#pragma once

#include <memory>
#include <string>

#include "BaseItem.h"
#include "ItemIds.h"

namespace Tavela {
namespace FileSystem {
class AccountProvider;
class FileLocksManager;
}  // namespace FileSystem
}  // namespace Tavela

namespace Didez {

// The type byte of the namespace root's item ids.
constexpr BYTE kRootItemType = kKindRoot;
// The root's attributes whatever is asked: a browsable folder tree with
// storage (SFGAO_HASSUBFOLDER, FOLDER, FILESYSANCESTOR, BROWSABLE,
// STORAGEANCESTOR, STORAGE).
constexpr SFGAOF kRootAttributes = 0xB8800008;
constexpr UINT kRootColumns = 5;

class RootItem : public BaseItem {
public:
    // The root of the named file-system tree, without parent path or id.
    RootItem(CShellFolder* folder, std::string fileSystemName);

    // The item for an account of the root listing: the class follows the
    // account's "app"; nothing for another app or no item. Without an id
    // the item gets a fresh one of its own.
    static CNseItem* createAccountItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const FSItemPtr& account,
                                       PCITEMID_CHILD id, BOOL owns);

    BYTE GetItemType() override { return kRootItemType; }
    // The volume page of the root's properties; E_OUTOFMEMORY when it
    // cannot be made.
    HRESULT GetPropertyPage(CNsePropertyPage** page) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    // "My Checkouts" selected alone gets its own menu; everything else is
    // the item base's.
    HRESULT GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
    HRESULT Refresh(int reason, WPARAM first, LPARAM second) override;
    // The Properties command opens the desktop program's preferences.
    HRESULT ExecuteCommand(NseCommand* command) override;

    // The root changes nothing of the remote tree itself.
    void doDelete(const FSItemList& chosen) override;
    void doPaste(NseCommand* command) override;
    void makeFolder(const std::string& name) override;
    void renameItem(const std::string& newName) override;
    bool siblingExists(const std::string& name) override;
    std::string itemType() override;
    std::string getPreviewHtml() override;
    std::string getName() override;

    const std::string& fileSystemName() const { return m_fileSystemName; }

private:
    HRESULT enumChildren(SHCONTF flags, CEnumIDList* context, NseEnumCallback callback);

    std::string m_fileSystemName;
    std::shared_ptr<Tavela::FileSystem::FileLocksManager> m_fileLocks;
    std::shared_ptr<Tavela::FileSystem::AccountProvider> m_accounts;
};

}  // namespace Didez
