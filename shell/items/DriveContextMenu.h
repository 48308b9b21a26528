// Didez::DriveContextMenu: the context menu of remote files and folders and
// of a remote folder's background. It offers Open, New Folder, Copy,
// Delete, Rename, Refresh, Preferences and the lock commands Check in,
// Check out and Revert, each only where the selection's items, their lock
// summary, the host program and an open file dialog allow it. The lock
// commands run on a detached thread so the file manager's thread returns
// at once; every error reaches the user through the error reporter.
//
// The folder it belongs to is the folder object the creating item lives in
// (this platform has no desktop folder to bind an id list from); the owner
// window of its boxes is the window the command was invoked from.
//
// Thread rule: apartment model; every call comes on the thread that made
// the menu. Worker threads own copies of what they work on and outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BaseItem.h"
#include "LockSummary.h"
#include "com_object.h"

class CShellFolder;

namespace Didez {

// The commands, in the order of their index.
enum class DriveMenuCommand : int {
    Open = 0,
    NewFolder,
    Copy,
    Paste,  // never in the menu; reached by the verb "paste"
    Delete,
    Rename,
    Refresh,
    Preferences,
    CheckIn,
    CheckOut,
    Revert,
};

class DriveContextMenu final : public tvcom::ComObject<IObjectWithSite, IContextMenu> {
public:
    using ItemPtr = std::shared_ptr<BaseItem>;
    using ItemList = std::vector<ItemPtr>;

    DriveContextMenu();
    ~DriveContextMenu() override;
    DriveContextMenu(const DriveContextMenu&) = delete;
    DriveContextMenu& operator=(const DriveContextMenu&) = delete;

    // Made, given the site and the folder and, for a selection, the child
    // ids (kind 0 of the folder's requests); AppError "failed to create
    // instance" when it cannot be made.
    static tvcom::ComPtr<DriveContextMenu> create(IUnknown* site, CShellFolder* folder, UINT count,
                                                  PCUITEMID_CHILD_ARRAY ids);

    // The folder (held) and a copy of its absolute id list. AppError
    // E_INVALIDARG without a folder or a folder item.
    void setFolder(CShellFolder* folder);
    // Makes this a selection menu: copies of the first id of each child id
    // and the folder's data object for them (its HRESULT).
    HRESULT setSelection(UINT count, PCUITEMID_CHILD_ARRAY ids);

    // The kept children that are remote items, in order.
    ItemList getSelectedItems();
    static BaseItem::FSItemList selectedFsItems(const ItemList& items);

    // IContextMenu: the number of commands inserted, E_FAIL on an error
    // (reported without owner).
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
    // E_INVALIDARG for a verb other than "copy", "rename", "delete" and
    // "paste" and for an offset the last QueryContextMenu did not hand
    // out: nothing runs.
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    // Writes no text: S_OK for an offset handed out, S_FALSE otherwise.
    HRESULT GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* name, UINT size) override;
    HRESULT SetSite(IUnknown* site) override { return m_site.set(site); }
    HRESULT GetSite(REFIID riid, void** ppv) override;

    bool isBackgroundMenu() const { return m_background; }
    // The command table of the last QueryContextMenu (offset -> command).
    const std::map<uint32_t, DriveMenuCommand>& commands() const { return m_commands; }

private:
    HRESULT build(HMENU menu, UINT index, UINT firstId);
    HRESULT run(DriveMenuCommand command, CMINVOKECOMMANDINFO* info);
    HRESULT open(CMINVOKECOMMANDINFO* info);
    HRESULT openFolder(PCUITEMID_CHILD id, HWND window);
    HRESULT downloadAndOpen();
    HRESULT rename();
    HRESULT deleteSelection();
    HRESULT paste();
    void checkInSelection(bool revert);
    void checkOutSelection();
    BaseItem* folderItem() const;

    tvcom::SiteHolder m_site;
    bool m_siteHasHostInterface = false;
    bool m_background = true;
    PIDLIST_ABSOLUTE m_folderList = nullptr;
    tvcom::ComPtr<CShellFolder> m_folder;
    std::vector<PITEMID_CHILD> m_selection;
    tvcom::ComPtr<IDataObject> m_data;
    HWND m_owner = nullptr;
    std::map<uint32_t, DriveMenuCommand> m_commands;
};

// The lock work of a menu or a command-bar command, on a thread of its
// own: each check-out's download goes on inside the lock manager; the first
// error ends the loop and reaches the user, owned by the given window; the
// file manager's windows are refreshed afterwards.
struct LockWork {
    enum class Kind { CheckOut, CheckIn, Revert };
    Kind kind = Kind::CheckOut;
    std::string accountId;  // adopted by each lock before its check-in; "" adopts nothing
    HWND owner = nullptr;
    BaseItem::FSItemList items;                                      // check-out
    std::vector<std::shared_ptr<Tavela::Node::V3::FileLock>> locks;  // check-in, revert
};
// Runs a COM method's body: nothing escapes. An AppError is shown to the
// user, owned by the window; any other error is logged; both answer E_FAIL.
HRESULT runReported(const char* where, HWND owner, const std::function<HRESULT()>& body) noexcept;
// Runs the work here; never throws.
void runLockWork(const LockWork& work) noexcept;
// Runs the work on a detached thread; AppError when none can start.
void startLockWork(LockWork work);

}  // namespace Didez
