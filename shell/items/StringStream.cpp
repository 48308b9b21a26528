// The in-memory item stream (see StringStream.h).
#include "StringStream.h"

#include <algorithm>
#include <cstring>

namespace Didez {

StringStream::StringStream(std::string text) : m_text(std::move(text)) {}

HRESULT StringStream::Read(void* buffer, ULONG count, ULONG* read) {
    if (read) *read = 0;
    // Bytes asked for need somewhere to go.
    if (!buffer && count > 0) return E_POINTER;
    const ULONGLONG size = m_text.size();
    const ULONGLONG left = m_position < size ? size - m_position : 0;
    const ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(count, left));
    if (n > 0) std::memcpy(buffer, m_text.data() + m_position, n);
    m_position += n;
    if (read) *read = n;
    return count >= left ? S_FALSE : S_OK;
}

HRESULT StringStream::Write(const void*, ULONG count, ULONG* written) {
    if (written) *written = 0;
    return count != 0 ? S_FALSE : S_OK;
}

HRESULT StringStream::Seek(ULONGLONG position) {
    m_position = position;
    return S_OK;
}

HRESULT StringStream::GetPosition(ULONGLONG* position) {
    if (!position) return E_POINTER;
    *position = m_position;
    return S_OK;
}

HRESULT StringStream::GetSize(ULONGLONG* size) {
    if (!size) return E_POINTER;
    *size = m_text.size();
    return S_OK;
}

}  // namespace Didez
