// The context menu of remote items (see DriveContextMenu.h).
#include "DriveContextMenu.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "Account.h"
#include "AppError.h"
#include "CoreApi.h"
#include "DataObject.h"
#include "ErrorReport.h"
#include "FSItem.h"
#include "FileDialogHelper.h"
#include "FileLocksManager.h"
#include "ItemKeys.h"
#include "JsonText.h"
#include "LockPrompts.h"
#include "NseUtil.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "ShellModule.h"
#include "TransferController.h"
#include "com_runtime.h"
#include "com_text.h"
#include "node/FileLock.h"
#include "node/TransferSpec.h"
#include "qk/Localisation.h"
#include "shell_clipboard.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using tvcom::ComPtr;

// Compared with the item's type when the menu is built: a single selected item of this type gets
// Refresh and Preferences.
constexpr char kTypeAccount[] = "account";
// The folder item's refresh reason for a plain refresh.
constexpr int kRefreshPlain = 1;
// In-place rename: select, edit, deselect the others, make visible.
constexpr DWORD kRenameSelectFlags = 15;
// SHELLEXECUTEINFOW masks of opening a folder by its id list and class.
constexpr ULONG kExecuteIdList = 0x4;
constexpr ULONG kExecuteClassName = 0x1;
constexpr int kShowNormal = 1;
// The code carried by the AppError that open() raises when it runs on a background menu.
constexpr int kInvalidArgCode = 22;

// One row per command. The text is the key handed to the localisation lookup, and the verb is
// compared byte for byte, so "Copy" would not match "copy".
struct MenuEntry {
    DriveMenuCommand command;
    const char* text;
    const char* verb;  // accepted by InvokeCommand; null: none
};
// The table by command index; Paste is never shown.
constexpr MenuEntry kEntries[] = {
    {DriveMenuCommand::Open, "Open", nullptr},        {DriveMenuCommand::NewFolder, "New Folder", nullptr},
    {DriveMenuCommand::Copy, "Copy", "copy"},         {DriveMenuCommand::Paste, "", "paste"},
    {DriveMenuCommand::Delete, "Delete", "delete"},   {DriveMenuCommand::Rename, "Rename", "rename"},
    {DriveMenuCommand::Refresh, "Refresh", nullptr},  {DriveMenuCommand::Preferences, "Preferences", nullptr},
    {DriveMenuCommand::CheckIn, "Check in", nullptr}, {DriveMenuCommand::CheckOut, "Check out", nullptr},
    {DriveMenuCommand::Revert, "Revert", nullptr},
};

// The command's number is the row index, so the rows of kEntries must stay in the order of the
// enum. Delete is 4 and reads the fifth row; a row inserted in one place but not the other would
// give every later command the wrong text.
std::u16string menuText(DriveMenuCommand command) {
    return tvcom::utf8ToUtf16(TVLOCAL::text(kEntries[static_cast<int>(command)].text));
}

// Inserts items at a moving position with consecutive ids and records
// each command's offset.
class MenuFiller {
public:
    // The table is borrowed and must outlive the filler. It is not cleared here, so the caller
    // empties it before the first add.
    MenuFiller(HMENU menu, UINT index, UINT firstId, std::map<uint32_t, DriveMenuCommand>* table)
        : m_menu(menu), m_position(index), m_firstId(firstId), m_table(table) {}

    // The position it went to.
    UINT add(DriveMenuCommand command) {
        const UINT at = m_position;
        // The menu id and the table key come from the same offset, which moves on only in the next
        // statement. With index 5 and firstId 100, the first add goes to position 5 with id 100
        // and key 0; after a separator at 6, the next goes to position 7 with id 101 and key 1.
        InsertMenuW(m_menu, m_position++, MF_BYPOSITION | MF_STRING, m_firstId + m_offset, menuText(command).c_str());
        (*m_table)[m_offset++] = command;
        return at;
    }
    // Moves the position but not the offset, so command ids stay consecutive across separators.
    void separator() { InsertMenuW(m_menu, m_position++, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr); }
    // Separators are not counted, so this is also the highest offset used plus one, the number a
    // host expects back from QueryContextMenu.
    uint32_t count() const { return m_offset; }

private:
    HMENU m_menu;
    UINT m_position;
    UINT m_firstId;
    uint32_t m_offset = 0;
    std::map<uint32_t, DriveMenuCommand>* m_table;
};

bool hostIsFileManager() { return OS::isExplorerProcessName(OS::currentProcessName()); }

// The registration test comes first: a process that has no dialog helper counts as having no open
// dialog, and nothing is resolved.
bool fileDialogOpen() {
    if (!ServiceLocator::isRegistered<FileDialogHelper>()) return false;
    return ServiceLocator::resolveNamed<FileDialogHelper>()->hasActiveDialog();
}

// The local copy's path when it is a regular file inside the local cache
// folder once links are resolved; "" otherwise. The lock data that names it
// comes from a store others can write: a path it gives must not open an
// arbitrary program or document.
std::string safeLocalCopy(const std::string& path) {
    if (path.empty()) return std::string();
    std::error_code ec;
    // Both paths are made canonical before they are compared; a link inside the cache that points
    // elsewhere would otherwise look like a cached file. A missing cache folder sets the error
    // code and ends with "".
    const std::filesystem::path root = std::filesystem::canonical(localCacheRoot(), ec);
    if (ec) return std::string();
    const std::filesystem::path file = std::filesystem::canonical(path, ec);
    // canonical also fails for a file that does not exist. The regular-file test runs on the
    // resolved path, so a folder, or a link to one, is refused.
    if (ec || !std::filesystem::is_regular_file(file, ec)) return std::string();
    // With root /cache, the file /cache/a/b.txt gives a/b.txt and passes, while /other/x gives
    // ../other/x, whose first part is "..", and is refused. An empty result means that no relative
    // form exists.
    const std::filesystem::path inside = file.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") return std::string();
    return (root / inside).string();
}

// The lock's local copy is still arriving.
bool downloadPending(const Tavela::FileSystem::FSItem& item) {
    // A lock without tags, and one whose tags mark a new file, do not count as pending; otherwise
    // the transferCompleted flag decides.
    const auto lock = item.fileLock();
    return lock && lock->tags && !lock->tags->isNewFile && !lock->tags->transferCompleted;
}

// Each check-out's download and opening go on inside the lock manager.
void runLocks(const LockWork& work) {
    // An exception from any item leaves the function at once: the items after it are not tried,
    // and what was done for earlier ones is not undone here.
    auto locks = ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
    if (work.kind == LockWork::Kind::CheckOut) {
        Tavela::FileSystem::CheckoutOptions options;
        options.withDialogs = true;
        options.openAfterDownload = true;
        options.skipDownload = false;
        for (const auto& item : work.items) {
            // A file already checked out has its lock; asking again fails.
            if (!item || item->isLocked()) continue;
            (void)locks->checkoutRemoteFile(item, options);
        }
        // The command bar fills both the items and the locks whatever the kind. Returning here
        // keeps a check-out from going on to check in locks found in the same selection.
        return;
    }
    const bool revert = work.kind == LockWork::Kind::Revert;
    for (const auto& lock : work.locks) {
        if (!lock) continue;
        // The account is adopted before the check-in of the same lock; the order matters because
        // the check-in is the last thing done with the lock here.
        if (!work.accountId.empty()) locks->adoptAccount(lock, work.accountId);
        locks->checkin(lock, revert);
    }
}

DWORD lockWorkThread(void* data) {
    // The thread owns the work from its first statement, so it is freed on every way out.
    // runLockWork is noexcept, so no exception crosses the thread's entry point.
    std::unique_ptr<LockWork> work(static_cast<LockWork*>(data));
    runLockWork(*work);
    return 0;
}

}  // namespace

// ---- the lock work ----

HRESULT runReported(const char* where, HWND owner, const std::function<HRESULT()>& body) noexcept {
    try {
        // A failure code that the body returns passes through as it is, without a log line or a
        // box. Exceptions alone are turned into E_FAIL.
        return body();
    } catch (const AppError& e) {
        tv_log_err("%s: %s", where, e.what());
        // Showing the error may itself throw. This function is noexcept, so an exception leaving
        // the handler would end the host process; the inner try stops it.
        try {
            reportError(owner, e);
        } catch (...) {
            tv_log_err("%s: the error could not be shown", where);
        }
    } catch (const std::exception& e) {
        tv_log_err("%s: %s", where, e.what());
    } catch (...) {
        tv_log_err("%s: unknown error", where);
    }
    return E_FAIL;
}

void runLockWork(const LockWork& work) noexcept {
    TV_IGNORE_RESULT(runReported("LockWork", work.owner,
                                 [&] {
                                     // runLocks signals failure by throwing, so getting past it
                                     // means the whole loop was run.
                                     runLocks(work);
                                     return S_OK;
                                 }),
                     "the first failure ended the work and was shown");
    // The windows show what the work changed, also when it stopped early.
    TV_IGNORE_RESULT(runReported("LockWork: refreshing the windows", nullptr, OS::refreshTavelaShellWindows),
                     "a window left stale is refreshed by the next change");
    // Nothing waits for this thread when the file manager's process ends: the
    // log says whether the work was over by then.
    tv_log_dbg("LockWork: finished");
}

void startLockWork(LockWork work) {
    // The work moves to the heap because the thread can still be running after this function, and
    // the menu that called it, are gone.
    auto* data = new LockWork(std::move(work));
    // A started thread owns the data, so it must not be touched here after success. If no thread
    // started, nobody else will free it, hence the delete before the throw.
    if (!SHCreateThread(lockWorkThread, data, 0, nullptr)) {
        delete data;
        throw AppError(E_FAIL, "Failed to start the lock command.");
    }
}

// ---- set-up ----

DriveContextMenu::DriveContextMenu() = default;

DriveContextMenu::~DriveContextMenu() {
    // Both the folder's list and the selection's ids are clones made by this object, so they are
    // freed here; the folder and the data object are released by their holders.
    ILFree(m_folderList);
    for (PITEMID_CHILD id : m_selection) ILFree(id);
}

ComPtr<DriveContextMenu> DriveContextMenu::create(IUnknown* site, CShellFolder* folder, UINT count,
                                                  PCUITEMID_CHILD_ARRAY ids) {
    ComPtr<DriveContextMenu> menu = tvcom::makeCom<DriveContextMenu>();
    if (!menu) throw AppError(E_OUTOFMEMORY, "failed to create instance");
    menu->SetSite(site);
    // The folder must be set before the selection: setSelection asks it for the data object and
    // answers E_INVALIDARG without it. An AppError thrown here releases the half-made menu through
    // its ComPtr.
    menu->setFolder(folder);
    // Null ids leave the menu a background menu. When the selection has no data object the menu is
    // still returned: Copy then does nothing, and opening by download answers E_FAIL.
    if (ids) TV_IGNORE_RESULT(menu->setSelection(count, ids), "a selection without data object cannot copy");
    return menu;
}

void DriveContextMenu::setFolder(CShellFolder* folder) {
    // All checks come before any member changes, so a refused folder leaves the previous one in
    // place.
    if (!folder || !folder->GetFolderItem() || !folder->GetFolderIdList()) {
        tv_log_err("hr = %d\n", static_cast<int>(E_INVALIDARG));
        throw AppError(E_INVALIDARG, "The menu has no folder.");
    }
    // The old clone is freed first, which lets the folder be set more than once without leaking a
    // list.
    ILFree(m_folderList);
    m_folderList = ILClone(folder->GetFolderIdList());
    m_folder = ComPtr<CShellFolder>(folder);
}

HRESULT DriveContextMenu::setSelection(UINT count, PCUITEMID_CHILD_ARRAY ids) {
    // Set before anything can fail: even when this method returns an error, the menu has become a
    // selection menu.
    m_background = false;
    for (PITEMID_CHILD id : m_selection) ILFree(id);
    m_selection.clear();
    // Null ids are skipped, so the kept count can be lower than the one passed in; the request
    // below uses the kept size, not the argument.
    for (UINT i = 0; i < count; ++i)
        if (ids[i]) m_selection.push_back(ILCloneFirst(ids[i]));
    if (!m_folder || m_selection.empty()) return E_INVALIDARG;
    // The old data object goes before the new request, so if that request fails, Copy cannot put
    // the previous selection on the clipboard.
    m_data.reset();
    // Copies the pointers, not the ids, to get an array of const ids; ownership stays with
    // m_selection.
    const std::vector<PCUITEMID_CHILD> kept(m_selection.begin(), m_selection.end());
    return m_folder->GetUIObjectOf(nullptr, static_cast<UINT>(kept.size()), kept.data(), IID_IDataObject, nullptr,
                                   m_data.putVoid());
}

BaseItem* DriveContextMenu::folderItem() const {
    // The pointer is borrowed from the folder object, which m_folder keeps alive. It is null
    // without a folder and when the folder's item is not a remote item, so callers test it.
    return m_folder ? dynamic_cast<BaseItem*>(m_folder->GetFolderItem()) : nullptr;
}

DriveContextMenu::ItemList DriveContextMenu::getSelectedItems() {
    ItemList items;
    if (!m_folder) return items;
    for (PITEMID_CHILD id : m_selection) {
        // Every call builds its own item objects from the kept ids. A child that is not a remote
        // item is destroyed at the end of its turn and left out, so the list can be shorter than
        // m_selection.
        std::unique_ptr<CNseItem> child = m_folder->ChildFor(id);
        if (auto* remote = dynamic_cast<BaseItem*>(child.get())) {
            // Ownership passes from the unique_ptr to the shared_ptr in the list. Without the
            // release both would delete the same item.
            child.release();
            items.emplace_back(remote);
        }
    }
    return items;
}

BaseItem::FSItemList DriveContextMenu::selectedFsItems(const ItemList& items) {
    BaseItem::FSItemList fsItems;
    // Items without a file-system item are dropped, so callers can use the entries without a null
    // test.
    for (const ItemPtr& item : items)
        if (item && item->getFSItem()) fsItems.push_back(item->getFSItem());
    return fsItems;
}

HRESULT DriveContextMenu::GetSite(REFIID riid, void** ppv) { return m_site.get(riid, ppv); }

// ---- IContextMenu ----

HRESULT DriveContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT, UINT) {
    return runReported("DriveContextMenu::QueryContextMenu", nullptr, [&] { return build(menu, index, firstId); });
}

HRESULT DriveContextMenu::build(HMENU menu, UINT index, UINT firstId) {
    // Offsets from an earlier query stop being valid here. When the build fails before adding
    // anything, the table stays empty and InvokeCommand refuses every offset.
    m_commands.clear();
    ComPtr<IUnknown> host;
    // Asked anew for each query and kept: it hides Rename below, and later makes Refresh reload
    // the folder item as well.
    m_siteHasHostInterface = SUCCEEDED(m_site.get(IID_DriveHostSite, host.putVoid()));
    MenuFiller fill(menu, index, firstId, &m_commands);
    BaseItem* folder = folderItem();
    if (m_background) {
        if (!folder) return E_FAIL;
        // Refresh and Preferences appear on the background of a folder without an account. If New
        // Folder is allowed there too, the offsets are Refresh 0, Preferences 1 and New Folder 2,
        // and the result is 3.
        if (!folder->getAccount()) {
            fill.separator();
            fill.add(DriveMenuCommand::Refresh);
            fill.add(DriveMenuCommand::Preferences);
        }
        const auto folderFs = folder->getFSItem();
        if (folderFs && folderFs->canMkdir()) {
            fill.separator();
            fill.add(DriveMenuCommand::NewFolder);
        }
        // Severity and facility 0 make a success code whose low word is the count, which tells the
        // host how many ids are taken.
        return MAKE_HRESULT(0, 0, fill.count());
    }
    const ItemList items = getSelectedItems();
    const BaseItem::FSItemList fsItems = selectedFsItems(items);
    // A selection without file-system items is not an error: the menu stays as it was and the host
    // is told that no ids were used.
    if (fsItems.empty()) return MAKE_HRESULT(0, 0, 0);
    const auto& first = fsItems.front();
    const LockSummary summary = summarizeSelection(fsItems, first->accountId());
    bool hasOpen = false;
    UINT openAt = 0;
    // The first item alone decides whether Open is offered, whatever the others are. Inside an
    // open file dialog it is left out, which also leaves the menu without a default item from
    // here.
    if ((first->isFolder() || first->type() == kItemTypeFile) && !fileDialogOpen()) {
        openAt = fill.add(DriveMenuCommand::Open);
        hasOpen = true;
    }
    if (fsItems.size() == 1 && first->type() == kTypeAccount) {
        fill.separator();
        fill.add(DriveMenuCommand::Refresh);
        fill.add(DriveMenuCommand::Preferences);
    }
    if (summary.canCheckIn) fill.add(DriveMenuCommand::CheckIn);
    if (summary.canRevert()) fill.add(DriveMenuCommand::Revert);
    // Checking out is offered in the file manager's own process only; check-in and revert have no
    // such limit.
    if (summary.canCheckOut && hostIsFileManager()) fill.add(DriveMenuCommand::CheckOut);
    if (first->canRead()) {
        fill.separator();
        fill.add(DriveMenuCommand::Copy);
    }
    if (summary.canDelete || summary.canRename) {
        fill.separator();
        if (summary.canDelete) fill.add(DriveMenuCommand::Delete);
        if (summary.canRename && !m_siteHasHostInterface) fill.add(DriveMenuCommand::Rename);
    }
    // TRUE means that openAt is a position, not an id. It is still right here because everything
    // after Open was inserted behind it.
    if (hasOpen) SetMenuDefaultItem(menu, openAt, TRUE);
    return MAKE_HRESULT(0, 0, fill.count());
}

HRESULT DriveContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    if (!info) return E_INVALIDARG;
    // Kept before the command runs, since the delete and discard questions and the lock work take
    // their owner window from this member.
    m_owner = info->hwnd;
    DriveMenuCommand command = DriveMenuCommand::Open;
    // lpVerb is either a string or a small number stored in the pointer. This must be settled
    // before strcmp, which would otherwise read memory at an address such as 2.
    if (!IS_INTRESOURCE(info->lpVerb)) {
        bool known = false;
        for (const MenuEntry& entry : kEntries) {
            // Verbs are matched against the fixed table, not against m_commands, so a host can
            // send "paste" or "delete" without having built the menu.
            if (entry.verb && std::strcmp(entry.verb, info->lpVerb) == 0) {
                command = entry.command;
                known = true;
            }
        }
        if (!known) return E_INVALIDARG;
    } else {
        // The number is an offset from firstId, not the menu id: with firstId 100, a pick of id
        // 102 arrives as 2.
        const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->lpVerb));
        const auto found = m_commands.find(offset);
        // An offset this menu never handed out names no command: running
        // Open for it would act on a pick the user never made.
        if (found == m_commands.end()) return E_INVALIDARG;
        command = found->second;
    }
    return runReported("DriveContextMenu::InvokeCommand", nullptr, [&] { return run(command, info); });
}

HRESULT DriveContextMenu::GetCommandString(uintptr_t offset, UINT, UINT*, char*, UINT) {
    return m_commands.count(static_cast<uint32_t>(offset)) ? S_OK : S_FALSE;
}

HRESULT DriveContextMenu::run(DriveMenuCommand command, CMINVOKECOMMANDINFO* info) {
    BaseItem* folder = folderItem();
    switch (command) {
    // A failure code from open is dropped, but an AppError it throws still reaches runReported in
    // InvokeCommand and is shown.
    case DriveMenuCommand::Open: TV_IGNORE_RESULT(open(info), "what failed to open was logged or shown"); return S_OK;
    case DriveMenuCommand::NewFolder:
        if (folder) TV_IGNORE_RESULT(folder->onNewFolder(m_site.unknown()), "the folder item reports its error");
        return S_OK;
    case DriveMenuCommand::Copy:
        // The clipboard takes its own reference, so the copied data stays available after this
        // menu is released.
        if (m_data) return OleSetClipboard(m_data.get());
        return S_OK;
    case DriveMenuCommand::Paste: return paste();
    case DriveMenuCommand::Delete: return deleteSelection();
    case DriveMenuCommand::Rename: return rename();
    case DriveMenuCommand::Refresh:
        ServiceLocator::resolveNamed<CoreApi>()->loadSettings();
        if (m_siteHasHostInterface && folder)
            TV_IGNORE_RESULT(folder->Refresh(kRefreshPlain, 0, 0), "a stale listing refreshes next time");
        TV_IGNORE_RESULT(OS::refreshTavelaShellWindows(), "a stale window refreshes next time");
        return S_OK;
    // The braces give the account its own scope; without them the later case labels would jump
    // over its initialisation, which does not compile.
    case DriveMenuCommand::Preferences: {
        std::shared_ptr<Tavela::FileSystem::Account> account;
        if (m_background) {
            if (folder) account = folder->getAccount();
        } else {
            const ItemList items = getSelectedItems();
            if (!items.empty()) account = items.front()->getAccount();
        }
        // Without an account the dialog is asked for with an empty id.
        ServiceLocator::resolveNamed<CoreApi>()->showAccountDialog(account ? account->id : std::string());
        return S_OK;
    }
    case DriveMenuCommand::CheckIn: checkInSelection(false); return S_OK;
    case DriveMenuCommand::Revert: checkInSelection(true); return S_OK;
    case DriveMenuCommand::CheckOut: checkOutSelection(); return S_OK;
    }
    // Each enumerator returns from its case above, so this is reached only by a value outside the
    // enum.
    tv_log_err("DriveContextMenu::InvokeCommand - Invalid menu items");
    return S_OK;
}

HRESULT DriveContextMenu::paste() {
    ComPtr<IDataObject> clip;
    // An empty clipboard has nothing to paste: no request goes out.
    if (FAILED(OleGetClipboard(clip.put())) || !clip) return S_OK;
    // The target is the folder the menu belongs to, also when items are selected: a paste never
    // goes into the selected item.
    BaseItem* folder = folderItem();
    if (!folder) return S_OK;
    NseCommand command;
    // The command borrows the pointer; clip holds the reference until doPaste has returned.
    command.dataObject = clip.get();
    folder->doPaste(&command);
    return S_OK;
}

HRESULT DriveContextMenu::deleteSelection() {
    BaseItem* folder = folderItem();
    if (!folder) return S_OK;
    // The items are gathered before the question, so the number confirmed is the number passed to
    // doDelete. Answering no counts as success.
    const BaseItem::FSItemList chosen = selectedFsItems(getSelectedItems());
    if (!folder->confirmDelete(m_owner, chosen.size())) return S_OK;
    // A failed delete raises before the shell is told of anything.
    folder->doDelete(chosen);
    for (PITEMID_CHILD id : m_selection) {
        // The shell needs absolute lists, so each child id is joined to the folder's list. The
        // flush flag makes the call wait for delivery before the joined list is freed.
        PIDLIST_ABSOLUTE gone = ILCombine(m_folderList, id);
        SHChangeNotify(SHCNE_DELETE, SHCNF_IDLIST | SHCNF_FLUSH, gone, nullptr);
        ILFree(gone);
    }
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSH, m_folderList, nullptr);
    return S_OK;
}

HRESULT DriveContextMenu::rename() {
    ComPtr<IServiceProvider> provider;
    // Nothing is renamed here: the site's folder view is asked to select the item and start
    // editing its name. A menu without a site that offers services cannot do this and answers
    // E_NOINTERFACE.
    HRESULT hr = m_site.get(IID_IServiceProvider, provider.putVoid());
    if (FAILED(hr)) return E_NOINTERFACE;
    ComPtr<IFolderView2> view;
    hr = provider->QueryService(SID_SFolderView, IID_IFolderView2, view.putVoid());
    if (FAILED(hr)) return hr;
    // Rename is offered for exactly one item: the selected one.
    if (m_selection.empty()) return E_FAIL;
    PCUITEMID_CHILD ids[] = {m_selection.front()};
    return view->SelectAndPositionItems(1, ids, nullptr, kRenameSelectFlags);
}

// ---- Open ----

HRESULT DriveContextMenu::open(CMINVOKECOMMANDINFO* info) {
    if (m_background) throw AppError(kInvalidArgCode, "Open is not support for folder without selection");
    const ItemList items = getSelectedItems();
    if (items.empty()) return E_FAIL;
    auto first = items.front()->getFSItem();
    // A link is judged by its target, so a link to a folder takes the folder path below.
    if (first && first->target()) first = first->target();
    if (items.size() == 1 && first && first->isFolder()) {
        const HRESULT hr = openFolder(m_selection.front(), info->hwnd);
        // A folder that could not be opened falls through to the local-copy loop instead of ending
        // the command.
        if (SUCCEEDED(hr)) return hr;
    }
    bool opened = false;
    for (const ItemPtr& item : items) {
        const auto fs = item->getFSItem();
        if (!fs || !fs->hasLocalItem()) continue;
        // One pending download ends the whole command; files opened earlier in the loop stay open.
        if (downloadPending(*fs)) {
            showDownloadIncomplete();
            return E_FAIL;
        }
        const std::string local = safeLocalCopy(fs->localPath());
        if (local.empty()) {
            tv_log_err("DriveContextMenu::Open: the local copy is not a file in the local cache");
            // A refused path does not count as opened, so when nothing else opens, a file can
            // still be fetched by downloadAndOpen.
            continue;
        }
        // Held in a variable because the record below stores only a pointer into it, which must
        // stay valid through the call.
        const std::u16string file = tvcom::utf8ToUtf16(local);
        SHELLEXECUTEINFOW execute{};
        execute.cbSize = sizeof execute;
        execute.hwnd = info->hwnd;
        execute.lpVerb = u"open";
        execute.lpFile = file.c_str();
        execute.nShow = kShowNormal;
        if (!ShellExecuteExW(&execute)) tv_log_err("DriveContextMenu::Open failed %d", static_cast<int>(E_FAIL));
        opened = true;
    }
    if (opened) return S_OK;
    // Reached when no item was opened. With three files of which one has a local copy, that copy
    // opens and no download starts.
    if (items.front()->getType() == kItemTypeFile) return downloadAndOpen();
    return S_OK;
}

HRESULT DriveContextMenu::openFolder(PCUITEMID_CHILD id, HWND window) {
    PIDLIST_ABSOLUTE list = ILCombine(m_folderList, id);
    if (!list) return E_OUTOFMEMORY;
    ComPtr<IShellBrowser> browser;
    HRESULT hr;
    // A window that has a shell browser navigates in place; otherwise the shell is asked to open
    // the folder. Both ways meet at the single ILFree below, so a new early return must free the
    // list too.
    if (SUCCEEDED(NseFindBrowserForWindow(window, browser.put())) && browser) {
        hr = browser->BrowseObject(list, SBSP_OPENMODE);
    } else {
        SHELLEXECUTEINFOW execute{};
        execute.cbSize = sizeof execute;
        execute.fMask = kExecuteIdList | kExecuteClassName;
        execute.hwnd = window;
        // Opened as a folder by its id list: the class the mask names is
        // "Folder", which this platform's record has no field for.
        execute.lpVerb = u"open";
        execute.nShow = kShowNormal;
        execute.lpIDList = list;
        hr = ShellExecuteExW(&execute) ? S_OK : E_FAIL;
        if (FAILED(hr)) tv_log_err("DriveContextMenu::Open failed %d", static_cast<int>(hr));
    }
    ILFree(list);
    return hr;
}

HRESULT DriveContextMenu::downloadAndOpen() {
    auto core = ServiceLocator::resolveNamed<CoreApi>();
    auto controller = ServiceLocator::resolveNamed<TransferController>();
    if (!m_data) return E_FAIL;
    std::string text;
    // The data object describes the whole selection as JSON text, so the download is not limited
    // to the first item.
    HRESULT hr = NseGetTransferRequest(m_data.get(), &text);
    if (FAILED(hr)) return hr;
    auto request = fromJsonText<Tavela::Node::V2::TransferSpecCollection>(text);
    if (!request || request->transferSpecs.empty() || !request->transferSpecs.front()) return E_FAIL;
    // A reference, not a copy: settings created in the next line must land in the request itself,
    // or openWhenDone would be lost.
    auto& settings = request->transferSpecs.front()->tavelaConnectSettings;
    if (!settings) settings = std::make_shared<Tavela::Node::V2::TavelaConnectSettings>();
    settings->openWhenDone = true;
    const std::string folder = core->chooseDownloadDir();
    // No folder chosen means that the user cancelled, which is not a failure.
    if (folder.empty()) return S_OK;
    // The transfer goes on without the menu; its errors reach the user there.
    (void)controller->requestTransfer(request, folder);
    return S_OK;
}

// ---- lock commands ----

void DriveContextMenu::checkInSelection(bool revert) {
    BaseItem* folder = folderItem();
    // Caught here rather than in InvokeCommand, which reports without an owner, so that the error
    // box belongs to the user's window.
    const HRESULT hr = runReported("DriveContextMenu::checkInSelection", m_owner, [&] {
        if (revert && !confirmDiscard(m_owner)) return S_OK;
        LockWork work;
        work.kind = revert ? LockWork::Kind::Revert : LockWork::Kind::CheckIn;
        work.owner = m_owner;
        const auto folderFs = folder ? folder->getFSItem() : nullptr;
        work.accountId = folderFs ? folderFs->accountId() : std::string();
        // The locks are collected on the menu's thread; the worker gets shared pointers and has no
        // need of the menu. Items without a lock are passed over.
        for (const auto& item : selectedFsItems(getSelectedItems()))
            if (item->fileLock()) work.locks.push_back(item->fileLock());
        startLockWork(std::move(work));
        return S_OK;
    });
    // Once started, the worker refreshes the windows itself, so this covers the case where it
    // never started.
    if (FAILED(hr)) TV_IGNORE_RESULT(OS::refreshTavelaShellWindows(), "a stale window refreshes next time");
}

void DriveContextMenu::checkOutSelection() {
    LockWork work;
    work.kind = LockWork::Kind::CheckOut;
    work.owner = m_owner;
    // Locked items are not filtered out here; runLocks skips them when their turn comes. A thread
    // that cannot start raises an AppError, which InvokeCommand's runReported shows.
    work.items = selectedFsItems(getSelectedItems());
    startLockWork(std::move(work));
}

}  // namespace Didez
