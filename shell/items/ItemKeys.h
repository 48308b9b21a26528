// Property keys and pane ids the remote items answer beyond the shell's
// named ones: the order key of a folder's children, the volume keys of the
// root, the property lists' format, the panes the items keep closed, and
// the type text of a remote file.
//
// Thread rule: constants only.
#pragma once

#include "NseTypes.h"

namespace Didez {

// The type a remote item of the file systems has when it is a file.
constexpr char kItemTypeFile[] = "file";

// The hidden order key: every remote item answers 0, My Checkouts -1.
inline constexpr PROPERTYKEY PKEY_SortRank = {
    {0xA09F084E, 0xAD41, 0x489F, {0x80, 0x76, 0xAA, 0x5B, 0xE3, 0x08, 0x2B, 0xCA}}, 100};
inline constexpr GUID FMTID_Volume = {0x9B174B35, 0x40FF, 0x11D2, {0xA2, 0x7E, 0x00, 0xC0, 0x4F, 0xC3, 0x08, 0x71}};
inline constexpr PROPERTYKEY PKEY_VolumeFileSystem = {FMTID_Volume, 4};
inline constexpr PROPERTYKEY PKEY_VolumeIsRoot = {FMTID_Volume, 10};
inline constexpr GUID FMTID_PropList = {0xC9944A21, 0xA406, 0x48FE, {0x82, 0x25, 0xAE, 0xC7, 0xE2, 0x4C, 0x21, 0x1B}};
inline constexpr PROPERTYKEY PKEY_PropList_FullDetails = {FMTID_PropList, 2};
inline constexpr PROPERTYKEY PKEY_PropList_TileInfo = {FMTID_PropList, 3};
inline constexpr PROPERTYKEY PKEY_PropList_InfoTip = {FMTID_PropList, 4};
inline constexpr PROPERTYKEY PKEY_PropList_PreviewTitle = {FMTID_PropList, 6};
inline constexpr PROPERTYKEY PKEY_PropList_PreviewDetails = {FMTID_PropList, 8};
inline constexpr PROPERTYKEY PKEY_PropList_ExtendedTileInfo = {FMTID_PropList, 9};

// A view's property list text under its key.
struct PropListEntry {
    PROPERTYKEY key;
    const char* list;
};

// Column states: text or integer; shown by default, secondary or hidden.
constexpr SHCOLSTATEF kColumnIntegerHidden = 0x102;
constexpr SHCOLSTATEF kColumnTextShown = 0x11;
constexpr SHCOLSTATEF kColumnTextSecondary = 0x81;
constexpr SHCOLSTATEF kColumnTextHidden = 0x101;
// A date column shown by default.
constexpr SHCOLSTATEF kColumnDateShown = 0x13;

// The column of a table of count columns; E_FAIL past its end.
inline HRESULT columnFromTable(const NseColumnInfo* table, UINT count, UINT column, NseColumnInfo* info) {
    if (!info) return E_POINTER;
    if (column >= count) return E_FAIL;
    *info = table[column];
    return S_OK;
}

// The file manager's commands pane, which applications' dialogs do not have.
inline constexpr GUID EP_CommandsPane = {0xD9745868, 0xCA5F, 0x4A76, {0x91, 0xCD, 0xF5, 0xA1, 0x29, 0xFB, 0xB0, 0x76}};
// A pane kept closed whatever the user chose.
constexpr DWORD kPaneForcedOff = 0x20002;

// The folder view every remote folder asks for first.
constexpr FOLDERLOGICALVIEWMODE kViewDetails = 1;
constexpr FOLDERLOGICALVIEWMODE kViewIcons = 3;
constexpr UINT kViewIconSize = 64;

// A folder view of that mode and icon size, every other field zero.
inline void setFolderView(NseFolderViewSettings* settings, FOLDERLOGICALVIEWMODE mode, UINT iconSize) {
    if (!settings) return;
    *settings = NseFolderViewSettings{};
    settings->viewMode = mode;
    settings->iconSize = iconSize;
}

}  // namespace Didez
