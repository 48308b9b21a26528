// The scripted shell's state, its COM objects and the recorders.
#include "shell_scripted.h"

#include <map>
#include <mutex>

#include "com_guid.h"
#include "com_runtime.h"
#include "com_text.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_paths.h"

using tvcom::ComObject;
using tvcom::ComPtr;

namespace tvshell {

namespace {

// Plays a set of file manager windows from one process-wide State and records what callers do to
// them. CoCreateInstance reaches WindowsFactory, which makes a WindowsObj; from there a caller
// walks to a WindowObj, its BrowserObj or ViewObj, and the FolderObj. These objects hold no window
// data, just a number that they look up in State on each call. A step that can be told to fail
// asks faultOf first, then reads State or appends to a recorder. The mutex in State is not
// recursive, so faultOf, record and snapshot must be called without it, while the helpers that
// take a State& expect it to be held.
constexpr char kClassPrefix[] = "::";
// The id text of a root in the program's window requests fits this.
constexpr size_t kRootIdMax = 128;

struct WindowState {
    int id;
    // Id list bytes as ilBytes gives them; a copy, so the caller's list can be freed after the
    // window is added.
    std::vector<BYTE> folder;
    // Cleared by Quit. The entry itself stays, because window numbers are derived from the
    // vector's size.
    bool open = true;
    std::vector<std::string> children;
    BYTE childKind = kItemKindFile;
    // Holds failure codes alone, since failAt erases the entry for a success code. A step without
    // an entry runs normally.
    std::map<ShellStep, HRESULT> faults;
};

// The mutex guards every other field. Windows are appended and are removed only all together by
// reset, so the window with number n sits at index n - 1.
struct State {
    std::mutex mutex;
    std::vector<WindowState> windows;
    std::map<ShellStep, HRESULT> collectionFaults;
    // Empty means defaultParse is used.
    ShellParser parser;
    // Index of the first program request not yet looked at. It must move in step with the
    // platform's request list, or requests are lost or shown twice.
    size_t programRequestsSeen = 0;
    std::vector<ShellNotify> notifications;
    std::vector<ShellWindowRecord> browses;
    std::vector<int> quits;
    std::vector<ShellWindowRecord> selections;
    std::vector<ShellWindowRecord> viewMessages;
    std::vector<ShellColumnRecord> columns;
};

State& state() {
    static State* s = new State;  // lives to process exit, past every static user
    return *s;
}

// The pointer goes into the vector, so it is good only while the lock is held and until the next
// window is added. Closed windows are found too.
WindowState* findWindow(State& s, int id) {
    for (auto& w : s.windows)
        if (w.id == id) return &w;
    return nullptr;
}

// Takes the lock itself, so callers ask for the fault before locking State for their own work.
HRESULT faultOf(int window, ShellStep step) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    const std::map<ShellStep, HRESULT>* faults = &s.collectionFaults;
    if (window != kCollection) {
        WindowState* w = findWindow(s, window);
        // An unknown number counts as having no fault; the step then goes on to its own lookup, as
        // in GetCurFolder, which answers E_FAIL.
        if (!w) return S_OK;
        faults = &w->faults;
    }
    auto it = faults->find(step);
    return it == faults->end() ? S_OK : it->second;
}

HRESULT parseLocked(State& s, const std::string& name, PIDLIST_ABSOLUTE* list) {
    return s.parser ? s.parser(name, list) : defaultParse(name, list);
}

// Numbers start at 1, which leaves 0 free as addWindow's failure result. With two windows present,
// open or closed, the next one gets 3.
int addWindowLocked(State& s, const std::vector<BYTE>& folder) {
    const int id = static_cast<int>(s.windows.size()) + 1;
    WindowState w;
    w.id = id;
    w.folder = folder;
    s.windows.push_back(std::move(w));
    return id;
}

// The desktop program's requests for windows on a root become windows here.
void syncProgramRequests(State& s) {
    const size_t n = plat_shellwin_count();
    // The counter advances on every path, so a request that cannot be read or parsed is passed
    // over for good and not tried again on the next call.
    for (; s.programRequestsSeen < n; ++s.programRequestsSeen) {
        char root[kRootIdMax];
        if (plat_shellwin_get(s.programRequestsSeen, root, sizeof root) != 0) continue;
        PIDLIST_ABSOLUTE list = nullptr;
        if (SUCCEEDED(parseLocked(s, std::string(kClassPrefix) + root, &list)) && list)
            addWindowLocked(s, ilBytes(list));
        ILFree(list);
    }
}

// Program requests are taken in first, so a window the program asked for shows up at the next
// get_Count or Item. The position in the result is the collection index, which differs from the
// window number once a window has closed.
std::vector<int> openWindows() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    syncProgramRequests(s);
    std::vector<int> ids;
    for (const auto& w : s.windows)
        if (w.open) ids.push_back(w.id);
    return ids;
}

// A copy of one recorder, taken under the lock.
template <class T>
T snapshot(T State::*member) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.*member;
}

// The handle is the number itself: window 3 has handle value 3. SHShellFolderView_Message relies
// on this to turn a handle back into a window.
HWND handleOf(int window) { return reinterpret_cast<HWND>(static_cast<intptr_t>(window)); }

// Runs f with the lock held, so f must not call faultOf, snapshot or anything else that locks
// State. Callers build their record beforehand or inside f from plain data.
template <class F>
void record(F&& f) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    f(s);
}

// The common part of the window's objects: its number, and the interfaces
// whose QueryInterface answers the window's fault for a step.
struct QueryFault {
    // Points at an IID constant and is not owned; the constant must outlive the object.
    const IID* iid;
    ShellStep step;
};

// Each derived object lists the interfaces whose QueryInterface can be made to fail. Interfaces
// not listed, IUnknown among them, go straight to ComObject.
template <class... Ifaces>
class ScriptedObject : public ComObject<Ifaces...> {
public:
    ScriptedObject(int window, std::vector<QueryFault> faults) : window_(window), faults_(std::move(faults)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        for (const QueryFault& f : faults_) {
            if (riid != *f.iid) continue;
            const HRESULT hr = faultOf(window_, f.step);
            // The output is cleared on this path because the base class, which would otherwise
            // handle it, is never reached.
            if (FAILED(hr)) {
                if (ppv) *ppv = nullptr;
                return hr;
            }
        }
        return ComObject<Ifaces...>::QueryInterface(riid, ppv);
    }

protected:
    HRESULT windowHandle(HWND* hwnd) const {
        if (!hwnd) return E_POINTER;
        *hwnd = handleOf(window_);
        return S_OK;
    }

    int window_;

private:
    std::vector<QueryFault> faults_;
};

// The folder shown in a window. It reads the folder from State at each call, so an object obtained
// before a browse in the same window reports the new folder afterwards.
class FolderObj final : public ScriptedObject<IPersistFolder2, IShellFolder> {
public:
    explicit FolderObj(int window) : ScriptedObject(window, {{&IID_IShellFolder, ShellStep::ShellFolder}}) {}
    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = GUID_NULL;
        return S_OK;
    }
    HRESULT Initialize(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT GetCurFolder(PIDLIST_ABSOLUTE* list) override {
        if (!list) return E_POINTER;
        *list = nullptr;
        // Must come before the lock below, since faultOf takes the same mutex.
        const HRESULT hr = faultOf(window_, ShellStep::GetCurFolder);
        if (FAILED(hr)) return hr;
        State& s = state();
        std::lock_guard<std::mutex> g(s.mutex);
        WindowState* w = findWindow(s, window_);
        if (!w) return E_FAIL;
        *list = ilFromBytes(w->folder.data(), w->folder.size());
        return *list ? S_OK : E_OUTOFMEMORY;
    }
    // Succeeds just for names given to setChildren, compared whole and case-sensitively as UTF-8.
    // The result is a single element of the window's child kind, which the caller frees; any other
    // name answers file not found.
    HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                             ULONG* attributes) override {
        if (!list || !name) return E_INVALIDARG;
        *list = nullptr;
        const HRESULT hr = faultOf(window_, ShellStep::ParseName);
        if (FAILED(hr)) return hr;
        const std::string text = tvcom::utf16ToUtf8(name);
        State& s = state();
        std::lock_guard<std::mutex> g(s.mutex);
        WindowState* w = findWindow(s, window_);
        if (!w) return E_FAIL;
        for (const std::string& child : w->children) {
            if (child != text) continue;
            *list = makeNamedItemId(w->childKind, text);
            if (!*list) return E_OUTOFMEMORY;
            // Counted on the wide input, not on the UTF-8 text: "é.txt" is 5 units wide but 6
            // bytes in UTF-8.
            if (eaten) *eaten = static_cast<ULONG>(tvcom::wideLength(name));
            if (attributes) *attributes = 0;
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    HRESULT EnumObjects(HWND, SHCONTF, IEnumIDList**) override { return E_NOTIMPL; }
    HRESULT BindToObject(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT CompareIDs(LPARAM, PCUIDLIST_RELATIVE, PCUIDLIST_RELATIVE) override { return E_NOTIMPL; }
    HRESULT CreateViewObject(HWND, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void**) override { return E_NOTIMPL; }
    HRESULT GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET*) override { return E_NOTIMPL; }
    HRESULT SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD*) override { return E_NOTIMPL; }
};

// The view of a window. It claims to have no items, yet records selections and column changes for
// whatever ids and keys it is handed.
class ViewObj final : public ScriptedObject<IShellView, IFolderView, IColumnManager> {
public:
    explicit ViewObj(int window)
        : ScriptedObject(
              window, {{&IID_IFolderView, ShellStep::FolderView}, {&IID_IColumnManager, ShellStep::ColumnManager}}) {}
    HRESULT GetWindow(HWND* hwnd) override { return windowHandle(hwnd); }
    HRESULT Refresh() override { return S_OK; }
    HRESULT GetFolder(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const HRESULT hr = faultOf(window_, ShellStep::GetFolder);
        if (FAILED(hr)) return hr;
        // The temporary pointer drops its reference at the end of the statement, so the folder
        // lives on through the reference QueryInterface gave the caller, or goes away if that
        // failed.
        return tvcom::makeCom<FolderObj>(window_)->QueryInterface(riid, ppv);
    }
    HRESULT ItemCount(UINT, int* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    // Copies the id lists before taking the lock, so the caller keeps its own. The positions are
    // ignored, and a call stopped by a fault leaves no record.
    HRESULT SelectAndPositionItems(UINT count, PCUITEMID_CHILD_ARRAY items, const POINT*, DWORD flags) override {
        const HRESULT hr = faultOf(window_, ShellStep::SelectItems);
        if (FAILED(hr)) return hr;
        ShellWindowRecord r{window_, flags, {}};
        for (UINT i = 0; i < count; ++i) r.lists.push_back(ilBytes(items[i]));
        record([&](State& s) { s.selections.push_back(std::move(r)); });
        return S_OK;
    }
    HRESULT SetColumnInfo(REFPROPERTYKEY key, const CM_COLUMNINFO* info) override {
        if (!info) return E_POINTER;
        const HRESULT hr = faultOf(window_, ShellStep::SetColumnInfo);
        if (FAILED(hr)) return hr;
        record([&](State& s) { s.columns.push_back({window_, key, *info}); });
        return S_OK;
    }
    HRESULT GetColumnInfo(REFPROPERTYKEY, CM_COLUMNINFO*) override { return E_NOTIMPL; }
};

// The browser of a window, reached through QueryService. It has no QueryInterface faults of its
// own, hence the empty list.
class BrowserObj final : public ScriptedObject<IShellBrowser> {
public:
    explicit BrowserObj(int window) : ScriptedObject(window, {}) {}
    HRESULT GetWindow(HWND* hwnd) override { return windowHandle(hwnd); }
    HRESULT BrowseObject(PCUIDLIST_RELATIVE list, UINT flags) override {
        const HRESULT hr = faultOf(window_, ShellStep::BrowseObject);
        if (FAILED(hr)) return hr;
        record([&](State& s) {
            s.browses.push_back({window_, flags, {ilBytes(list)}});
            // A browse in the same window shows the new folder there.
            WindowState* w = findWindow(s, window_);
            // With flags 0x11 (SBSP_SAMEBROWSER and SBSP_OPENMODE) the folder is replaced. With
            // SBSP_NEWBROWSER, 0x2, the call is recorded but no window is added or changed.
            if (w && (flags & SBSP_SAMEBROWSER) && list) w->folder = ilBytes(list);
        });
        return S_OK;
    }
    HRESULT QueryActiveShellView(IShellView** view) override {
        if (!view) return E_POINTER;
        *view = nullptr;
        const HRESULT hr = faultOf(window_, ShellStep::ActiveView);
        if (FAILED(hr)) return hr;
        *view = tvcom::makeCom<ViewObj>(window_).detach();
        return S_OK;
    }
};

// A window as the collection gives it out. It stays usable after Quit, because the entry behind
// its number remains in State.
class WindowObj final : public ScriptedObject<IWebBrowserApp, IServiceProvider> {
public:
    explicit WindowObj(int window)
        : ScriptedObject(window, {{&IID_IWebBrowserApp, ShellStep::WebBrowserApp},
                                  {&IID_IServiceProvider, ShellStep::ServiceProvider}}) {}
    HRESULT Quit() override {
        const HRESULT hr = faultOf(window_, ShellStep::Quit);
        if (FAILED(hr)) return hr;
        record([&](State& s) {
            s.quits.push_back(window_);
            // Closing moves later windows down in the collection: with windows 1, 2 and 3 open,
            // quitting 2 makes index 1 answer window 3. A caller that quits while counting upwards
            // therefore skips windows.
            if (WindowState* w = findWindow(s, window_)) w->open = false;
        });
        return S_OK;
    }
    HRESULT get_HWND(intptr_t* hwnd) override {
        if (!hwnd) return E_POINTER;
        *hwnd = window_;
        return S_OK;
    }
    // Both services make a new object for the same window. Asking for SID_SFolderView goes
    // directly to the view, so a fault set for ActiveView does not apply on that route.
    HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        const HRESULT hr = faultOf(window_, ShellStep::QueryService);
        if (FAILED(hr)) return hr;
        if (service == SID_STopLevelBrowser) return tvcom::makeCom<BrowserObj>(window_)->QueryInterface(riid, ppv);
        if (service == SID_SFolderView) return tvcom::makeCom<ViewObj>(window_)->QueryInterface(riid, ppv);
        return E_NOINTERFACE;
    }
};

// Has no state of its own; every instance shows the same windows, and the open ones are listed
// afresh on each call, so the count can change between get_Count and Item.
class WindowsObj final : public ComObject<IShellWindows> {
public:
    HRESULT get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        const HRESULT hr = faultOf(kCollection, ShellStep::Count);
        if (FAILED(hr)) return hr;
        *count = static_cast<LONG>(openWindows().size());
        return S_OK;
    }
    HRESULT Item(VARIANT index, IDispatch** window) override {
        if (!window) return E_POINTER;
        *window = nullptr;
        if (index.vt != VT_I4) return E_INVALIDARG;
        const std::vector<int> ids = openWindows();
        // Past the end is S_FALSE with a null window, not a failure code, so callers have to check
        // the pointer as well as the result.
        if (index.lVal < 0 || static_cast<size_t>(index.lVal) >= ids.size()) return S_FALSE;
        const int id = ids[static_cast<size_t>(index.lVal)];
        // The fault belongs to the window number, not the index. If window 1 is closed, index 0 is
        // window 2 and a fault set for 2 applies.
        const HRESULT hr = faultOf(id, ShellStep::Item);
        if (FAILED(hr)) return hr;
        IWebBrowserApp* app = tvcom::makeCom<WindowObj>(id).detach();
        *window = app;
        return S_OK;
    }
};

// Makes a new collection object per request. A fault set on kCollection for Create surfaces
// through CoCreateInstance.
class WindowsFactory final : public ComObject<IClassFactory> {
public:
    WindowsFactory() : ComObject(tvcom::NoModuleLock{}) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        const HRESULT hr = faultOf(kCollection, ShellStep::Create);
        if (FAILED(hr)) return hr;
        return tvcom::makeCom<WindowsObj>()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

std::string hexBytes(const BYTE* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // High half first: 0xC3 gives digits[12] and digits[3], "C3".
    for (size_t i = 0; i < n; ++i) out += {digits[p[i] >> 4], digits[p[i] & 0xF]};
    return out;
}

}  // namespace

// Builds the list one element at a time and stores it in *list at the very end, so the output
// stays null on every failure. "/a/b" starts from the empty list and gains two folder elements; a
// name that starts with neither "::" nor "/" is refused.
HRESULT defaultParse(const std::string& name, PIDLIST_ABSOLUTE* list) {
    if (!list) return E_POINTER;
    *list = nullptr;
    std::vector<std::string> parts;
    std::string rest;
    PIDLIST_ABSOLUTE out = nullptr;
    char separator = '/';
    if (name.compare(0, 2, kClassPrefix) == 0) {
        const size_t end = name.find(kParsingSeparator);
        GUID clsid;
        // The id runs from after the prefix to the first separator, or to the end of the name if
        // there is none; end - 2 takes the prefix off the length.
        if (!tvcom::parseGuid(name.substr(2, end == std::string::npos ? std::string::npos : end - 2), &clsid))
            return E_INVALIDARG;
        out = makeClassItemId(clsid);
        if (!out) return E_OUTOFMEMORY;
        rest = end == std::string::npos ? std::string() : name.substr(end + 1);
        separator = kParsingSeparator;
    } else if (!name.empty() && name[0] == '/') {
        out = ILAppendID(nullptr, nullptr, TRUE);  // the empty list
        if (!out) return E_OUTOFMEMORY;
        rest = name.substr(1);
    } else {
        return E_INVALIDARG;
    }
    for (size_t at = 0; at < rest.size();) {
        size_t next = rest.find(separator, at);
        if (next == std::string::npos) next = rest.size();
        const std::string part = rest.substr(at, next - at);
        // Steps over the separator. After the last part this is one past the size, which ends the
        // loop.
        at = next + 1;
        // Doubled and trailing separators add nothing: "/a//b/" gives the same list as "/a/b".
        if (part.empty()) continue;
        PITEMID_CHILD element = makeNamedItemId(kItemKindFolder, part);
        if (!element) {
            ILFree(out);
            return E_INVALIDARG;
        }
        out = ILAppendID(out, &element->mkid, TRUE);
        // ILAppendID copies the element, so this one is freed whether or not the append worked.
        ILFree(element);
        if (!out) return E_OUTOFMEMORY;
    }
    *list = out;
    return S_OK;
}

void ScriptedShell::reset() {
    registerClass();
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    // Cleared under the same lock as programRequestsSeen below. If the counter stayed at 3 while
    // the program's list started again from 0, its next three requests would never become windows.
    plat_shellwin_reset();
    s.windows.clear();
    s.collectionFaults.clear();
    s.parser = nullptr;
    s.programRequestsSeen = 0;
    s.notifications.clear();
    s.browses.clear();
    s.quits.clear();
    s.selections.clear();
    s.viewMessages.clear();
    s.columns.clear();
}

int ScriptedShell::addWindow(PCIDLIST_ABSOLUTE folder) {
    registerClass();
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    // Pending program requests go in first, so they get the lower numbers and earlier places, in
    // the order they were made.
    syncProgramRequests(s);
    return addWindowLocked(s, ilBytes(folder));
}

// Returns 0 also when a parser reports success without giving a list; *hr then holds that success
// code.
int ScriptedShell::addWindow(const std::string& parsingName, HRESULT* hr) {
    registerClass();
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    syncProgramRequests(s);
    PIDLIST_ABSOLUTE list = nullptr;
    const HRESULT parsed = parseLocked(s, parsingName, &list);
    if (hr) *hr = parsed;
    if (FAILED(parsed) || !list) return 0;
    const int id = addWindowLocked(s, ilBytes(list));
    ILFree(list);
    // A window on a root alone counts as shown to the desktop program.
    GUID root;
    // The rest of the name must be a class id and nothing more, so a name with a path after the
    // root is not passed on. The request made here is counted as seen at once, or the next sync
    // would add a second window for it. That relies on the sync above having consumed all earlier
    // requests.
    if (parsingName.compare(0, 2, kClassPrefix) == 0 && tvcom::parseGuid(parsingName.substr(2), &root) &&
        plat_shellwin_browse(parsingName.c_str() + 2) == 0)
        ++s.programRequestsSeen;
    return id;
}

// Replaces the earlier names and kind rather than adding to them; an unknown window is ignored.
void ScriptedShell::setChildren(int window, const std::vector<std::string>& names, BYTE kind) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (WindowState* w = findWindow(s, window)) {
        w->children = names;
        w->childKind = kind;
    }
}

// Reading the list also takes in pending program requests, so it can itself add windows.
std::vector<ShellWindowInfo> ScriptedShell::windows() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    syncProgramRequests(s);
    std::vector<ShellWindowInfo> out;
    for (const auto& w : s.windows) out.push_back({w.id, w.folder, w.open});
    return out;
}

void ScriptedShell::failAt(int window, ShellStep step, HRESULT hr) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    std::map<ShellStep, HRESULT>* faults = &s.collectionFaults;
    if (window != kCollection) {
        WindowState* w = findWindow(s, window);
        // A fault for a number not yet in use is dropped, so add the window before setting its
        // faults.
        if (!w) return;
        faults = &w->faults;
    }
    // Any success code clears the fault, S_FALSE included, so a step cannot be made to answer a
    // different success value.
    if (SUCCEEDED(hr))
        faults->erase(step);
    else
        (*faults)[step] = hr;
}

void ScriptedShell::setParser(ShellParser parser) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.parser = std::move(parser);
}

HRESULT ScriptedShell::parse(const std::string& name, PIDLIST_ABSOLUTE* list) {
    // Copied so that a setParser call on another thread cannot destroy the function while it runs.
    ShellParser parser;
    {
        State& s = state();
        std::lock_guard<std::mutex> g(s.mutex);
        parser = s.parser;
    }
    // Called without the lock: an installed parser may use the shell itself.
    return parser ? parser(name, list) : defaultParse(name, list);
}

// Goes element by element. A class element counts only in first place and decides the separator
// for the rest: a root followed by a and b reads "::{id}\a\b", without the root it is "/a/b". A
// null or empty list gives an empty string.
std::string ScriptedShell::displayName(PCIDLIST_ABSOLUTE list) {
    std::string out;
    for (PCUIDLIST_RELATIVE p = list; p && !ILIsEmpty(p); p = ILGetNext(p)) {
        GUID clsid;
        BYTE kind;
        std::string text;
        if (p == list && readClassItemId(p, &clsid)) {
            out += kClassPrefix + tvcom::formatGuid(clsid);
        } else if (readNamedItemId(p, &kind, &text)) {
            out += (out.compare(0, 2, kClassPrefix) == 0 ? kParsingSeparator : '/') + text;
        } else {
            // The size includes its own two bytes, so these appear in the text as well: an element
            // 04 00 AA BB becomes "#0400AABB".
            out += '#' + hexBytes(reinterpret_cast<const BYTE*>(p), p->mkid.cb);
        }
    }
    return out;
}

std::vector<ShellNotify> ScriptedShell::notifications() { return snapshot(&State::notifications); }

std::vector<ShellWindowRecord> ScriptedShell::browses() { return snapshot(&State::browses); }

std::vector<int> ScriptedShell::quits() { return snapshot(&State::quits); }

std::vector<ShellWindowRecord> ScriptedShell::selections() { return snapshot(&State::selections); }

std::vector<ShellWindowRecord> ScriptedShell::viewMessages() { return snapshot(&State::viewMessages); }

std::vector<ShellColumnRecord> ScriptedShell::columnInfos() { return snapshot(&State::columns); }

// Empties the recorders but keeps windows, faults and parser, unlike reset, so a scene can be set
// up first and watched from here on.
void ScriptedShell::clearRecords() {
    record([](State& s) {
        s.notifications.clear();
        s.browses.clear();
        s.quits.clear();
        s.selections.clear();
        s.viewMessages.clear();
        s.columns.clear();
    });
}

// The cookie is not kept, so the class is never revoked and the registration holds its factory for
// the rest of the process. Call this before locking State or creating the collection.
void ScriptedShell::registerClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        DWORD cookie = 0;
        ComPtr<WindowsFactory> factory = tvcom::makeCom<WindowsFactory>();
        CoRegisterClassObject(CLSID_ShellWindows, factory->identity(), CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie);
    });
}

// Goes through COM rather than making a WindowsObj directly, so the factory and its Create fault
// take part as they do for other callers.
HRESULT ScriptedShell::createWindows(IShellWindows** out) {
    registerClass();
    return CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, reinterpret_cast<void**>(out));
}

}  // namespace tvshell

using namespace tvshell;

void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2) {
    // The low byte tells the item type; SHCNF_FLUSH lies above it. 0x1005 masks to 0x5,
    // SHCNF_PATHW, while the record keeps the full flags.
    constexpr UINT kTypeMask = 0xFF;
    auto bytesOf = [flags](const void* item) -> std::vector<BYTE> {
        if (!item) return {};
        if ((flags & kTypeMask) == SHCNF_IDLIST) return ilBytes(static_cast<PCUIDLIST_RELATIVE>(item));
        if ((flags & kTypeMask) == SHCNF_PATHW) {
            const std::string path = tvcom::utf16ToUtf8(static_cast<const WCHAR*>(item));
            // Path bytes are stored without a terminating zero.
            return std::vector<BYTE>(path.begin(), path.end());
        }
        return {};
    };
    // The items are copied before the lock is taken, so the caller may free them on return. An
    // item of another type is stored empty, but the event is still recorded.
    ShellNotify n{event, flags, bytesOf(item1), bytesOf(item2)};
    record([&](State& s) { s.notifications.push_back(std::move(n)); });
}

// The requested attributes are ignored and *out is always 0 once the pointers are accepted, even
// if parsing then fails.
HRESULT SHParseDisplayName(LPCWSTR name, IBindCtx*, PIDLIST_ABSOLUTE* list, SFGAOF, SFGAOF* out) {
    if (!name || !list) return E_INVALIDARG;
    if (out) *out = 0;
    return ScriptedShell::parse(tvcom::utf16ToUtf8(name), list);
}

// Records every message, whatever the handle, with the message number in the flags field; the
// window is not looked up. Messages other than the two object ones get an empty list, as their
// lparam may not be an id list.
LPARAM SHShellFolderView_Message(HWND hwnd, UINT msg, LPARAM lparam) {
    ShellWindowRecord r{static_cast<int>(reinterpret_cast<intptr_t>(hwnd)), msg, {}};
    if ((msg == SFVM_ADDOBJECT || msg == SFVM_REMOVEOBJECT) && lparam)
        r.lists.push_back(ilBytes(reinterpret_cast<PCUIDLIST_RELATIVE>(lparam)));
    record([&](State& s) { s.viewMessages.push_back(std::move(r)); });
    return TRUE;
}
