// The transfer controller's road of a transfer and the program's transfer
// events (see TransferController.h); the copy hook is in
// TransferCopyHook.cpp.
#include "TransferController.h"

#include <filesystem>
#include <system_error>

#include "AppError.h"
#include "CoreApi.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "TransferBuilder.h"
#include "com_text.h"
#include "tvplatform/tv_log.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V2::TagsTavelaDrive;
using Tavela::Node::V2::TransferSpec;
using Tavela::Node::V2::TransferSpecWrapper;

constexpr char kSend[] = "send";
constexpr char kReceive[] = "receive";
constexpr char kServerToServer[] = "node";
constexpr char kLinkType[] = "link";
constexpr char kTransferFailed[] = "Transfer failed.";
// The program's answer for a transfer id it does not know.
constexpr int kProgramKnowsNone = 404;
constexpr char kReplaceCaption[] = "Replace Files";
constexpr char kReplaceText[] = "The destination already has an item with the same file name. Continue?";
constexpr UINT kTopMost = 0x40000;  // MB_TOPMOST
constexpr UINT kReplaceFlags = MB_YESNO | MB_ICONWARNING | kTopMost;
// The program's outcomes hold at most this many early answers.
constexpr size_t kEarlyOutcomesMax = 256;

std::shared_ptr<TagsTavelaDrive> driveTags(const std::shared_ptr<TransferSpec>& spec) {
    if (!spec || !spec->tags || !spec->tags->tavela) return nullptr;
    return spec->tags->tavela->drive;
}

std::string transferMode(const TransferSpecWrapper& wrapper) {
    return wrapper.tavelaConnectSettings ? wrapper.tavelaConnectSettings->transferMode : std::string();
}

std::string xferId(const std::shared_ptr<TransferSpec>& spec) {
    if (!spec || !spec->tags || !spec->tags->tavela) return {};
    return spec->tags->tavela->xferId;
}

// The request's shape, as every caller needs it: specs, each with a spec and
// its Didez tags.
void checkShape(const TransferController::CollectionPtr& request) {
    if (!request) throw AppError(TransferController::kInvalid, "Null request");
    if (request->transferSpecs.empty())
        throw AppError(TransferController::kInvalid, "Request contains no transfer specs");
    for (const auto& wrapper : request->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec)
            throw AppError(TransferController::kInvalid, "Transfer spec wrapper error");
        if (!driveTags(wrapper->transferSpec))
            throw AppError(TransferController::kInvalid, "Malformed transfer spec. Missing Didez tags.");
    }
}

// A remote name that may become a local one: not empty, not "." or "..",
// no separator of either kind.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

std::string sourceName(const std::string& source) { return baseName(source); }

void checkSourceNames(const TransferController::CollectionPtr& request) {
    for (const auto& wrapper : request->transferSpecs)
        for (const auto& path : wrapper->transferSpec->paths)
            if (path && !isPlainName(sourceName(path->source)))
                throw AppError(TransferController::kInvalid,
                               "Refused to transfer an item of the name \"" + sourceName(path->source) + "\"");
}

// A path without a trailing separator, "." and ".." resolved as text.
std::filesystem::path normalised(const std::string& text) {
    std::filesystem::path p = std::filesystem::path(text).lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// Every destination the builder set lies directly in the folder.
void checkDestinations(const TransferController::CollectionPtr& request, const std::string& folder) {
    const std::filesystem::path base = normalised(folder);
    for (const auto& wrapper : request->transferSpecs)
        for (const auto& path : wrapper->transferSpec->paths) {
            if (!path) continue;
            const std::filesystem::path target = normalised(path->destination);
            if (target.parent_path() != base || !isPlainName(target.filename().string()))
                throw AppError(TransferController::kInvalid, "Refused a destination outside " + folder);
        }
}

std::shared_ptr<Tavela::FileSystem::FileSystem> fileSystem() {
    return ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
}

std::shared_ptr<Tavela::FileSystem::FSCache> fsCache() {
    return ServiceLocator::resolveNamed<Tavela::FileSystem::FSCache>();
}

// The folder of an id path: from the cache, or else walked from its root
// through the file system (which asks the servers for what it lacks).
std::shared_ptr<Tavela::FileSystem::FSItem> folderOf(const std::string& idPath) {
    if (auto cached = fsCache()->getItem(idPath)) return cached;
    auto fs = fileSystem();
    std::shared_ptr<Tavela::FileSystem::FSItem> item;
    size_t from = 0;
    while (from <= idPath.size()) {
        const size_t to = idPath.find('>', from);
        const std::string id = idPath.substr(from, to == std::string::npos ? std::string::npos : to - from);
        item = item ? fs->getItemById(item, id) : fs->getRoot(id);
        if (!item) return nullptr;
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return item;
}

}  // namespace

TransferController::TransferController() : TransferController(Options()) {}

TransferController::TransferController(Options options)
    : m_options(std::move(options)), m_coreApi(ServiceLocator::resolveNamed<CoreApi>()) {}

TransferController::~TransferController() { m_copyHookTasks.wait(); }

int64_t TransferController::now() const {
    return m_options.clock ? m_options.clock() : static_cast<int64_t>(std::time(nullptr));
}

// Read from the user's profile on each call: nothing of it is kept for the
// process, so the answer follows the profile the caller runs under.
std::string TransferController::localCacheFolder() { return defaultLocalCacheRoot(); }

ITransferManager::StartResult TransferController::startTransfer(CollectionPtr collection) {
    // The program is asked without the lock: a launch may take seconds, and
    // the pipe thread settles other transfers meanwhile.
    CollectionPtr reply = m_coreApi->startTransfers(collection);
    auto promise = std::make_shared<Tavela::Foundation::Promise<std::string>>();
    StartResult result;
    result.future = promise->getFuture();
    result.id = firstTransferId(reply);
    result.request = reply;
    Outcome early;
    bool settledEarly = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pending[result.id] = promise;
        if (!result.id.empty()) m_waiting.insert(result.id);
        const auto found = m_early.find(result.id);
        if (!result.id.empty() && found != m_early.end()) {
            early = found->second;
            settledEarly = true;
            m_early.erase(found);
        }
    }
    if (settledEarly) settle(result.id, early);
    return result;
}

ITransferManager::Phase TransferController::transferPhase(const std::string& id) {
    std::pair<std::string, std::string> state;
    try {
        state = m_coreApi->transferState(id);
    } catch (const AppError& e) {
        if (e.code() == kProgramKnowsNone) return Phase::Gone;
        tv_log_err("TransferController - the state of transfer %s is unknown: %s", id.c_str(), e.what());
        return Phase::Active;
    }
    if (state.first == "finished") return Phase::Finished;
    // A finished transfer may be removed at once.
    if (state.first == "removed") return state.second == "finished" ? Phase::Finished : Phase::Gone;
    // The program's answer does not say whether a retry is on its way: a
    // failed one is removed before anything takes its place.
    if (state.first == "stopped" || state.first == "failed") return Phase::Halted;
    return Phase::Active;
}

bool TransferController::removeTransfer(const std::string& id) {
    try {
        m_coreApi->removeTransfer(id);
        return true;
    } catch (const AppError& e) {
        if (e.code() == kProgramKnowsNone) return true;
        tv_log_err("TransferController - transfer %s could not be removed: %s", id.c_str(), e.what());
        return false;
    }
}

ITransferManager::StartResult TransferController::requestTransfer(CollectionPtr request,
                                                                  const std::string& destination) {
    checkShape(request);
    const auto tags = driveTags(request->transferSpecs.front()->transferSpec);
    const auto builder = ServiceLocator::resolveNamed<Tavela::FileSystem::TransferBuilder>(tags->fs);
    if (!builder) throw AppError(kBuilderNotFound, kBuilderNotFoundText);
    builder->setTransferSpecCollection(request);
    if (!destination.empty()) {
        checkSourceNames(request);
        builder->setDestination(destination);
        checkDestinations(request, destination);
    }
    builder->finalize();

    if (hasExistingLocalItems(request) || hasExistingRemoteItems(request)) {
        if (!confirmReplace(reinterpret_cast<HWND>(static_cast<uintptr_t>(tags->hwnd)))) {
            StartResult declined;
            declined.future = Tavela::Foundation::Future<std::string>::fromError(
                std::make_exception_ptr(AppError(0, kTransferFailed)));
            return declined;
        }
    }
    StartResult result = startTransfer(request);
    if (!result.id.empty()) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_replies.push_back(result.request);
    }
    return result;
}

void TransferController::validateRequest(const CollectionPtr& request) {
    checkShape(request);
    for (const auto& wrapper : request->transferSpecs) {
        const auto& spec = wrapper->transferSpec;
        if (spec->direction != kReceive) continue;
        const auto cache = fsCache();
        const auto folder = cache->getItem(driveTags(spec)->parentIdPath);
        if (!folder) continue;
        for (const auto& path : spec->paths) {
            if (!path) continue;
            const auto item = cache->getItem(joinPath(folder->path(), path->source));
            if (item && item->type() == kLinkType)
                throw AppError(0,
                               "Downloading entire shared folders is not supported. Select content inside the folder.");
        }
    }
}

bool TransferController::confirmReplace(HWND owner) {
    // The English texts are the keys of the translations, and what is shown
    // while none is loaded.
    const std::u16string caption = tvcom::utf8ToUtf16(kReplaceCaption);
    const std::u16string text = tvcom::utf8ToUtf16(kReplaceText);
    return MessageBoxW(owner, text.c_str(), caption.c_str(), kReplaceFlags) == IDYES;
}

bool TransferController::hasExistingLocalItems(const CollectionPtr& request) {
    for (const auto& wrapper : request->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec) continue;
        if (wrapper->transferSpec->direction != kReceive || transferMode(*wrapper) == kServerToServer) continue;
        for (const auto& path : wrapper->transferSpec->paths) {
            std::error_code ec;
            if (path && !path->destination.empty() && std::filesystem::exists(path->destination, ec)) return true;
        }
    }
    return false;
}

bool TransferController::hasExistingRemoteItems(const CollectionPtr& request) {
    for (const auto& wrapper : request->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec || wrapper->transferSpec->direction != kSend) continue;
        const auto tags = driveTags(wrapper->transferSpec);
        if (!tags) continue;
        std::shared_ptr<Tavela::FileSystem::FSItem> folder;
        try {
            // An upload must not replace silently what the cache has not
            // seen yet: a folder it lacks is asked for.
            folder = folderOf(tags->parentIdPath);
        } catch (const std::exception& e) {
            tv_log_err("TransferController - the destination folder %s could not be looked up: %s",
                       tags->parentIdPath.c_str(), e.what());
        }
        if (!folder) continue;
        for (const auto& path : wrapper->transferSpec->paths) {
            if (!path) continue;
            try {
                const auto existing = fileSystem()->getItemByName(folder, sourceName(path->source));
                if (existing && existing->isValid()) return true;
            } catch (const std::exception&) {
                // A name the server cannot answer for counts as free.
            }
        }
    }
    return false;
}

TransferController::WrapperPtr TransferController::findTransferSpec(const std::string& id) {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (const CollectionPtr& reply : m_replies)
        for (const WrapperPtr& wrapper : reply->transferSpecs)
            if (wrapper && wrapper->transferSpec && xferId(wrapper->transferSpec) == id) return wrapper;
    return nullptr;
}

void TransferController::settle(const std::string& id, const Outcome& outcome) {
    PromisePtr promise;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_pending.find(id);
        if (found != m_pending.end()) {
            promise = found->second;
            m_waiting.erase(id);
        } else if (!id.empty() && m_early.size() < kEarlyOutcomesMax) {
            // A start still waiting for its reply may be this one; the
            // first outcome wins, as it would on the promise.
            m_early.emplace(id, outcome);
        }
    }
    if (!promise) return;
    if (outcome.done)
        promise->setValue(id);
    else
        promise->setError(AppError(0, outcome.error));
}

void TransferController::onPipeConnected() {
    std::set<std::string> waiting;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        waiting = m_waiting;
    }
    for (const std::string& id : waiting) {
        // Only an end the program states settles a waiter: a transfer it
        // cannot tell about still has its event to come.
        switch (transferPhase(id)) {
        case Phase::Finished: onTransferDone(id); break;
        case Phase::Halted: onTransferFailed(id); break;
        case Phase::Gone: onTransferStopped(id); break;
        case Phase::Active: break;
        }
    }
}

void TransferController::refreshFolder(const std::string& idPath) { fsCache()->forceRefresh(idPath); }

void TransferController::onTransferStarted(const std::string& id) { transferStartedEvent.fire(id); }

void TransferController::onTransferStopped(const std::string& id) {
    transferStoppedEvent.fire(id);
    settle(id, Outcome{false, "Transfer stopped"});
}

void TransferController::onTransferDone(const std::string& id) {
    transferCompletedEvent.fire(id);
    const WrapperPtr wrapper = findTransferSpec(id);
    if (wrapper && wrapper->transferSpec) {
        const auto tags = driveTags(wrapper->transferSpec);
        if (wrapper->transferSpec->direction == kSend && tags) {
            refreshFolder(tags->parentIdPath);
            TV_IGNORE_RESULT(OS::refreshTavelaShellWindows(), "windows that cannot be walked keep their listing");
        }
        if (transferMode(*wrapper) == kServerToServer && tags) {
            for (const std::string& affected : tags->affectedPaths) refreshFolder(affected);
            TV_IGNORE_RESULT(OS::refreshTavelaShellWindows(), "windows that cannot be walked keep their listing");
        }
    }
    settle(id, Outcome{true, std::string()});
}

void TransferController::onTransferFailed(const std::string& id) {
    const WrapperPtr wrapper = findTransferSpec(id);
    if (wrapper && wrapper->transferSpec) {
        const auto tags = driveTags(wrapper->transferSpec);
        if (tags) refreshFolder(tags->parentIdPath);
    }
    settle(id, Outcome{false, "Transfer failed"});
    TV_IGNORE_RESULT(OS::refreshTavelaShellWindows(), "windows that cannot be walked keep their listing");
}

}  // namespace Didez
