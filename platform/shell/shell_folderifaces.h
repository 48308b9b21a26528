/* The interfaces through which the shell reads and writes a namespace
 * folder's items beyond IShellFolder: content streams and storage, info
 * tips, identity names and thumbnails, property-store factories and
 * categories, transfer destinations with their item resources, and the
 * folder's smaller interfaces (view callback, panes, view settings, icons,
 * overlays, name limits, the copy hook). Declarations only; the namespace
 * framework implements them and the shell host calls them.
 *
 * Positions and sizes of streams are 64-bit throughout. */
#ifndef TV_SHELL_FOLDERIFACES_H
#define TV_SHELL_FOLDERIFACES_H

#include "shell_nsapi.h"

// ---- streams and storage ----

union LARGE_INTEGER {
    // Signed, because a seek may go backwards. Only the whole value is offered; code that uses the
    // LowPart and HighPart halves of the system's union does not build against this one.
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    // Unsigned, for sizes and absolute positions: 5 GiB is simply 5368709120 here, with no split
    // into halves.
    ULONGLONG QuadPart;
};

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

// Origins are alternatives, not bits to combine. In a 100-byte stream at position 40, a move of
// -10 leads to 30 from STREAM_SEEK_CUR and to 90 from STREAM_SEEK_END.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
// With this flag Stat leaves pwcsName out, which spares the caller an allocation to free.
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STATFLAG_NOOPEN = 2;

// Filled by Stat of both streams and storages, with type telling which. The receiver owns pwcsName
// and frees it with CoTaskMemFree. The times stand in the order modified, created, accessed,
// unlike the parameters of SetElementTimes and SetTimes.
struct STATSTG {
    LPWSTR pwcsName;  // task-allocated, or none
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// Read and Write come first, in the slots that the system's ISequentialStream base gives them. The
// order of virtual methods is the binary contract: moving or inserting one breaks callers that are
// not rebuilt.
struct IStream : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IStream; }
    // The count is 32-bit, so larger content takes several calls. A short read near the end can
    // still be a success, so callers go by the number returned in read.
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
    // A move of 0 from STREAM_SEEK_CUR reports the current position without changing it.
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    // Copies from this stream's current position to the target's, so seek both first when the
    // whole content is wanted.
    virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
    // The copy shares the content but has its own seek position.
    virtual HRESULT Clone(IStream** copy) = 0;
};

struct IEnumSTATSTG;
// A folder seen as a storage whose elements are its children.
struct IStorage : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IStorage; }
    // The mode is the second argument here but the third in OpenStream, after a reserved pointer.
    // A literal 0 converts to either type, so the compiler does not catch arguments in the wrong
    // order.
    virtual HRESULT CreateStream(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
    virtual HRESULT OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;
    virtual HRESULT CreateStorage(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage) = 0;
    virtual HRESULT OpenStorage(LPCWSTR name, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                                IStorage** storage) = 0;
    virtual HRESULT CopyTo(DWORD excludeCount, const IID* exclude, void* snbExclude, IStorage* target) = 0;
    virtual HRESULT MoveElementTo(LPCWSTR name, IStorage* target, LPCWSTR newName, DWORD flags) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** items) = 0;
    virtual HRESULT DestroyElement(LPCWSTR name) = 0;
    virtual HRESULT RenameElement(LPCWSTR oldName, LPCWSTR newName) = 0;
    // The order is created, accessed, written, while IShellItemResources::SetTimes takes created,
    // written, accessed. All are FILETIME pointers, so a mix-up compiles silently.
    virtual HRESULT SetElementTimes(LPCWSTR name, const FILETIME* created, const FILETIME* accessed,
                                    const FILETIME* written) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    // Only the bits in mask change: bits 0x1 with mask 0x3 sets bit 0, clears bit 1 and leaves the
    // others.
    virtual HRESULT SetStateBits(DWORD bits, DWORD mask) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

// ---- the folder's smaller interfaces ----

constexpr UINT SFVM_WINDOWCREATED = 15;
constexpr UINT SFVM_GETNOTIFY = 49;

struct IShellFolderViewCB : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellFolderViewCB; }
    // One entry for all view messages; what wparam and lparam carry depends on the message, so
    // check it before casting either.
    virtual HRESULT MessageSFVCB(UINT message, WPARAM wparam, LPARAM lparam) = 0;
};

struct IThumbnailHandlerFactory : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IThumbnailHandlerFactory; }
    virtual HRESULT GetThumbnailHandler(PCUITEMID_CHILD item, IBindCtx* bind, REFIID riid, void** ppv) = 0;
};

// The low bits give the pane's default state and the high ones modify it, so they combine:
// EPS_DEFAULT_OFF with EPS_FORCE is 0x20002. EPS_DONTCARE is zero and cannot be tested with a
// bitwise and.
constexpr DWORD EPS_DONTCARE = 0x0;
constexpr DWORD EPS_DEFAULT_OFF = 0x2;
constexpr DWORD EPS_INITIALSTATE = 0x10000;
constexpr DWORD EPS_FORCE = 0x20000;

struct IExplorerPaneVisibility : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IExplorerPaneVisibility; }
    virtual HRESULT GetPaneState(REFGUID pane, DWORD* state) = 0;
};

struct SORTCOLUMN {
    PROPERTYKEY propkey;
    int direction;
};

struct IFolderViewSettings : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFolderViewSettings; }
    virtual HRESULT GetColumnPropertyList(REFIID riid, void** ppv) = 0;
    virtual HRESULT GetGroupByProperty(PROPERTYKEY* key, BOOL* ascending) = 0;
    virtual HRESULT GetViewMode(int* mode) = 0;
    virtual HRESULT GetIconSize(UINT* size) = 0;
    // mask says which bits of values count: mask 0x5 with values 0x1 turns bit 0 on and bit 2 off
    // and expresses no wish about the rest.
    virtual HRESULT GetFolderFlags(DWORD* mask, DWORD* values) = 0;
    // count is the capacity of columns, and used receives how many entries were filled.
    virtual HRESULT GetSortColumns(SORTCOLUMN* columns, UINT count, UINT* used) = 0;
    virtual HRESULT GetGroupSubsetCount(UINT* visibleRows) = 0;
};

struct IShellIcon : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellIcon; }
    virtual HRESULT GetIconOf(PCUITEMID_CHILD item, UINT flags, int* index) = 0;
};

struct IShellIconOverlay : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellIconOverlay; }
    virtual HRESULT GetOverlayIndex(PCUITEMID_CHILD item, int* index) = 0;
    virtual HRESULT GetOverlayIconIndex(PCUITEMID_CHILD item, int* iconIndex) = 0;
};

struct IItemNameLimits : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IItemNameLimits; }
    // Task-allocated texts, either may be none.
    virtual HRESULT GetValidCharacters(LPWSTR* valid, LPWSTR* invalid) = 0;
    virtual HRESULT GetMaxLength(LPCWSTR name, int* length) = 0;
};

struct IObjectProvider : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IObjectProvider; }
    virtual HRESULT QueryObject(REFGUID object, REFIID riid, void** ppv) = 0;
};

// Also in the prompts' header: whichever comes first defines it.
#ifndef TV_IDYES_DEFINED
#define TV_IDYES_DEFINED
// A second constexpr definition in one translation unit would not compile, so both headers must
// test the same macro.
constexpr int IDYES = 6;
#endif
struct ICopyHookW : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_ICopyHookW; }
    // The answer is a button number such as IDYES, not an HRESULT. Compare it with IDYES:
    // SUCCEEDED would accept a refusal too.
    virtual UINT CopyCallback(HWND owner, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                              LPCWSTR destination, DWORD destinationAttributes) = 0;
};

// ---- info tips, identity names, thumbnails ----

struct IQueryInfo : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IQueryInfo; }
    virtual HRESULT GetInfoTip(DWORD flags, LPWSTR* tip) = 0;
    virtual HRESULT GetInfoFlags(DWORD* flags) = 0;
};

struct IRelatedItem : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IRelatedItem; }
    // The caller owns the returned list and frees it with ILFree.
    virtual HRESULT GetItemIDList(PIDLIST_ABSOLUTE* list) = 0;
    virtual HRESULT GetItem(IShellItem** item) = 0;
};

// The local file a namespace item stands for.
struct IIdentityName : IRelatedItem {
    using ComBase = IRelatedItem;
    // Adds no methods, only an identity of its own. ComBase names IRelatedItem rather than
    // IUnknown, which records that the same pointer also serves as that interface.
    static constexpr const IID& iid() { return IID_IIdentityName; }
};

using HBITMAP = struct TvBitmapHandle*;
struct IThumbnailProvider : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IThumbnailProvider; }
    virtual HRESULT GetThumbnail(UINT size, HBITMAP* bitmap, DWORD* alpha) = 0;
};

// ---- property stores and categories ----

constexpr GETPROPERTYSTOREFLAGS GPS_HANDLERPROPERTIESONLY = 0x1;
constexpr GETPROPERTYSTOREFLAGS GPS_READWRITE = 0x2;
constexpr GETPROPERTYSTOREFLAGS GPS_TEMPORARY = 0x4;
constexpr GETPROPERTYSTOREFLAGS GPS_FASTPROPERTIESONLY = 0x8;
// A column state, not a property-store flag like the ones above; it belongs in SHCOLSTATEF values.
constexpr SHCOLSTATEF SHCOLSTATE_SLOW = 0x20;

struct IPropertyStoreFactory : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IPropertyStoreFactory; }
    virtual HRESULT GetPropertyStore(GETPROPERTYSTOREFLAGS flags, IUnknown* factory, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetPropertyStoreForKeys(const PROPERTYKEY* keys, UINT count, GETPROPERTYSTOREFLAGS flags,
                                            REFIID riid, void** ppv) = 0;
};

// Both answers pass SUCCEEDED, so callers must compare with S_OK to learn whether a key is
// writable.
struct IPropertyStoreCapabilities : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IPropertyStoreCapabilities; }
    // S_OK when the key can be written, S_FALSE when not.
    virtual HRESULT IsPropertyWritable(REFPROPERTYKEY key) = 0;
};

struct IEnumGUID;
struct ICategorizer;
// Categories are reached in steps: a column leads to a category GUID through GetCategoryForSCID,
// and that GUID then gives the display name through GetCategoryName or the categorizer object
// through CreateCategory.
struct ICategoryProvider : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_ICategoryProvider; }
    virtual HRESULT CanCategorizeOnSCID(const SHCOLUMNID* column) = 0;
    virtual HRESULT GetDefaultCategory(GUID* category, SHCOLUMNID* column) = 0;
    virtual HRESULT GetCategoryForSCID(const SHCOLUMNID* column, GUID* category) = 0;
    virtual HRESULT EnumCategories(IEnumGUID** categories) = 0;
    virtual HRESULT GetCategoryName(const GUID* category, LPWSTR name, UINT size) = 0;
    virtual HRESULT CreateCategory(const GUID* category, REFIID riid, void** ppv) = 0;
};

// ---- transfer destinations and item resources ----

constexpr DWORD TSF_OVERWRITE_EXIST = 0x2;
// Flags combine: creation and write time together are 0x30.
constexpr DWORD TSF_COPY_CREATION_TIME = 0x10;
constexpr DWORD TSF_COPY_WRITE_TIME = 0x20;
constexpr DWORD TSF_SUSPEND_SHELLEVENTS = 0x800;
// A Win32 code, not an HRESULT: returned as it stands, 82 would count as success. Wrapped by the
// usual Win32 conversion it is 0x80070052.
constexpr uint32_t ERROR_CANNOT_MAKE = 82;

// A resource is identified by type and name together. The name is stored inline, so entries copy
// by value and need no freeing, but it must fit MAX_PATH with its terminator.
struct SHELL_ITEM_RESOURCE {
    GUID guidType;
    WCHAR szName[MAX_PATH];
};

struct IEnumResources : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IEnumResources; }
    // Fewer items than asked for gives S_FALSE, which is still a success; fetched tells how many
    // entries are valid.
    virtual HRESULT Next(ULONG count, SHELL_ITEM_RESOURCE* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumResources** copy) = 0;
};

struct IShellItemResources : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellItemResources; }
    virtual HRESULT GetAttributes(DWORD* attributes) = 0;
    virtual HRESULT GetSize(ULONGLONG* size) = 0;
    virtual HRESULT GetTimes(FILETIME* created, FILETIME* written, FILETIME* accessed) = 0;
    virtual HRESULT SetTimes(const FILETIME* created, const FILETIME* written, const FILETIME* accessed) = 0;
    virtual HRESULT GetResourceDescription(const SHELL_ITEM_RESOURCE* resource, LPWSTR* description) = 0;
    virtual HRESULT EnumResources(IEnumResources** resources) = 0;
    virtual HRESULT SupportsResource(const SHELL_ITEM_RESOURCE* resource) = 0;
    virtual HRESULT OpenResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) = 0;
    virtual HRESULT CreateResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) = 0;
    virtual HRESULT MarkForDelete() = 0;
};

struct ITransferAdviseSink;
struct ITransferDestination : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_ITransferDestination; }
    virtual HRESULT Advise(ITransferAdviseSink* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    // Yields two objects, each with its own riid: the item and the resources through which its
    // content is written. The caller releases both.
    virtual HRESULT CreateItem(LPCWSTR name, DWORD attributes, ULONGLONG size, DWORD flags, REFIID itemRiid,
                               void** item, REFIID resourcesRiid, void** resources) = 0;
};

// A shell item of a child id below a folder: the folder's own list (from
// its IPersistFolder2) when parent is none.
TVCOM_EXPORT HRESULT SHCreateItemWithParent(PCIDLIST_ABSOLUTE parent, IShellFolder* folder, PCUITEMID_CHILD child,
                                            REFIID riid, void** ppv);
// A shell item of a parsing name (the scripted shell's parser); the item
// need not exist.
TVCOM_EXPORT HRESULT SHCreateItemFromParsingName(LPCWSTR name, IBindCtx* bind, REFIID riid, void** ppv);

#endif
