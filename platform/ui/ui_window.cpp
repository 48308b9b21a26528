// The window table, dialog templates and property sheet page records.
#include "ui_window.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "com_text.h"
#include "ui_window_internal.h"

namespace {

struct Window {
    HWND handle = nullptr;
    tvui::WindowSpec spec;
    // Not owned by the record: the table never deletes it, only calls windowDestroyed once the
    // window has been erased.
    tvui::WindowHost* host = nullptr;
    bool enabled = true;
    std::map<int, LONG_PTR> longs;
    // Set when DestroyWindow begins. The record stays in the table during the ending messages, so
    // procedures can still read its text and long values.
    bool destroying = false;
};

struct Table {
    std::mutex mutex;
    // Only ever counts up, so a destroyed window's handle is not given to a later window and stays
    // unknown.
    uintptr_t next = 0x10000;  // handles above the resource numbers
    std::map<HWND, Window> windows;
    std::map<std::pair<HINSTANCE, UINT>, tvui::DialogTemplate> templates;
    // Each page is keyed by the address of its own heap record, which does not move when the map
    // changes.
    std::map<HPROPSHEETPAGE, std::unique_ptr<PROPSHEETPAGEW>> pages;
};
Table& table() {
    static Table* t = new Table;  // lives to process exit
    return *t;
}

// A copy of the window's record, or false for an unknown window.
bool snapshot(HWND hwnd, Window* out) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return false;
    if (out) *out = it->second;
    return true;
}

// Runs change on the live record under the table's lock. The mutex is not recursive, so change
// must not call a window function, a procedure or a host; callers copy out what they need and call
// the host after update returns.
template <class F>
bool update(HWND hwnd, F&& change) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.windows.find(hwnd);
    if (it == t.windows.end()) return false;
    change(it->second);
    return true;
}

// Cuts the text to fit and always terminates what it writes. With size 5, a text of 6 units gives
// min(6, 4) = 4 units plus the terminator, and returns 4. With no buffer or no room it writes
// nothing and returns 0.
int copyText(const std::u16string& text, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    text.copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// What a window answers itself for a message its procedure leaves.
LRESULT defaultAnswer(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SETTEXT: return SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lparam));
    case WM_GETTEXT: {
        Window w;
        if (!snapshot(hwnd, &w)) return 0;
        return copyText(w.spec.text, reinterpret_cast<LPWSTR>(lparam), static_cast<int>(wparam));
    }
    case WM_GETTEXTLENGTH: return GetWindowTextLengthW(hwnd);
    default: return 0;
    }
}

}  // namespace

namespace tvui {

// Stores a copy of spec and sends no message, so a procedure that expects WM_INITDIALOG must be
// sent it by the creator.
HWND createWindow(const WindowSpec& spec, WindowHost* host) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    HWND handle = reinterpret_cast<HWND>(t.next++);
    Window& w = t.windows[handle];
    w.handle = handle;
    w.spec = spec;
    w.host = host;
    return handle;
}

long liveWindows() {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    return static_cast<long>(t.windows.size());
}

void registerDialogTemplate(HINSTANCE instance, UINT id, const DialogTemplate& dialog) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    t.templates[{instance, id}] = dialog;
}

bool findDialogTemplate(HINSTANCE instance, LPCWSTR name, DialogTemplate* dialog) {
    // Templates are known by number only.
    if (!IS_INTRESOURCE(name)) return false;
    const UINT id = static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.templates.find({instance, id});
    if (it == t.templates.end()) return false;
    // The caller gets a copy, so a template registered again later does not change a dialog being
    // built. A null dialog only asks whether the template exists.
    if (dialog) *dialog = it->second;
    return true;
}

// Points at the table's own record, not a copy: changes made through it are seen by later callers,
// and it is valid only until the page is destroyed.
PROPSHEETPAGEW* pageRecord(HPROPSHEETPAGE page) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.pages.find(page);
    return it == t.pages.end() ? nullptr : it->second.get();
}

long livePages() {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    return static_cast<long>(t.pages.size());
}

namespace detail {

bool postToHost(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Window w;
    // False for a null or unknown window and for one without a host, which makes PostMessageW fall
    // back to the caller's queue. The snapshot has released the lock, so the host may call window
    // functions from post.
    if (!snapshot(hwnd, &w) || !w.host) return false;
    return w.host->post(message, wparam, lparam);
}

}  // namespace detail

}  // namespace tvui

BOOL IsWindow(HWND hwnd) { return snapshot(hwnd, nullptr) ? TRUE : FALSE; }

HWND GetParent(HWND hwnd) {
    Window w;
    return snapshot(hwnd, &w) ? w.spec.parent : nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    Window w;
    return snapshot(hwnd, &w) ? w.spec.controlId : 0;
}

HWND GetDlgItem(HWND dialog, int id) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    // Searches direct children only. The map is ordered by handle and handles count up, so when
    // siblings share an id the one created first is found.
    for (const auto& entry : t.windows)
        if (entry.second.spec.parent == dialog && entry.second.spec.controlId == id) return entry.first;
    return nullptr;
}

// Changes the record directly, without sending WM_SETTEXT to the window's procedure. Null text
// clears it.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    const std::u16string value = text ? std::u16string(text) : std::u16string();
    tvui::WindowHost* host = nullptr;
    if (!update(hwnd, [&](Window& w) {
            w.spec.text = value;
            host = w.host;
        }))
        return FALSE;
    // Called after the lock is released, so the host may read the window again from textChanged.
    if (host) host->textChanged(value);
    return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
    Window w;
    if (!snapshot(hwnd, &w)) return 0;
    return copyText(w.spec.text, buffer, size);
}

int GetWindowTextLengthW(HWND hwnd) {
    Window w;
    return snapshot(hwnd, &w) ? static_cast<int>(w.spec.text.size()) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, buffer, size));
}

// Works on a copy of the record, so the procedure may change or even destroy its window during the
// call.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    Window w;
    if (!snapshot(hwnd, &w)) return 0;
    // A window procedure's result is final, even 0. Only a dialog procedure that returns 0, or a
    // window with neither, goes on to defaultAnswer.
    if (w.spec.proc) return w.spec.proc(hwnd, message, wparam, lparam);
    if (w.spec.dialogProc) {
        const INT_PTR handled = w.spec.dialogProc(hwnd, message, wparam, lparam);
        if (handled) return handled;
    }
    return defaultAnswer(hwnd, message, wparam, lparam);
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageW(item, message, wparam, lparam) : 0;
}

BOOL DestroyWindow(HWND hwnd) {
    bool already = false;
    if (!update(hwnd, [&](Window& w) {
            already = w.destroying;
            w.destroying = true;
        }))
        return FALSE;
    // A procedure that destroys its own window while being destroyed is
    // answered once.
    if (already) return TRUE;
    // Sent before the children are listed, so the procedure still finds its controls, and children
    // it creates or destroys here are taken into account.
    SendMessageW(hwnd, WM_DESTROY, 0, 0);
    // The handles are gathered first because destroying a child takes the same lock and erases
    // from the map being walked.
    std::vector<HWND> children;
    {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.mutex);
        for (const auto& entry : t.windows)
            if (entry.second.spec.parent == hwnd) children.push_back(entry.first);
    }
    for (HWND child : children) DestroyWindow(child);
    SendMessageW(hwnd, WM_NCDESTROY, 0, 0);
    tvui::WindowHost* host = nullptr;
    {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.mutex);
        // Looked up afresh, since the messages and the children's ending ran without the lock and
        // may have changed the table.
        auto it = t.windows.find(hwnd);
        if (it != t.windows.end()) {
            host = it->second.host;
            t.windows.erase(it);
        }
    }
    // Told last, when the handle is already unknown, so window calls the host makes on it find
    // nothing to act on.
    if (host) host->windowDestroyed();
    return TRUE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool was = false, visible = false;
    tvui::WindowHost* host = nullptr;
    if (!update(hwnd, [&](Window& w) {
            was = w.enabled;
            w.enabled = enable != FALSE;
            // stateChanged takes both flags at once, so the one that is not changing is read under
            // the same lock.
            visible = w.spec.visible;
            host = w.host;
        }))
        return FALSE;
    if (host) host->stateChanged(enable != FALSE, visible);
    // The answer says whether the window was disabled before.
    return was ? FALSE : TRUE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window w;
    return snapshot(hwnd, &w) && w.enabled ? TRUE : FALSE;
}

// Returns the earlier state, not success: showing a hidden window gives FALSE, as does an unknown
// handle. Any value of show other than SW_HIDE makes the window visible.
BOOL ShowWindow(HWND hwnd, int show) {
    bool was = false, enabled = false;
    tvui::WindowHost* host = nullptr;
    if (!update(hwnd, [&](Window& w) {
            was = w.spec.visible;
            w.spec.visible = show != SW_HIDE;
            enabled = w.enabled;
            host = w.host;
        }))
        return FALSE;
    if (host) host->stateChanged(enabled, show != SW_HIDE);
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    Window w;
    return snapshot(hwnd, &w) && w.spec.visible ? TRUE : FALSE;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR before = 0;
    update(hwnd, [&](Window& w) {
        // A slot not set before is created as 0, so the first call for an index returns 0. Any
        // index is accepted and has a slot of its own.
        before = w.longs[index];
        w.longs[index] = value;
    });
    return before;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    Window w;
    if (!snapshot(hwnd, &w)) return 0;
    auto it = w.longs.find(index);
    return it == w.longs.end() ? 0 : it->second;
}

// Only passes the result to the host; this call itself neither sends WM_DESTROY nor removes the
// window from the table. A window without a host gives FALSE.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window w;
    if (!snapshot(dialog, &w) || !w.host) return FALSE;
    w.host->endDialog(result);
    return TRUE;
}

HPROPSHEETPAGE CreatePropertySheetPageW(const PROPSHEETPAGEW* page) {
    // The record must be at least the size this layer reads.
    if (!page || page->dwSize < sizeof(PROPSHEETPAGEW)) return nullptr;
    // Copies the structure but not what its pointers refer to, so the title, template and other
    // pointed-to data must stay valid as long as the page uses them. A larger dwSize is accepted,
    // but only the fields known here are copied.
    auto copy = std::make_unique<PROPSHEETPAGEW>(*page);
    PROPSHEETPAGEW* record = copy.get();
    HPROPSHEETPAGE handle = reinterpret_cast<HPROPSHEETPAGE>(record);
    {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.mutex);
        t.pages[handle] = std::move(copy);
    }
    // Called without the lock and after the page is in the table, so the callback can already look
    // its record up.
    if ((record->dwFlags & PSP_USECALLBACK) && record->pfnCallback) record->pfnCallback(nullptr, PSPCB_ADDREF, record);
    return handle;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    std::unique_ptr<PROPSHEETPAGEW> record;
    {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.mutex);
        auto it = t.pages.find(page);
        if (it == t.pages.end()) return FALSE;
        // Taking the record out under the lock makes the release happen once: a second call finds
        // no entry and returns FALSE. The callback still gets a valid record, which is freed on
        // return, though the handle is already unknown.
        record = std::move(it->second);
        t.pages.erase(it);
    }
    if ((record->dwFlags & PSP_USECALLBACK) && record->pfnCallback)
        record->pfnCallback(nullptr, PSPCB_RELEASE, record.get());
    return TRUE;
}
