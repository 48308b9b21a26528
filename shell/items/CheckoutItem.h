// The "My Checkouts" folder beside the accounts under the namespace root,
// and its children, one per file the user has checked out
// (Didez::CheckoutItem; a flag tells the folder from a child). It wraps no
// file-system item: a child stands for a lock of the lock store and shows
// its local copy (parsing name, size, date) with the remote path beside it.
// Nothing is cached: every listing and look-up asks the lock store afresh,
// and a child keeps the lock it was made with.
//
// Local copies are always named by the path recomputed from the cache
// folder and the lock's checked remote path, never by the stored
// "local_path", which came back from the server.
//
// Thread rule: as the framework's items; EnumChildren runs on the
// enumerator's thread and touches only the lock store, which locks itself.
// The folder's name and the path column's key list are made once.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "NseItem.h"
#include "com_object.h"

namespace Tavela {
namespace FileSystem {
class FileLocksManager;
}  // namespace FileSystem
namespace Node {
namespace V3 {
struct FileLock;
}  // namespace V3
}  // namespace Node
}  // namespace Tavela

struct IShellBrowser;

namespace Didez {

// The kind of a checked-out file's id (the folder's is kKindMyCheckouts).
constexpr BYTE kKindCheckedOutFile = 0xD1;
// Attributes of the folder and of a child; kCheckoutFileSystem is added
// outside the file manager, where dialogs want plain files.
constexpr SFGAOF kCheckoutFolderAttributes = 0x38C40008;
constexpr SFGAOF kCheckoutFileAttributes = 0x10C40008;
constexpr SFGAOF kCheckoutFileSystem = 0x40000000;
constexpr UINT kCheckoutColumns = 4;

class CheckoutItem : public CNseBaseItem {
public:
    using LockPtr = std::shared_ptr<Tavela::Node::V3::FileLock>;
    using NameMap = std::map<std::string, LockPtr>;

    // The folder (a child is made by createChild); resolves the lock store
    // (the container's AppError when it is missing).
    CheckoutItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns);

    // One-element id lists (task-allocated, ILFree): the folder's, and a
    // child's carrying the lock's uuid (null for a lock without tags;
    // AppError for a uuid too long for an id).
    static PITEMID_CHILD makeFolderId();
    static PITEMID_CHILD makeChildId(const LockPtr& lock);
    // The child of a lock; nothing for an empty lock.
    static CheckoutItem* createChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const LockPtr& lock);
    // The folder's name, string 47 of the extension, loaded once.
    static const std::u16string& displayName();
    // The browser of the open window whose top-level window is owner.
    static HRESULT browserOfWindow(HWND owner, tvcom::ComPtr<IShellBrowser>* browser);

    bool isFolderItem() const { return m_isFolder; }
    // The folder's name, or a child's lock name ("" without tags).
    std::string getName() const;
    // Empty for the folder.
    LockPtr getLock() const { return m_lock; }
    // The local copy of the child's lock (see the file comment); "" for the
    // folder, a lock without tags or a refused remote path.
    std::string localCopyPath() const;
    // Unique child names over every lock, in the store's order: the name,
    // else "name (n)" for the first free n from 2 to 999, else no entry.
    NameMap buildNameMap();
    // Shows the path column in the open window owner (failures ignored).
    static void showPathColumn(HWND owner);

    BYTE GetItemType() override;
    HRESULT GetDisplayNameOf(SHGDNF flags, LPWSTR* name) override;
    HRESULT GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;

private:
    static CheckoutItem* makeChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
                                   const LockPtr& lock);
    HRESULT enumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback);
    HRESULT childProperty(REFPROPERTYKEY key, PROPVARIANT* value);
    HRESULT contextMenu(UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv);
    HWND folderWindow() const;

    bool m_isFolder = true;
    LockPtr m_lock;
    std::shared_ptr<Tavela::FileSystem::FileLocksManager> m_locks;
};

}  // namespace Didez
