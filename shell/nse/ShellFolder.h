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

class CShellFolder final : public tvcom::ComObject<IShellFolder2, IPersistFolder3, IPersistIDList, IObjectWithSite> {
public:
    CShellFolder();
    ~CShellFolder() override;

    // IUnknown: the outer object's when aggregated.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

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

    // What items read of their folder.
    PCIDLIST_ABSOLUTE GetRootIdList() const { return m_root; }
    PCIDLIST_ABSOLUTE GetFolderIdList() const { return m_folderList; }
    PCUIDLIST_RELATIVE GetRelativeIdList() const { return m_relative; }
    PCUIDLIST_RELATIVE GetParentRelativeIdList() const { return m_parentRelative; }
    HWND GetOwnerWindow() const { return m_owner; }
    IUnknown* GetSiteUnknown() const { return m_site.get(); }
    bool IsOpenProbe() const { return m_openProbe; }
    CNseItem* GetFolderItem() const { return m_item.get(); }
    std::shared_ptr<CNseItem> SharedFolderItem() const { return m_item; }

    // A child of the folder item for an id (copied first when not 8-byte
    // aligned); null when there is none.
    std::unique_ptr<CNseItem> ChildFor(PCUITEMID_CHILD id);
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
    friend HRESULT NseCreateShellFolder(IUnknown* outer, REFIID riid, void** ppv);

    // The unknown an aggregating object holds: it alone counts the folder's
    // own references.
    struct InnerUnknown final : IUnknown {
        explicit InnerUnknown(CShellFolder* folder) : self(folder) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override;
        ULONG AddRef() override;
        ULONG Release() override;
        CShellFolder* self;
    };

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
    IUnknown* m_outer = nullptr;  // not held: it holds this folder
    InnerUnknown m_inner{this};
};

// What the root class's factory calls: a new root folder, plain, or inside
// outer, which may then ask only for IUnknown (else CLASS_E_NOAGGREGATION).
HRESULT NseCreateShellFolder(IUnknown* outer, REFIID riid, void** ppv);

#endif
