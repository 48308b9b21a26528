// Didez::StringStream: the item stream over a text held in memory. The
// remote items hand their preview page to the file manager through it.
//
// Thread rule: one caller at a time, as the framework's stream object.
#pragma once

#include <string>

#include "FileStream.h"

namespace Didez {

class StringStream final : public CNseFileStream {
public:
    // Keeps its own copy of the text.
    explicit StringStream(std::string text);

    HRESULT Open() override { return S_OK; }
    // Copies what is left from the position, at most count bytes; S_FALSE
    // once the read reached the end of the text.
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    // The text is read-only: nothing is written; S_FALSE for any bytes.
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    // Any absolute position; a read past the end gives nothing.
    HRESULT Seek(ULONGLONG position) override;
    HRESULT GetPosition(ULONGLONG* position) override;
    HRESULT GetSize(ULONGLONG* size) override;
    HRESULT SetSize(ULONGLONG) override { return S_OK; }
    HRESULT Commit(DWORD) override { return S_OK; }

private:
    const std::string m_text;
    ULONGLONG m_position = 0;
};

}  // namespace Didez
