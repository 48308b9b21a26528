/* The namespace item contract: CNseItem, the operations every node of the
 * namespace answers (in the order the shell folder relies on), and
 * CNseBaseItem, the base of every concrete item with its defaults, its
 * standard properties, change notifications and the commands that go
 * through the shell's file operation.
 *
 * Ownership: an item built for an id keeps that id as its own; with the owns
 * flag set it frees the id (task allocator) when deleted. Items never hold
 * their folder: a child lives for one call of the folder.
 *
 * Thread rule: items are used on the folder's thread, except EnumChildren,
 * which runs on the enumerator's worker thread while the folder's thread
 * goes on; it must read only data that is safe from two threads. */
#ifndef TV_NSE_ITEM_H
#define TV_NSE_ITEM_H

#include "NseTypes.h"

class CShellFolder;
class CEnumIDList;
class CDataObject;
class CNsePropertyPage;
class CNseFileStream;
struct IMoniker;
struct NseStreamRequest;

// The enumeration callback: takes ownership of the id; TRUE.
using NseEnumCallback = BOOL (*)(CEnumIDList* context, PITEMID_CHILD id);

class CNseItem {
public:
    virtual ~CNseItem() = default;
    virtual BYTE GetItemType() = 0;
    virtual BOOL IsEmptyId() = 0;
    virtual BOOL IsFolder() = 0;
    virtual HRESULT GetDisplayNameOf(SHGDNF flags, LPWSTR* name) = 0;
    virtual HRESULT GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid,
                                void** ppv) = 0;
    virtual HRESULT GetPropertyPage(CNsePropertyPage** page) = 0;
    virtual HRESULT GetTransferSource(REFIID riid, void** ppv) = 0;
    virtual HRESULT GetThumbnailHandler(REFIID riid, void** ppv) = 0;
    virtual HRESULT GetUIObject(REFIID riid, void** ppv) = 0;
    virtual HRESULT GetIconOf(UINT flags, int* index) = 0;
    virtual HRESULT GetMoniker(IMoniker** moniker) = 0;
    virtual HRESULT GetOverlayIndex(int* index) = 0;
    virtual HRESULT GetExtractIcon(REFIID riid, void** ppv) = 0;
    virtual HRESULT GetInfoTip(DWORD flags, LPWSTR* tip) = 0;
    virtual HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT SetProperty(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
    virtual PSC_STATE GetPropertyState(REFPROPERTYKEY key) = 0;
    virtual HRESULT FillDataObject(IDataObject* outer, CDataObject* inner, UINT count, PCUITEMID_CHILD_ARRAY ids) = 0;
    virtual HRESULT GetDropEffect(IDataObject* data, DWORD* effect) = 0;
    virtual DWORD Reserved1() = 0;
    virtual HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) = 0;
    virtual HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) = 0;
    virtual void GetFolderViewSettings(NseFolderViewSettings* settings) = 0;
    virtual CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                                const WIN32_FIND_DATAW& findData) = 0;
    virtual CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id,
                                    BOOL owns) = 0;
    virtual HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) = 0;
    virtual HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) = 0;
    virtual SFGAOF GetSFGAOF(SFGAOF mask) = 0;
    virtual void GetFindData(WIN32_FIND_DATAW* findData) = 0;
    virtual PCITEMID_CHILD GetItemId() = 0;
    virtual HMENU GetMenu() = 0;
    virtual HRESULT Reserved2() = 0;
    virtual HRESULT ExecuteCommand(NseCommand* command) = 0;
    virtual HRESULT GetStream(const NseStreamRequest& request, CNseFileStream** stream) = 0;
    virtual HRESULT GetIdentityPath(LPWSTR path) = 0;
    virtual HRESULT CreateFolder() = 0;
    // nameBuffer: MAX_PATH units holding the new name; the item may write the
    // name it really took.
    virtual HRESULT Rename(LPCWSTR newName, LPWSTR nameBuffer) = 0;
    virtual HRESULT Delete() = 0;
    virtual HRESULT Refresh(int reason, WPARAM first, LPARAM second) = 0;
    virtual HRESULT SetSite(IUnknown* site) = 0;
};

class CNseBaseItem : public CNseItem {
public:
    CNseBaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns);
    ~CNseBaseItem() override;
    CNseBaseItem(const CNseBaseItem&) = delete;
    CNseBaseItem& operator=(const CNseBaseItem&) = delete;

    BOOL IsEmptyId() override;
    BOOL IsFolder() override;
    HRESULT GetDisplayNameOf(SHGDNF flags, LPWSTR* name) override;
    HRESULT GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) override;
    HRESULT GetPropertyPage(CNsePropertyPage** page) override;
    HRESULT GetTransferSource(REFIID riid, void** ppv) override;
    HRESULT GetThumbnailHandler(REFIID riid, void** ppv) override;
    HRESULT GetUIObject(REFIID riid, void** ppv) override;
    HRESULT GetIconOf(UINT flags, int* index) override;
    HRESULT GetMoniker(IMoniker** moniker) override;
    HRESULT GetOverlayIndex(int* index) override;
    HRESULT GetInfoTip(DWORD flags, LPWSTR* tip) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT SetProperty(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    PSC_STATE GetPropertyState(REFPROPERTYKEY key) override;
    HRESULT FillDataObject(IDataObject* outer, CDataObject* inner, UINT count, PCUITEMID_CHILD_ARRAY ids) override;
    HRESULT GetDropEffect(IDataObject* data, DWORD* effect) override;
    DWORD Reserved1() override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    PCITEMID_CHILD GetItemId() override;
    HMENU GetMenu() override;
    HRESULT Reserved2() override;
    HRESULT ExecuteCommand(NseCommand* command) override;
    HRESULT GetStream(const NseStreamRequest& request, CNseFileStream** stream) override;
    HRESULT GetIdentityPath(LPWSTR path) override;
    HRESULT CreateFolder() override;
    HRESULT Rename(LPCWSTR newName, LPWSTR nameBuffer) override;
    HRESULT Delete() override;
    HRESULT Refresh(int reason, WPARAM first, LPARAM second) override;
    HRESULT SetSite(IUnknown* site) override;

    virtual HRESULT NotifyRootChanged();
    virtual HRESULT NotifyFolderChanged();
    virtual HRESULT NotifyItemChanged();
    virtual HRESULT CopyItemsHere(NseCommand* command);
    virtual HRESULT ShowProperties(NseCommand* command);
    virtual HRESULT CreateFolderHere(NseCommand* command, LPCWSTR name);
    virtual HRESULT SelectInView(NseCommand* command, LPCWSTR name, SVSIF flags);

protected:
    CShellFolder* m_folder;
    PCUIDLIST_RELATIVE m_parentPath;
    PCITEMID_CHILD m_id;
    BOOL m_owns;

private:
    // The folder's absolute list named as the shell edits it.
    HRESULT folderPath(std::u16string* path);
    HRESULT absoluteName(SIGDN kind, PROPVARIANT* value);
};

// Performs the command's queued file operation; after a move's copy that
// ended without failure or abort, deletes the originals (the data object's
// items) through a second operation. The first failure is returned, E_ABORT
// when the user aborted part of the operation.
HRESULT NsePerformCommand(NseCommand* command);

// A one-id list of a fixed-size id buffer: writes size into its first two
// bytes and returns a task-allocated copy followed by the terminator.
PIDLIST_RELATIVE NseCreateItemIdList(void* buffer, UINT size);

#endif
