// The context menu of checked-out files and of the "My Checkouts" folder
// (Didez::CheckoutContextMenu): Open, and for files Check in and Revert.
// Open opens each selected local copy with its program (the folder itself
// is browsed into); Check in and Revert hand the selected locks to the lock
// store on a worker thread of the shell, Revert only after the user agreed
// to lose the local changes.
//
// The folder is given as the folder object the selection lives in and its
// absolute id list; the selected ids are turned back into items through
// that folder (its item's GenerateChild), so the locks are read afresh.
//
// Only commands the menu handed out run: a text verb or an unknown offset
// answers E_INVALIDARG. Open acts only on regular files strictly inside the
// cache folder, found by the path recomputed from the lock's remote path.
//
// Thread rule: one file-manager thread uses the menu; each check-in runs on
// a shell worker (tvshell::waitShellThreads waits for it) that owns its
// owner window and locks, so it outlives the menu.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "CheckoutItem.h"
#include "com_object.h"
#include "shell_nsapi.h"
#include "ui_menu.h"

class CShellFolder;

namespace Didez {

class CheckoutContextMenu final : public tvcom::ComObject<IObjectWithSite, IContextMenu> {
public:
    using LockPtr = CheckoutItem::LockPtr;
    enum Verb : uint32_t { kVerbOpen = 0, kVerbCheckIn = 1, kVerbRevert = 2 };

    CheckoutContextMenu();
    ~CheckoutContextMenu() override;

    // Made, sited and given its folder and selection, as both creators do
    // (the root for "My Checkouts", the folder for its files). The menu's
    // IContextMenu with one reference; AppError when it cannot be made.
    static IContextMenu* create(IUnknown* site, CShellFolder* folder, PCIDLIST_ABSOLUTE folderList, UINT count,
                                PCUITEMID_CHILD_ARRAY ids);

    // Keeps the folder object and a copy of its absolute list; AppError
    // (E_INVALIDARG, "") without either.
    void setFolder(CShellFolder* folder, PCIDLIST_ABSOLUTE folderList);
    // Keeps a copy of each id's first element; a checked-out file's id
    // turns folder mode off.
    void setSelection(UINT count, PCUITEMID_CHILD_ARRAY ids);
    bool folderMode() const { return m_folderMode; }

    // The selection's items that are checkout items, in order.
    std::vector<std::unique_ptr<CheckoutItem>> selectedItems();
    static std::vector<LockPtr> selectedLocks(const std::vector<std::unique_ptr<CheckoutItem>>& items);

    // IContextMenu.
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    HRESULT GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* name, UINT size) override;
    // IObjectWithSite.
    HRESULT SetSite(IUnknown* site) override { return m_site.set(site); }
    HRESULT GetSite(REFIID riid, void** ppv) override { return m_site.get(riid, ppv); }

private:
    void addMenuItem(HMENU menu, uint32_t verb, const std::u16string& text, UINT* position, UINT* commandId);
    HRESULT open(const CMINVOKECOMMANDINFO& info);
    HRESULT browseIntoFolder(HWND owner);
    HRESULT checkIn(bool revert);

    tvcom::SiteHolder m_site;
    bool m_folderMode = true;
    std::map<uint32_t, uint32_t> m_verbToOffset;
    std::map<uint32_t, uint32_t> m_offsetToVerb;
    PIDLIST_ABSOLUTE m_folderList = nullptr;
    tvcom::ComPtr<CShellFolder> m_folder;
    UINT m_count = 0;
    std::vector<PITEMID_CHILD> m_selection;
    HWND m_owner = nullptr;
};

}  // namespace Didez
