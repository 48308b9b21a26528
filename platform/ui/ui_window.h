/* Windows: the HWND table the extension's dialogs, property pages and view
 * windows live in. A window is a record (parent, control id, text, window
 * or dialog procedure, long values, enabled and shown state) whose handle
 * SendMessageW and the other calls take; the toolkit side of a window (a
 * real QWidget in tvui_qt) is its host, told of text, state and ending and
 * asked to deliver posted messages on its own thread.
 *
 * Dialog templates are data: a caption, a size and controls in dialog
 * units, registered per module instance and resource number, as a
 * module's dialog resources are; tvui_qt builds real widgets from them.
 *
 * Property sheet pages: CreatePropertySheetPageW keeps a copy of the page
 * record and tells its callback (PSPCB_ADDREF); DestroyPropertySheetPage,
 * or the sheet that showed it, tells PSPCB_RELEASE and frees it.
 *
 * Thread rule: the table is process-wide and locked; procedures are called
 * without the lock, on the caller's thread (SendMessageW) or the host's
 * (PostMessageW to a hosted window). */
#ifndef TV_UI_WINDOW_H
#define TV_UI_WINDOW_H

#include <string>
#include <vector>

#include "com_object.h"
#include "ui_prompts.h"

using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using HINSTANCE = struct TvInstance*;
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
using DLGPROC = INT_PTR (*)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

constexpr UINT WM_DESTROY = 0x2;
constexpr UINT WM_SETTEXT = 0xC;
constexpr UINT WM_GETTEXT = 0xD;
constexpr UINT WM_GETTEXTLENGTH = 0xE;
constexpr UINT WM_DRAWITEM = 0x2B;
constexpr UINT WM_NOTIFY = 0x4E;
constexpr UINT WM_NCDESTROY = 0x82;
constexpr UINT WM_INITDIALOG = 0x110;
constexpr UINT WM_COMMAND = 0x111;
constexpr UINT WM_CTLCOLORSTATIC = 0x138;
constexpr UINT BN_CLICKED = 0;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;

// Long values of a window: the user's slot; of a dialog: the message
// result and the dialog's user slot.
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_USER = 16;

constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}
constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// A resource number where a name may stand.
inline LPCWSTR MAKEINTRESOURCEW(UINT id) { return reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

struct NMHDR {
    HWND hwndFrom;
    uintptr_t idFrom;
    UINT code;
};

TVCOM_EXPORT BOOL IsWindow(HWND hwnd);
TVCOM_EXPORT HWND GetParent(HWND hwnd);
TVCOM_EXPORT int GetDlgCtrlID(HWND hwnd);
// The child of dialog with that control id, or null.
TVCOM_EXPORT HWND GetDlgItem(HWND dialog, int id);
TVCOM_EXPORT BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// Copies at most size - 1 units and a terminator; the length copied.
TVCOM_EXPORT int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size);
TVCOM_EXPORT int GetWindowTextLengthW(HWND hwnd);
TVCOM_EXPORT BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
TVCOM_EXPORT UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
// Calls the window's procedure (a dialog's procedure answers FALSE for a
// message it leaves; WM_SETTEXT and WM_GETTEXT are then answered from the
// record); 0 for an unknown window.
TVCOM_EXPORT LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
TVCOM_EXPORT LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
// Sends WM_DESTROY, ends the children, sends WM_NCDESTROY and forgets the
// window; the host's widget goes with it.
TVCOM_EXPORT BOOL DestroyWindow(HWND hwnd);
TVCOM_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);
TVCOM_EXPORT BOOL IsWindowEnabled(HWND hwnd);
TVCOM_EXPORT BOOL ShowWindow(HWND hwnd, int show);
TVCOM_EXPORT BOOL IsWindowVisible(HWND hwnd);
// The previous value; 0 for an unknown window.
TVCOM_EXPORT LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);
TVCOM_EXPORT LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
// Ends a modal dialog run with the result (the host ends the run).
TVCOM_EXPORT BOOL EndDialog(HWND dialog, INT_PTR result);

// ---- property sheet pages ----

struct PROPSHEETPAGEW;
using HPROPSHEETPAGE = struct TvPropSheetPage*;
using LPFNPSPCALLBACKW = UINT (*)(HWND hwnd, UINT message, PROPSHEETPAGEW* page);
using LPFNADDPROPSHEETPAGE = BOOL (*)(HPROPSHEETPAGE page, LPARAM data);

constexpr DWORD PSP_DEFAULT = 0x0;
constexpr DWORD PSP_USETITLE = 0x8;
constexpr DWORD PSP_USECALLBACK = 0x80;
constexpr UINT PSPCB_ADDREF = 0;
constexpr UINT PSPCB_RELEASE = 1;
constexpr UINT PSPCB_CREATE = 2;
constexpr UINT PSN_FIRST = 0u - 200u;
constexpr UINT PSN_APPLY = PSN_FIRST - 2;
constexpr UINT PSN_RESET = PSN_FIRST - 3;

struct PROPSHEETPAGEW {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    LPCWSTR pszTemplate;
    void* hIcon;
    LPCWSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKW pfnCallback;
    UINT* pcRefParent;
    LPCWSTR pszHeaderTitle;
    LPCWSTR pszHeaderSubTitle;
    void* hActCtx;
    void* hbmHeader;
};
static_assert(sizeof(PROPSHEETPAGEW) == 104, "a page record has its full 64-bit size");

// Null for a record smaller than the one this layer knows.
TVCOM_EXPORT HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page);
TVCOM_EXPORT BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);

// What a property sheet handler offers the sheet: its pages, each handed
// to the add-page callback (which takes the page when it answers TRUE).
struct IShellPropSheetExt : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellPropSheetExt; }
    virtual HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM data) = 0;
    virtual HRESULT ReplacePage(UINT page, LPFNADDPROPSHEETPAGE replaceWith, LPARAM data) = 0;
};

namespace tvui {

// The toolkit side of a window.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual void textChanged(const std::u16string& text) = 0;
    virtual void stateChanged(bool enabled, bool visible) = 0;
    // Queues the message for the window's own thread; false when it cannot.
    virtual bool post(UINT message, WPARAM wparam, LPARAM lparam) = 0;
    virtual void endDialog(INT_PTR result) = 0;
    // The window is gone: the host lets its widget go and is deleted.
    virtual void windowDestroyed() = 0;
};

struct WindowSpec {
    HWND parent = nullptr;
    int controlId = 0;
    std::u16string text;
    WNDPROC proc = nullptr;
    DLGPROC dialogProc = nullptr;
    bool visible = true;
};

// A new window (owned by the table until DestroyWindow); host may be null
// (a window without widgets: messages posted to it go to the thread queue).
TVCOM_EXPORT HWND createWindow(const WindowSpec& spec, WindowHost* host);
// Live windows, for tests that check every window was destroyed.
TVCOM_EXPORT long liveWindows();

// ---- dialog templates ----

enum class ControlKind { Static, Edit, ReadOnlyEdit, PushButton, DefPushButton, CheckBox, GroupBox, OwnerDraw };

struct DialogControl {
    int id;
    ControlKind kind;
    std::u16string text;
    int x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    std::u16string caption;
    int cx = 0, cy = 0;  // dialog units
    std::vector<DialogControl> controls;
};

// Registers (or replaces) the template of a module instance's resource.
TVCOM_EXPORT void registerDialogTemplate(HINSTANCE instance, UINT id, const DialogTemplate& dialog);
// False when the instance has no such template.
TVCOM_EXPORT bool findDialogTemplate(HINSTANCE instance, LPCWSTR name, DialogTemplate* dialog);

// The record a page handle keeps (a copy of the caller's); null for an
// unknown handle.
TVCOM_EXPORT PROPSHEETPAGEW* pageRecord(HPROPSHEETPAGE page);
// Live page handles, for tests.
TVCOM_EXPORT long livePages();

}  // namespace tvui

#endif
