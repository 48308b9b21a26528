// The checked-out files' menu (see CheckoutContextMenu.h).
#include "CheckoutContextMenu.h"

#include <cerrno>
#include <string>
#include <utility>

#include "AppError.h"
#include "DriveContextMenu.h"
#include "ErrorReport.h"
#include "ItemIds.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "com_text.h"
#include "node/FileLock.h"
#include "qk/Localisation.h"
#include "shell_idlist.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"
#include "ui_window.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;

// These strings are passed to localised as look-up keys, so a changed wording here also changes
// what is looked up.
constexpr char kOpenText[] = "Open";
constexpr char kCheckInText[] = "Check in";
constexpr char kRevertText[] = "Revert";
constexpr char kNotDownloadedText[] = "Download has not completed.";
constexpr char kErrorCaption[] = "Error";
constexpr char kDiscardText[] = "Are you sure you want to discard your changes to the selected files?";
constexpr char kDiscardCaption[] = "Discard Changes";
constexpr char kOpenFailed[] = "CheckoutContextMenu::Open failed %d";
constexpr char16_t kOpenVerb[] = u"open";
constexpr char16_t kFolderClass[] = u"Folder";

// The English text is the look-up key.
std::u16string localised(const char* english) { return tvcom::utf8ToUtf16(TVLOCAL::text(english)); }

}  // namespace

CheckoutContextMenu::CheckoutContextMenu() = default;

// The folder list and the ids are raw copies made by setFolder and setSelection, so they are freed
// by hand here; the folder pointer and the site release themselves.
CheckoutContextMenu::~CheckoutContextMenu() {
    ILFree(m_folderList);
    for (PITEMID_CHILD id : m_selection) ILFree(id);
}

IContextMenu* CheckoutContextMenu::create(IUnknown* site, CShellFolder* folder, PCIDLIST_ABSOLUTE folderList,
                                          UINT count, PCUITEMID_CHILD_ARRAY ids) {
    // The smart pointer owns the menu while it is being filled, so an exception from setFolder or
    // setSelection releases the half-made object.
    tvcom::ComPtr<CheckoutContextMenu> menu = tvcom::makeCom<CheckoutContextMenu>();
    if (!menu) throw AppError(E_OUTOFMEMORY, "failed to create instance");
    TV_IGNORE_RESULT(menu->SetSite(site), "keeping a site cannot fail");
    menu->setFolder(folder, folderList);
    menu->setSelection(count, ids);
    IContextMenu* out = nullptr;
    // QueryInterface adds the reference the caller receives. The smart pointer drops its own on
    // return, which leaves exactly one.
    const HRESULT hr = menu->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&out));
    if (FAILED(hr)) throw AppError(hr, "failed to create instance");
    return out;
}

void CheckoutContextMenu::setFolder(CShellFolder* folder, PCIDLIST_ABSOLUTE folderList) {
    // A folder object that has no folder item is refused like a null argument, since selectedItems
    // has to turn ids back into items through that folder.
    const HRESULT hr = !folder || !folderList || !folder->GetFolderItem() ? E_INVALIDARG : S_OK;
    if (FAILED(hr)) {
        tv_log_dbg("hr = %d", static_cast<int>(hr));
        throw AppError(hr, "");
    }
    // The new list is cloned before the old one is freed, so running out of memory leaves the
    // earlier folder and list in place.
    PIDLIST_ABSOLUTE copy = ILClone(folderList);
    if (!copy) throw AppError(E_OUTOFMEMORY, "");
    ILFree(m_folderList);
    m_folderList = copy;
    m_folder = tvcom::ComPtr<CShellFolder>(folder);
}

void CheckoutContextMenu::setSelection(UINT count, PCUITEMID_CHILD_ARRAY ids) {
    // The raw count is kept, null entries included, and it decides whether Open is offered. With
    // ids of {null, x} the count is 2 while m_selection holds one copy.
    m_count = count;
    for (PITEMID_CHILD id : m_selection) ILFree(id);
    m_selection.clear();
    if (!ids) return;
    for (UINT i = 0; i < count; ++i) {
        if (!ids[i]) continue;
        BYTE kind = 0;
        std::string text;
        // One checked-out file in the selection is enough to leave folder mode, and nothing in
        // this class turns it back on. An id that cannot be read leaves the mode as it was but is
        // still copied below.
        if (readTextItemId(ids[i], &kind, &text) && kind == kKindCheckedOutFile) m_folderMode = false;
        if (PITEMID_CHILD copy = ILCloneFirst(ids[i])) m_selection.push_back(copy);
    }
}

// Turns the stored ids into new items on each call. The result can be shorter than the selection,
// so its indexes must not be matched against m_selection.
std::vector<std::unique_ptr<CheckoutItem>> CheckoutContextMenu::selectedItems() {
    std::vector<std::unique_ptr<CheckoutItem>> items;
    if (!m_folder) return items;
    for (PITEMID_CHILD id : m_selection) {
        std::unique_ptr<CNseItem> item = m_folder->ChildFor(id);
        // The cast comes before the release: a null item or one of another kind fails it and stays
        // with the unique_ptr, which frees it. Only a checkout item changes owner.
        if (auto* checkout = dynamic_cast<CheckoutItem*>(item.get())) {
            item.release();
            items.emplace_back(checkout);
        }
    }
    return items;
}

std::vector<CheckoutContextMenu::LockPtr> CheckoutContextMenu::selectedLocks(
    const std::vector<std::unique_ptr<CheckoutItem>>& items) {
    // There is one entry per item in the same order, so an item without a lock still puts its null
    // pointer in the list.
    std::vector<LockPtr> locks;
    locks.reserve(items.size());
    for (const auto& item : items) locks.push_back(item->getLock());
    return locks;
}

// ---- the menu ----

void CheckoutContextMenu::addMenuItem(HMENU menu, uint32_t verb, const std::u16string& text, UINT* position,
                                      UINT* commandId) {
    // The offset is the map's size before the insertion, so the offsets run 0, 1, 2 in the order
    // of the calls. The command id moves on by one each time as well, which keeps it equal to the
    // first id plus the offset.
    const auto offset = static_cast<uint32_t>(m_offsetToVerb.size());
    m_offsetToVerb[offset] = verb;
    m_verbToOffset[verb] = offset;
    TV_IGNORE_RESULT(InsertMenuW(menu, *position, MF_BYPOSITION | MF_STRING, *commandId, text.c_str()),
                     "a menu that refuses the item shows the others");
    ++*position;
    ++*commandId;
}

HRESULT CheckoutContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT, UINT) {
    return reportedCall("CheckoutContextMenu::QueryContextMenu", nullptr, [&]() -> HRESULT {
        // The offsets are counted from the size of these maps, so a second query of the same menu
        // object must start with both empty.
        m_verbToOffset.clear();
        m_offsetToVerb.clear();
        // Position and command id advance separately because the separator takes a position but no
        // id. For a file with index 5 and firstId 100, Open is at position 5 with id 100, the
        // separator at 6, Check in at 7 with id 101 and Revert at 8 with id 102.
        UINT position = index;
        UINT commandId = firstId;
        const bool withOpen = m_count != 0;
        if (withOpen) addMenuItem(menu, kVerbOpen, localised(kOpenText), &position, &commandId);
        if (!m_folderMode) {
            TV_IGNORE_RESULT(InsertMenuW(menu, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr),
                             "a missing separator hides nothing");
            ++position;
            addMenuItem(menu, kVerbCheckIn, localised(kCheckInText), &position, &commandId);
            addMenuItem(menu, kVerbRevert, localised(kRevertText), &position, &commandId);
        }
        // FALSE makes the first number a command id, not a position. The look-up runs only when
        // Open was added, because operator[] would otherwise create an entry for it.
        if (withOpen)
            TV_IGNORE_RESULT(SetMenuDefaultItem(menu, firstId + m_verbToOffset[kVerbOpen], FALSE),
                             "the menu still works without a default");
        // The shell reads the number of command ids used from the code part of the result: 3 for a
        // file's menu, 1 for the folder's, 0 when nothing is selected.
        return MAKE_HRESULT(0, 0, static_cast<unsigned>(m_offsetToVerb.size()));
    });
}

HRESULT CheckoutContextMenu::GetCommandString(uintptr_t offset, UINT, UINT*, char*, UINT) {
    return m_offsetToVerb.count(static_cast<uint32_t>(offset)) ? S_OK : S_FALSE;
}

HRESULT CheckoutContextMenu::InvokeCommand(CMINVOKECOMMANDINFO* info) {
    if (!info) return E_INVALIDARG;
    // Kept for checkIn, which uses it as the owner of its question and of the work it starts.
    m_owner = info->hwnd;
    // Only what the menu handed out runs: a verb given as text, or an
    // offset the menu did not use, names no command of ours.
    if (!IS_INTRESOURCE(info->lpVerb)) return E_INVALIDARG;
    const auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->lpVerb));
    const auto found = m_offsetToVerb.find(offset);
    if (found == m_offsetToVerb.end()) return E_INVALIDARG;
    const uint32_t verb = found->second;
    return reportedCall("CheckoutContextMenu::InvokeCommand", nullptr, [&]() -> HRESULT {
        if (verb == kVerbOpen) {
            TV_IGNORE_RESULT(open(*info), "Open tells the user itself; the menu answers that it ran");
            return S_OK;
        }
        // Open was handled above, so the verb left is Check in or Revert, and the flag tells them
        // apart.
        return checkIn(verb == kVerbRevert);
    });
}

// ---- the commands ----

HRESULT CheckoutContextMenu::open(const CMINVOKECOMMANDINFO& info) {
    if (m_folderMode) return browseIntoFolder(info.hwnd);
    // The files are opened in order and the first that fails a check ends the loop. If the second
    // of three is not downloaded, the first is already open and the third is not tried. A failed
    // launch is only logged, and the loop goes on.
    for (const auto& item : selectedItems()) {
        const LockPtr lock = item->getLock();
        if (!lock || !lock->tags) return E_FAIL;
        // A new file has no download to wait for, so the transfer flag counts only for the others.
        if (!lock->tags->isNewFile && !lock->tags->transferCompleted) {
            TV_IGNORE_RESULT(
                MessageBoxW(nullptr, localised(kNotDownloadedText).c_str(), localised(kErrorCaption).c_str(), MB_OK),
                "the box has only OK");
            return E_FAIL;
        }
        // Only a regular file inside the cache folder, named by the path
        // recomputed from the remote path, is handed to a program.
        const std::string local = item->localCopyPath();
        tv_stat st{};
        if (local.empty() || tv_file_stat(local.c_str(), &st, 0) != TV_OK || st.type != TV_FILE_TYPE_REG) return E_FAIL;
        const std::u16string file = tvcom::utf8ToUtf16(local);
        SHELLEXECUTEINFOW execute{};
        execute.cbSize = sizeof execute;
        execute.hwnd = info.hwnd;
        execute.lpVerb = kOpenVerb;
        execute.lpFile = file.c_str();
        execute.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&execute)) tv_log_err(kOpenFailed, errno);
    }
    return S_OK;
}

HRESULT CheckoutContextMenu::browseIntoFolder(HWND owner) {
    // Only the first selected id is browsed into; further ones are ignored.
    if (m_selection.empty()) return E_FAIL;
    // The destructor frees the combined list on each of the returns below.
    struct Combined {
        PIDLIST_ABSOLUTE list;
        ~Combined() { ILFree(list); }
    } combined{ILCombine(m_folderList, m_selection.front())};
    if (!combined.list) return E_OUTOFMEMORY;
    tvcom::ComPtr<IShellBrowser> browser;
    // A shell window that matches the owner is navigated itself. Without one, the folder is opened
    // through ShellExecuteExW.
    if (SUCCEEDED(CheckoutItem::browserOfWindow(owner, &browser)))
        return browser->BrowseObject(combined.list, SBSP_OPENMODE);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    // These flags make ShellExecuteExW take the target from lpIDList and the handler from lpClass,
    // so no file path is needed.
    execute.fMask = SEE_MASK_IDLIST | SEE_MASK_CLASSNAME;
    execute.hwnd = owner;
    execute.lpVerb = kOpenVerb;
    execute.lpClass = kFolderClass;
    execute.lpIDList = combined.list;
    execute.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&execute)) return S_OK;
    tv_log_err(kOpenFailed, errno);
    return E_FAIL;
}

HRESULT CheckoutContextMenu::checkIn(bool revert) {
    // Any answer but Yes ends here with S_OK, before a lock is read: declining is not an error.
    if (revert &&
        MessageBoxW(m_owner, localised(kDiscardText).c_str(), localised(kDiscardCaption).c_str(), MB_YESNO) != IDYES)
        return S_OK;
    // The same work as the lock commands of the remote items: the locks in
    // order, the first refusal shown, the windows refreshed after.
    LockWork work;
    work.kind = revert ? LockWork::Kind::Revert : LockWork::Kind::CheckIn;
    work.owner = m_owner;
    // The items are temporaries that are gone after this statement; the work keeps just their
    // locks.
    work.locks = selectedLocks(selectedItems());
    startLockWork(std::move(work));
    return S_OK;
}

}  // namespace Didez
