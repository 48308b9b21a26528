// The framework's stateless helpers.
#include "NseUtil.h"

#include <cstring>
#include <utility>
#include <vector>

#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "shell_windows.h"

using tvcom::ComPtr;

namespace {

// Longest menu text compared (the rest of a longer text is not read).
constexpr UINT kMenuTextMax = 100;

// The window search: the collection from its last window to its first; the
// first whose top-level browser has this window answers. Every interface of
// a window that does not match is released before the next is tried.
HRESULT findWindowBrowser(HWND window, ComPtr<IServiceProvider>* provider, ComPtr<IShellBrowser>* browser) {
    const HRESULT hr = tvshell::walkShellWindows(
        [&](ComPtr<IWebBrowserApp>&, ComPtr<IServiceProvider>& sp, ComPtr<IShellBrowser>& sb) {
            HWND found = nullptr;
            const HRESULT step = sb->GetWindow(&found);
            if (FAILED(step)) return step;
            if (found != window) return S_FALSE;
            if (provider) *provider = std::move(sp);
            if (browser) *browser = std::move(sb);
            return S_OK;
        });
    // A window whose object cannot be fetched ends the search unanswered.
    return hr == S_FALSE ? E_FAIL : hr;
}

}  // namespace

HRESULT NseFindBrowserForWindow(HWND window, IShellBrowser** browser) {
    if (!browser) return E_POINTER;
    *browser = nullptr;
    ComPtr<IShellBrowser> sb;
    const HRESULT hr = findWindowBrowser(window, nullptr, &sb);
    if (SUCCEEDED(hr)) *browser = sb.detach();
    return hr;
}

HRESULT NseFindColumnManagerForWindow(HWND window, IColumnManager** manager) {
    if (!manager) return E_POINTER;
    *manager = nullptr;
    if (!window) return E_FAIL;
    ComPtr<IServiceProvider> sp;
    const HRESULT hr = findWindowBrowser(window, &sp, nullptr);
    if (FAILED(hr)) return hr;
    return sp->QueryService(SID_SFolderView, IID_IColumnManager, reinterpret_cast<void**>(manager));
}

HRESULT NseFindFolderViewForWindow(HWND window, IFolderView** view) {
    if (!view) return E_POINTER;
    *view = nullptr;
    ComPtr<IShellBrowser> sb;
    HRESULT hr = findWindowBrowser(window, nullptr, &sb);
    if (FAILED(hr)) return hr;
    ComPtr<IShellView> sv;
    hr = sb->QueryActiveShellView(sv.put());
    if (FAILED(hr)) return hr;
    ComPtr<IFolderView> fv;
    hr = sv->QueryInterface(IID_IFolderView, fv.putVoid());
    if (FAILED(hr)) return hr;
    *view = fv.detach();
    return S_OK;
}

HRESULT NseRemoveAllViewItems(HWND window, IUnknown* site) {
    ComPtr<IFolderView2> view;
    if (site) {
        ComPtr<IServiceProvider> sp;
        if (SUCCEEDED(site->QueryInterface(IID_IServiceProvider, sp.putVoid())))
            if (FAILED(sp->QueryService(SID_SFolderView, IID_IFolderView2, view.putVoid()))) view.reset();
    }
    if (!view) {
        ComPtr<IFolderView> plain;
        const HRESULT hr = NseFindFolderViewForWindow(window, plain.put());
        if (FAILED(hr)) return hr;
        // The view's listing needs the second interface.
        if (FAILED(plain->QueryInterface(IID_IFolderView2, view.putVoid()))) return E_FAIL;
    }
    ComPtr<IEnumIDList> items;
    if (FAILED(view->Items(SVGIO_ALLVIEW, IID_IEnumIDList, items.putVoid()))) return E_FAIL;
    for (;;) {
        PITEMID_CHILD id = nullptr;
        ULONG fetched = 0;
        if (items->Next(1, &id, &fetched) != S_OK || fetched != 1) break;
        SHShellFolderView_Message(window, SFVM_REMOVEOBJECT, reinterpret_cast<LPARAM>(id));
        ILFree(id);
    }
    return S_OK;
}

int NseFindMenuItemByText(HMENU menu, LPCWSTR text, HMENU* subMenu) {
    if (subMenu) *subMenu = nullptr;
    if (!IsMenu(menu) || !text) return -1;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        WCHAR buffer[kMenuTextMax] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_SUBMENU;
        info.dwTypeData = buffer;
        info.cch = kMenuTextMax;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) return -1;
        if (std::u16string(buffer) != text) continue;
        if (subMenu) *subMenu = info.hSubMenu;
        return i;
    }
    return -1;
}

HMENU NseFindSubMenuByText(HMENU menu, LPCWSTR text) {
    HMENU sub = nullptr;
    NseFindMenuItemByText(menu, text, &sub);
    return sub;
}

HRESULT NseCreateFileOperation(HWND owner, DWORD flags, IFileOperation** operation) {
    if (!operation) return E_POINTER;
    *operation = nullptr;
    ComPtr<IFileOperation> op;
    const HRESULT hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, op.putVoid());
    if (FAILED(hr)) return hr;
    if (owner) op->SetOwnerWindow(owner);
    if (flags) op->SetOperationFlags(flags);
    *operation = op.detach();
    return S_OK;
}

HRESULT NseGetBindCtxObject(IBindCtx* bind, LPCWSTR key, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!bind) return E_INVALIDARG;
    ComPtr<IUnknown> object;
    if (FAILED(bind->GetObjectParam(key, object.put())) || !object) return E_FAIL;
    return object->QueryInterface(riid, ppv);
}

HRESULT NseStrRetFromString(LPCWSTR text, STRRET* out) {
    if (!out) return E_POINTER;
    out->uType = STRRET_WSTR;
    out->pOleStr = nullptr;
    return SHStrDupW(text, &out->pOleStr);
}

bool NseBuildIdList(PIDLIST_RELATIVE* list, PCUITEMID_CHILD_ARRAY ids, UINT count) {
    if (!list) return false;
    ILFree(*list);
    *list = nullptr;
    // One list built at once: growing it id by id copies it again for each
    // id, which a large selection turns into seconds.
    std::vector<BYTE> bytes;
    bool any = false;
    for (UINT i = 0; i < count; ++i) {
        if (!ids || !ids[i]) continue;
        const auto* first = reinterpret_cast<const BYTE*>(&ids[i]->mkid);
        bytes.insert(bytes.end(), first, first + ids[i]->mkid.cb);
        any = true;
    }
    if (!any) return false;
    bytes.insert(bytes.end(), sizeof(uint16_t), 0);  // the terminator
    *list = tvshell::ilFromBytes(bytes.data(), bytes.size());
    return *list != nullptr;
}

void NseCombineIdLists(PIDLIST_RELATIVE* out, PCUIDLIST_RELATIVE first, PCUIDLIST_RELATIVE second) {
    if (out) *out = ILCombine(first, second);
}

HRESULT NseReplaceFirstId(PCUIDLIST_RELATIVE list, PITEMID_CHILD* slot) {
    PITEMID_CHILD copy = list ? ILCloneFirst(list) : nullptr;
    if (list && !copy) return E_OUTOFMEMORY;
    ILFree(*slot);
    *slot = copy;
    return S_OK;
}
