/* The framework's two ways of adding commands to the file manager: the
 * registered context-menu handler CContextMenu, which forwards every menu
 * call to a menu implementation the module makes (CNseContextMenu), and the
 * command-bar commands of a folder: CExplorerCommandProvider turns each item
 * of the "CommandMenu" sub-menu of the folder item's menu into one
 * CExplorerCommand, and invoking one sends the item's id through the
 * folder's command routine.
 *
 * Thread rule: apartment model; every object is called on the thread that
 * made it. A module's menu implementation keeps its own threads. */
#ifndef TV_NSE_CONTEXTMENU_H
#define TV_NSE_CONTEXTMENU_H

#include <memory>
#include <string>
#include <vector>

#include "NseTypes.h"
#include "com_object.h"

class CShellFolder;

// A menu the module builds for the handler.
class CNseContextMenu {
public:
    virtual ~CNseContextMenu() = default;
    // As IContextMenu's: the HRESULT goes back to the file manager.
    virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) = 0;
    virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
    // The selection's first absolute id list (null when the selection has
    // none, as in an ordinary file-system folder); the menu copies it.
    virtual HRESULT SetFolder(PCIDLIST_ABSOLUTE list) = 0;
    // The selection's file-system paths.
    virtual HRESULT SetFiles(const std::vector<std::u16string>& paths) = 0;
};

class CContextMenu final : public tvcom::AggregatableObject<IObjectWithSite, IContextMenu3, IShellExtInit> {
public:
    // IShellExtInit: ERROR_INVALID_DATA without a data object. When the
    // module builds its own menu (key 11) a new implementation gets the
    // selection's id list and paths; the first failure is returned.
    HRESULT Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY programKey) override;
    // Forwarded to the implementation; without one the menu adds nothing
    // (no ids used) and runs nothing (E_FAIL).
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    // S_OK, with the caller's buffer and result untouched.
    HRESULT GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* name, UINT size) override;
    HRESULT HandleMenuMsg(UINT message, WPARAM wparam, LPARAM lparam) override;
    HRESULT HandleMenuMsg2(UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
    HRESULT SetSite(IUnknown* site) override { return m_site.set(site); }
    HRESULT GetSite(REFIID riid, void** ppv) override { return m_site.get(riid, ppv); }

    const std::shared_ptr<CNseContextMenu>& implementation() const { return m_menu; }

private:
    HRESULT initialize(IDataObject* data);

    tvcom::SiteHolder m_site;
    std::shared_ptr<CNseContextMenu> m_menu;
};

// The canonical name of the command with that id: the namespace root's
// class id with 0xEFFE as its second part and the id as its third.
GUID NseCommandCanonicalName(UINT commandId);

// The command-bar commands of a folder: the owner window and the folder
// item's menu (owned by the provider from here, also on failure).
// HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE) when the menu has no
// "CommandMenu" sub-menu with at least one item.
HRESULT NseCreateExplorerCommandProvider(CShellFolder* folder, HWND owner, HMENU itemMenu, REFIID riid, void** ppv);

// An enumerator over these commands that holds its own references, asked
// for riid.
HRESULT NseCreateCommandEnumerator(std::vector<tvcom::ComPtr<IExplorerCommand>> commands, REFIID riid, void** ppv);

#endif
