// The scripted common file dialog (see shell_filedialog.h).
#include "shell_filedialog.h"

#include "com_runtime.h"
#include "shell_idlist.h"
#include "ui_window.h"

namespace tvshell {

namespace {

// The folder the dialog is in, as its persisted folder.
class DialogFolder final : public tvcom::ComObject<IPersistFolder2> {
public:
    // Keeps its own clone, so this object stays valid after the dialog moves on and frees its
    // list.
    explicit DialogFolder(PCIDLIST_ABSOLUTE list) : list_(ILClone(list)) {}
    ~DialogFolder() override { ILFree(list_); }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT Initialize(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT GetCurFolder(PIDLIST_ABSOLUTE* list) override {
        if (!list) return E_POINTER;
        *list = ILClone(list_);
        // The caller owns the copy and frees it with ILFree.
        return *list ? S_OK : E_OUTOFMEMORY;
    }

private:
    PIDLIST_ABSOLUTE list_;
};

// The dialog's view: only its folder is asked for.
class DialogView final : public tvcom::ComObject<IFolderView2> {
public:
    explicit DialogView(PCIDLIST_ABSOLUTE list) : list_(ILClone(list)) {}
    ~DialogView() override { ILFree(list_); }
    HRESULT GetFolder(REFIID riid, void** ppv) override {
        // adopt takes over the reference from new, and QueryInterface adds the caller's. An
        // unsupported riid therefore destroys the folder object on return.
        auto folder = tvcom::ComPtr<DialogFolder>::adopt(new DialogFolder(list_));
        return folder->QueryInterface(riid, ppv);
    }
    HRESULT ItemCount(UINT, int* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT SelectAndPositionItems(UINT, PCUITEMID_CHILD_ARRAY, const POINT*, DWORD) override { return E_NOTIMPL; }
    HRESULT Items(UINT, REFIID, void**) override { return E_NOTIMPL; }

private:
    PIDLIST_ABSOLUTE list_;
};

}  // namespace

ScriptedFileDialog::ScriptedFileDialog(bool save, HWND window, bool withBrowser)
    : save_(save), window_(window), withBrowser_(withBrowser) {}

ScriptedFileDialog::~ScriptedFileDialog() {
    for (auto& entry : sinks_) entry.second->Release();
    ILFree(folder_);
}

HRESULT ScriptedFileDialog::QueryInterface(REFIID riid, void** ppv) {
    // Must come before the base lookup: the interface is among the base's template arguments, so
    // Base would answer for it.
    if (!withBrowser_ && riid == IID_ICommDlgBrowser2) {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return Base::QueryInterface(riid, ppv);
}

HRESULT ScriptedFileDialog::Advise(IFileDialogEvents* sink, DWORD* cookie) {
    if (!sink || !cookie) return E_INVALIDARG;
    // This reference is balanced by Unadvise, or by the destructor for sinks still advised.
    // Cookies start at 1, so 0 can serve a caller as "not advised".
    sink->AddRef();
    *cookie = nextCookie_++;
    sinks_[*cookie] = sink;
    return S_OK;
}

HRESULT ScriptedFileDialog::Unadvise(DWORD cookie) {
    auto found = sinks_.find(cookie);
    if (found == sinks_.end()) return E_INVALIDARG;
    IFileDialogEvents* sink = found->second;
    // The entry leaves the map before Release, because the last Release runs the sink's
    // destructor, which may call back into this dialog.
    sinks_.erase(found);
    sink->Release();
    return S_OK;
}

HRESULT ScriptedFileDialog::GetResult(IShellItem** item) {
    if (!item) return E_POINTER;
    *item = result_.copyOut();
    return *item ? S_OK : E_UNEXPECTED;
}

HRESULT ScriptedFileDialog::GetViewFlags(DWORD* flags) {
    if (!flags) return E_POINTER;
    *flags = save_ ? CDB2GVF_ISFILESAVE : 0;
    return S_OK;
}

HRESULT ScriptedFileDialog::GetWindow(HWND* hwnd) {
    if (!hwnd) return E_POINTER;
    *hwnd = window_;
    return window_ ? S_OK : E_FAIL;
}

HRESULT ScriptedFileDialog::QueryService(REFGUID service, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (service != SID_SFolderView || !folder_) return E_NOINTERFACE;
    // The view clones the list, so it keeps showing the folder it was asked for even after a later
    // goTo.
    auto view = tvcom::ComPtr<DialogView>::adopt(new DialogView(folder_));
    return view->QueryInterface(riid, ppv);
}

std::vector<tvcom::ComPtr<IFileDialogEvents>> ScriptedFileDialog::currentSinks() const {
    std::vector<tvcom::ComPtr<IFileDialogEvents>> sinks;
    // Map order is cookie order, so sinks are called in the order they were advised.
    for (const auto& entry : sinks_) sinks.emplace_back(entry.second);
    return sinks;
}

HRESULT ScriptedFileDialog::goTo(IShellItem* folder) {
    for (auto& sink : currentSinks()) {
        const HRESULT hr = sink->OnFolderChanging(this, folder);
        // S_FALSE stops the move too and passes SUCCEEDED, so callers must compare goTo's result
        // with S_OK.
        if (hr != S_OK) return hr;
    }
    PIDLIST_ABSOLUTE list = nullptr;
    const HRESULT hr = SHGetIDListFromObject(folder, &list);
    if (FAILED(hr)) return hr;
    // The old list is freed only once the new one is in hand, so a failure above leaves the dialog
    // where it was. Pointers got earlier from folder() die here.
    ILFree(folder_);
    folder_ = list;
    // A fresh snapshot: a sink advised during OnFolderChanging hears this call, and one unadvised
    // there does not.
    for (auto& sink : currentSinks()) sink->OnFolderChange(this);
    return S_OK;
}

HRESULT ScriptedFileDialog::overwrite(IShellItem* item) {
    for (auto& sink : currentSinks()) {
        FDE_OVERWRITE_RESPONSE response = FDEOR_DEFAULT;
        const HRESULT hr = sink->OnOverwrite(this, item, &response);
        // S_OK ends the round as well: answers of E_NOTIMPL, then S_OK, return S_OK and leave a
        // third sink unasked.
        if (hr != E_NOTIMPL) return hr;
    }
    return E_NOTIMPL;
}

bool ScriptedFileDialog::pressOk(IShellItem* chosen) {
    // A disabled button takes no click.
    if (window_) {
        HWND ok = GetDlgItem(window_, kFileDialogOkButton);
        // Without a window, or without a control 1 in it, the press goes ahead.
        if (ok && !IsWindowEnabled(ok)) return false;
    }
    // Set before the sinks are asked, so that OnFileOk can read the choice through GetResult. A
    // null choice makes GetResult answer E_UNEXPECTED.
    result_ = tvcom::ComPtr<IShellItem>(chosen);
    for (auto& sink : currentSinks())
        if (sink->OnFileOk(this) != S_OK) return false;
    return true;
}

}  // namespace tvshell
