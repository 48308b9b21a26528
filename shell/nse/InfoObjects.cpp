// Info tips, identity names and the thumbnail handler of a folder's child.
#include "InfoObjects.h"

#include <algorithm>
#include <mutex>

#include "NseGuard.h"
#include "NseUtil.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

using tvcom::ComPtr;

namespace {

std::mutex g_identityMutex;
std::u16string g_identityPath;

std::unique_ptr<CNseItem> childOf(CShellFolder* folder, PCUIDLIST_RELATIVE id) {
    return folder ? folder->ChildForKeptId(id) : nullptr;
}

// A new object of T, set up with init, asked for riid.
template <class T, class Init>
HRESULT makeObject(REFIID riid, void** ppv, Init&& init) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto object = tvcom::makeCom<T>();
    const HRESULT hr = init(object.get());
    if (FAILED(hr)) return hr;
    return object->QueryInterface(riid, ppv);
}

}  // namespace

// ---- CQueryInfo ----

CQueryInfo::~CQueryInfo() { ILFree(m_child); }

HRESULT CQueryInfo::Init(CShellFolder* folder, PCUIDLIST_RELATIVE child) {
    const HRESULT hr = NseReplaceFirstId(child, &m_child);
    if (FAILED(hr)) return hr;
    m_folder = ComPtr<CShellFolder>(folder);
    return S_OK;
}

HRESULT CQueryInfo::GetInfoTip(DWORD flags, LPWSTR* tip) {
    return nse::guarded("CQueryInfo::GetInfoTip", [&]() -> HRESULT {
        if (!tip) return E_POINTER;
        *tip = nullptr;
        std::unique_ptr<CNseItem> item = childOf(m_folder.get(), m_child);
        // The child went away since the tip was asked for.
        if (!item) return E_UNEXPECTED;
        return item->GetInfoTip(flags, tip);
    });
}

HRESULT CQueryInfo::GetInfoFlags(DWORD* flags) {
    if (flags) *flags = 0;
    return E_FAIL;
}

// ---- CIdentityName ----

HRESULT CIdentityName::Init(CShellFolder* folder, PCUIDLIST_RELATIVE child) {
    return nse::guarded("CIdentityName::Init", [&]() -> HRESULT {
        std::unique_ptr<CNseItem> item = childOf(folder, child);
        if (!item) return E_UNEXPECTED;
        if (!NseGetModule().getBoolOption(kNseCfgIdentityPath)) return E_NOTIMPL;
        WCHAR path[MAX_PATH] = {};
        const HRESULT hr = item->GetIdentityPath(path);
        if (FAILED(hr)) return hr;
        path[MAX_PATH - 1] = 0;
        std::copy(path, path + MAX_PATH, m_path);
        std::lock_guard<std::mutex> g(g_identityMutex);
        g_identityPath = m_path;
        return S_OK;
    });
}

HRESULT CIdentityName::GetItemIDList(PIDLIST_ABSOLUTE* list) {
    if (!list) return E_POINTER;
    *list = nullptr;
    return SHParseDisplayName(m_path, nullptr, list, 0, nullptr);
}

HRESULT CIdentityName::GetItem(IShellItem** item) {
    if (!item) return E_POINTER;
    *item = nullptr;
    ComPtr<IBindCtx> bind;
    HRESULT hr = CreateBindCtx(0, bind.put());
    if (FAILED(hr)) return hr;
    // Creation mode lets the shell make the item of a path not on disk.
    BIND_OPTS options{sizeof(BIND_OPTS), 0, STGM_CREATE, 0};
    hr = bind->SetBindOptions(&options);
    if (FAILED(hr)) return hr;
    return SHCreateItemFromParsingName(m_path, bind.get(), IID_IShellItem, reinterpret_cast<void**>(item));
}

// ---- CImageThumbnailProvider ----

CImageThumbnailProvider::~CImageThumbnailProvider() { ILFree(m_item); }

HRESULT CImageThumbnailProvider::Init(CShellFolder* folder, PCUIDLIST_RELATIVE item) {
    const HRESULT hr = NseReplaceFirstId(item, &m_item);
    if (FAILED(hr)) return hr;
    m_folder = ComPtr<CShellFolder>(folder);
    return S_OK;
}

HRESULT CImageThumbnailProvider::GetThumbnail(UINT, HBITMAP*, DWORD*) { return E_FAIL; }

// ---- creation ----

HRESULT NseCreateQueryInfo(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv) {
    return makeObject<CQueryInfo>(riid, ppv, [&](CQueryInfo* o) { return o->Init(folder, child); });
}

HRESULT NseCreateIdentityName(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv) {
    return makeObject<CIdentityName>(riid, ppv, [&](CIdentityName* o) { return o->Init(folder, child); });
}

HRESULT NseCreateThumbnailProvider(CShellFolder* folder, PCUIDLIST_RELATIVE item, REFIID riid, void** ppv) {
    if (ppv) *ppv = nullptr;
    if (riid != IID_IThumbnailProvider) return E_NOTIMPL;
    return makeObject<CImageThumbnailProvider>(riid, ppv,
                                               [&](CImageThumbnailProvider* o) { return o->Init(folder, item); });
}

std::u16string NseLastIdentityPath() {
    std::lock_guard<std::mutex> g(g_identityMutex);
    return g_identityPath;
}
