// CShellFolder's smaller interfaces (view callback, thumbnails, panes, view
// settings, icons, overlays, name limits, storage, copy hook) and the child
// property calls of its property stores.
#include <cstring>

#include "FileStream.h"
#include "NseGuard.h"
#include "ShellFolder.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"

using tvcom::ComPtr;

namespace {

constexpr UINT kSfvmRefreshed = 16;
constexpr UINT kSfvmRefreshItems = 17;
// The events a folder view follows for this folder.
constexpr LONG kViewEvents = SHCNE_RENAMEITEM | SHCNE_CREATE | SHCNE_DELETE | SHCNE_MKDIR | SHCNE_RMDIR |
                             SHCNE_ATTRIBUTES | SHCNE_UPDATEDIR | SHCNE_UPDATEITEM | SHCNE_RENAMEFOLDER;
static_assert(kViewEvents == 0x2381F, "the view's event mask");
constexpr DWORD kPaneForcedOff = EPS_DEFAULT_OFF | EPS_INITIALSTATE | EPS_FORCE;
constexpr DWORD kPaneOff = EPS_DEFAULT_OFF | EPS_FORCE;
// A name limit below 1 counts as the shell's path limit.
constexpr int kDefaultNameLimit = static_cast<int>(MAX_PATH);
constexpr int kOverlayShift = 8;

// A task-allocated copy of a configuration text, or none.
HRESULT copyText(const WCHAR* text, LPWSTR* out) {
    *out = nullptr;
    if (!text) return S_OK;
    return SHStrDupW(text, out);
}

}  // namespace

// ---- IShellFolderViewCB ----

HRESULT CShellFolder::MessageSFVCB(UINT message, WPARAM wparam, LPARAM lparam) {
    return nse::guarded("CShellFolder::MessageSFVCB", [&]() -> HRESULT {
        switch (message) {
        case SFVM_WINDOWCREATED:
        case kSfvmRefreshed: return S_OK;
        case kSfvmRefreshItems:
            if (wparam && m_item) m_item->Refresh(kNseRefreshView, wparam, lparam);
            return S_OK;
        case SFVM_GETNOTIFY:
            if (!wparam || !lparam) return E_POINTER;
            *reinterpret_cast<PCIDLIST_ABSOLUTE*>(wparam) = m_folderList;
            *reinterpret_cast<LONG*>(lparam) = kViewEvents;
            return S_OK;
        default: return E_NOTIMPL;
        }
    });
}

// ---- IThumbnailHandlerFactory ----

HRESULT CShellFolder::GetThumbnailHandler(PCUITEMID_CHILD item, IBindCtx*, REFIID riid, void** ppv) {
    return nse::guarded("CShellFolder::GetThumbnailHandler", [&]() -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        std::unique_ptr<CNseItem> child = ChildFor(item);
        if (!child) return kNseNotFound;
        return child->GetThumbnailHandler(riid, ppv);
    });
}

// ---- IExplorerPaneVisibility ----

HRESULT CShellFolder::GetPaneState(REFGUID pane, DWORD* state) {
    return nse::guarded("CShellFolder::GetPaneState", [&]() -> HRESULT {
        if (!state) return E_POINTER;
        *state = EPS_DONTCARE;
        if (pane == EP_NavPane && NseConfigBool(kNseCfgNoNavigationPane)) *state = kPaneForcedOff;
        if (pane == EP_DetailsPane && NseConfigBool(kNseCfgNoDetailsPane)) *state = kPaneForcedOff;
        if (pane == EP_PreviewPane && NseConfigBool(kNseCfgNoPreviewPane)) *state = kPaneOff;
        if (!m_item) return S_OK;
        return m_item->GetPaneState(pane, state);
    });
}

// ---- IFolderViewSettings ----

namespace {

NseFolderViewSettings viewSettings(CNseItem* item) {
    NseFolderViewSettings settings{};
    if (item) item->GetFolderViewSettings(&settings);
    return settings;
}

}  // namespace

HRESULT CShellFolder::GetColumnPropertyList(REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

HRESULT CShellFolder::GetGroupByProperty(PROPERTYKEY* key, BOOL* ascending) {
    if (!key || !ascending) return E_POINTER;
    const NseFolderViewSettings s = viewSettings(m_item.get());
    if (s.groupBy == PROPERTYKEY{}) return E_NOTIMPL;
    *key = s.groupBy;
    *ascending = s.groupAscending;
    return S_OK;
}

HRESULT CShellFolder::GetViewMode(int* mode) {
    if (!mode) return E_POINTER;
    *mode = viewSettings(m_item.get()).viewMode;
    return *mode ? S_OK : E_NOTIMPL;
}

HRESULT CShellFolder::GetIconSize(UINT* size) {
    if (!size) return E_POINTER;
    *size = viewSettings(m_item.get()).iconSize;
    return *size ? S_OK : E_NOTIMPL;
}

HRESULT CShellFolder::GetFolderFlags(DWORD* mask, DWORD* values) {
    if (!mask || !values) return E_POINTER;
    const NseFolderViewSettings s = viewSettings(m_item.get());
    *mask = s.flagsMask;
    *values = s.flagsValue;
    return s.flagsMask ? S_OK : E_NOTIMPL;
}

HRESULT CShellFolder::GetSortColumns(SORTCOLUMN*, UINT, UINT* used) {
    if (used) *used = 0;
    return E_NOTIMPL;
}

HRESULT CShellFolder::GetGroupSubsetCount(UINT* visibleRows) {
    if (!visibleRows) return E_POINTER;
    *visibleRows = viewSettings(m_item.get()).groupSubsetCount;
    return *visibleRows ? S_OK : E_NOTIMPL;
}

// ---- IShellIcon, IShellIconOverlay ----

HRESULT CShellFolder::GetIconOf(PCUITEMID_CHILD item, UINT flags, int* index) {
    return nse::guarded("CShellFolder::GetIconOf", [&]() -> HRESULT {
        if (!index) return E_POINTER;
        if (!NseConfigBool(kNseCfgIconIndex) || !item || !m_item) return S_FALSE;
        std::unique_ptr<CNseItem> child = ChildFor(item);
        if (!child) return S_FALSE;
        return child->GetIconOf(flags, index);
    });
}

HRESULT CShellFolder::GetOverlayIndex(PCUITEMID_CHILD item, int* index) {
    return nse::guarded("CShellFolder::GetOverlayIndex", [&]() -> HRESULT {
        if (!index) return E_POINTER;
        if (!NseConfigBool(kNseCfgOverlays)) return S_FALSE;
        std::unique_ptr<CNseItem> child = ChildFor(item);
        if (!child) return S_FALSE;
        return child->GetOverlayIndex(index);
    });
}

HRESULT CShellFolder::GetOverlayIconIndex(PCUITEMID_CHILD item, int* iconIndex) {
    return nse::guarded("CShellFolder::GetOverlayIconIndex", [&]() -> HRESULT {
        if (!iconIndex) return E_POINTER;
        int overlay = *iconIndex;
        const HRESULT hr = GetOverlayIndex(item, &overlay);
        if (hr == S_OK) *iconIndex = overlay << kOverlayShift;
        return hr;
    });
}

// ---- IItemNameLimits ----

HRESULT CShellFolder::GetValidCharacters(LPWSTR* valid, LPWSTR* invalid) {
    return nse::guarded("CShellFolder::GetValidCharacters", [&]() -> HRESULT {
        CNseModule& module = NseGetModule();
        LPWSTR validCopy = nullptr, invalidCopy = nullptr;
        HRESULT hr = copyText(module.getTextOption(kNseCfgValidChars), &validCopy);
        if (SUCCEEDED(hr)) hr = copyText(module.getTextOption(kNseCfgInvalidChars), &invalidCopy);
        if (FAILED(hr)) {
            CoTaskMemFree(validCopy);
            CoTaskMemFree(invalidCopy);
            return hr;
        }
        // A copy nobody asked for is not kept.
        if (valid)
            *valid = validCopy;
        else
            CoTaskMemFree(validCopy);
        if (invalid)
            *invalid = invalidCopy;
        else
            CoTaskMemFree(invalidCopy);
        return S_OK;
    });
}

HRESULT CShellFolder::GetMaxLength(LPCWSTR name, int* length) {
    return nse::guarded("CShellFolder::GetMaxLength", [&]() -> HRESULT {
        if (!length) return E_POINTER;
        bool path = false;
        size_t used = 0;
        if (name) {
            used = tvcom::wideLength(name);
            for (size_t i = 0; i < used && !path; ++i) path = name[i] == u'\\';
        }
        int limit = NseGetModule().getIntOption(path ? kNseCfgMaxPathLength : kNseCfgMaxNameLength);
        if (limit < 1) limit = kDefaultNameLimit;
        if (!name)
            *length = limit;
        else
            *length = used >= static_cast<size_t>(limit) ? 0 : limit - static_cast<int>(used);
        return S_OK;
    });
}

// ---- IObjectProvider, ICopyHookW ----

HRESULT CShellFolder::QueryObject(REFGUID, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

UINT CShellFolder::CopyCallback(HWND owner, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                                LPCWSTR destination, DWORD destinationAttributes) {
    try {
        CNseModule& module = NseGetModule();
        if (!module.getBoolOption(kNseCfgCopyHook)) return IDYES;
        return module.CopyCallback(owner, operation, flags, source, sourceAttributes, destination,
                                   destinationAttributes);
    } catch (const std::exception& e) {
        // Without an answer from the module the copy goes on.
        nse::logFailure("CShellFolder::CopyCallback", e.what());
        return IDYES;
    }
}

// ---- IStorage ----

std::unique_ptr<CNseItem> CShellFolder::childNamed(LPCWSTR name, HRESULT* hr) {
    *hr = kNseNotFound;
    if (!name || !m_item) return nullptr;
    CNseItem* raw = nullptr;
    *hr = m_item->GetChild(name, SHGDN_FORPARSING, &raw);
    std::unique_ptr<CNseItem> child(raw);
    if (SUCCEEDED(*hr) && !child) *hr = kNseNotFound;
    return FAILED(*hr) ? nullptr : std::move(child);
}

HRESULT CShellFolder::OpenStream(LPCWSTR name, void*, DWORD, DWORD, IStream** stream) {
    return nse::guarded("CShellFolder::OpenStream", [&]() -> HRESULT {
        if (!stream) return E_POINTER;
        *stream = nullptr;
        HRESULT hr = S_OK;
        std::unique_ptr<CNseItem> child = childNamed(name, &hr);
        if (!child) return hr;
        return NseCreateFileStream(this, child->GetItemId(), IID_IStream, reinterpret_cast<void**>(stream));
    });
}

HRESULT CShellFolder::DestroyElement(LPCWSTR name) {
    return nse::guarded("CShellFolder::DestroyElement", [&]() -> HRESULT {
        HRESULT hr = S_OK;
        std::unique_ptr<CNseItem> child = childNamed(name, &hr);
        if (!child) return hr;
        hr = child->Delete();
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT CShellFolder::RenameElement(LPCWSTR oldName, LPCWSTR newName) {
    return nse::guarded("CShellFolder::RenameElement", [&]() -> HRESULT {
        if (!newName) return E_INVALIDARG;
        const size_t length = tvcom::wideLength(newName);
        // The item's name buffer holds MAX_PATH units with the terminator.
        if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        HRESULT hr = S_OK;
        std::unique_ptr<CNseItem> child = childNamed(oldName, &hr);
        if (!child) return hr;
        WCHAR buffer[MAX_PATH] = {};
        std::memcpy(buffer, newName, length * sizeof(WCHAR));
        hr = child->Rename(newName, buffer);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT CShellFolder::Stat(STATSTG* stat, DWORD flags) {
    return nse::guarded("CShellFolder::Stat", [&]() -> HRESULT {
        if (!stat) return E_POINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STORAGE;
        stat->grfMode = STGM_READWRITE;
        if (flags & STATFLAG_NONAME) return S_OK;
        WIN32_FIND_DATAW fd{};
        if (m_item) m_item->GetFindData(&fd);
        fd.cFileName[MAX_PATH - 1] = 0;
        return SHStrDupW(fd.cFileName, &stat->pwcsName);
    });
}

HRESULT CShellFolder::Commit(DWORD) { return S_OK; }

HRESULT CShellFolder::CreateStream(LPCWSTR, DWORD, DWORD, DWORD, IStream** stream) {
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
}
HRESULT CShellFolder::CreateStorage(LPCWSTR, DWORD, DWORD, DWORD, IStorage** storage) {
    if (storage) *storage = nullptr;
    return E_NOTIMPL;
}
HRESULT CShellFolder::OpenStorage(LPCWSTR, IStorage*, DWORD, void*, DWORD, IStorage** storage) {
    if (storage) *storage = nullptr;
    return E_NOTIMPL;
}
HRESULT CShellFolder::CopyTo(DWORD, const IID*, void*, IStorage*) { return E_NOTIMPL; }
HRESULT CShellFolder::MoveElementTo(LPCWSTR, IStorage*, LPCWSTR, DWORD) { return E_NOTIMPL; }
HRESULT CShellFolder::Revert() { return E_NOTIMPL; }
HRESULT CShellFolder::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** items) {
    if (items) *items = nullptr;
    return E_NOTIMPL;
}
HRESULT CShellFolder::SetElementTimes(LPCWSTR, const FILETIME*, const FILETIME*, const FILETIME*) { return E_NOTIMPL; }
HRESULT CShellFolder::SetClass(REFCLSID) { return E_NOTIMPL; }
HRESULT CShellFolder::SetStateBits(DWORD, DWORD) { return E_NOTIMPL; }

// ---- child properties ----

HRESULT CShellFolder::GetChildProperties(PCUITEMID_CHILD id, UINT count, const PROPERTYKEY* keys, PROPVARIANT* values) {
    std::unique_ptr<CNseItem> child = ChildFor(id);
    if (!child) return kNseNotFound;
    if (count && (!keys || !values)) return E_POINTER;
    for (UINT i = 0; i < count; ++i) {
        PROPVARIANT fetched;
        PropVariantInit(&fetched);
        // A key the item does not answer stays empty.
        if (FAILED(child->GetProperty(keys[i], &fetched))) PropVariantClear(&fetched);
        if (FAILED(PropVariantClear(&values[i]))) {
            PropVariantClear(&fetched);
            continue;
        }
        values[i] = fetched;
    }
    return S_OK;
}

HRESULT CShellFolder::GetChildProperty(PCUITEMID_CHILD id, REFPROPERTYKEY key, PROPVARIANT* value) {
    std::unique_ptr<CNseItem> child = ChildFor(id);
    if (!child) return kNseNotFound;
    PROPVARIANT fetched;
    PropVariantInit(&fetched);
    HRESULT hr = child->GetProperty(key, &fetched);
    if (FAILED(hr)) {
        PropVariantClear(&fetched);
        return hr;
    }
    if (!value) {
        PropVariantClear(&fetched);
        return E_POINTER;
    }
    hr = PropVariantClear(value);
    if (FAILED(hr)) {
        PropVariantClear(&fetched);
        return hr;
    }
    *value = fetched;
    return S_OK;
}

HRESULT CShellFolder::GetChildPropertyState(PCUITEMID_CHILD id, REFPROPERTYKEY key, PSC_STATE* state) {
    if (!state) return E_POINTER;
    std::unique_ptr<CNseItem> child = ChildFor(id);
    if (!child) return kNseNotFound;
    *state = child->GetPropertyState(key);
    return S_OK;
}

HRESULT CShellFolder::SetChildProperty(PCUITEMID_CHILD id, REFPROPERTYKEY key, REFPROPVARIANT value) {
    std::unique_ptr<CNseItem> child = ChildFor(id);
    if (!child) return kNseNotFound;
    tvshell::ScopedPropVariant copy;
    const HRESULT copied = PropVariantCopy(&copy.v, &value);
    if (FAILED(copied)) {
        // The item learns why its value is missing.
        PropVariantInit(&copy.v);
        copy.v.vt = VT_ERROR;
        copy.v.lVal = copied;
    }
    return child->SetProperty(key, copy.v);
}
