// Memory blocks, clipboard formats, the memory data object, the clipboard
// and file-drop lists.
#include "shell_clipboard.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "com_text.h"

using tvcom::ComObject;
using tvcom::ComPtr;

// Implements memory blocks with a lock count and builds the clipboard and file-drop functions on
// them. A data object stores bytes per format number: setDataBytes hands it a block to copy from,
// and getDataBytes receives a block, copies it out and releases it. The clipboard holds one data
// object for the process, and format numbers come from a table of names that only grows. The table
// and the clipboard have a mutex each, while blocks have none, so threads sharing a block must
// take turns. makeHDrop packs a path list into one block, and DragQueryFileW parses it again
// through readHDrop on each call.
struct TvGlobalBlock {
    size_t size;
    int locks;
    BYTE* data;
};

HGLOBAL GlobalAlloc(UINT flags, size_t size) {
    auto* block = static_cast<TvGlobalBlock*>(std::malloc(sizeof(TvGlobalBlock)));
    if (!block) return nullptr;
    // Size 0 gives a real block with null data, so a null handle means out of memory only.
    block->data = static_cast<BYTE*>(size ? std::malloc(size) : nullptr);
    if (size && !block->data) {
        std::free(block);
        return nullptr;
    }
    if (size && (flags & GMEM_ZEROINIT)) std::memset(block->data, 0, size);
    block->size = size;
    block->locks = 0;
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

// Returns TRUE while locks remain: after two locks the first call gives TRUE and the second FALSE.
// FALSE also covers a null or unlocked block, so it is not an error sign by itself.
BOOL GlobalUnlock(HGLOBAL block) {
    if (!block || block->locks == 0) return FALSE;
    return --block->locks > 0;
}

size_t GlobalSize(HGLOBAL block) { return block ? block->size : 0; }

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block) {
        std::free(block->data);
        std::free(block);
    }
    return nullptr;
}

namespace {

struct Formats {
    std::mutex mutex;
    std::vector<std::u16string> names;  // index + 0xC000 is the number
};
Formats& formats() {
    static Formats* f = new Formats;  // lives to process exit
    return *f;
}

char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
bool sameName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

struct Clipboard {
    std::mutex mutex;
    ComPtr<IDataObject> data;
};
Clipboard& clipboard() {
    static Clipboard* c = new Clipboard;  // lives to process exit
    return *c;
}

HGLOBAL copyBlock(const void* bytes, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block && size) {
        std::memcpy(GlobalLock(block), bytes, size);
        GlobalUnlock(block);
    }
    return block;
}

// Keeps a private copy of the bytes per format: SetData copies in and GetData copies out, so
// callers share no memory with data_. Setting a format again replaces its bytes. Only
// TYMED_HGLOBAL is served.
class MemoryDataObject final : public ComObject<IDataObject> {
public:
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_INVALIDARG;
        if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        std::lock_guard<std::mutex> g(mutex_);
        auto it = data_.find(format->cfFormat);
        if (it == data_.end()) return DV_E_FORMATETC;
        medium->tymed = TYMED_HGLOBAL;
        // Null makes the caller the owner: ReleaseStgMedium then frees the block.
        medium->pUnkForRelease = nullptr;
        medium->hGlobal = copyBlock(it->second.data(), it->second.size());
        return medium->hGlobal ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC* format) override {
        if (!format) return E_INVALIDARG;
        if (!(format->tymed & TYMED_HGLOBAL)) return DV_E_TYMED;
        std::lock_guard<std::mutex> g(mutex_);
        return data_.count(format->cfFormat) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
        if (!format || !medium) return E_INVALIDARG;
        if (medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
        const auto* p = static_cast<const BYTE*>(GlobalLock(medium->hGlobal));
        std::vector<BYTE> bytes(p, p + GlobalSize(medium->hGlobal));
        GlobalUnlock(medium->hGlobal);
        {
            std::lock_guard<std::mutex> g(mutex_);
            data_[format->cfFormat] = std::move(bytes);
        }
        // Ownership passes only on success; after the error returns above the caller still has to
        // release the medium, as setDataBytes does.
        if (release) ReleaseStgMedium(medium);
        return S_OK;
    }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
    std::mutex mutex_;
    std::map<CLIPFORMAT, std::vector<BYTE>> data_;
};

}  // namespace

// Looks the name up and adds it under one lock, so two threads registering the same name get the
// same number. Entries are not removed or moved, which keeps numbers valid for the life of the
// process; the third new name gets kFirstRegisteredFormat + 2.
UINT RegisterClipboardFormatW(LPCWSTR name) {
    if (!name || !*name) return 0;
    const std::u16string n(name);
    Formats& f = formats();
    std::lock_guard<std::mutex> g(f.mutex);
    for (size_t i = 0; i < f.names.size(); ++i)
        if (sameName(f.names[i], n)) return kFirstRegisteredFormat + static_cast<UINT>(i);
    f.names.push_back(n);
    return kFirstRegisteredFormat + static_cast<UINT>(f.names.size() - 1);
}

int GetClipboardFormatNameW(UINT format, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    Formats& f = formats();
    std::lock_guard<std::mutex> g(f.mutex);
    // The lower bound is tested first because the unsigned subtraction would wrap for smaller
    // numbers.
    if (format < kFirstRegisteredFormat || format - kFirstRegisteredFormat >= f.names.size()) return 0;
    const std::u16string& n = f.names[format - kFirstRegisteredFormat];
    // One unit is kept for the terminator: a 5-letter name in a buffer of 5 is cut to 4, and 4 is
    // returned.
    const size_t count = std::min(n.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, n.data(), count * sizeof(WCHAR));
    buffer[count] = 0;
    return static_cast<int>(count);
}

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium) return;
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL)
        GlobalFree(medium->hGlobal);
    // Clearing the fields makes a second call on the same medium do nothing.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

HRESULT OleSetClipboard(IDataObject* data) {
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> g(c.mutex);
    c.data = ComPtr<IDataObject>(data);
    return S_OK;
}

HRESULT OleGetClipboard(IDataObject** data) {
    if (!data) return E_POINTER;
    Clipboard& c = clipboard();
    std::lock_guard<std::mutex> g(c.mutex);
    *data = c.data.copyOut();
    return *data ? S_OK : E_FAIL;
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size) {
    std::vector<std::string> paths;
    if (!tvshell::readHDrop(drop, &paths)) return 0;
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(paths.size());
    if (index >= paths.size()) return 0;
    const std::u16string name = tvcom::utf8ToUtf16(paths[index]);
    if (buffer && size > 0) {
        const size_t count = std::min(name.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, name.data(), count * sizeof(WCHAR));
        buffer[count] = 0;
    }
    // The full length is returned even when the buffer was too small: a 12-unit name with a buffer
    // of 5 copies 4 and returns 12. A call with a null buffer thus gives the length needed,
    // without the terminator.
    return static_cast<UINT>(name.size());
}

namespace tvshell {

HRESULT createDataObject(IDataObject** out) {
    if (!out) return E_POINTER;
    *out = tvcom::makeCom<MemoryDataObject>().detach();
    return S_OK;
}

HRESULT setDataBytes(IDataObject* data, CLIPFORMAT format, const void* bytes, size_t size) {
    if (!data) return E_POINTER;
    FORMATETC fe{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{TYMED_HGLOBAL, copyBlock(bytes, size), nullptr};
    if (!medium.hGlobal) return E_OUTOFMEMORY;
    const HRESULT hr = data->SetData(&fe, &medium, TRUE);
    if (FAILED(hr)) ReleaseStgMedium(&medium);
    return hr;
}

HRESULT getDataBytes(IDataObject* data, CLIPFORMAT format, std::vector<BYTE>* bytes) {
    if (!data || !bytes) return E_POINTER;
    FORMATETC fe{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    const HRESULT hr = data->GetData(&fe, &medium);
    if (FAILED(hr)) return hr;
    const auto* p = static_cast<const BYTE*>(GlobalLock(medium.hGlobal));
    bytes->assign(p, p + GlobalSize(medium.hGlobal));
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    return S_OK;
}

// Lays out a DROPFILES header, each path as UTF-16 with a 0 after it, then one more 0 to end the
// list. For "/a" and "/b" that is 3 + 3 + 1 = 7 units, or 14 bytes after the header. An empty path
// must not be passed: its lone 0 reads as the end of the list.
HGLOBAL makeHDrop(const std::vector<std::string>& paths) {
    std::u16string list;
    for (const std::string& p : paths) {
        list += tvcom::utf8ToUtf16(p);
        list.push_back(0);
    }
    list.push_back(0);
    const size_t size = sizeof(DROPFILES) + list.size() * sizeof(WCHAR);
    HGLOBAL block = GlobalAlloc(GHND, size);
    if (!block) return nullptr;
    auto* p = static_cast<BYTE*>(GlobalLock(block));
    DROPFILES header{static_cast<DWORD>(sizeof(DROPFILES)), {0, 0}, FALSE, TRUE};
    std::memcpy(p, &header, sizeof header);
    std::memcpy(p + sizeof header, list.data(), list.size() * sizeof(WCHAR));
    GlobalUnlock(block);
    return block;
}

bool readHDrop(HGLOBAL drop, std::vector<std::string>* paths) {
    const size_t size = GlobalSize(drop);
    if (!paths || size < sizeof(DROPFILES)) return false;
    const auto* p = static_cast<const BYTE*>(GlobalLock(drop));
    DROPFILES header;
    std::memcpy(&header, p, sizeof header);
    // The names must start after the header and within the block; the upper bound also keeps the
    // subtraction below from wrapping.
    bool ok = header.fWide && header.pFiles >= sizeof(DROPFILES) && header.pFiles <= size;
    std::vector<std::string> out;
    if (ok) {
        // Outside data: names are read unit by unit and must end, with the
        // list's own terminator, inside the block.
        const size_t units = (size - header.pFiles) / sizeof(WCHAR);
        std::u16string name;
        ok = false;
        for (size_t i = 0; i < units; ++i) {
            WCHAR c;
            // pFiles may be odd, so the unit is copied out rather than read through a WCHAR
            // pointer.
            std::memcpy(&c, p + header.pFiles + i * sizeof(WCHAR), sizeof c);
            if (c != 0) {
                name.push_back(c);
            } else if (name.empty()) {
                // A 0 with no name before it ends the list, and only this sets ok again. The units
                // a, 0, 0 give one name; with a, 0 the units run out, the list is refused and
                // *paths keeps its old content.
                ok = true;
                break;
            } else {
                out.push_back(tvcom::utf16ToUtf8(name));
                name.clear();
            }
        }
    }
    GlobalUnlock(drop);
    if (ok) *paths = std::move(out);
    return ok;
}

}  // namespace tvshell
