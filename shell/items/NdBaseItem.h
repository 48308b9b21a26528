// The base of the Node, Shares and Shares2 servers' items (accounts, folders, files): what they share beyond the remote
// item base. It lists a folder page by page through the file-system facade (hiding from an open file dialog what the
// dialog must not offer and stopping at the configured folder limit), rebuilds children from their ids, finds them
// by name (a free name is answered as such; a file the user is about to create gets a persistent id from the cache)
// and describes its file-system item to the framework (find record, icon, size, property states, refresh).
//
// Thread rule: as the remote item base. EnumChildren runs on the enumerator's thread and touches only its own
// enumeration's paging state, the item's file-system item (read only), the facade and the file-dialog state.
#pragma once

#include <memory>
#include <string>

#include "BaseItem.h"

namespace Didez {

// The ids of the Node family's folders (and containers) and files: 260-byte text ids carrying the file-system id.
constexpr BYTE kKindNodeFolder = 0xC2;
constexpr BYTE kKindNodeFile = 0xC3;
// The page a Node listing asks for at a time.
constexpr int32_t kNodeListPageSize = 1000;
// The framework's mark of a find record that stands for a local file.
constexpr WCHAR kLocalFileMarker = kNseLocalFileMarker;

// Whether a property is one the remote item's own source does not hold (title, comment, keywords): the property
// store then answers them from its own records. Also the answer of the package-exchange items.
PSC_STATE remotePropertyState(REFPROPERTYKEY key);
// The framework's thumbnail provider for the item of that id in its folder. Also serves the package-exchange and
// Files file items.
HRESULT remoteThumbnailHandler(CShellFolder* folder, PCITEMID_CHILD id, REFIID riid, void** ppv);
// A property written to a remote item: the servers keep no such properties, so nothing is stored and the item's
// folder (when it has one) is only told to reread. Always S_OK.
HRESULT remotePropertyWrite(CNseBaseItem& item, CShellFolder* folder);
// The find record of a remote file or folder: name, modification time, size, attributes (read-only when not
// writable) and the local-file marker of an item that exists only here yet. The record is zeroed first.
void remoteFindData(const Tavela::FileSystem::FSItem& item, WIN32_FIND_DATAW* findData);

class NdBaseItem : public BaseItem {
public:
    using BaseItem::BaseItem;

    HRESULT GetThumbnailHandler(REFIID riid, void** ppv) override;
    // IExtractIconW only: the system's icon for the name (or a folder), the badge over folders and locked files.
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    // Files answer their size as a 64-bit number; the rest is the base's.
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    PSC_STATE GetPropertyState(REFPROPERTYKEY key) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    // S_OK without an item for a free name asked for editing; 0x80070002 when nothing of that name can be made.
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
    // A refresh asked by the view makes the folder's next listing go to the server.
    HRESULT Refresh(int reason, WPARAM first, LPARAM second) override;

    // A folder copied in: made on the server under this child's name, below the folder the child was made for.
    HRESULT CreateFolder() override;
    void makeFolder(const std::string& name) override;
    void renameItem(const std::string& newName) override;

    // The item of a child under a new id it owns: a file item for a "file", a folder item for a "directory" or
    // "container", null for anything else. AppError when the child's id is too long for an item id.
    CNseItem* makeChildItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const FSItemPtr& child);

protected:
    // Whether the file can be checked out: it takes locks, and the user may read, write and delete it (where the
    // server gives access levels), else it is writable.
    bool canLock() const;

private:
    // A child that exists only here yet (a file about to be saved): a local item under this folder with the path's
    // persistent id. Null when the name could lead outside the local cache folder.
    FSItemPtr newLocalChild(const std::string& name, const std::string& id);
    HRESULT listPage(SHCONTF flags, CEnumIDList* context, NseEnumCallback callback);
};

}  // namespace Didez
