// The module's answer to the lock store's events (see ShellModule.h): the
// file-system cache brought up to date, then the watched dialog or the open
// windows told which item or folder to show again.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "AppError.h"
#include "ExtensionUi.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "com_object.h"
#include "com_runtime.h"
#include "com_text.h"
#include "node/FileLock.h"
#include "shell_idlist.h"
#include "shell_nsapi.h"
#include "shell_prop.h"
#include "shell_scripted.h"
#include "shell_windows.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::Foundation::ServiceLocator;
using tvcom::ComPtr;

// The kind of "My Checkouts" in a window's second element: the window shows
// checked-out files, whose list follows the lock count.
constexpr BYTE kKindMyCheckouts = 0xD0;
constexpr UINT kCheckoutsElement = 1;
// The code of the error a failed check-out is shown as (the lock manager's
// own, for a transfer that did not finish).
constexpr int kCheckoutFailedCode = 0;

// Frees an id list from the task allocator when it goes.
struct OwnedList {
    PIDLIST_ABSOLUTE list = nullptr;
    ~OwnedList() { ILFree(list); }
};

bool showsCheckouts(PCIDLIST_ABSOLUTE folder) {
    return tvshell::ilCount(folder) > kCheckoutsElement &&
           tvshell::ilKind(tvshell::ilAt(folder, kCheckoutsElement)) == kKindMyCheckouts;
}

// Whether the lock's tags name a file the cache folder may hold: the
// remote path is checked and its local copy recomputed inside the cache,
// and a stored local path, when given, lies inside the cache folder too.
bool namesOurFile(Tavela::FileSystem::FileLocksManager& locks, const ShellModule::LockPtr& lock) {
    if (locks.localCopyOf(lock).empty()) return false;
    const std::string& stored = lock->tags->localPath;
    if (stored.empty()) return true;
    const std::filesystem::path root = std::filesystem::path(locks.cacheRoot()).lexically_normal();
    const std::filesystem::path local = std::filesystem::path(stored).lexically_normal();
    const auto mismatch = std::mismatch(root.begin(), root.end(), local.begin(), local.end());
    return mismatch.first == root.end() && mismatch.second != local.end();
}

// The lock store, or nothing for a lock the handlers must ignore.
std::shared_ptr<Tavela::FileSystem::FileLocksManager> storeFor(const ShellModule::LockPtr& lock, const char* where) {
    if (!lock || !lock->tags) return nullptr;
    auto locks = ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
    if (!namesOurFile(*locks, lock)) {
        tv_log_err("%s: ignored a lock naming a path outside the cache: %s", where, lock->tags->remotePath.c_str());
        return nullptr;
    }
    return locks;
}

// Announces the named child of the window's folder and selects it; false
// when the folder cannot parse the name.
bool notifyItem(IShellFolder* folder, IFolderView* view, PCIDLIST_ABSOLUTE folderList, std::u16string* name) {
    PIDLIST_RELATIVE parsed = nullptr;
    if (FAILED(folder->ParseDisplayName(nullptr, nullptr, name->data(), nullptr, &parsed, nullptr)) || !parsed)
        return false;
    OwnedList child;
    child.list = reinterpret_cast<PIDLIST_ABSOLUTE>(parsed);
    OwnedList joined;
    joined.list = ILCombine(folderList, child.list);
    if (tv_log_get_level() >= 1) tv_log_dbg("ShellModule::refreshLockItem - sending change notification for item");
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_IDLIST | SHCNF_FLUSH, joined.list, nullptr);
    PCUITEMID_CHILD selected = reinterpret_cast<PCUITEMID_CHILD>(child.list);
    const POINT origin{0, 0};
    TV_IGNORE_RESULT(view->SelectAndPositionItems(1, &selected, &origin, 0),
                     "the item was announced; its selection is a courtesy");
    return true;
}

// The user is told on a thread of its own: the failure arrives on the
// transfer controller's thread, which a box must not hold up.
DWORD tellCheckoutFailed(void* data) {
    std::unique_ptr<std::string> message(static_cast<std::string*>(data));
    reportErrorToUser(nullptr, Tavela::Foundation::AppError(kCheckoutFailedCode, *message));
    return 0;
}

}  // namespace

void ShellModule::onCheckoutFailed(const LockPtr& lock, const std::string& message) {
    tv_log_err("ShellModule - check-out of %s not finished: %s",
               lock && lock->tags ? lock->tags->remotePath.c_str() : "", message.c_str());
    auto* data = new std::string(message);
    if (!SHCreateThread(tellCheckoutFailed, data, 0, nullptr)) {
        delete data;
        tv_log_err("ShellModule - the failed check-out could not be shown");
    }
}

void ShellModule::onLockAddedOrChanged(const LockPtr& lock) {
    if (!storeFor(lock, "ShellModule::onLockAddedOrChanged")) return;
    auto fileSystem = ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
    fileSystem->cache()->forceRefresh(lock->tags->remotePath);
    TV_IGNORE_RESULT(refreshLockItem(lock, false), "Explorer shows the old state until its own next refresh");
}

void ShellModule::onLockRemoved(const LockPtr& lock) {
    if (!storeFor(lock, "ShellModule::onLockRemoved")) return;
    auto fileSystem = ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
    auto cached = fileSystem->cache()->getItem(lock->tags->remotePath);
    if (cached) cached->setFileLock(nullptr);
    TV_IGNORE_RESULT(refreshLockItem(lock, !cached || lock->tags->isNewFile),
                     "Explorer shows the old state until its own next refresh");
}

HRESULT ShellModule::refreshLockItem(const LockPtr& lock, bool refreshDirectory) {
    if (!lock || !lock->tags) return E_INVALIDARG;
    const bool hasLocks = !ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()->getLocks().empty();
    if (hasLocks != m_hadLocks || !OS::isWindows10OrGreater()) refreshDirectory = true;
    m_hadLocks = hasLocks;
    std::u16string name = tvcom::utf8ToUtf16(lock->tags->name);

    if (ServiceLocator::isRegistered<WatchedDialog>()) {
        auto dialog = ServiceLocator::resolveNamed<WatchedDialog>();
        if (dialog->hasActiveDialog()) {
            dialog->refreshActiveDialog();
            return S_OK;
        }
    }

    // A failing step ends the walk with its failure; a step that gives
    // nothing skips the window.
    const HRESULT walked = tvshell::walkShellWindows(
        [&](ComPtr<IWebBrowserApp>&, ComPtr<IServiceProvider>&, ComPtr<IShellBrowser>& browser) -> HRESULT {
            // S_OK to go on with the window, else what the walk answers; the
            // pointer is read once the call has filled it.
            const auto next = [](HRESULT hr, const auto& got) { return FAILED(hr) ? hr : got ? S_OK : S_FALSE; };
            ComPtr<IShellView> view;
            ComPtr<IFolderView> folderView;
            ComPtr<IPersistFolder2> persist;
            ComPtr<IShellFolder> folder;
            HRESULT hr = next(browser->QueryActiveShellView(view.put()), view);
            if (hr == S_OK) hr = next(view->QueryInterface(IID_IFolderView, folderView.putVoid()), folderView);
            if (hr == S_OK) hr = next(folderView->GetFolder(IID_IPersistFolder2, persist.putVoid()), persist);
            if (hr == S_OK) hr = next(persist->QueryInterface(IID_IShellFolder, folder.putVoid()), folder);
            if (hr != S_OK) return hr;
            OwnedList folderList;
            if (FAILED(persist->GetCurFolder(&folderList.list)) || !folderList.list) return S_FALSE;
            if (showsCheckouts(folderList.list)) refreshDirectory = true;
            if (!refreshDirectory && notifyItem(folder.get(), folderView.get(), folderList.list, &name)) return S_FALSE;
            refreshDirectory = true;
            if (tv_log_get_level() >= 1)
                tv_log_dbg("ShellModule::refreshLockItem - sending change notification for directory");
            SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, folderList.list, nullptr);
            return S_FALSE;
        });
    return FAILED(walked) ? walked : S_OK;
}

}  // namespace Didez
