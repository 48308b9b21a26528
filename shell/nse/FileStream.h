/* The content of namespace items as a stream: CNseFileStream, the stream an
 * item with content hands out, and CFileStream, the IStream the shell binds
 * to, which opens the item's stream on first use and forwards to it.
 *
 * Positions and sizes are 64-bit on both sides, so items of 4 GiB and more
 * seek and copy whole.
 *
 * Thread rule: apartment model; a stream is used on the thread that made it. */
#ifndef TV_NSE_FILESTREAM_H
#define TV_NSE_FILESTREAM_H

#include <memory>

#include "ShellFolder.h"
#include "shell_folderifaces.h"

// What CNseItem::GetStream is asked for: the access the first operation
// needs (GENERIC_READ or GENERIC_WRITE); the other words are 0.
struct NseStreamRequest {
    DWORD reserved1 = 0;
    DWORD access = 0;
    DWORD reserved2 = 0;
};

// An item's own content stream; its owner deletes it.
class CNseFileStream {
public:
    virtual ~CNseFileStream() = default;
    // Called once, right after GetStream handed the stream out.
    virtual HRESULT Open() = 0;
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
    virtual HRESULT Seek(ULONGLONG position) = 0;
    virtual HRESULT GetPosition(ULONGLONG* position) = 0;
    virtual HRESULT GetSize(ULONGLONG* size) = 0;
    virtual HRESULT SetSize(ULONGLONG size) = 0;
    virtual HRESULT Commit(DWORD flags) = 0;
};

class CFileStream final : public tvcom::ComObject<IStream> {
public:
    // The largest block CopyTo moves at once.
    static constexpr ULONG kCopyBlock = 8000;

    CFileStream() = default;
    ~CFileStream() override;

    // Keeps the folder and a copy of the list's first id (replacing earlier ones).
    HRESULT Init(CShellFolder* folder, PCUIDLIST_RELATIVE child);

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** copy) override;

private:
    // Opens the item's stream once, with the access of the first operation
    // that needs it; later operations reuse it whatever they need.
    HRESULT ensureOpen(DWORD access);
    HRESULT seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position);
    HRESULT copyTo(IStream* target, ULONGLONG count, ULARGE_INTEGER* read, ULARGE_INTEGER* written);
    HRESULT stat(STATSTG* stat, DWORD flags);

    tvcom::ComPtr<CShellFolder> m_folder;
    PITEMID_CHILD m_child = nullptr;
    std::unique_ptr<CNseFileStream> m_stream;
};

// A new stream of the folder's child, asked for riid.
HRESULT NseCreateFileStream(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv);

#endif
