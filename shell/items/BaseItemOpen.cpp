// Opening a remote file from an application's file dialog (see BaseItem.h):
// the file is checked out (lock and download) after the user agrees, or,
// when it cannot be locked, downloaded into the local cache; the dialog's
// thread keeps serving its queue meanwhile, and the item then shows the
// local copy.
#include "BaseItemOpen.h"

#include <atomic>

#include "AppError.h"
#include "BaseItem.h"
#include "CoreApi.h"
#include "ErrorReport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FileDialogHelper.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "Future.h"
#include "ItemKeys.h"
#include "OsUtils.h"
#include "Records.h"
#include "ServiceContainer.h"
#include "ShellFileSystem.h"
#include "StringUtils.h"
#include "TransferBuilder.h"
#include "TransferController.h"
#include "com_runtime.h"
#include "com_text.h"
#include "node/TransferSpec.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"
#include "ui_prompts.h"
#include "ui_window.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;

constexpr char kCheckOutCaption[] = "Check out";
// Between two looks at the thread's queue the wait sleeps on the future.
constexpr std::chrono::milliseconds kQueueSlice{20};
constexpr char kTransferIdChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";

std::atomic<long long> g_waitLimitMs{kDefaultFetchWaitLimit.count()};

int ask(HWND owner, const char* text, UINT flags) {
    return MessageBoxW(owner, tvcom::utf8ToUtf16(TVLOCAL::text(text)).c_str(),
                       tvcom::utf8ToUtf16(TVLOCAL::format(kCheckOutCaption)).c_str(), flags);
}

// Serves the thread's queue; false when WM_QUIT came (posted again, so the
// thread's own loop still ends).
bool serveQueue() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (msg.hwnd) SendMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    return true;
}

// The local folder of the file's copy: the cache folder joined with the
// remote parent, whose components must all be plain names; AppError 22
// when they are not or the folder would leave the cache.
std::string cacheFolderOf(const std::string& cacheRoot, const std::string& path) {
    // A remote name is the server's: it must not climb out of the cache.
    if (!FileDialogHelper::isSafeNamespacePath(path)) throw AppError(22, "Invalid file name");
    const std::string parent = path.substr(0, path.rfind('/'));
    const std::string folder = cacheRoot + parent;
    if (tv_path_in_docroot(cacheRoot.c_str(), folder.c_str()) != TV_OK) throw AppError(22, "Invalid file name");
    return folder;
}

}  // namespace

void setFetchWaitLimit(std::chrono::milliseconds limit) { g_waitLimitMs = limit.count(); }

std::chrono::milliseconds fetchWaitLimit() { return std::chrono::milliseconds(g_waitLimitMs.load()); }

bool BaseItem::checkOut() {
    if (!m_item) return true;
    const std::string path = m_item->path();
    auto helper = m_fileDialogHelper;
    if (helper && (helper->isSaveDialog() || helper->isFetching(path))) return true;
    if (m_item->hasLocalItem()) return true;
    HWND owner = ownerWindow();
    const auto enableOk = [&](bool enable) {
        if (helper) helper->enableOkButton(enable);
    };
    try {
        auto coreApi = ServiceLocator::resolveNamed<CoreApi>();
        if (helper) helper->setFetching(path, true);
        std::string transferId;
        Tavela::Foundation::Future<std::string> completion;
        if (m_item->supportsFileLocks()) {
            if (m_item->isLocked()) {
                ask(owner, "The selected file is unavailable because it is checked out somewhere else.", MB_OK);
                return false;
            }
            if (ask(owner, "Would you like to check out the selected file?", MB_YESNO) != IDYES) return false;
            enableOk(false);
            auto result = ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()->checkoutRemoteFile(
                m_item, Tavela::FileSystem::CheckoutOptions());
            transferId = result.id;
            completion = std::move(result.future);
        } else {
            // A file without locks is only downloaded: no server lock is
            // taken for it.
            auto controller = ServiceLocator::resolveNamed<TransferController>();
            auto parent = m_fileSystem->getParent(m_item);
            auto builder =
                ServiceLocator::resolveNamed<Tavela::FileSystem::TransferBuilder>(m_item->parentFileSystem());
            builder->setDirection(false);
            builder->setItem(parent, false);
            builder->addItems({m_item});
            int32_t window = static_cast<int32_t>(reinterpret_cast<intptr_t>(owner));
            builder->setWindowHandle(window);
            auto request = builder->getTransferSpecCollection();
            if (request && !request->transferSpecs.empty() && request->transferSpecs[0]) {
                auto& settings = request->transferSpecs[0]->tavelaConnectSettings;
                if (!settings) settings = std::make_shared<Tavela::Node::V2::TavelaConnectSettings>();
                settings->allowDialogs = false;
            }
            auto result =
                controller->requestTransfer(request, cacheFolderOf(TransferController::localCacheFolder(), path));
            if (result.id.empty()) return false;
            transferId = result.id;
            completion = std::move(result.future);
            enableOk(false);
        }
        // The monitor is the program's window: it goes over the folder's
        // window when the program names it.
        const auto monitor = coreApi->showTransferMonitor(transferId);
        if (monitor && monitor->window_handle && owner)
            OS::centerWindow(static_cast<uint64_t>(monitor->window_handle),
                             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(owner)));
        waitForFuture(completion, transferId);
        m_fileSystem->cache()->forceRefresh(m_item->idPath());
        if (auto refreshed = m_fileSystem->getItemByPath(m_fileSystem->getRoot(kShellFileSystem), path))
            m_item = refreshed;
    } catch (const AppError& e) {
        reportError(owner, e);
    } catch (const std::exception& e) {
        tv_log_err("BaseItem::checkOut: %s", e.what());
    }
    enableOk(true);
    return true;
}

void BaseItem::fetchForFileDialog(SFGAOF mask) {
    const auto helper = m_fileDialogHelper;
    if (!(mask & SFGAO_FILESYSTEM) || !helper || !helper->hasActiveDialog()) return;
    if (!m_item || m_item->type() != kItemTypeFile) return;
    const std::string path = m_item->path();
    const bool fetched = helper->isFetching(path);
    TV_IGNORE_RESULT(checkOut(), "the dialog goes on either way; a failure was shown");
    // The dialog asks again once the fetch is over: the mark has served.
    if (fetched) helper->setFetching(path, false);
}

DialogItem BaseItem::resolveDialogItem(IShellItem* shellItem) {
    DialogItem resolved;
    if (!shellItem) return resolved;
    LPWSTR wide = nullptr;
    if (FAILED(shellItem->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &wide)) || !wide) return resolved;
    const std::string name = tvcom::utf16ToUtf8(wide);
    CoTaskMemFree(wide);
    const std::string root = OS::rootParsingName();
    resolved.inNamespace = name == root || name.rfind(root + "\\", 0) == 0;
    if (!resolved.inNamespace) return resolved;
    const std::string path = FileDialogHelper::namespacePathOf(name);
    if (path.empty()) return resolved;
    try {
        auto fileSystem = ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
        resolved.item = fileSystem->getItemByPath(fileSystem->getRoot(kShellFileSystem), path);
    } catch (const std::exception& e) {
        // The dialog still knows the item is ours; without its remote item
        // it makes no lock decision.
        tv_log_err("BaseItem::resolveDialogItem: %s: %s", path.c_str(), e.what());
    }
    return resolved;
}

std::string BaseItem::waitForFuture(Tavela::Foundation::Future<std::string>& future, const std::string& transferId) {
    const auto limit = fetchWaitLimit();
    const auto started = std::chrono::steady_clock::now();
    while (true) {
        if (!serveQueue()) return std::string();
        if (future.waitFor(std::chrono::milliseconds(0))) return future.get();
        if (std::chrono::steady_clock::now() - started >= limit) break;
        if (future.waitFor(std::min<std::chrono::milliseconds>(kQueueSlice, limit))) return future.get();
    }
    // The user is not kept waiting for ever: the program says how the
    // transfer stands, and the dialog goes on.
    // The id is the program's answer and becomes part of a request path.
    if (transferId.empty() || transferId.find_first_not_of(kTransferIdChars) != std::string::npos) {
        tv_log_err("BaseItem::waitForFuture: gave up waiting for an unnamed transfer");
        return std::string();
    }
    try {
        const std::string status =
            ServiceLocator::resolveNamed<CoreApi>()->callCore("/v5/transfers/info/" + transferId, "POST", "{}");
        tv_log_err("BaseItem::waitForFuture: transfer %s still running after %lld ms: %s", transferId.c_str(),
                   static_cast<long long>(limit.count()), status.c_str());
    } catch (const AppError& e) {
        tv_log_err("BaseItem::waitForFuture: no status of transfer %s: %s", transferId.c_str(), e.what());
    }
    return std::string();
}

}  // namespace Didez
