// CDataObject and the clipboard-format service functions.
#include "DataObject.h"

#include <cstring>

#include "NseGuard.h"
#include "NseModule.h"
#include "NseUtil.h"
#include "ShellFolder.h"
#include "com_guid.h"
#include "com_runtime.h"
#include "com_text.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_paths.h"

using tvcom::ComPtr;

namespace {

static_assert(sizeof(DROPFILES) == 20, "the file-drop header is 20 bytes");

CLIPFORMAT registerFormat(const char* name) {
    return static_cast<CLIPFORMAT>(RegisterClipboardFormatW(tvcom::utf8ToUtf16(name).c_str()));
}

// The blocks the object hands out: movable global memory filled by fill.
template <class Fill>
HGLOBAL makeBlock(size_t size, Fill fill) {
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (!block) return nullptr;
    void* p = GlobalLock(block);
    if (!p) {
        GlobalFree(block);
        return nullptr;
    }
    fill(static_cast<BYTE*>(p));
    GlobalUnlock(block);
    return block;
}

HGLOBAL dwordBlock(DWORD value) {
    return makeBlock(sizeof value, [&](BYTE* p) { std::memcpy(p, &value, sizeof value); });
}

// A copy of a block's bytes; false when it cannot be locked.
bool blockBytes(HGLOBAL block, std::vector<BYTE>* out) {
    const size_t size = GlobalSize(block);
    const void* p = GlobalLock(block);
    if (!p) return false;
    out->assign(static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + size);
    GlobalUnlock(block);
    return true;
}

void releaseIfAsked(STGMEDIUM* medium, BOOL release) {
    if (release && medium) ReleaseStgMedium(medium);
}

struct FormatRow {
    CLIPFORMAT NseFormats::*format;  // null: CF_HDROP
    int key;                         // 0: always offered
};

const FormatRow kFormatTable[] = {
    {&NseFormats::rootClass, 0},
    {&NseFormats::preferredDropEffect, kNseCfgDataFormats},
    {&NseFormats::fileList, kNseCfgDataFormats},
    {&NseFormats::transferRequest, kNseCfgDataFormats},
    {nullptr, 0},
};

}  // namespace

const NseFormats& NseGetFormats() {
    static const NseFormats formats = {
        registerFormat("Preferred DropEffect"), registerFormat(PLAT_SHELL_ROOT_ID),
        registerFormat("TavelaFileList"),       registerFormat("TransferRequest"),
        registerFormat("TargetCLSID"),          registerFormat("IsShowingLayered"),
        registerFormat("FileContents"),         registerFormat("FileGroupDescriptorW"),
    };
    return formats;
}

CDataObject::CDataObject() = default;

CDataObject::~CDataObject() { ILFree(m_selection); }

HRESULT CDataObject::SetUp(CShellFolder* folder, HWND owner, IDataObject*, UINT count, PCUITEMID_CHILD_ARRAY ids) {
    if (count == 0 || !ids) return E_INVALIDARG;
    m_recycleBin = false;
    m_folder = ComPtr<IUnknown>(folder ? static_cast<IShellFolder*>(folder) : nullptr);
    m_owner = owner;
    return NseBuildIdList(&m_selection, ids, count) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDataObject::placeholderDrop(HGLOBAL* out) {
    std::string marker;
    // The folder the copy hook recognises; both levels are made when
    // missing, and an existing one is no error.
    if (tvshell::makeCopyHookMarker(&marker) != 0) return E_FAIL;
    const std::u16string path = tvcom::utf8ToUtf16(marker);
    const size_t size = sizeof(DROPFILES) + (path.size() + 2) * sizeof(WCHAR);
    *out = makeBlock(size, [&](BYTE* p) {
        DROPFILES header{};
        header.pFiles = sizeof(DROPFILES);
        header.pt = POINT{0, 0};
        header.fNC = FALSE;
        header.fWide = TRUE;
        std::memcpy(p, &header, sizeof header);
        std::memcpy(p + sizeof header, path.data(), path.size() * sizeof(WCHAR));
        // The zero fill of the block gives the two terminators.
    });
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDataObject::getData(FORMATETC* format, STGMEDIUM* medium) {
    if (!format || !medium) return E_POINTER;
    const NseFormats& f = NseGetFormats();
    HGLOBAL block = nullptr;
    if (format->cfFormat == CF_HDROP && !m_recycleBin) {
        const HRESULT hr = placeholderDrop(&block);
        if (FAILED(hr)) return hr;
    } else if (format->cfFormat == f.preferredDropEffect || format->cfFormat == f.rootClass) {
        block = dwordBlock(1);
    } else if (format->cfFormat == f.fileList) {
        size_t size = 1 + m_listTail.size() + 1;
        for (const std::string& p : m_fileList) size += p.size() + 1;
        block = makeBlock(size, [&](BYTE* out) {
            for (const std::string& p : m_fileList) {
                std::memcpy(out, p.data(), p.size());
                out += p.size() + 1;
            }
            std::memcpy(out, m_listTail.data(), m_listTail.size());
        });
    } else if (format->cfFormat == f.transferRequest) {
        block = makeBlock(m_transferRequest.size() + 2,
                          [&](BYTE* out) { std::memcpy(out, m_transferRequest.data(), m_transferRequest.size()); });
    } else {
        return E_NOTIMPL;
    }
    if (!block) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT CDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    return nse::guarded("CDataObject::GetData", [&] { return getData(format, medium); });
}

HRESULT CDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    return nse::guarded("CDataObject::GetDataHere", [&] { return getData(format, medium); });
}

HRESULT CDataObject::QueryGetData(FORMATETC* format) {
    return nse::guarded("CDataObject::QueryGetData", [&]() -> HRESULT {
        if (!format) return E_POINTER;
        const NseFormats& f = NseGetFormats();
        for (const FormatRow& row : kFormatTable) {
            const CLIPFORMAT cf = row.format ? f.*row.format : CF_HDROP;
            if (cf != format->cfFormat) continue;
            if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
            if (row.key == 0 || NseGetModule().getBoolOption(row.key)) return S_OK;
        }
        return DV_E_FORMATETC;
    });
}

HRESULT CDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }

HRESULT CDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
    return nse::guarded("CDataObject::SetData", [&]() -> HRESULT {
        if (!format || !medium) return E_POINTER;
        const NseFormats& f = NseGetFormats();
        const CLIPFORMAT cf = format->cfFormat;
        if (cf != f.targetClsid && cf != f.isShowingLayered && cf != f.fileList && cf != f.transferRequest)
            return E_NOTIMPL;
        // Every served format travels in global memory; anything else is not
        // read.
        if (medium->tymed != TYMED_HGLOBAL || !medium->hGlobal) return DV_E_TYMED;
        std::vector<BYTE> bytes;
        if (!blockBytes(medium->hGlobal, &bytes)) return E_UNEXPECTED;
        const HRESULT hr = store(cf, bytes);
        // The medium passes to this object only with a success: a caller
        // whose SetData failed still owns it and frees it itself.
        if (SUCCEEDED(hr)) releaseIfAsked(medium, release);
        return hr;
    });
}

HRESULT CDataObject::store(CLIPFORMAT cf, const std::vector<BYTE>& bytes) {
    const NseFormats& f = NseGetFormats();
    if (cf == f.targetClsid) {
        GUID target{};
        if (bytes.size() >= sizeof target) std::memcpy(&target, bytes.data(), sizeof target);
        if (target == CLSID_RecycleBin) m_recycleBin = true;
        return S_OK;
    }
    if (cf == f.isShowingLayered) return S_OK;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    if (cf == f.transferRequest) {
        // Up to the first NUL, or the whole block when it holds none.
        m_transferRequest.assign(text, strnlen(text, bytes.size()));
        return S_OK;
    }
    // The file list: strings up to the first empty one (the first is taken
    // even when empty); the last is the tail. A block without a final
    // terminator ends at its end.
    std::vector<std::string> strings;
    size_t at = 0;
    do {
        const size_t len = strnlen(text + at, bytes.size() - at);
        strings.emplace_back(text + at, len);
        at += len + 1;
    } while (at < bytes.size() && bytes[at] != 0);
    m_listTail = strings.back();
    strings.pop_back();
    m_fileList = std::move(strings);
    return m_fileList.empty() ? E_NOTIMPL : S_OK;
}

HRESULT CDataObject::EnumFormatEtc(DWORD, IEnumFORMATETC**) { return E_NOTIMPL; }
HRESULT CDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return E_NOTIMPL; }
HRESULT CDataObject::DUnadvise(DWORD) { return E_NOTIMPL; }
HRESULT CDataObject::EnumDAdvise(IEnumSTATDATA**) { return E_NOTIMPL; }

namespace {

FORMATETC formatOf(CLIPFORMAT cf, DWORD tymed) { return FORMATETC{cf, nullptr, DVASPECT_CONTENT, -1, tymed}; }

}  // namespace

HRESULT NseGetDataBytes(IDataObject* data, CLIPFORMAT format, void* buffer, size_t size) {
    if (!data || (!buffer && size)) return E_POINTER;
    FORMATETC fe = formatOf(format, TYMED_HGLOBAL);
    STGMEDIUM medium{};
    HRESULT hr = data->GetData(&fe, &medium);
    if (FAILED(hr)) return hr;
    const void* p = medium.tymed == TYMED_HGLOBAL ? GlobalLock(medium.hGlobal) : nullptr;
    if (!p) {
        hr = E_UNEXPECTED;
    } else {
        // Never past the block, whatever size the caller asked for.
        if (GlobalSize(medium.hGlobal) < size)
            hr = E_UNEXPECTED;
        else
            std::memcpy(buffer, p, size);
        GlobalUnlock(medium.hGlobal);
    }
    ReleaseStgMedium(&medium);
    return hr;
}

bool NseHasFormat(IDataObject* data, CLIPFORMAT format, DWORD tymed) {
    if (!data) return false;
    FORMATETC fe = formatOf(format, tymed);
    return data->QueryGetData(&fe) == S_OK;
}

bool NseHasFileFormats(IDataObject* data) {
    if (!data) return false;
    if (NseHasFormat(data, CF_HDROP, TYMED_HGLOBAL)) return true;
    for (const char* name :
         {"FileName", "FileNameW", "FileNameMap", "FileNameMapW", "FileGroupDescriptor", "FileGroupDescriptorW"})
        if (NseHasFormat(data, registerFormat(name), TYMED_HGLOBAL)) return true;
    return false;
}

HRESULT NseSetDataGlobal(IDataObject* data, CLIPFORMAT format, HGLOBAL global) {
    if (!data) return E_POINTER;
    FORMATETC fe = formatOf(format, TYMED_HGLOBAL);
    STGMEDIUM medium{TYMED_HGLOBAL, global, nullptr};
    return data->SetData(&fe, &medium, TRUE);
}

HRESULT NseSetDataBytes(IDataObject* data, CLIPFORMAT format, const void* bytes, size_t size) {
    if (!data || (!bytes && size)) return E_POINTER;
    HGLOBAL block = makeBlock(size, [&](BYTE* p) {
        if (size) std::memcpy(p, bytes, size);
    });
    if (!block) return E_OUTOFMEMORY;
    const HRESULT hr = NseSetDataGlobal(data, format, block);
    if (FAILED(hr)) GlobalFree(block);
    return hr;
}

HGLOBAL NseStringToGlobal(const char* text) {
    const size_t len = text ? std::strlen(text) : 0;
    return makeBlock(len + 2, [&](BYTE* p) {
        if (len) std::memcpy(p, text, len);
    });
}

HRESULT NseGetTransferRequest(IDataObject* data, std::string* request) {
    if (!data || !request) return E_POINTER;
    std::vector<BYTE> bytes;
    if (FAILED(tvshell::getDataBytes(data, NseGetFormats().transferRequest, &bytes))) return E_FAIL;
    request->assign(reinterpret_cast<const char*>(bytes.data()),
                    strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return request->empty() ? E_FAIL : S_OK;
}

HRESULT NseGetDroppedFiles(IDataObject* data, std::vector<std::string>* paths) {
    if (!data || !paths) return E_POINTER;
    FORMATETC fe = formatOf(CF_HDROP, TYMED_HGLOBAL);
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&fe, &medium)) || medium.tymed != TYMED_HGLOBAL || !medium.hGlobal)
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    const UINT count = DragQueryFileW(medium.hGlobal, 0xFFFFFFFFu, nullptr, 0);
    HRESULT hr = count == 0 ? E_FAIL : S_OK;
    for (UINT i = 0; i < count; ++i) {
        // Each name whole, however long: a local path has no length limit
        // of the drop's making.
        const UINT len = DragQueryFileW(medium.hGlobal, i, nullptr, 0);
        if (len == 0) continue;
        std::vector<WCHAR> buffer(static_cast<size_t>(len) + 1, 0);
        if (DragQueryFileW(medium.hGlobal, i, buffer.data(), len + 1) != len) continue;
        paths->push_back(tvcom::utf16ToUtf8(buffer.data()));
    }
    if (count > 0 && paths->empty()) hr = count == 1 ? E_FAIL : E_POINTER;
    ReleaseStgMedium(&medium);
    return hr;
}

HRESULT NseGetDataObjectPaths(IDataObject* data, std::vector<std::string>* paths) {
    if (!data) return E_FAIL;
    if (!paths) return E_POINTER;
    ComPtr<IShellItemArray> array;
    HRESULT hr = SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, array.putVoid());
    if (FAILED(hr)) return hr;
    DWORD count = 0;
    hr = array->GetCount(&count);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        hr = array->GetItemAt(i, item.put());
        if (FAILED(hr)) return hr;
        LPWSTR name = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) paths->push_back(tvcom::utf16ToUtf8(name));
        CoTaskMemFree(name);
    }
    return S_OK;
}
