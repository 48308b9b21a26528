/* Small stateless helpers of the framework: finding a file-manager window's
 * browser, view and column manager, clearing a view, finding a sub-menu by
 * text, making the shell's file operation, bind-context objects, STRRET
 * texts and id-list building. */
#ifndef TV_NSE_UTIL_H
#define TV_NSE_UTIL_H

#include "NseTypes.h"

HRESULT NseFindBrowserForWindow(HWND window, IShellBrowser** browser);
HRESULT NseFindColumnManagerForWindow(HWND window, IColumnManager** manager);
HRESULT NseFindFolderViewForWindow(HWND window, IFolderView** view);
HRESULT NseRemoveAllViewItems(HWND window, IUnknown* site);
// The position of the first item whose whole text is text, with its sub-menu
// (null for a plain item); -1 when there is none or an item cannot be read.
int NseFindMenuItemByText(HMENU menu, LPCWSTR text, HMENU* subMenu);
// The sub-menu of that item.
HMENU NseFindSubMenuByText(HMENU menu, LPCWSTR text);
HRESULT NseCreateFileOperation(HWND owner, DWORD flags, IFileOperation** operation);
HRESULT NseGetBindCtxObject(IBindCtx* bind, LPCWSTR key, REFIID riid, void** ppv);
HRESULT NseStrRetFromString(LPCWSTR text, STRRET* out);
// Frees *list, then appends a copy of each id; true when the result is not null.
bool NseBuildIdList(PIDLIST_RELATIVE* list, PCUITEMID_CHILD_ARRAY ids, UINT count);
// Replaces *slot with a copy of list's first id (none for no list).
HRESULT NseReplaceFirstId(PCUIDLIST_RELATIVE list, PITEMID_CHILD* slot);
void NseCombineIdLists(PIDLIST_RELATIVE* out, PCUIDLIST_RELATIVE first, PCUIDLIST_RELATIVE second);

#endif
