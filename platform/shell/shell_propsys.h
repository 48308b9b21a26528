/* The property system as far as the namespace uses it: the further property
 * keys the items answer, the description-id record, value comparison, the
 * memory property store, property descriptions from a fixed table and
 * display formatting.
 *
 * Thread rule: a memory store locks its own table; the rest keeps no state. */
#ifndef TV_SHELL_PROPSYS_H
#define TV_SHELL_PROPSYS_H

#include "com_object.h"
#include "shell_prop.h"

// clang-format off
inline constexpr PROPERTYKEY PKEY_FindData = {PKEY_ParsingName.fmtid, 0};
inline constexpr PROPERTYKEY PKEY_DescriptionID = {PKEY_ParsingName.fmtid, 2};
inline constexpr PROPERTYKEY PKEY_ItemPathDisplayNarrow = {PKEY_ParsingName.fmtid, 8};
inline constexpr PROPERTYKEY PKEY_PerceivedType = {PKEY_ParsingName.fmtid, 9};
inline constexpr PROPERTYKEY PKEY_ParsingPath = {PKEY_ParsingName.fmtid, 30};
inline constexpr PROPERTYKEY PKEY_FileAttributes = {PKEY_ItemNameDisplay.fmtid, 13};
inline constexpr PROPERTYKEY PKEY_ItemFolderPathDisplay = {PKEY_ItemPathDisplay.fmtid, 6};
inline constexpr PROPERTYKEY PKEY_ItemFolderPathDisplayNarrow = {FMTID_NseFolderNarrow, 100};
inline constexpr PROPERTYKEY PKEY_Volume_IsRoot = {FMTID_NseVolume, 10};
// What a volume's page shows: its file system, free space and capacity,
// and the space in use (the shell's published keys).
inline constexpr PROPERTYKEY PKEY_Volume_FileSystem = {{0x9B174B35, 0x40FF, 0x11D2, {0xA2, 0x7E, 0x00, 0xC0, 0x4F, 0xC3, 0x08, 0x71}}, 4};
inline constexpr PROPERTYKEY PKEY_FreeSpace = {PKEY_Volume_FileSystem.fmtid, 2};
inline constexpr PROPERTYKEY PKEY_Capacity = {PKEY_Volume_FileSystem.fmtid, 3};
inline constexpr PROPERTYKEY PKEY_UsedSpace = {PKEY_ItemNameDisplay.fmtid, 18};
// The rank that sorts a namespace folder's children before any column.
inline constexpr PROPERTYKEY PKEY_NseSortRank = {FMTID_NseSortRank, 100};
// clang-format on

// The description id of an item (20 bytes, as stored in its property).
constexpr DWORD SHDID_FS_OTHER = 4;
struct SHDESCRIPTIONID {
    DWORD dwDescriptionId;
    CLSID clsid;
};
static_assert(sizeof(PROPERTYKEY) == 20, "a property key is 20 bytes");
static_assert(sizeof(SHDESCRIPTIONID) == 20, "a description id is 20 bytes");
static_assert(sizeof(WIN32_FIND_DATAW) == 592, "the find record is 592 bytes");
static_assert(offsetof(WIN32_FIND_DATAW, dwReserved1) == 40, "dwReserved1 at 40");
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44, "cFileName at 44");

using PROPVAR_COMPARE_UNIT = int;
using PROPVAR_COMPARE_FLAGS = int;
constexpr PROPVAR_COMPARE_UNIT PVCU_DEFAULT = 0;
constexpr PROPVAR_COMPARE_FLAGS PVCF_DEFAULT = 0;
constexpr PROPVAR_COMPARE_FLAGS PVCF_USESTRCMP = 0x2;

// -1, 0 or 1. An empty value sorts before any other; numbers compare by
// value whatever their width; texts compare by their units (ordinal, which
// PVCF_USESTRCMP asks for; without it case is folded for ASCII letters);
// byte buffers by their bytes; values of unrelated kinds by their type.
TVCOM_EXPORT int PropVariantCompareEx(REFPROPVARIANT a, REFPROPVARIANT b, PROPVAR_COMPARE_UNIT unit,
                                      PROPVAR_COMPARE_FLAGS flags);
// A task-allocated text of the value (PSFormatForDisplay's rules).
TVCOM_EXPORT HRESULT PropVariantToStringAlloc(REFPROPVARIANT value, LPWSTR* text);

using GETPROPERTYSTOREFLAGS = DWORD;
constexpr GETPROPERTYSTOREFLAGS GPS_DEFAULT = 0x0;
constexpr GETPROPERTYSTOREFLAGS GPS_DELAYCREATION = 0x20;
using PSC_STATE = int;
constexpr PSC_STATE PSC_NORMAL = 0;
constexpr PSC_STATE PSC_NOTINSOURCE = 1;
constexpr PSC_STATE PSC_DIRTY = 2;
constexpr PSC_STATE PSC_READONLY = 3;

struct IPropertyStore : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IPropertyStore; }
    virtual HRESULT GetCount(DWORD* count) = 0;
    virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
    // An absent key gives S_OK with an empty value.
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
    virtual HRESULT Commit() = 0;
};

constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);

namespace tvshell {

// The memory store's extra surface (the system's IPropertyStoreCache): the
// state kept beside each value.
struct IPropertyStoreCache : IPropertyStore {
    using ComBase = IPropertyStore;
    static constexpr const IID& iid() { return IID_IPropertyStoreCache; }
    virtual HRESULT GetState(REFPROPERTYKEY key, PSC_STATE* state) = 0;
    virtual HRESULT SetValueAndState(REFPROPERTYKEY key, const PROPVARIANT* value, PSC_STATE state) = 0;
    // Value and state of a key held; TYPE_E_ELEMENTNOTFOUND, an empty value
    // and the state untouched for any other.
    virtual HRESULT GetValueAndState(REFPROPERTYKEY key, PROPVARIANT* value, PSC_STATE* state) = 0;
};

}  // namespace tvshell

// A new empty store: keys in the order first set, a value and a state each
// (SetValue marks PSC_DIRTY). riid: IID_IPropertyStore or IID_IPropertyStoreCache.
TVCOM_EXPORT HRESULT PSCreateMemoryPropertyStore(REFIID riid, void** ppv);

// Column view flags of a description.
using PROPDESC_VIEW_FLAGS = DWORD;
constexpr PROPDESC_VIEW_FLAGS PDVF_DEFAULT = 0x0;
constexpr PROPDESC_VIEW_FLAGS PDVF_CENTERALIGN = 0x1;
constexpr PROPDESC_VIEW_FLAGS PDVF_RIGHTALIGN = 0x2;
constexpr PROPDESC_VIEW_FLAGS PDVF_BEGINNEWGROUP = 0x4;
constexpr PROPDESC_VIEW_FLAGS PDVF_FILLAREA = 0x8;
constexpr PROPDESC_VIEW_FLAGS PDVF_HIDELABEL = 0x200;
constexpr PROPDESC_VIEW_FLAGS PDVF_CANWRAP = 0x1000;

// Type flags of a description: whether a view may group by the key.
using PROPDESC_TYPE_FLAGS = DWORD;
constexpr PROPDESC_TYPE_FLAGS PDTF_DEFAULT = 0x0;
constexpr PROPDESC_TYPE_FLAGS PDTF_CANGROUPBY = 0x8;

struct IPropertyDescription : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IPropertyDescription; }
    virtual HRESULT GetPropertyKey(PROPERTYKEY* key) = 0;
    // A task-allocated text; E_FAIL when the description has none.
    virtual HRESULT GetDisplayName(LPWSTR* name) = 0;
    virtual HRESULT GetViewFlags(PROPDESC_VIEW_FLAGS* flags) = 0;
    virtual HRESULT GetDefaultColumnWidth(UINT* width) = 0;
    // The description's type flags within mask.
    virtual HRESULT GetTypeFlags(PROPDESC_TYPE_FLAGS mask, PROPDESC_TYPE_FLAGS* flags) = 0;
};

// The description of a key from the fixed table of the keys the namespace
// shows; TYPE_E_ELEMENTNOTFOUND for a key it does not hold.
TVCOM_EXPORT HRESULT PSGetPropertyDescription(REFPROPERTYKEY key, REFIID riid, void** ppv);

using PROPDESC_FORMAT_FLAGS = DWORD;
constexpr PROPDESC_FORMAT_FLAGS PDFF_DEFAULT = 0x0;
// The value as a user reads it into buffer (cut to size with its
// terminator): texts as they are, numbers in decimal (a byte count of the
// size and space keys as "N bytes" below 1 KB, else in KB, MB, GB or TB with
// three significant digits: "750 MB", "1.50 GB"), booleans "Yes"/"No",
// file times as "YYYY-MM-DD hh:mm" (UTC), byte buffers as their count
// ("20 bytes"), empty as "". E_INVALIDARG for a null buffer or size 0.
TVCOM_EXPORT HRESULT PSFormatForDisplay(REFPROPERTYKEY key, REFPROPVARIANT value, PROPDESC_FORMAT_FLAGS flags,
                                        LPWSTR buffer, DWORD size);

#endif
