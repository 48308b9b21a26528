/* Where the shell's copy engine puts new children of a folder:
 * CTransferDestination checks a name against the existing children, makes
 * new directories at once and hands out a shell item with a
 * CShellItemResources, whose one resource is the child's content stream.
 *
 * Replacing an existing file writes the new item first and removes the old
 * one only once the new one exists, so a failed copy never loses it.
 *
 * Thread rule: apartment model; all calls come on the copy engine's thread. */
#ifndef TV_NSE_TRANSFERDESTINATION_H
#define TV_NSE_TRANSFERDESTINATION_H

#include <memory>
#include <vector>

#include "ShellFolder.h"
#include "shell_folderifaces.h"

class CTransferDestination final : public tvcom::ComObject<ITransferDestination, IServiceProvider> {
public:
    HRESULT Init(CShellFolder* folder);
    // Sinks are kept without a reference and never called.
    HRESULT Advise(ITransferAdviseSink* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT CreateItem(LPCWSTR name, DWORD attributes, ULONGLONG size, DWORD flags, REFIID itemRiid, void** item,
                       REFIID resourcesRiid, void** resources) override;
    HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override;

private:
    HRESULT createItem(LPCWSTR name, DWORD attributes, ULONGLONG size, DWORD flags, REFIID itemRiid, void** item,
                       REFIID resourcesRiid, void** resources);
    // A change notification for a child, unless the module or the caller
    // holds shell events back.
    void notify(LONG event, CNseItem* child, DWORD flags);

    tvcom::ComPtr<CShellFolder> m_folder;
    std::vector<ITransferAdviseSink*> m_sinks;
};

class CShellItemResources final : public tvcom::ComObject<IShellItemResources> {
public:
    // The item the find record describes, made by the folder item; E_FAIL
    // when it makes none.
    HRESULT Init(CShellFolder* folder, const WIN32_FIND_DATAW& findData);

    HRESULT GetAttributes(DWORD* attributes) override;
    HRESULT GetSize(ULONGLONG* size) override;
    HRESULT GetTimes(FILETIME* created, FILETIME* written, FILETIME* accessed) override;
    HRESULT SetTimes(const FILETIME* created, const FILETIME* written, const FILETIME* accessed) override;
    HRESULT GetResourceDescription(const SHELL_ITEM_RESOURCE* resource, LPWSTR* description) override;
    HRESULT EnumResources(IEnumResources** resources) override;
    HRESULT SupportsResource(const SHELL_ITEM_RESOURCE* resource) override;
    HRESULT OpenResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) override;
    HRESULT CreateResource(const SHELL_ITEM_RESOURCE* resource, REFIID riid, void** ppv) override;
    HRESULT MarkForDelete() override;

private:
    HRESULT findData(WIN32_FIND_DATAW* fd);

    tvcom::ComPtr<CShellFolder> m_folder;
    std::unique_ptr<CNseItem> m_item;
};

HRESULT NseCreateTransferDestination(CShellFolder* folder, REFIID riid, void** ppv);

#endif
