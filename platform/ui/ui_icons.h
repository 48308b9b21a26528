/* Icons and image lists as this system draws them: an icon (HICON) is an
 * RGBA picture of one size; an image list (HIMAGELIST) holds pictures of
 * one size. The system's icon model stands in for the desktop's:
 * - four system image lists (SHGetImageList: small 16, large 32,
 *   extra-large 48 and jumbo 256 pixels), each with one picture per entry
 *   of the file-kind table: a folder, a file of unknown kind, and the kinds
 *   the table names by extension;
 * - SHGetFileInfoW (SHGFI_SYSICONINDEX with SHGFI_USEFILEATTRIBUTES) gives
 *   a name's entry from its extension and attributes, no file looked at;
 * - SHCreateFileExtractIconW gives the system's extractor for a name: its
 *   location is the entry ("*" and the index), its icons the entry's;
 * - a module's icon resources (registerIconResource) come back scaled to
 *   the size asked for (LoadImageW with IMAGE_ICON);
 * - ImageList_Merge draws the second picture over the first with its alpha.
 *
 * Thread rule: any thread; the system lists and the resources are made once
 * and locked; an icon or list handle is used by one thread at a time. */
#ifndef TV_UI_ICONS_H
#define TV_UI_ICONS_H

#include <QImage>

#include "com_object.h"
#include "shell_ifaces.h"
#include "ui_window.h"

using HICON = struct TvIcon*;
using DWORD_PTR = uintptr_t;
using HIMAGELIST = struct TvImageList*;

// clang-format off
inline constexpr IID IID_IImageList = {0x0C6DB19F, 0x02C0, 0x461F, {0xB7, 0xE8, 0x1C, 0x83, 0x62, 0x90, 0x29, 0x5A}};
// clang-format on

constexpr int SHIL_LARGE = 0;
constexpr int SHIL_SMALL = 1;
constexpr int SHIL_EXTRALARGE = 2;
constexpr int SHIL_JUMBO = 4;

constexpr UINT SHGFI_SYSICONINDEX = 0x4000;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x10;

constexpr UINT GIL_FORSHELL = 0x2;
constexpr UINT GIL_NOTFILENAME = 0x8;
constexpr UINT GIL_DONTCACHE = 0x10;

constexpr UINT ILD_NORMAL = 0x0;
constexpr UINT ILD_TRANSPARENT = 0x1;
constexpr UINT ILC_MASK = 0x1;
constexpr UINT ILC_COLOR32 = 0x20;
constexpr UINT IMAGE_ICON = 1;

struct SHFILEINFOW {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
};

struct ICONINFO {
    BOOL fIcon;
    DWORD xHotspot;
    DWORD yHotspot;
    int cx;
    int cy;
};

struct IImageList : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IImageList; }
    virtual HRESULT GetIcon(int index, UINT flags, HICON* icon) = 0;
    virtual HRESULT GetImageCount(int* count) = 0;
    virtual HRESULT GetIconSize(int* cx, int* cy) = 0;
};

struct IExtractIconW : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IExtractIconW; }
    virtual HRESULT GetIconLocation(UINT flags, LPWSTR iconFile, UINT size, int* index, UINT* outFlags) = 0;
    // sizes: the large icon's size in the low word, the small one's in the high.
    virtual HRESULT Extract(LPCWSTR iconFile, UINT index, HICON* large, HICON* small, UINT sizes) = 0;
};

// ---- icons ----
// A new icon of the picture (converted to RGBA); null for a null picture.
HICON createIcon(const QImage& picture);
BOOL DestroyIcon(HICON icon);
// FALSE for a null or destroyed icon.
BOOL GetIconInfo(HICON icon, ICONINFO* info);
// Icons alive, for tests that check each was destroyed.
long liveIcons();

// ---- the system's icons ----
// With SHGFI_SYSICONINDEX: the entry in iIcon and a non-zero answer; 0 for
// any other request.
DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags);
HRESULT SHGetImageList(int kind, REFIID riid, void** ppv);
HRESULT SHCreateFileExtractIconW(LPCWSTR name, DWORD attributes, REFIID riid, void** ppv);

// ---- a module's icon resources ----
void registerIconResource(HINSTANCE instance, UINT id, const QImage& picture);
// The resource scaled to cx x cy as an icon (IMAGE_ICON is the one type);
// null when the instance has none of that id.
HICON LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);

// ---- image lists ----
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Appends the icon scaled to the list's size: its index, -1 on failure.
int ImageList_AddIcon(HIMAGELIST list, HICON icon);
int ImageList_GetImageCount(HIMAGELIST list);
// A new list of one picture: image first of list1 with image second of
// list2 drawn over it at dx, dy.
HIMAGELIST ImageList_Merge(HIMAGELIST list1, int first, HIMAGELIST list2, int second, int dx, int dy);
HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT flags);
// Lists alive.
long liveImageLists();

namespace tvui {
// The picture of an icon (a null image for a null or destroyed icon).
QImage iconImage(HICON icon);
}  // namespace tvui

#endif
