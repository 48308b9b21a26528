/* The shell's window, browser, view and folder interfaces, as far as this
 * system's extension calls them or implements them. */
#ifndef TV_SHELL_IFACES_H
#define TV_SHELL_IFACES_H

#include "com_object.h"
#include "shell_prop.h"
#include "shell_types.h"

// Declares the interfaces as structs of pure virtual methods, each with a ComBase alias for its
// parent and an iid() that returns its interface id. The order of the methods fixes their places
// in the virtual table, so callers and implementers must be built from the same declarations.
// Folders take lists relative to themselves, while the persistence interfaces tell a folder its
// absolute place. Some of the plain structs passed along carry a size, a mask or a type field that
// says how to read the rest.
struct POINT {
    LONG x;
    LONG y;
};

// Adds no methods here, so the methods of an interface derived from it follow directly after those
// of IUnknown.
struct IDispatch : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IDispatch; }
};

struct BIND_OPTS {
    // The caller sets this before either call, reading included: BindCtx refuses a size below 16.
    DWORD cbStruct;
    DWORD grfFlags;
    DWORD grfMode;
    DWORD dwTickCountDeadline;
};
// Four DWORDs of four bytes each. An eight-byte DWORD, as unsigned long is on 64-bit Linux, would
// make 32 and stop the build.
static_assert(sizeof(BIND_OPTS) == 16, "the bind options are 16 bytes");

// A bind context: its options and its named object parameters (the slots of
// the running-object table are left out; nothing here binds monikers).
struct IBindCtx : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IBindCtx; }
    virtual HRESULT SetBindOptions(BIND_OPTS* options) = 0;
    virtual HRESULT GetBindOptions(BIND_OPTS* options) = 0;
    virtual HRESULT RegisterObjectParam(LPCWSTR key, IUnknown* object) = 0;
    // E_FAIL and no object for a key never registered.
    virtual HRESULT GetObjectParam(LPCWSTR key, IUnknown** object) = 0;
    virtual HRESULT RevokeObjectParam(LPCWSTR key) = 0;
};

struct IOleWindow : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IOleWindow; }
    virtual HRESULT GetWindow(HWND* hwnd) = 0;
};

// The collection of open file-manager windows.
struct IShellWindows : IDispatch {
    using ComBase = IDispatch;
    static constexpr const IID& iid() { return IID_IShellWindows; }
    virtual HRESULT get_Count(LONG* count) = 0;
    // index: a VT_I4 value; S_FALSE and no object past the end.
    virtual HRESULT Item(VARIANT index, IDispatch** window) = 0;
};

struct IWebBrowserApp : IDispatch {
    using ComBase = IDispatch;
    static constexpr const IID& iid() { return IID_IWebBrowserApp; }
    virtual HRESULT Quit() = 0;
    // The window comes as an integer of pointer width, where IOleWindow::GetWindow gives an HWND.
    virtual HRESULT get_HWND(intptr_t* hwnd) = 0;
};

// Declared ahead because IShellBrowser hands out views before the view interface is defined.
struct IShellView;

struct IShellBrowser : IOleWindow {
    using ComBase = IOleWindow;
    static constexpr const IID& iid() { return IID_IShellBrowser; }
    virtual HRESULT BrowseObject(PCUIDLIST_RELATIVE list, UINT flags) = 0;
    virtual HRESULT QueryActiveShellView(IShellView** view) = 0;
};

struct IShellView : IOleWindow {
    using ComBase = IOleWindow;
    static constexpr const IID& iid() { return IID_IShellView; }
    virtual HRESULT Refresh() = 0;
};

struct IFolderView : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFolderView; }
    virtual HRESULT GetFolder(REFIID riid, void** ppv) = 0;
    virtual HRESULT ItemCount(UINT flags, int* count) = 0;
    // points runs parallel to items, with count entries in each.
    virtual HRESULT SelectAndPositionItems(UINT count, PCUITEMID_CHILD_ARRAY items, const POINT* points,
                                           DWORD flags) = 0;
};

struct IPersist : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IPersist; }
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

// A persisted object's file (the drop target's persistence, the icon
// extractor's file).
struct IPersistFile : IPersist {
    using ComBase = IPersist;
    static constexpr const IID& iid() { return IID_IPersistFile; }
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCWSTR path, DWORD mode) = 0;
    virtual HRESULT Save(LPCWSTR path, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCWSTR path) = 0;
    virtual HRESULT GetCurFile(LPWSTR* path) = 0;
};

struct IPersistFolder : IPersist {
    using ComBase = IPersist;
    static constexpr const IID& iid() { return IID_IPersistFolder; }
    // Tells a new folder its absolute place. DesktopFolder calls this before any other use of the
    // folder and frees the list straight afterwards, so an implementation must keep its own copy.
    virtual HRESULT Initialize(PCIDLIST_ABSOLUTE list) = 0;
};

struct IPersistFolder2 : IPersistFolder {
    using ComBase = IPersistFolder;
    static constexpr const IID& iid() { return IID_IPersistFolder2; }
    // A task-allocated copy of the folder's absolute list.
    virtual HRESULT GetCurFolder(PIDLIST_ABSOLUTE* list) = 0;
};

struct IEnumIDList : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IEnumIDList; }
    // fetched receives how many of the count slots were filled. The items belong to the caller,
    // who frees each one.
    virtual HRESULT Next(ULONG count, PITEMID_CHILD* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumIDList** copy) = 0;
};

constexpr UINT STRRET_WSTR = 0;
// uType says which union member is valid. With STRRET_WSTR it is pOleStr, a task-allocated string
// that passes to the receiver; ShellItem hands it on to its own caller without a copy.
struct STRRET {
    UINT uType;
    union {
        LPWSTR pOleStr;
        UINT uOffset;
        char cStr[MAX_PATH];
    };
};

struct IShellFolder : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellFolder; }
    virtual HRESULT ParseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                                     ULONG* attributes) = 0;
    virtual HRESULT EnumObjects(HWND owner, SHCONTF flags, IEnumIDList** items) = 0;
    // The list may be several elements deep: a folder resolves the first and passes the rest to
    // the folder it finds, as DesktopFolder does.
    virtual HRESULT BindToObject(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) = 0;
    virtual HRESULT BindToStorage(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) = 0;
    // The order travels in the low 16 bits of a success code, zero for equal, so SUCCEEDED alone
    // does not mean the items match.
    virtual HRESULT CompareIDs(LPARAM column, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) = 0;
    virtual HRESULT CreateViewObject(HWND owner, REFIID riid, void** ppv) = 0;
    // attributes goes both ways: the caller puts in the bits it asks about and gets back those
    // that hold for all the items.
    virtual HRESULT GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes) = 0;
    virtual HRESULT GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID riid, UINT* reserved,
                                  void** ppv) = 0;
    virtual HRESULT GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) = 0;
    // A new name can change the item's bytes, so out gives the caller a fresh child list to use
    // from then on.
    virtual HRESULT SetNameOf(HWND owner, PCUITEMID_CHILD item, LPCWSTR name, SHGDNF flags, PITEMID_CHILD* out) = 0;
};

// Each mask bit marks one field of CM_COLUMNINFO as wanted or supplied; fields without their bit
// are not to be relied on.
constexpr DWORD CM_MASK_WIDTH = 0x1;
constexpr DWORD CM_MASK_DEFAULTWIDTH = 0x2;
constexpr DWORD CM_MASK_IDEALWIDTH = 0x4;
constexpr DWORD CM_MASK_NAME = 0x8;
constexpr DWORD CM_MASK_STATE = 0x10;
struct CM_COLUMNINFO {
    DWORD cbSize;
    DWORD dwMask;
    DWORD dwState;
    UINT uWidth;
    UINT uDefaultWidth;
    UINT uIdealWidth;
    WCHAR wszName[80];
};

struct IColumnManager : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IColumnManager; }
    virtual HRESULT SetColumnInfo(REFPROPERTYKEY key, const CM_COLUMNINFO* info) = 0;
    // The caller fills cbSize and dwMask before the call, since they say what to return.
    virtual HRESULT GetColumnInfo(REFPROPERTYKEY key, CM_COLUMNINFO* info) = 0;
};

#endif
