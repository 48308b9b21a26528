/* Windows as real widgets: a window record (ui_window.h) hosted by a
 * QWidget, dialogs built from registered templates (controls in dialog
 * units, object names = control ids), modal and modeless runs, property
 * sheets of page handles in a tabbed dialog, the host that asks property
 * sheet handlers for their pages, and the drawing calls an owner-drawn
 * control answers WM_DRAWITEM with.
 *
 * A posted message to a hosted window is a Qt event on its widget's thread
 * (QCoreApplication::postEvent), delivered to the window's procedure.
 * Buttons and check boxes send WM_COMMAND (id, BN_CLICKED) to their dialog;
 * Escape or closing sends IDCANCEL; only EndDialog ends a run. A property
 * sheet's OK sends PSN_APPLY to every page and ends with 1, Cancel sends
 * PSN_RESET and ends with 0, Apply sends PSN_APPLY; the sheet destroys its
 * pages' windows and then their handles.
 *
 * A modal runner installed with setModalRunner drives a shown dialog or
 * sheet instead of a user (the seam window tests use); a run it leaves
 * without EndDialog ends as cancelled.
 *
 * Thread rule: the GUI thread, with a QApplication made first. */
#ifndef TV_UI_WINDOW_QT_H
#define TV_UI_WINDOW_QT_H

#include <functional>
#include <vector>

#include "shell_ifaces.h"
#include "ui_window.h"

class QWidget;

// Modal dialog from a template: EndDialog's result, -1 when the instance
// has no such template.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);
// A shown modeless dialog, null without a template; DestroyWindow ends it.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param);

constexpr DWORD PSH_DEFAULT = 0x0;
using PFNPROPSHEETCALLBACK = int (*)(HWND sheet, UINT message, LPARAM param);
struct PROPSHEETHEADERW {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    void* hIcon;
    LPCWSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
    HPROPSHEETPAGE* phpage;
    PFNPROPSHEETCALLBACK pfnCallback;
};
// Shows the pages (a page whose callback refuses PSPCB_CREATE is left out)
// and answers 1 after OK, 0 after Cancel, -1 for a bad header.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header);

// ---- drawing for owner-drawn controls ----

using HDC = struct TvDeviceContext*;
using HGDIOBJ = struct TvGdiObject*;
using HBRUSH = HGDIOBJ;
using COLORREF = DWORD;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return r | (g << 8) | (static_cast<DWORD>(b) << 16); }
constexpr UINT ODT_STATIC = 5;
constexpr UINT ODA_DRAWENTIRE = 1;
constexpr UINT ETO_OPAQUE = 2;
struct RECT {
    LONG left, top, right, bottom;
};
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    uintptr_t itemData;
};
HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HGDIOBJ object);
// The object selected before (brushes only).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
COLORREF SetBkColor(HDC dc, COLORREF color);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// With ETO_OPAQUE the rectangle is filled with the background colour
// before the text is drawn.
BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx);
BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
// An arc from the current point's circle: a line to its start, then the
// arc counter-clockwise (degrees), leaving the current point at its end.
BOOL AngleArc(HDC dc, int x, int y, DWORD radius, float startAngle, float sweepAngle);
// Strokes and fills the path with the selected brush, then forgets it.
BOOL StrokeAndFillPath(HDC dc);

namespace tvui {

// The window a widget hosts (made on first request, a top-level window's
// parent being owner), and the widget of a hosted window.
HWND windowOf(QWidget* widget, HWND owner = nullptr);
QWidget* widgetOf(HWND hwnd);

using ModalRunner = std::function<void(HWND dialog, QWidget* shown)>;
// Null restores the user's runs.
void setModalRunner(ModalRunner runner);

// The property sheet host: asks each handler (IShellPropSheetExt) for its
// pages and shows them in one sheet. S_FALSE when no handler added a page;
// *result is the sheet's answer.
HRESULT showPropertySheet(HWND owner, LPCWSTR caption, const std::vector<IUnknown*>& handlers, INT_PTR* result);

}  // namespace tvui

#endif
