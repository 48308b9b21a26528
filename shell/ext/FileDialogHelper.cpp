// The watched file dialog and its event sink (see FileDialogHelper.h).
#include "FileDialogHelper.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "AppError.h"
#include "ErrorReport.h"
#include "FSItem.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "ServiceContainer.h"
#include "com_runtime.h"
#include "com_text.h"
#include "node/FileLock.h"
#include "plat_shellsvc.h"
#include "qk/Localisation.h"
#include "shell_idlist.h"
#include "shell_scripted.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"
#include "ui_prompts.h"
#include "ui_window.h"

namespace Didez {

namespace {

constexpr char kSeparator = '/';
constexpr std::filesystem::perms kFolderMode =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
    std::filesystem::perms::others_read | std::filesystem::perms::others_exec;

// The file-system tree the namespace shows.
constexpr char kShellTree[] = "shell";
// The namespace root's own part of an absolute parsing name.
constexpr char kRootParsingName[] = "::" PLAT_SHELL_ROOT_ID;

bool contains(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

// The item's absolute parsing name in UTF-8; "" when it has none.
std::string parsingNameOf(IShellItem* item) {
    LPWSTR name = nullptr;
    if (!item || FAILED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name)) || !name) return std::string();
    std::string text = tvcom::utf16ToUtf8(name);
    CoTaskMemFree(name);
    return text;
}

// A box owned by the dialog's window, as every refusal of the sink shows.
void tellUser(HWND owner, const char* text) {
    MessageBoxW(owner, tvcom::utf8ToUtf16(TVLOCAL::text(text)).c_str(),
                tvcom::utf8ToUtf16(TVLOCAL::format("Tavela Didez")).c_str(), MB_OK);
}

HWND windowOf(IFileDialog* dialog) {
    tvcom::ComPtr<IOleWindow> window;
    HWND hwnd = nullptr;
    if (dialog && SUCCEEDED(dialog->QueryInterface(IID_IOleWindow, window.putVoid())) && window)
        if (FAILED(window->GetWindow(&hwnd))) hwnd = nullptr;
    return hwnd;
}

}  // namespace

FileDialogHelper::FileDialogHelper(std::string cacheRoot) : m_cacheRoot(std::move(cacheRoot)) {}

FileDialogHelper::~FileDialogHelper() { detach(); }

void FileDialogHelper::setItemResolver(DialogItemResolver resolver) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_resolver = std::move(resolver);
}

DialogItem FileDialogHelper::resolve(IShellItem* item) const {
    DialogItemResolver resolver;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        resolver = m_resolver;
    }
    return resolver && item ? resolver(item) : DialogItem();
}

void FileDialogHelper::attach(IFileDialog* dialog) {
    if (!dialog) return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_dialog.get() == dialog) return;
    }
    detach();
    bool save = isSaveDialog();
    tvcom::ComPtr<ICommDlgBrowser2> browser;
    DWORD flags = 0;
    if (SUCCEEDED(dialog->QueryInterface(IID_ICommDlgBrowser2, browser.putVoid())) && browser &&
        SUCCEEDED(browser->GetViewFlags(&flags)))
        save = (flags & CDB2GVF_ISFILESAVE) != 0;
    tvcom::ComPtr<IFileDialogEvents> sink;
    DWORD cookie = 0;
    try {
        sink = tvcom::ComPtr<IFileDialogEvents>::adopt(new FileDialogEventHelper(*this));
        if (FAILED(dialog->Advise(sink.get(), &cookie))) {
            tv_log_err("FileDialogHelper: the dialog refused the event sink");
            sink.reset();
            cookie = 0;
        }
    } catch (const std::exception& e) {
        // Without its services the sink cannot judge anything: no events.
        tv_log_err("FileDialogHelper: no event sink: %s", e.what());
        sink.reset();
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_dialog = tvcom::ComPtr<IFileDialog>(dialog);
    m_isSaveDialog = save;
    m_sink = std::move(sink);
    m_cookie = cookie;
}

void FileDialogHelper::detach() {
    tvcom::ComPtr<IFileDialog> dialog;
    tvcom::ComPtr<IFileDialogEvents> sink;
    DWORD cookie = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        dialog = std::move(m_dialog);
        sink = std::move(m_sink);
        cookie = m_cookie;
        m_dialog.reset();
        m_sink.reset();
        m_cookie = 0;
    }
    // The dialog is called without the mutex: it may call the sink back.
    if (dialog && cookie) dialog->Unadvise(cookie);
}

bool FileDialogHelper::hasActiveDialog() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<bool>(m_dialog);
}

bool FileDialogHelper::isSaveDialog() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_isSaveDialog;
}

HWND FileDialogHelper::dialogWindow() const {
    tvcom::ComPtr<IFileDialog> dialog;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        dialog = m_dialog;
    }
    return windowOf(dialog.get());
}

void FileDialogHelper::enableOkButton(bool enable) {
    HWND window = dialogWindow();
    HWND ok = window ? GetDlgItem(window, tvshell::kFileDialogOkButton) : nullptr;
    if (ok) EnableWindow(ok, enable ? TRUE : FALSE);
}

void FileDialogHelper::refreshFolderView() {
    tvcom::ComPtr<IFileDialog> dialog;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        dialog = m_dialog;
    }
    tvcom::ComPtr<IServiceProvider> services;
    tvcom::ComPtr<IFolderView2> view;
    tvcom::ComPtr<IPersistFolder2> folder;
    if (!dialog || FAILED(dialog->QueryInterface(IID_IServiceProvider, services.putVoid())) || !services ||
        FAILED(services->QueryService(SID_SFolderView, IID_IFolderView2, view.putVoid())) || !view ||
        FAILED(view->GetFolder(IID_IPersistFolder2, folder.putVoid())) || !folder)
        return;
    PIDLIST_ABSOLUTE list = nullptr;
    if (FAILED(folder->GetCurFolder(&list)) || !list) return;
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, list, nullptr);
    ILFree(list);
}

bool FileDialogHelper::isSafeNamespacePath(const std::string& path) {
    if (path.size() < 2 || path[0] != kSeparator) return false;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(kSeparator, start), path.size());
        const std::string segment = path.substr(start, end - start);
        // A remote name is the server's: it must not climb out of its folder
        // nor be read as another separator by the file layer.
        if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
            segment.find('\0') != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

std::string FileDialogHelper::namespacePathOf(const std::string& parsingName) {
    std::string path = parsingName;
    std::replace(path.begin(), path.end(), '\\', kSeparator);
    const size_t first = path.find(kSeparator);
    return first == std::string::npos ? std::string() : path.substr(first);
}

bool FileDialogHelper::addPendingPath(const std::string& path) {
    if (!isSafeNamespacePath(path)) {
        tv_log_err("FileDialogHelper: refused the name %s", path.c_str());
        return false;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!contains(m_pendingPaths, path)) {
        const std::string parent = path.substr(0, path.rfind(kSeparator));
        const std::string folder = m_cacheRoot + parent;
        if (tv_path_in_docroot(m_cacheRoot.c_str(), folder.c_str()) != TV_OK) return false;
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!error) std::filesystem::permissions(folder, kFolderMode, error);
        if (error) {
            tv_log_err("FileDialogHelper: cannot make %s: %s", folder.c_str(), error.message().c_str());
            return false;
        }
        m_pendingPaths.push_back(path);
    }
    m_pendingPath = path;
    return true;
}

std::string FileDialogHelper::pendingPath() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pendingPath;
}

bool FileDialogHelper::isPendingPath(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return contains(m_pendingPaths, path);
}

bool FileDialogHelper::isPromptedPath(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return contains(m_promptedPaths, path);
}

void FileDialogHelper::setFetching(const std::string& path, bool fetching) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = std::find(m_fetching.begin(), m_fetching.end(), path);
    if (fetching && it == m_fetching.end()) m_fetching.push_back(path);
    if (!fetching && it != m_fetching.end()) m_fetching.erase(it);
}

bool FileDialogHelper::isFetching(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return contains(m_fetching, path);
}

void FileDialogHelper::setPromptedPath(const std::string& path, bool prompted) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = std::find(m_promptedPaths.begin(), m_promptedPaths.end(), path);
    if (prompted && it == m_promptedPaths.end()) m_promptedPaths.push_back(path);
    if (!prompted && it != m_promptedPaths.end()) m_promptedPaths.erase(it);
}

FileDialogEventHelper::FileDialogEventHelper(FileDialogHelper& helper)
    : m_helper(helper),
      m_fileSystem(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()),
      m_fileLocks(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()) {}

HRESULT FileDialogEventHelper::OnFolderChanging(IFileDialog* dialog, IShellItem* folder) {
    return reportedCall("FileDialogEventHelper::OnFolderChanging", nullptr,
                        [&] { return folderChanging(dialog, folder); });
}

HRESULT FileDialogEventHelper::folderChanging(IFileDialog* dialog, IShellItem* folder) {
    const DialogItem resolved = m_helper.resolve(folder);
    if (!resolved.inNamespace) return S_OK;
    if (!resolved.item) return S_FALSE;
    const std::string children = resolved.item->childFileSystem();
    // A file saved here must become a checked-out file; a location whose
    // files cannot be locked by this user cannot take one.
    if ((children == "node" || children == "fls") && !resolved.item->supportsFileLocks()) {
        tellUser(windowOf(dialog), "This location does not support file locks.");
        return S_FALSE;
    }
    if (resolved.item->canBrowse()) return S_OK;
    tellUser(windowOf(dialog), "This location doesn't support browsing.");
    return S_FALSE;
}

HRESULT FileDialogEventHelper::OnOverwrite(IFileDialog*, IShellItem* item, FDE_OVERWRITE_RESPONSE*) {
    return reportedCall("FileDialogEventHelper::OnOverwrite", nullptr, [&] {
        const std::string parsingName = parsingNameOf(item);
        // Only a file of the namespace is named: a local file to overwrite is
        // the application's business.
        if (parsingName.rfind(kRootParsingName, 0) == 0)
            m_helper.addPendingPath(FileDialogHelper::namespacePathOf(parsingName));
        return E_NOTIMPL;
    });
}

bool FileDialogEventHelper::resultIsPending(IFileDialog* dialog, const std::string& pending) {
    tvcom::ComPtr<IShellItem> result;
    if (pending.empty() || FAILED(dialog->GetResult(result.put())) || !result) return false;
    const std::string parsingName = parsingNameOf(result.get());
    return parsingName.rfind(kRootParsingName, 0) == 0 && FileDialogHelper::namespacePathOf(parsingName) == pending;
}

HRESULT FileDialogEventHelper::OnFileOk(IFileDialog* dialog) {
    // Every way out lets the dialog go: it is watched again only when an
    // item of the namespace gets it as its site.
    const HRESULT hr = reportedCall("FileDialogEventHelper::OnFileOk", nullptr, [&] { return checkSave(dialog); });
    m_helper.detach();
    return hr == E_FAIL ? S_FALSE : hr;
}

HRESULT FileDialogEventHelper::checkSave(IFileDialog* dialog) {
    if (!m_helper.isSaveDialog()) return S_OK;
    const std::string pending = m_helper.pendingPath();
    // A save into a local folder after a visit to the namespace is not ours.
    if (!dialog || !resultIsPending(dialog, pending)) return S_OK;
    const size_t slash = pending.rfind('/');
    const std::string parentPath = slash == 0 ? std::string("/") : pending.substr(0, slash);
    const std::string name = pending.substr(slash + 1);
    auto parent = m_fileSystem->getItemByPath(m_fileSystem->getRoot(kShellTree), parentPath);
    if (!parent) return S_FALSE;
    auto file = m_fileSystem->getItemByName(parent, name);
    if (!file) {
        m_fileLocks->checkoutNewFile(parent, name);
        return S_OK;
    }
    if (file->isLocked()) {
        const auto lock = file->fileLock();
        const bool own = file->isLockedBySelf() && lock && lock->tags && lock->tags->accountId == file->accountId();
        if (own) return S_OK;
        tellUser(windowOf(dialog), "This file is locked somewhere else.");
        return S_FALSE;
    }
    Tavela::FileSystem::CheckoutOptions options;
    options.skipDownload = true;
    // The application writes the file itself: nothing to wait for.
    m_fileLocks->checkoutRemoteFile(file, options);
    return S_OK;
}

}  // namespace Didez
