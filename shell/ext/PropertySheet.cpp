// The property sheet handler: the selection's namespace items, the first
// item's page, and the page's dialog procedure and callback.
#include "PropertySheet.h"

#include "IconOverlay.h"
#include "NseGuard.h"
#include "ShellFolder.h"
#include "com_runtime.h"
#include "shell_idlist.h"

using tvcom::ComPtr;

namespace {

// A label: prefix, name and suffix within 200 units, terminator included.
constexpr size_t kLabelMax = 200;
// A displayed value within 300 units, terminator included.
constexpr DWORD kValueMax = 300;

// Messages whose answer a dialog procedure returns itself rather than
// through the dialog's message result.
constexpr UINT WM_VKEYTOITEM = 0x2E;
constexpr UINT WM_CHARTOITEM = 0x2F;
constexpr UINT WM_QUERYDRAGICON = 0x37;
constexpr UINT WM_COMPAREITEM = 0x39;
constexpr UINT WM_CTLCOLORMSGBOX = 0x132;

bool answersDirectly(UINT message) {
    return message == WM_COMPAREITEM || message == WM_VKEYTOITEM || message == WM_CHARTOITEM ||
           message == WM_INITDIALOG || message == WM_QUERYDRAGICON ||
           (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

}  // namespace

// ---- the page ----

bool CNsePropertyPage::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return false; }

HRESULT CNsePropertyPage::CreatePage(CNsePropertyPage* page, LPFNADDPROPSHEETPAGE addPage, LPARAM data) {
    if (!page || !addPage) return E_INVALIDARG;
    PROPSHEETPAGEW record{};
    record.dwSize = sizeof record;
    record.dwFlags = PSP_USECALLBACK | PSP_USETITLE;
    record.hInstance = Didez::extensionInstance();
    record.pszTemplate = MAKEINTRESOURCEW(page->m_templateId);
    record.pszTitle = page->m_title.c_str();
    record.pfnDlgProc = &CNsePropertyPage::DialogProc;
    record.lParam = reinterpret_cast<LPARAM>(page);
    record.pfnCallback = &CNsePropertyPage::PageCallback;
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&record);
    if (!handle) return E_OUTOFMEMORY;
    if (addPage(handle, data)) return page->m_result;
    DestroyPropertySheetPage(handle);
    return E_FAIL;
}

INT_PTR CNsePropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* page = reinterpret_cast<CNsePropertyPage*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        const auto* record = reinterpret_cast<const PROPSHEETPAGEW*>(lparam);
        page = record ? reinterpret_cast<CNsePropertyPage*>(record->lParam) : nullptr;
        if (page) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(page));
            page->m_hWnd = hwnd;
        }
    }
    if (!page) return FALSE;
    const UINT previous = page->m_currentMessage;
    page->m_currentMessage = message;
    LRESULT result = 0;
    bool handled = false;
    // A page's failure must not unwind into the sheet.
    const HRESULT hr = nse::guarded("CNsePropertyPage::DialogProc", [&] {
        handled = page->ProcessWindowMessage(hwnd, message, wparam, lparam, result, 0);
        return S_OK;
    });
    page->m_currentMessage = previous;
    if (FAILED(hr)) handled = false;
    if (handled) {
        if (answersDirectly(message)) return result;
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        page->m_hWnd = nullptr;
    }
    return FALSE;
}

UINT CNsePropertyPage::PageCallback(HWND, UINT message, PROPSHEETPAGEW* record) {
    auto* page = record ? reinterpret_cast<CNsePropertyPage*>(record->lParam) : nullptr;
    if (!page || !page->m_owner) return 0;
    switch (message) {
    case PSPCB_ADDREF: page->m_owner->AddRef(); return 0;
    // The last release may delete the handler and this page with it.
    case PSPCB_RELEASE: page->m_owner->Release(); return 0;
    case PSPCB_CREATE: return 1;
    default: return 0;
    }
}

bool CNsePropertyPage::SetLabelFromProperty(int controlId, REFPROPERTYKEY key, LPCWSTR prefix, LPCWSTR suffix) {
    ComPtr<IPropertyDescription> description;
    if (FAILED(PSGetPropertyDescription(key, IID_IPropertyDescription, description.putVoid()))) return false;
    LPWSTR name = nullptr;
    if (FAILED(description->GetDisplayName(&name)) || !name) return false;
    std::u16string label = name;
    CoTaskMemFree(name);
    if (label.empty()) return false;
    label = std::u16string(prefix ? prefix : u"") + label + std::u16string(suffix ? suffix : u"");
    if (label.size() > kLabelMax - 1) label.resize(kLabelMax - 1);
    return SetDlgItemTextW(m_hWnd, controlId, label.c_str()) != FALSE;
}

bool CNsePropertyPage::SetValueText(int controlId, REFPROPERTYKEY key, REFPROPVARIANT value) {
    WCHAR text[kValueMax];
    if (FAILED(PSFormatForDisplay(key, value, PDFF_DEFAULT, text, kValueMax))) return false;
    return SetDlgItemTextW(m_hWnd, controlId, text) != FALSE;
}

// ---- the handler ----

CPropSheetExt::~CPropSheetExt() = default;

HRESULT CPropSheetExt::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
    return nse::guarded("CPropSheetExt::Initialize", [&] { return initialize(data); });
}

HRESULT CPropSheetExt::initialize(IDataObject* data) {
    m_data = ComPtr<IDataObject>(data);
    m_shellItems.reset();
    HRESULT hr = SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, m_shellItems.putVoid());
    if (FAILED(hr)) return hr;
    DWORD count = 0;
    hr = m_shellItems->GetCount(&count);
    if (FAILED(hr)) return hr;
    if (count == 0) return E_INVALIDARG;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        hr = m_shellItems->GetItemAt(i, item.put());
        if (SUCCEEDED(hr)) hr = collect(item.get());
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CPropSheetExt::collect(IShellItem* item) {
    ComPtr<IShellItem> parent;
    HRESULT hr = item->GetParent(parent.put());
    if (FAILED(hr)) return hr;
    ComPtr<IShellFolder> parentFolder;
    hr = parent->BindToHandler(nullptr, BHID_SFObject, IID_IShellFolder, parentFolder.putVoid());
    if (FAILED(hr)) return hr;
    // A namespace folder answers this with itself.
    IShellFolder2* own = nullptr;
    if (SUCCEEDED(parentFolder->CreateViewObject(nullptr, CLSID_ShellFolder, reinterpret_cast<void**>(&own))) && own) {
        const ComPtr<IShellFolder2> hold = ComPtr<IShellFolder2>::adopt(own);
        auto* framework = static_cast<CShellFolder*>(own);
        CNseItem* folderItem = framework->GetFolderItem();
        if (!folderItem) return E_UNEXPECTED;
        LPWSTR name = nullptr;
        hr = item->GetDisplayName(SIGDN_PARENTRELATIVEPARSING, &name);
        if (FAILED(hr)) return hr;
        CNseItem* child = nullptr;
        hr = folderItem->GetChild(name, SHGDN_FORPARSING, &child);
        CoTaskMemFree(name);
        if (FAILED(hr)) return hr;
        if (!child) return E_FAIL;
        m_items.emplace_back(child);
        m_folders.push_back(parentFolder);
        return S_OK;
    }
    // The root itself, shown by an ordinary folder: a root folder of its own
    // makes its item.
    PIDLIST_ABSOLUTE list = nullptr;
    hr = SHGetIDListFromObject(item, &list);
    if (FAILED(hr)) return hr;
    ComPtr<IShellFolder> rootFolder;
    hr = NseCreateShellFolder(nullptr, IID_IShellFolder, rootFolder.putVoid());
    ComPtr<IPersistFolder> persist;
    if (SUCCEEDED(hr)) hr = rootFolder.as(&persist);
    if (SUCCEEDED(hr)) hr = persist->Initialize(list);
    ILFree(list);
    if (FAILED(hr)) return hr;
    auto* framework = static_cast<CShellFolder*>(static_cast<IShellFolder2*>(rootFolder.get()));
    CNseFileSystem* fileSystem = framework->GetFileSystem();
    CNseItem* root = fileSystem ? fileSystem->CreateRoot(framework) : nullptr;
    if (!root) return E_FAIL;
    m_items.emplace_back(root);
    m_folders.push_back(rootFolder);
    return S_OK;
}

HRESULT CPropSheetExt::AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM data) {
    return nse::guarded("CPropSheetExt::AddPages", [&] { return addPages(addPage, data); });
}

HRESULT CPropSheetExt::addPages(LPFNADDPROPSHEETPAGE addPage, LPARAM data) {
    if (m_page || m_items.empty()) return E_UNEXPECTED;
    if (!m_items.front()) return E_FAIL;
    CNsePropertyPage* made = nullptr;
    if (FAILED(m_items.front()->GetPropertyPage(&made)) || !made) return S_OK;
    m_page.reset(made);
    m_page->link(this, &m_items, m_shellItems.get());
    return CNsePropertyPage::CreatePage(m_page.get(), addPage, data);
}

HRESULT CPropSheetExt::ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) { return E_NOTIMPL; }
