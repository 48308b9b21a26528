/* Three small objects that each stand for one child of a folder and pass one
 * question to its item: CQueryInfo (info tips), CIdentityName (the local
 * file an item stands for) and CImageThumbnailProvider (no thumbnail, so the
 * shell shows the icon). Also the identity path last recorded, which the
 * folder names items made from file-system bind data with.
 *
 * Thread rule: apartment model for the objects; the recorded identity path
 * is process-wide and locked. */
#ifndef TV_NSE_INFOOBJECTS_H
#define TV_NSE_INFOOBJECTS_H

#include <string>

#include "ShellFolder.h"
#include "shell_folderifaces.h"

class CQueryInfo final : public tvcom::ComObject<IQueryInfo> {
public:
    ~CQueryInfo() override;
    HRESULT Init(CShellFolder* folder, PCUIDLIST_RELATIVE child);
    HRESULT GetInfoTip(DWORD flags, LPWSTR* tip) override;
    HRESULT GetInfoFlags(DWORD* flags) override;

private:
    tvcom::ComPtr<CShellFolder> m_folder;
    PITEMID_CHILD m_child = nullptr;
};

class CIdentityName final : public tvcom::ComObject<IIdentityName> {
public:
    // The child's identity path (the list is only read): E_UNEXPECTED
    // without a child, E_NOTIMPL while the module's key 17 is off.
    HRESULT Init(CShellFolder* folder, PCUIDLIST_RELATIVE child);
    HRESULT GetItemIDList(PIDLIST_ABSOLUTE* list) override;
    HRESULT GetItem(IShellItem** item) override;

private:
    WCHAR m_path[MAX_PATH] = {};
};

class CImageThumbnailProvider final : public tvcom::ComObject<IThumbnailProvider> {
public:
    ~CImageThumbnailProvider() override;
    HRESULT Init(CShellFolder* folder, PCUIDLIST_RELATIVE item);
    HRESULT GetThumbnail(UINT size, HBITMAP* bitmap, DWORD* alpha) override;

private:
    tvcom::ComPtr<CShellFolder> m_folder;
    PITEMID_CHILD m_item = nullptr;
};

// The objects as the folder and items hand them out.
HRESULT NseCreateQueryInfo(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv);
HRESULT NseCreateIdentityName(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv);
// Only IThumbnailProvider is served; any other riid gives E_NOTIMPL.
HRESULT NseCreateThumbnailProvider(CShellFolder* folder, PCUIDLIST_RELATIVE item, REFIID riid, void** ppv);

// The identity path the last identity object recorded (at most MAX_PATH - 1 units).
std::u16string NseLastIdentityPath();

#endif
