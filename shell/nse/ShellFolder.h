/* CShellFolder: one folder of the namespace tree as the shell sees it. It
 * never reads an item id: for each id it asks its folder item for a child,
 * calls one item operation and deletes the child.
 *
 * The folder item is shared with the enumerators started on the folder, so
 * a second Initialize leaves the old item alive until they end.
 *
 * A root folder may be aggregated: then every interface counts references on
 * the outer object and the outer holds the folder through its inner unknown.
 *
 * Thread rule: apartment model; every call comes on the thread that made the
 * folder. Enumerator workers read only the folder item they were given. */
#ifndef TV_NSE_SHELLFOLDER_H
#define TV_NSE_SHELLFOLDER_H

#include <memory>

#include "NseItem.h"
#include "NseModule.h"
#include "com_object.h"
#include "shell_folderifaces.h"

class CShellFolder final
    : public tvcom::AggregatableObject<IShellFolder2, IShellFolderViewCB, IObjectWithSite, IThumbnailHandlerFactory,
                                       IExplorerPaneVisibility, IFolderViewSettings, IShellIconOverlay, IPersistFolder3,
                                       IItemNameLimits, IObjectProvider, IPersistIDList, IShellIcon, ICopyHookW,
                                       IStorage> {
public:
    CShellFolder();
    ~CShellFolder() override;

    // IShellFolder
    HRESULT ParseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                             ULONG* attributes) override;
    HRESULT EnumObjects(HWND owner, SHCONTF flags, IEnumIDList** items) override;
    HRESULT BindToObject(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) override;
    HRESULT BindToStorage(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) override;
    HRESULT CompareIDs(LPARAM column, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override;
    HRESULT CreateViewObject(HWND owner, REFIID riid, void** ppv) override;
    HRESULT GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes) override;
    HRESULT GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID riid, UINT* reserved,
                          void** ppv) override;
    HRESULT GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) override;
    HRESULT SetNameOf(HWND owner, PCUITEMID_CHILD item, LPCWSTR name, SHGDNF flags, PITEMID_CHILD* out) override;
    // IShellFolder2
    HRESULT GetDefaultSearchGUID(GUID* guid) override;
    HRESULT EnumSearches(IEnumExtraSearch** searches) override;
    HRESULT GetDefaultColumn(DWORD reserved, ULONG* sort, ULONG* display) override;
    HRESULT GetDefaultColumnState(UINT column, SHCOLSTATEF* state) override;
    HRESULT GetDetailsEx(PCUITEMID_CHILD item, const SHCOLUMNID* column, VARIANT* value) override;
    HRESULT GetDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details) override;
    HRESULT MapColumnToSCID(UINT column, SHCOLUMNID* id) override;
    // IPersist, IPersistFolder(2, 3), IPersistIDList
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Initialize(PCIDLIST_ABSOLUTE root) override;
    HRESULT GetCurFolder(PIDLIST_ABSOLUTE* list) override;
    HRESULT InitializeEx(IBindCtx* bind, PCIDLIST_ABSOLUTE root, const PERSIST_FOLDER_TARGET_INFO* info) override;
    HRESULT GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO* info) override;
    HRESULT SetIDList(PCIDLIST_ABSOLUTE list) override;
    HRESULT GetIDList(PIDLIST_ABSOLUTE* list) override;
    // IObjectWithSite
    HRESULT SetSite(IUnknown* site) override;
    HRESULT GetSite(REFIID riid, void** ppv) override;

    // The smaller interfaces, each answered by the folder item, a child or
    // the module's configuration.
    HRESULT MessageSFVCB(UINT message, WPARAM wparam, LPARAM lparam) override;
    HRESULT GetThumbnailHandler(PCUITEMID_CHILD item, IBindCtx* bind, REFIID riid, void** ppv) override;
    HRESULT GetPaneState(REFGUID pane, DWORD* state) override;
    HRESULT GetColumnPropertyList(REFIID riid, void** ppv) override;
    HRESULT GetGroupByProperty(PROPERTYKEY* key, BOOL* ascending) override;
    HRESULT GetViewMode(int* mode) override;
    HRESULT GetIconSize(UINT* size) override;
    HRESULT GetFolderFlags(DWORD* mask, DWORD* values) override;
    HRESULT GetSortColumns(SORTCOLUMN* columns, UINT count, UINT* used) override;
    HRESULT GetGroupSubsetCount(UINT* visibleRows) override;
    HRESULT GetIconOf(PCUITEMID_CHILD item, UINT flags, int* index) override;
    HRESULT GetOverlayIndex(PCUITEMID_CHILD item, int* index) override;
    HRESULT GetOverlayIconIndex(PCUITEMID_CHILD item, int* iconIndex) override;
    HRESULT GetValidCharacters(LPWSTR* valid, LPWSTR* invalid) override;
    HRESULT GetMaxLength(LPCWSTR name, int* length) override;
    HRESULT QueryObject(REFGUID object, REFIID riid, void** ppv) override;
    UINT CopyCallback(HWND owner, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                      LPCWSTR destination, DWORD destinationAttributes) override;
    // IStorage: the children as elements.
    HRESULT CreateStream(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) override;
    HRESULT OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) override;
    HRESULT CreateStorage(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) override;
    HRESULT OpenStorage(LPCWSTR name, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                        IStorage** storage) override;
    HRESULT CopyTo(DWORD excludeCount, const IID* exclude, void* snbExclude, IStorage* target) override;
    HRESULT MoveElementTo(LPCWSTR name, IStorage* target, LPCWSTR newName, DWORD flags) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** items) override;
    HRESULT DestroyElement(LPCWSTR name) override;
    HRESULT RenameElement(LPCWSTR oldName, LPCWSTR newName) override;
    HRESULT SetElementTimes(LPCWSTR name, const FILETIME* created, const FILETIME* accessed,
                            const FILETIME* written) override;
    HRESULT SetClass(REFCLSID clsid) override;
    HRESULT SetStateBits(DWORD bits, DWORD mask) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;

    // A child's properties for its property store; each answers
    // ERROR_FILE_NOT_FOUND when the id names no child.
    HRESULT GetChildProperties(PCUITEMID_CHILD id, UINT count, const PROPERTYKEY* keys, PROPVARIANT* values);
    HRESULT GetChildProperty(PCUITEMID_CHILD id, REFPROPERTYKEY key, PROPVARIANT* value);
    HRESULT GetChildPropertyState(PCUITEMID_CHILD id, REFPROPERTYKEY key, PSC_STATE* state);
    HRESULT SetChildProperty(PCUITEMID_CHILD id, REFPROPERTYKEY key, REFPROPVARIANT value);

    // What items read of their folder.
    PCIDLIST_ABSOLUTE GetRootIdList() const { return m_root; }
    PCIDLIST_ABSOLUTE GetFolderIdList() const { return m_folderList; }
    PCUIDLIST_RELATIVE GetRelativeIdList() const { return m_relative; }
    PCUIDLIST_RELATIVE GetParentRelativeIdList() const { return m_parentRelative; }
    HWND GetOwnerWindow() const { return m_owner; }
    IUnknown* GetSiteUnknown() const { return m_site.get(); }
    bool IsOpenProbe() const { return m_openProbe; }
    // A file item whose dialog starts over with a new selection ends the probe.
    void ClearOpenProbe() { m_openProbe = false; }
    CNseItem* GetFolderItem() const { return m_item.get(); }
    // The file system of the folder's root (null before Initialize).
    CNseFileSystem* GetFileSystem() const { return m_fileSystem; }
    std::shared_ptr<CNseItem> SharedFolderItem() const { return m_item; }

    // A child of the folder item for an id (copied first when not 8-byte
    // aligned); null when there is none.
    std::unique_ptr<CNseItem> ChildFor(PCUITEMID_CHILD id);
    // The child of an id an object of the folder kept: an id of length 0
    // names none.
    std::unique_ptr<CNseItem> ChildForKeptId(PCUIDLIST_RELATIVE id) {
        return id && id->mkid.cb != 0 ? ChildFor(id) : nullptr;
    }
    // The child of a shell item directly below this folder; null for any
    // other shell item.
    std::unique_ptr<CNseItem> ChildForShellItem(IShellItem* item);
    // The sub-folder of a child id: E_INVALIDARG for a child that is not a
    // folder, ERROR_FILE_NOT_FOUND for none.
    HRESULT BindSubFolder(PCUITEMID_CHILD id, tvcom::ComPtr<CShellFolder>* out);

    // The command routine of menus, commands and drops: fills the command
    // id from the verb and the data object (with its preferred effect) from
    // the clipboard when the record has none, asks the selected items, or
    // the folder's own item, to execute it, and performs the file operation
    // an item queued (a copy on a worker thread when the module offers the
    // data formats). S_FALSE when no item handled it; E_ABORT when part of
    // the queued operation was aborted. The record's file operation and
    // scratch block are released and cleared on every path.
    HRESULT RunCommand(NseCommand* command);

private:
    HRESULT parseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                             ULONG* attributes);
    HRESULT bindToObject(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv);
    HRESULT compareIDs(LPARAM column, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b);
    HRESULT createViewObject(HWND owner, REFIID riid, void** ppv);
    HRESULT getAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes);
    HRESULT getUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID riid, void** ppv);
    HRESULT getDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name);
    HRESULT setNameOf(PCUITEMID_CHILD item, LPCWSTR name, PITEMID_CHILD* out);
    HRESULT getDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details);
    HRESULT initialize(PCIDLIST_ABSOLUTE root);
    HRESULT runCommand(NseCommand* command);
    // The child of a name; null when there is none.
    std::unique_ptr<CNseItem> childNamed(LPCWSTR name, HRESULT* hr);
    HRESULT askItems(NseCommand* command, bool* early);
    void noteOpenProbe(SFGAOF mask);

    CNseFileSystem* m_fileSystem = nullptr;
    std::shared_ptr<CNseItem> m_item;
    PIDLIST_ABSOLUTE m_folderList = nullptr;
    PIDLIST_RELATIVE m_relative = nullptr;
    PIDLIST_RELATIVE m_parentRelative = nullptr;
    PIDLIST_ABSOLUTE m_root = nullptr;
    HWND m_owner = nullptr;
    tvcom::ComPtr<IUnknown> m_site;
    int m_probeStep = 0;
    bool m_openProbe = false;
};

// What the root class's factory calls: a new root folder, plain, or inside
// outer, which may then ask only for IUnknown (else CLASS_E_NOAGGREGATION).
HRESULT NseCreateShellFolder(IUnknown* outer, REFIID riid, void** ppv);

#endif
