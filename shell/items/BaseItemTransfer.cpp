// Copy, paste and drop of remote items (see BaseItem.h): the download
// request a copy puts on the data object, the drop effect over a remote
// folder, and the upload or server-to-server request a paste or drop hands
// to the transfer controller on a task of its own.
//
// A "TransferRequest" text is trusted only when this process wrote it: the
// copy seals the text with a keyed digest under a key made once per
// process, and a paste or drag reads a request only when the seal holds and
// every account it names is known. Anything else counts as plain files.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "Account.h"
#include "AppError.h"
#include "BackgroundJob.h"
#include "BaseItem.h"
#include "DataObject.h"
#include "ErrorReport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "JsonText.h"
#include "MaskSecrets.h"
#include "NseGuard.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "TransferBuilder.h"
#include "TransferController.h"
#include "com_object.h"
#include "com_text.h"
#include "node/TransferSpec.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"
#include "ui_window.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using Tavela::Node::V2::TransferSpecCollection;
using Tavela::Node::V2::TransferSpecWrapper;
using CollectionPtr = std::shared_ptr<TransferSpecCollection>;

// Sources per request: a larger selection goes in several requests.
constexpr size_t kBatchSize = 1000;
// The existing-name check of a server-to-server paste reads one page.
constexpr int32_t kExistingNamesPage = 10000;
// Log levels above this one write debug lines.
constexpr int kDebugLogLevel = 1;
constexpr char kServerToServerMode[] = "node";
// The apps whose folders take server-to-server transfers.
const std::set<std::string> kRemoteMoveApps = {"shares2", "node", "files"};
// The apps whose folders take a destination path relative to the account.
const std::set<std::string> kNodePathApps = {"node", "shares", "shares2"};

// ---- the seal of a request text ----

// The member that carries the seal; always the text's last member.
constexpr char kSealMember[] = "\"didez_seal\": \"";
constexpr size_t kDigestBytes = 32;  // SHA-256
constexpr size_t kDigestHexChars = 2 * kDigestBytes;

const std::array<unsigned char, kDigestBytes>& sealKey() {
    static const std::array<unsigned char, kDigestBytes> key = [] {
        std::array<unsigned char, kDigestBytes> made{};
        if (RAND_bytes(made.data(), static_cast<int>(made.size())) != 1)
            throw AppError(0, "No random key for the transfer request");
        return made;
    }();
    return key;
}

std::string digestHex(const std::string& text) {
    const auto& key = sealKey();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length) ||
        length != kDigestBytes)
        throw AppError(0, "The transfer request could not be sealed");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

// The JSON object with the seal as its last member; the digest covers
// everything before it.
std::string sealRequest(const std::string& json) {
    const size_t close = json.rfind('}');
    if (close == std::string::npos) throw AppError(0, "The transfer request is not a JSON object");
    std::string head = json.substr(0, close);
    const size_t last = head.find_last_not_of(" \t\r\n");
    const bool empty = last == std::string::npos || head[last] == '{';
    head.erase(last == std::string::npos ? 0 : last + 1);
    head += empty ? "\n    " : ",\n    ";
    head += kSealMember;
    return head + digestHex(head) + "\"\n}";
}

// Whether this process sealed the text.
bool sealHolds(const std::string& text) {
    const size_t member = text.rfind(kSealMember);
    if (member == std::string::npos) return false;
    const size_t digestAt = member + std::strlen(kSealMember);
    if (text.size() < digestAt + kDigestHexChars + 2) return false;
    // Only the closing quote and brace may follow the digest: nothing can be
    // added after the sealed part.
    const size_t rest = text.find_first_not_of(" \t\r\n", digestAt + kDigestHexChars + 1);
    if (text[digestAt + kDigestHexChars] != '"' || rest == std::string::npos || text[rest] != '}' ||
        text.find_first_not_of(" \t\r\n", rest + 1) != std::string::npos)
        return false;
    const std::string expected = digestHex(text.substr(0, digestAt));
    return CRYPTO_memcmp(expected.data(), text.data() + digestAt, kDigestHexChars) == 0;
}

std::shared_ptr<Tavela::Node::V2::TagsTavelaDrive> driveTagsOf(const TransferSpecWrapper& wrapper) {
    const auto& spec = wrapper.transferSpec;
    if (!spec || !spec->tags || !spec->tags->tavela) return nullptr;
    return spec->tags->tavela->drive;
}

// The request of remote items of this namespace that the data object
// carries: null when it offers none, or one this process did not seal, or
// one naming an account the provider does not know (logged).
CollectionPtr ownRequest(IDataObject* data, std::string* text) {
    std::string offered;
    if (!data || FAILED(NseGetTransferRequest(data, &offered))) return nullptr;
    // The clipboard is anyone's: a request text is only ours when sealed.
    if (!sealHolds(offered)) {
        tv_log_msg("BaseItem: a transfer request this session did not write is read as plain files\n");
        return nullptr;
    }
    auto request = fromJsonText<TransferSpecCollection>(offered);
    if (!request || request->transferSpecs.empty()) return nullptr;
    auto accounts = ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>();
    for (const auto& wrapper : request->transferSpecs) {
        const auto drive = wrapper ? driveTagsOf(*wrapper) : nullptr;
        // Every account the request names must be one the user has.
        if (!drive || !accounts->getAccount(drive->accountId)) {
            tv_log_msg("BaseItem: a transfer request names an unknown account\n");
            return nullptr;
        }
    }
    if (text) *text = offered;
    return request;
}

// The request's wrappers, each with its connect settings and spec.
std::vector<std::shared_ptr<TransferSpecWrapper>> completeWrappers(const CollectionPtr& request) {
    std::vector<std::shared_ptr<TransferSpecWrapper>> wrappers;
    for (auto& wrapper : request->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec) continue;
        if (!wrapper->tavelaConnectSettings)
            wrapper->tavelaConnectSettings = std::make_shared<Tavela::Node::V2::TavelaConnectSettings>();
        wrappers.push_back(wrapper);
    }
    return wrappers;
}

// The local paths the data object offers: the file-system paths of its
// shell items, else its file-drop list (what the file manager drops).
HRESULT localPaths(IDataObject* data, std::vector<std::string>* paths) {
    HRESULT hr = NseGetDataObjectPaths(data, paths);
    if (SUCCEEDED(hr)) return hr;
    paths->clear();
    if (data && NseHasFormat(data, CF_HDROP, TYMED_HGLOBAL)) hr = NseGetDroppedFiles(data, paths);
    return hr;
}

int32_t windowHandle(HWND window) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(window)); }

// The path without its first component ("/" for a single component).
std::string withoutFirstComponent(const std::string& path) {
    const size_t second = path.find('/', 1);
    return second == std::string::npos ? std::string("/") : path.substr(second);
}

void startOnNewThread(BackgroundJob job) {
    // Nobody waits for a paste: its token is not kept.
    (void)BackgroundJob::start(std::move(job));
}

std::mutex g_starterLock;
BaseItem::TaskStarter g_starter = startOnNewThread;

void startTask(std::function<void()> work, HWND owner) {
    BaseItem::TaskStarter starter;
    {
        std::lock_guard<std::mutex> guard(g_starterLock);
        starter = g_starter;
    }
    starter(BackgroundJob(std::move(work), owner));
}

}  // namespace

void BaseItem::setTaskStarter(TaskStarter starter) {
    std::lock_guard<std::mutex> guard(g_starterLock);
    g_starter = starter ? std::move(starter) : TaskStarter(startOnNewThread);
}

// ---- copy ----

HRESULT BaseItem::FillDataObject(IDataObject* outer, CDataObject* inner, UINT count, PCUITEMID_CHILD_ARRAY ids) {
    return reported("BaseItem::FillDataObject", E_FAIL, [&]() -> HRESULT {
        const FSItemList items = fsItemsOf(childItemsFromIds(count, ids));
        auto controller = ServiceLocator::resolveNamed<TransferController>();
        // A large selection is copied whole: one spec per batch.
        CollectionPtr request;
        for (size_t at = 0; at < items.size(); at += kBatchSize) {
            const FSItemList batch(
                items.begin() + static_cast<std::ptrdiff_t>(at),
                items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + kBatchSize)));
            auto part = makeTransferRequest(batch);
            if (!part) return E_FAIL;
            if (!request)
                request = part;
            else
                request->transferSpecs.insert(request->transferSpecs.end(), part->transferSpecs.begin(),
                                              part->transferSpecs.end());
        }
        if (!request) return E_FAIL;
        const std::string json = toJsonText(request);
        controller->saveCopyHookData(json);
        const std::string sealed = sealRequest(json);
        HGLOBAL block = NseStringToGlobal(sealed.c_str());
        if (!block) return E_OUTOFMEMORY;
        IDataObject* target = outer ? outer : inner;
        const HRESULT hr = NseSetDataGlobal(target, NseGetFormats().transferRequest, block);
        // A refused block stays the caller's.
        if (FAILED(hr)) GlobalFree(block);
        return hr;
    });
}

std::shared_ptr<TransferSpecCollection> BaseItem::makeTransferRequest(const FSItemList& items) {
    if (items.empty() || !items.front()) return nullptr;
    (void)ServiceLocator::resolveNamed<TransferController>();
    auto builder = ServiceLocator::resolveNamed<Tavela::FileSystem::TransferBuilder>(items.front()->parentFileSystem());
    if (!builder) return nullptr;
    builder->setDirection(false);
    builder->setItem(m_item, false);
    builder->addItems(items);
    int32_t window = windowHandle(ownerWindow());
    builder->setWindowHandle(window);
    return builder->getTransferSpecCollection();
}

// ---- drag over ----

HRESULT BaseItem::GetDropEffect(IDataObject* data, DWORD* effect) {
    if (!effect) return S_OK;
    *effect = DROPEFFECT_NONE;
    // A drag shows no message: a failure is logged and leaves no effect.
    TV_IGNORE_RESULT(nse::guarded("BaseItem::GetDropEffect",
                                  [&]() -> HRESULT {
                                      *effect = dropEffect(data);
                                      return S_OK;
                                  }),
                     "the answer is always S_OK");
    return S_OK;
}

DWORD BaseItem::dropEffect(IDataObject* data) {
    if (!m_item || !m_item->isValid()) return DROPEFFECT_NONE;
    FSItemPtr target = m_item;
    if (target->type() == "file")
        if (auto parent = m_fileSystem->getParent(target)) target = parent;
    if (!target->isWritable()) return DROPEFFECT_NONE;

    auto cache = m_fileSystem->cache();
    std::vector<std::string> sources;
    FSItemList remoteItems;
    std::string sourceFolderIdPath;
    const CollectionPtr request = ownRequest(data, nullptr);
    if (request) {
        std::string folderPath;
        for (const auto& wrapper : request->transferSpecs) {
            const auto drive = driveTagsOf(*wrapper);
            if (!drive || !wrapper->transferSpec) continue;
            if (auto folder = cache->getItem(drive->parentIdPath)) folderPath = folder->path();
            // Every dragged item counts, not only a spec's last one.
            for (const auto& path : wrapper->transferSpec->paths) {
                if (!path) continue;
                const std::string joined = Tavela::Foundation::joinPath(folderPath, path->source);
                sources.push_back(joined);
                if (auto item = cache->getItem(joined)) remoteItems.push_back(item);
            }
            sourceFolderIdPath = drive->parentIdPath;
        }
    } else if (data) {
        std::vector<std::string> paths;
        if (SUCCEEDED(localPaths(data, &paths))) sources = paths;
    }
    std::vector<std::string> names;
    bool hasFolder = false;
    // A backslash is a character of a local name here, never a separator.
    for (const std::string& source : sources) {
        names.push_back(Tavela::Foundation::baseName(source));
        std::error_code ec;
        if (!request && std::filesystem::is_directory(source, ec)) hasFolder = true;
    }
    for (const auto& item : remoteItems) {
        if (item->isLocked()) return DROPEFFECT_NONE;
        if (item->canBrowse()) hasFolder = true;
    }
    if (hasFolder && !target->canMkdir()) return DROPEFFECT_NONE;
    for (const std::string& name : names) {
        auto existing = cache->getItem(Tavela::Foundation::joinPath(target->path(), name));
        // A name someone else holds locked cannot be replaced.
        if (existing && existing->isLocked() && !existing->isLockedBySelf()) return DROPEFFECT_NONE;
    }
    if (request) {
        if (!target->supportsRemoteMove() || !kRemoteMoveApps.count(target->getProp("app")) ||
            sourceFolderIdPath == target->idPath())
            return DROPEFFECT_NONE;
        const FSItemPtr compared = target->type() == "link" && target->target() ? target->target() : target;
        // A move stays within one account and node, for every source.
        const bool sameNode =
            !remoteItems.empty() && std::all_of(remoteItems.begin(), remoteItems.end(), [&](auto& item) {
                return item->accountId() == compared->accountId() &&
                       item->getProp("node_id") == compared->getProp("node_id");
            });
        return sameNode ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
    }
    return NseHasFileFormats(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// ---- paste and drop ----

HRESULT BaseItem::PasteData(NseCommand* command) {
    if (!command) return E_POINTER;
    if (command->commandId == kNseCmdPaste) {
        // The clipboard's data serves this paste only: the record gives it
        // back afterwards, and its reference is released here.
        tvcom::ComPtr<IDataObject> clipboard;
        if (!command->dataObject && SUCCEEDED(OleGetClipboard(clipboard.put()))) command->dataObject = clipboard.get();
        doPaste(command);
        if (clipboard) command->dataObject = nullptr;
        return NSE_S_COMMAND_DONE;
    }
    if (command->commandId == kNseCmdCopy) {
        if (!command->dataObject) return E_NOTIMPL;
        return OleSetClipboard(command->dataObject);
    }
    return E_NOTIMPL;
}

void BaseItem::doPaste(NseCommand* command) {
    const HRESULT hr = reported(
        "BaseItem::doPaste", S_OK,
        [&]() -> HRESULT {
            auto controller = ServiceLocator::resolveNamed<TransferController>();
            const std::vector<CollectionPtr> requests = pasteRequests(*controller, *command);
            if (requests.empty()) return S_OK;
            const HWND owner = ownerWindow();
            startTask(
                [controller, requests] {
                    for (const auto& request : requests) {
                        const auto started = controller->requestTransfer(request, "");
                        // A declined replace question ends the paste: no error.
                        if (started.id.empty() && !started.request) break;
                    }
                },
                owner);
            return S_OK;
        },
        true);
    (void)hr;  // errors were shown
}

std::vector<std::shared_ptr<TransferSpecCollection>> BaseItem::pasteRequests(TransferController& controller,
                                                                             const NseCommand& command) {
    FSItemPtr destination = m_item;
    if (destination && !destination->target() && destination->type() == "link") {
        if (auto target = m_fileSystem->getItemById(destination, destination->getProp("target_id")))
            destination->setTarget(target);
    }
    if (destination && destination->target()) destination = destination->target();
    if (!destination) throw AppError(TransferController::kInvalid, "File system item is null");
    const std::string builderName = destination->childFileSystem();
    const auto newBuilder = [&] {
        auto builder = ServiceLocator::resolveNamed<Tavela::FileSystem::TransferBuilder>(builderName);
        if (!builder) throw AppError(TransferController::kBuilderNotFound, TransferController::kBuilderNotFoundText);
        return builder;
    };
    // The window the drop or paste came from; a folder bound only for this
    // command has no view, hence no owner, of its own.
    int32_t window = windowHandle(command.owner ? command.owner : ownerWindow());
    std::vector<CollectionPtr> requests;

    std::string text;
    const CollectionPtr remote = ownRequest(command.dataObject, &text);
    if (!remote) {
        std::vector<std::string> paths;
        const HRESULT hr = localPaths(command.dataObject, &paths);
        if (FAILED(hr)) {
            tv_log_msg("hr = %d\n", static_cast<int>(hr));
            throw AppError(static_cast<int>(hr), "");
        }
        // A source that is not there would reach the transfer program and
        // fail there without its name: it is named here.
        for (const std::string& path : paths) {
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
                throw AppError(ENOENT, "Cannot find the file: " + tvcom::shownText(path));
            requireSendableName(path);
        }
        // More sources than one request takes go in several requests.
        for (size_t at = 0; at < paths.size(); at += kBatchSize) {
            const std::vector<std::string> batch(
                paths.begin() + static_cast<std::ptrdiff_t>(at),
                paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), at + kBatchSize)));
            auto builder = newBuilder();
            builder->setDirection(true);
            builder->setItem(m_item, true);
            builder->addPaths(batch);
            builder->setWindowHandle(window);
            requests.push_back(builder->getTransferSpecCollection());
        }
        return requests;
    }

    if (tv_log_get_level() > kDebugLogLevel)
        tv_log_dbg("BaseItem::doPaste - node to node spec before[%s]", Tavela::Foundation::maskSecrets(text).c_str());
    controller.validateRequest(remote);
    auto builder = newBuilder();
    builder->setTransferSpecCollection(remote);
    const auto wrappers = completeWrappers(remote);
    for (const auto& wrapper : wrappers) {
        wrapper->tavelaConnectSettings->transferMode = kServerToServerMode;
        wrapper->tavelaConnectSettings->accountId = destination->accountId();
    }

    Tavela::FileSystem::ListOptions options;
    options.page = 1;
    options.perPage = kExistingNamesPage;
    options.forceRefresh = false;
    options.refreshIfExpired = true;
    std::set<std::string> existing;
    for (const auto& child : m_fileSystem->list(destination, options))
        if (child) existing.insert(child->name());
    bool asked = false;
    for (const auto& wrapper : wrappers) {
        for (const auto& path : wrapper->transferSpec->paths) {
            if (asked || !path || !existing.count(path->source)) continue;
            if (!controller.confirmReplace(ownerWindow())) return {};
            asked = true;
        }
    }

    const std::string app = m_item->getProp("app");
    for (const auto& wrapper : wrappers) {
        auto& spec = *wrapper->transferSpec;
        const auto& tavela = spec.tags ? spec.tags->tavela : nullptr;
        if (tavela && tavela->files) {
            wrapper->tavelaConnectSettings->nodeId = destination->getProp("node_id");
            spec.destinationRootId = destination->id();
            spec.sourceRootId = tavela->files->fileId;
        }
        if (auto drive = driveTagsOf(*wrapper)) drive->affectedPaths.push_back(m_item->path());
        // Only a move asked for by this session's own drag removes sources.
        if (command.dropEffect & DROPEFFECT_MOVE) spec.deleteSource = true;
    }
    const auto& firstTags = wrappers.empty() ? nullptr : wrappers.front()->transferSpec->tags;
    if (!(firstTags && firstTags->tavela && firstTags->tavela->files) && kNodePathApps.count(app))
        builder->setDestination(withoutFirstComponent(m_item->path()));
    builder->setWindowHandle(window);
    requests.push_back(builder->getTransferSpecCollection());
    return requests;
}

}  // namespace Didez
