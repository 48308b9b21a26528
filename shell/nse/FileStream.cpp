// CFileStream: the shell's IStream over an item's own content stream.
#include "FileStream.h"

#include <vector>

#include "NseGuard.h"
#include "NseUtil.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"

using tvcom::ComPtr;

namespace {

ULONGLONG joinSize(DWORD high, DWORD low) { return (static_cast<ULONGLONG>(high) << 32) | low; }

}  // namespace

CFileStream::~CFileStream() {
    m_stream.reset();
    ILFree(m_child);
}

HRESULT CFileStream::Init(CShellFolder* folder, PCUIDLIST_RELATIVE child) {
    const HRESULT hr = NseReplaceFirstId(child, &m_child);
    if (FAILED(hr)) return hr;
    m_folder = ComPtr<CShellFolder>(folder);
    return S_OK;
}

HRESULT CFileStream::ensureOpen(DWORD access) {
    if (m_stream) return S_OK;
    std::unique_ptr<CNseItem> item = m_folder ? m_folder->ChildForKeptId(m_child) : nullptr;
    if (!item) return kNseNotFound;
    NseStreamRequest request;
    request.access = access;
    CNseFileStream* raw = nullptr;
    const HRESULT hr = item->GetStream(request, &raw);
    if (FAILED(hr)) {
        delete raw;
        return hr;
    }
    if (!raw) return E_UNEXPECTED;
    // The stream stays ours even when it does not open.
    m_stream.reset(raw);
    return m_stream->Open();
}

HRESULT CFileStream::Read(void* buffer, ULONG count, ULONG* read) {
    return nse::guarded("CFileStream::Read", [&]() -> HRESULT {
        if (read) *read = 0;
        HRESULT hr = ensureOpen(GENERIC_READ);
        if (FAILED(hr)) return hr;
        ULONG local = 0;
        return m_stream->Read(buffer, count, read ? read : &local);
    });
}

HRESULT CFileStream::Write(const void* buffer, ULONG count, ULONG* written) {
    return nse::guarded("CFileStream::Write", [&]() -> HRESULT {
        if (written) *written = 0;
        HRESULT hr = ensureOpen(GENERIC_WRITE);
        if (FAILED(hr)) return hr;
        ULONG local = 0;
        return m_stream->Write(buffer, count, written ? written : &local);
    });
}

HRESULT CFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    return nse::guarded("CFileStream::Seek", [&] { return seek(move, origin, position); });
}

HRESULT CFileStream::seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
    HRESULT hr = ensureOpen(GENERIC_READ);
    if (FAILED(hr)) return hr;
    ULONGLONG current = 0, size = 0;
    hr = m_stream->GetPosition(&current);
    if (SUCCEEDED(hr)) hr = m_stream->GetSize(&size);
    if (FAILED(hr)) return hr;
    ULONGLONG base = 0;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = current; break;
    case STREAM_SEEK_END: base = size; break;
    default: return E_INVALIDARG;
    }
    // A target before the start cannot be reached; the position stays.
    if (move.QuadPart < 0 && static_cast<ULONGLONG>(-(move.QuadPart + 1)) + 1 > base) return E_INVALIDARG;
    const ULONGLONG target = base + static_cast<ULONGLONG>(move.QuadPart);
    const HRESULT result = m_stream->Seek(target);
    if (position) {
        position->QuadPart = 0;
        m_stream->GetPosition(&position->QuadPart);
    }
    return result;
}

HRESULT CFileStream::SetSize(ULARGE_INTEGER size) {
    return nse::guarded("CFileStream::SetSize", [&]() -> HRESULT {
        const HRESULT hr = ensureOpen(GENERIC_WRITE);
        if (FAILED(hr)) return hr;
        return m_stream->SetSize(size.QuadPart);
    });
}

HRESULT CFileStream::CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
    return nse::guarded("CFileStream::CopyTo", [&] { return copyTo(target, count.QuadPart, read, written); });
}

HRESULT CFileStream::copyTo(IStream* target, ULONGLONG count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) {
    const HRESULT opened = ensureOpen(GENERIC_READ);
    if (FAILED(opened)) return opened;
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return E_POINTER;
    std::vector<BYTE> buffer(kCopyBlock);
    ULONGLONG total = 0;
    for (ULONGLONG remaining = count; remaining > 0;) {
        const ULONG want = remaining < kCopyBlock ? static_cast<ULONG>(remaining) : kCopyBlock;
        ULONG got = 0;
        HRESULT hr = m_stream->Read(buffer.data(), want, &got);
        if (FAILED(hr)) return hr;
        if (got == 0) break;
        ULONG put = 0;
        hr = target->Write(buffer.data(), got, &put);
        if (FAILED(hr)) return hr;
        // A target that took less than it was given lost data.
        if (put < got) return E_FAIL;
        remaining -= put;
        total += put;
    }
    if (read) read->QuadPart = total;
    if (written) written->QuadPart = total;
    return S_OK;
}

HRESULT CFileStream::Commit(DWORD flags) {
    return nse::guarded("CFileStream::Commit", [&]() -> HRESULT {
        if (!m_stream) return E_UNEXPECTED;
        const HRESULT hr = m_stream->Commit(flags);
        return FAILED(hr) ? hr : S_OK;
    });
}

HRESULT CFileStream::Revert() { return E_NOTIMPL; }
HRESULT CFileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT CFileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT CFileStream::Clone(IStream** copy) {
    if (copy) *copy = nullptr;
    return E_NOTIMPL;
}

HRESULT CFileStream::Stat(STATSTG* out, DWORD flags) {
    return nse::guarded("CFileStream::Stat", [&] { return stat(out, flags); });
}

HRESULT CFileStream::stat(STATSTG* out, DWORD flags) {
    if (!out) return E_POINTER;
    std::unique_ptr<CNseItem> item = m_folder ? m_folder->ChildForKeptId(m_child) : nullptr;
    if (!item) return kNseNotFound;
    WIN32_FIND_DATAW fd{};
    item->GetFindData(&fd);
    fd.cFileName[MAX_PATH - 1] = 0;
    *out = STATSTG{};
    if (!(flags & STATFLAG_NONAME)) {
        const HRESULT hr = SHStrDupW(fd.cFileName, &out->pwcsName);
        if (FAILED(hr)) return hr;
    }
    out->cbSize.QuadPart = joinSize(fd.nFileSizeHigh, fd.nFileSizeLow);
    // An item that does not know its size in its record asks its stream.
    if (out->cbSize.QuadPart == 0 && !(flags & STATFLAG_NOOPEN) && SUCCEEDED(ensureOpen(GENERIC_READ))) {
        ULONGLONG size = 0;
        if (SUCCEEDED(m_stream->GetSize(&size))) out->cbSize.QuadPart = size;
    }
    out->mtime = fd.ftLastWriteTime;
    out->ctime = fd.ftCreationTime;
    out->atime = fd.ftLastAccessTime;
    out->type = STGTY_STREAM;
    out->grfMode = STGM_READWRITE;
    out->clsid = GUID_NULL;
    return S_OK;
}

HRESULT NseCreateFileStream(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto stream = tvcom::makeCom<CFileStream>();
    const HRESULT hr = stream->Init(folder, child);
    if (FAILED(hr)) return hr;
    return stream->QueryInterface(riid, ppv);
}
