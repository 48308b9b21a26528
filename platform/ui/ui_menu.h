/* Menus: the HMENU model the extension builds its menus in (popup menus of
 * items with texts, command ids, sub-menus, separators and a default item).
 * tvui_qt renders a model into a real QMenu.
 *
 * Thread rule: the menu table is process-wide and locked; any thread may
 * call. */
#ifndef TV_UI_MENU_H
#define TV_UI_MENU_H

#include <string>

#include "com_base.h"

using HMENU = struct TvMenuHandle*;

constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_BYCOMMAND = 0x0;
constexpr UINT MF_GRAYED = 0x1;
constexpr UINT MF_DISABLED = 0x2;
constexpr UINT MF_CHECKED = 0x8;
constexpr UINT MF_POPUP = 0x10;
constexpr UINT MF_BYPOSITION = 0x400;
constexpr UINT MF_SEPARATOR = 0x800;
constexpr UINT MIIM_STATE = 0x1;
constexpr UINT MIIM_ID = 0x2;
constexpr UINT MIIM_SUBMENU = 0x4;
constexpr UINT MIIM_FTYPE = 0x100;
constexpr UINT MIIM_STRING = 0x40;
constexpr UINT MFT_STRING = 0x0;
constexpr UINT MFT_SEPARATOR = 0x800;
constexpr UINT MFS_GRAYED = 0x3;
constexpr UINT MFS_CHECKED = 0x8;
constexpr UINT MFS_DEFAULT = 0x1000;
constexpr UINT kMenuNoItem = 0xFFFFFFFFu;

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    LPWSTR dwTypeData;  // the text buffer on reading
    UINT cch;           // its size in units on reading; the text's length after
};

TVCOM_EXPORT HMENU CreatePopupMenu();
// Frees the menu and its sub-menus; FALSE for an unknown handle.
TVCOM_EXPORT BOOL DestroyMenu(HMENU menu);
TVCOM_EXPORT BOOL IsMenu(HMENU menu);
// position: an index (MF_BYPOSITION, kMenuNoItem or past the end appends)
// or the command id of the item to insert before. With MF_POPUP, id is the
// sub-menu's handle, which the menu then owns.
TVCOM_EXPORT BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, uintptr_t id, LPCWSTR text);
TVCOM_EXPORT BOOL AppendMenuW(HMENU menu, UINT flags, uintptr_t id, LPCWSTR text);
TVCOM_EXPORT BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
// -1 for an unknown handle.
TVCOM_EXPORT int GetMenuItemCount(HMENU menu);
// kMenuNoItem for a sub-menu item or an index out of range.
TVCOM_EXPORT UINT GetMenuItemID(HMENU menu, int position);
TVCOM_EXPORT HMENU GetSubMenu(HMENU menu, int position);
TVCOM_EXPORT BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// Removes an item without destroying its sub-menu.
TVCOM_EXPORT BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);

namespace tvui {

// The position of the item with command id in menu, or -1 (sub-menus are
// not searched).
TVCOM_EXPORT int GetMenuPosFromID(HMENU menu, UINT id);
// Live menus, for tests that check every menu was destroyed.
TVCOM_EXPORT long liveMenus();

}  // namespace tvui

#endif
