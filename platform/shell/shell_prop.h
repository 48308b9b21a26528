/* Property keys, the subset of property values the namespace hands out
 * (empty, 32- and 64-bit integers, flags, task-allocated text, file times),
 * file times and find data, and the shell's property keys the items answer.
 *
 * The property keys' format ids are the shell's own published values, kept
 * as the items' column tables print them. */
#ifndef TV_SHELL_PROP_H
#define TV_SHELL_PROP_H

#include <string>

#include "com_base.h"

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;
constexpr bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }
constexpr bool operator!=(const PROPERTYKEY& a, const PROPERTYKEY& b) { return !(a == b); }

// 100-nanosecond units since 1601-01-01 (UTC), in two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_ERROR = 10;  // a failure code in lVal
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_LPWSTR = 31;
constexpr VARTYPE VT_FILETIME = 64;
// Added to an element type: a counted array of it (only VT_UI1 is kept).
constexpr VARTYPE VT_VECTOR = 0x1000;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct PROPVARIANT {
    VARTYPE vt;
    uint16_t reserved1, reserved2, reserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LONGLONG hVal;
        VARIANT_BOOL boolVal;
        LPWSTR pwszVal;
        FILETIME filetime;
        struct {
            ULONG cElems;
            BYTE* pElems;
        } caub;  // VT_VECTOR | VT_UI1, task-allocated
    };
};
using REFPROPVARIANT = const PROPVARIANT&;
// The shell passes window indexes and the like in the same shape.
using VARIANT = PROPVARIANT;

constexpr UINT MAX_PATH = 260;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// Frees a text value and leaves the value empty. S_OK.
TVCOM_EXPORT HRESULT PropVariantClear(PROPVARIANT* value);
// A deep copy (text copied with the task allocator).
TVCOM_EXPORT HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src);
TVCOM_EXPORT void PropVariantInit(PROPVARIANT* value);
TVCOM_EXPORT HRESULT InitPropVariantFromString(LPCWSTR text, PROPVARIANT* value);
TVCOM_EXPORT HRESULT InitPropVariantFromInt32(LONG n, PROPVARIANT* value);
TVCOM_EXPORT HRESULT InitPropVariantFromInt64(LONGLONG n, PROPVARIANT* value);
TVCOM_EXPORT HRESULT InitPropVariantFromBoolean(BOOL b, PROPVARIANT* value);
TVCOM_EXPORT HRESULT InitPropVariantFromFileTime(const FILETIME* t, PROPVARIANT* value);
TVCOM_EXPORT HRESULT InitVariantFromInt32(LONG n, VARIANT* value);
TVCOM_EXPORT HRESULT InitPropVariantFromUInt32(ULONG n, PROPVARIANT* value);
// A VT_VECTOR | VT_UI1 value holding a copy of the bytes.
TVCOM_EXPORT HRESULT InitPropVariantFromBuffer(const void* bytes, UINT size, PROPVARIANT* value);

namespace tvshell {

// A value cleared at the end of its scope.
struct ScopedPropVariant {
    PROPVARIANT v;
    ScopedPropVariant() { PropVariantInit(&v); }
    ~ScopedPropVariant() { PropVariantClear(&v); }
    ScopedPropVariant(const ScopedPropVariant&) = delete;
    ScopedPropVariant& operator=(const ScopedPropVariant&) = delete;
};

TVCOM_EXPORT HRESULT propVariantFromUtf8(const std::string& text, PROPVARIANT* value);
// A value as text for listings: "" empty, numbers in decimal, "true"/"false",
// the text, a file time as its 64-bit count.
TVCOM_EXPORT std::string propVariantToUtf8(const PROPVARIANT& value);
TVCOM_EXPORT uint64_t fileTimeValue(const FILETIME& t);
TVCOM_EXPORT FILETIME fileTimeFromValue(uint64_t v);

}  // namespace tvshell

// clang-format off
inline constexpr PROPERTYKEY PKEY_ItemNameDisplay = {{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 10};
inline constexpr PROPERTYKEY PKEY_ItemTypeText = {{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 4};
inline constexpr PROPERTYKEY PKEY_Size = {{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 12};
inline constexpr PROPERTYKEY PKEY_DateCreated = {{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 15};
inline constexpr PROPERTYKEY PKEY_DateAccessed = {{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 16};
inline constexpr PROPERTYKEY PKEY_DateModified = {{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}}, 14};
inline constexpr PROPERTYKEY PKEY_ParsingName = {{0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}}, 24};
inline constexpr PROPERTYKEY PKEY_ItemType = {{0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}}, 11};
inline constexpr PROPERTYKEY PKEY_SFGAOFlags = {{0x28636AA6, 0x953D, 0x11D2, {0xB5, 0xD6, 0x00, 0xC0, 0x4F, 0xD9, 0x18, 0xD0}}, 25};
inline constexpr PROPERTYKEY PKEY_ItemName = {{0x6B8DA074, 0x3B5C, 0x43BC, {0x88, 0x6F, 0x0A, 0x2C, 0xDC, 0xE0, 0x0B, 0x6F}}, 100};
inline constexpr PROPERTYKEY PKEY_FileName = {{0x41CF5AE0, 0xF75A, 0x4806, {0xBD, 0x87, 0x59, 0xC7, 0xD9, 0x24, 0x8E, 0xB9}}, 100};
inline constexpr PROPERTYKEY PKEY_ItemPathDisplay = {{0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 7};
inline constexpr PROPERTYKEY PKEY_FileExtension = {{0xE4F10A3C, 0x49E6, 0x405D, {0x82, 0x88, 0xA2, 0x3B, 0xD4, 0xEE, 0xAA, 0x6C}}, 100};
inline constexpr PROPERTYKEY PKEY_Status = {{0x000214A1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}, 9};
inline constexpr PROPERTYKEY PKEY_FileOwner = {{0x9B174B34, 0x40FF, 0x11D2, {0xA2, 0x7E, 0x00, 0xC0, 0x4F, 0xC3, 0x08, 0x71}}, 4};
inline constexpr PROPERTYKEY PKEY_Kind = {{0x1E3EE840, 0xBC2B, 0x476C, {0x82, 0x37, 0x2A, 0xCD, 0x1A, 0x83, 0x9B, 0x22}}, 3};
// clang-format on

#endif
