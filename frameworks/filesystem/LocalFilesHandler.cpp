// Local copies beside the remote tree.
#include "LocalFilesHandler.h"

#include <algorithm>
#include <unordered_set>

#include "AppError.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileLocksManager.h"
#include "IHiddenFileFilter.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "tvplatform/tv_dir.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_vars.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;

const std::string LocalFilesHandler::kLocalCacheFolder = ".tavela/localcache";

namespace {

constexpr int kLocalFilesHandlerMissingData = 0;
constexpr int kLocalFilesHandlerInvalidArgument = 22;
constexpr int kFolderMode = 0755;
constexpr int kListTraceLevel = 1;
// Folder scans kept for listings in progress; an abandoned listing's scan
// is dropped when this many are kept.
constexpr size_t kMaxKeptScans = 64;
const std::string kTrue = "true";
const std::string kIsLocal = "is_local";
const std::string kIsCheckout = "is_checkout";
const std::string kFileType = "file";
const std::string kDirectoryType = "directory";

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A name that stays one entry of its folder.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isLocalItem(const FSItem& item) { return item.getProp(kIsLocal) == kTrue; }

}  // namespace

LocalFilesHandler::LocalFilesHandler()
    : m_cacheRoot(Foundation::joinPath(Foundation::userProfileDir(), kLocalCacheFolder)),
      m_cache(ServiceLocator::resolveNamed<FSCache>()),
      m_hidden(ServiceLocator::resolveNamed<IHiddenFileFilter>()) {}

LocalFilesHandler::~LocalFilesHandler() = default;

std::shared_ptr<FileLocksManager> LocalFilesHandler::locks() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_locks) m_locks = ServiceLocator::resolveNamed<FileLocksManager>();
    return m_locks;
}

uint64_t LocalFilesHandler::scanCount() const {
    std::lock_guard<std::mutex> guard(m_scanLock);
    return m_scanCount;
}

bool LocalFilesHandler::insideCacheRoot(const std::string& localPath) const {
    if (localPath.empty() || localPath == m_cacheRoot) return false;
    return tv_path_in_docroot(m_cacheRoot.c_str(), localPath.c_str()) == TV_OK;
}

std::string LocalFilesHandler::localPathFor(const std::string& displayPath) const {
    // Display paths are made of server names (package titles are free
    // text): every component must be a plain name.
    if (displayPath.empty() || displayPath == "/") return std::string();
    const size_t begin = displayPath.front() == '/' ? 1 : 0;
    size_t start = begin;
    while (start <= displayPath.size()) {
        size_t end = displayPath.find('/', start);
        if (end == std::string::npos) end = displayPath.size();
        if (!plainName(displayPath.substr(start, end - start))) return std::string();
        start = end + 1;
    }
    const std::string local = Foundation::joinPath(m_cacheRoot, displayPath);
    return insideCacheRoot(local) ? local : std::string();
}

bool LocalFilesHandler::isHiddenLocalPath(const std::string& displayPath) const {
    if (startsWith(displayPath, "/.TemporaryItems")) return true;
    const std::string name = Foundation::baseName(displayPath);
    return startsWith(name, "._") || startsWith(name, ".hidden") || startsWith(name, ".DS_Store") ||
           name.find(".sb-") != std::string::npos;
}

bool LocalFilesHandler::shouldListLocal(const ItemPtr& parent) const {
    const std::string path = parent->path();
    if (path.empty() || path == "/") return false;
    return !m_hidden->isHidden(path);
}

void LocalFilesHandler::attachLocalItem(const ItemPtr& item, const ItemPtr& parent) {
    if (!item || isLocalItem(*item)) return;
    if (item->getProp(kIsCheckout) == kTrue && item->fileLock()) {
        auto lock = item->fileLock();
        // The lock names its local copy; only a copy inside the cache folder
        // is taken.
        if (!lock->tags || !insideCacheRoot(lock->tags->localPath)) return;
        auto local = std::make_shared<LocalFSItem>(parent, lock);
        std::lock_guard<std::mutex> guard(m_lock);
        item->setLocalItem(local);
        return;
    }
    if (!plainName(item->name())) return;
    const std::string localPath = localPathFor(item->path());
    if (localPath.empty() || !Foundation::pathExists(localPath)) return;
    auto local = std::make_shared<LocalFSItem>(parent, item->name(), m_cache->getPersistentId(item->path()), localPath);
    std::lock_guard<std::mutex> guard(m_lock);
    item->setLocalItem(local);
}

void LocalFilesHandler::attachLocalLock(const ItemPtr& item) {
    if (!item || !item->isValid() || item->fileLock()) return;
    auto own = locks()->findLockByRemotePath(item->path());
    // Only the user's own lock; an item without one keeps its flags.
    if (!own) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!item->fileLock()) item->setFileLock(own);
}

std::vector<std::string> LocalFilesHandler::listLocal(const std::string& folder) {
    if (tv_log_get_level() >= kListTraceLevel) tv_log_dbg("LocalFilesHandler::listLocal [%s]", folder.c_str());
    std::vector<std::string> names;
    tv_dir dir;
    TV_IGNORE_RESULT(tv_dir_init(&dir), "fails only for a null argument, never passed here");
    if (tv_dir_open(folder.c_str(), &dir) != TV_OK) return names;
    tv_dir_entry entry;
    tv_err_t code = TV_OK;
    while ((code = tv_dir_read(&dir, &entry)) == TV_OK)
        if (!m_hidden->isHidden(entry.name)) names.emplace_back(entry.name);
    TV_IGNORE_RESULT(tv_dir_close(&dir), "closing after use or on a failure path: nothing to recover");
    if (code != TV_EDIREND) throw AppError(kLocalFilesHandlerMissingData, "LocalFilesHandler::listLocal failed");
    return names;
}

LocalFilesHandler::Names LocalFilesHandler::scanFor(const std::string& folder, bool firstPage) {
    if (!firstPage) {
        std::lock_guard<std::mutex> guard(m_scanLock);
        auto kept = m_scans.find(folder);
        if (kept != m_scans.end()) return kept->second;
    }
    auto names = std::make_shared<std::vector<std::string>>(listLocal(folder));
    std::sort(names->begin(), names->end());
    std::lock_guard<std::mutex> guard(m_scanLock);
    ++m_scanCount;
    if (m_scans.size() >= kMaxKeptScans && !m_scans.count(folder)) m_scans.clear();
    m_scans[folder] = names;
    return names;
}

void LocalFilesHandler::forgetScan(const std::string& folder) {
    std::lock_guard<std::mutex> guard(m_scanLock);
    m_scans.erase(folder);
}

LocalFilesHandler::ItemPtr LocalFilesHandler::getItemById(const ItemPtr& parent, const std::string& id) {
    if (!parent) return IFileSystemHandler::getItemById(parent, id);
    std::string path;
    try {
        path = m_cache->getPathForPersistentId(parent->path(), id);
    } catch (const AppError&) {
        // Not a persistent id (empty, or beyond 32 bits): the services' own.
        path.clear();
    }
    if (!path.empty()) return getItemByName(parent, Foundation::baseName(path));
    if (!next) return nullptr;
    ItemPtr item = next->getItemById(parent, id);
    attachLocalItem(item, parent);
    return item;
}

LocalFilesHandler::ItemPtr LocalFilesHandler::getItemByName(const ItemPtr& parent, const std::string& name) {
    if (!parent) return IFileSystemHandler::getItemByName(parent, name);
    const std::string path = Foundation::joinPath(parent->path(), name);
    ItemPtr item;
    if (next && !isHiddenLocalPath(path)) item = next->getItemByName(parent, name);
    if (!item && parent->path() != "/" && plainName(name)) {
        const std::string localPath = localPathFor(path);
        if (!localPath.empty() && Foundation::pathExists(localPath))
            item = std::make_shared<LocalFSItem>(parent, name, m_cache->getPersistentId(path), localPath);
    }
    attachLocalItem(item, parent);
    attachLocalLock(item);
    return item;
}

LocalFilesHandler::ItemPtr LocalFilesHandler::getItemByPath(const ItemPtr& start, const std::string& path) {
    return next ? next->getItemByPath(start, path) : nullptr;
}

LocalFilesHandler::ItemList LocalFilesHandler::list(const ItemPtr& parent, ListOptions& options) {
    if (!parent) return ItemList();
    auto manager = locks();
    ItemList page;
    if (next && !parent->childFileSystem().empty() && !isHiddenLocalPath(parent->path()))
        page = next->list(parent, options);
    for (const auto& item : page) attachLocalItem(item, parent);
    if (!shouldListLocal(parent)) return page;

    const std::string folder = localPathFor(parent->path());
    if (folder.empty()) return page;
    const std::string last = !page.empty() && !options.finished && page.back() ? page.back()->name() : std::string();
    const std::string first = options.text;
    Names names = scanFor(folder, first.empty());
    if (last.empty()) forgetScan(folder);  // the listing's last page

    std::unordered_set<std::string> remote;
    for (const auto& item : page)
        if (item) remote.insert(item->name());
    // Names sort byte by byte; a name that begins a longer one comes first.
    // The previous page ended with the remote item of the bound's name, so
    // a local copy of that name is no local-only file: the bound is left out.
    auto from = first.empty() ? names->begin() : std::upper_bound(names->begin(), names->end(), first);
    auto to = last.empty() ? names->end() : std::upper_bound(from, names->end(), last);
    std::vector<std::string> kept;
    for (auto it = from; it != to; ++it)
        if (!remote.count(*it)) kept.push_back(*it);

    if (!kept.empty()) manager->loadLocks();
    for (const std::string& name : kept) {
        const std::string path = Foundation::joinPath(parent->path(), name);
        auto item = std::make_shared<LocalFSItem>(parent, name, m_cache->getPersistentId(path),
                                                  Foundation::joinPath(folder, name));
        if (item->type() == kDirectoryType) continue;
        attachLocalLock(item);
        page.push_back(item);
    }
    std::stable_sort(page.begin(), page.end(), [](const ItemPtr& a, const ItemPtr& b) {
        return (a ? a->name() : std::string()) < (b ? b->name() : std::string());
    });
    options.text = last;
    return page;
}

LocalFilesHandler::ItemPtr LocalFilesHandler::mkdir(const ItemPtr& parent, const std::string& name) {
    if (!parent) return IFileSystemHandler::mkdir(parent, name);
    const std::string path = Foundation::joinPath(parent->path(), name);
    if (next && !isHiddenLocalPath(path)) next->mkdir(parent, name);
    const std::string local = plainName(name) ? localPathFor(path) : std::string();
    if (!local.empty())
        TV_IGNORE_RESULT(
            tv_dir_create(local.c_str(), kFolderMode, 1),
            "a failure shows when the folder is enumerated, with its own message");  // a failure leaves the remote
                                                                                     // folder alone
    return getItemByName(parent, name);
}

LocalFilesHandler::ItemPtr LocalFilesHandler::mkfile(const ItemPtr& parent, const std::string& name) {
    if (!parent) return IFileSystemHandler::mkfile(parent, name);
    const std::string local =
        plainName(name) ? localPathFor(Foundation::joinPath(parent->path(), name)) : std::string();
    if (!local.empty()) {
        // Made when missing; an existing file keeps its content. A failure
        // leaves the remote file alone.
        tv_handle handle;
        TV_IGNORE_RESULT(tv_handle_init(&handle), "fails only for a null argument, never passed here");
        if (tv_file_open(local.c_str(), &handle, TV_FILE_WRITE | TV_FILE_CREATE) == TV_OK)
            TV_IGNORE_RESULT(tv_handle_close(&handle),
                             "closing a handle only read from, or on clean-up: nothing to recover");
    }
    if (next && !isHiddenLocalPath(parent->path())) return next->mkfile(parent, name);
    return getItemByName(parent, name);
}

LocalFilesHandler::LockPtr LocalFilesHandler::ownLockOf(const FSItem& item) {
    auto held = locks()->findLockByRemotePath(item.path());
    if (!held) return nullptr;
    // A local item is its path's only item. A remote one shares its path with
    // any other item of its name: the check-out is its own only when it was
    // taken on its id.
    if (isLocalItem(item) || held->fileId == item.id()) return held;
    return nullptr;
}

void LocalFilesHandler::del(const ItemList& items) {
    if (items.empty()) return;
    auto manager = locks();
    // What each item leaves here once the server has let it go: its local
    // copy, and the user's own check-out of it.
    struct Left {
        ItemPtr item;
        LockPtr own;
        std::string copy;
    };
    std::vector<Left> left;
    ItemList remote;
    for (const auto& item : items) {
        if (!item) continue;
        const bool local = isLocalItem(*item);
        Left entry{item, nullptr, std::string()};
        // Only the user's own check-out is reverted; a lock the server
        // reported for someone else is never released from here.
        if (item->fileLock()) entry.own = ownLockOf(*item);
        // A remote item's copy is its display path's in the cache folder,
        // whether or not the item came with its local item attached. A copy
        // checked out for another item of the same name is that item's,
        // edits and all. Only a path inside the cache folder is ever deleted.
        const std::string copy = local || item->hasLocalItem() ? item->localPath() : localPathFor(item->path());
        const bool anothersCopy = !entry.own && !local && manager->findLockByRemotePath(item->path());
        if (!anothersCopy && insideCacheRoot(copy)) entry.copy = copy;
        left.push_back(entry);
        if (!local) remote.push_back(item);
    }
    // A check-out whose check-in may still be uploading cannot be dropped,
    // and the upload would bring the file back: refused before the server
    // is asked, as its revert would be.
    std::vector<std::string> checkedOut;
    for (const Left& entry : left)
        if (entry.own && entry.own->tags) checkedOut.push_back(localPathFor(entry.own->tags->remotePath));
    if (!checkedOut.empty()) manager->checkRevertable(checkedOut);
    // The server first: when it refuses, the copies, their edits and the
    // check-outs stay as they were.
    if (next && !remote.empty()) next->del(remote);
    for (const Left& entry : left) {
        // The check-out goes with its copy; one the chain already dropped
        // with the remote item leaves only the copy.
        if (entry.own && manager->findLockByRemotePath(entry.own->tags->remotePath) == entry.own) {
            manager->checkin(entry.own, true);
            if (!Foundation::pathExists(entry.copy)) continue;
        }
        if (entry.copy.empty() || !Foundation::pathExists(entry.copy)) continue;
        tv_log_msg("LocalFilesHandler::del [%s]", entry.copy.c_str());
        const tv_err_t code =
            entry.item->type() == kFileType ? tv_file_delete(entry.copy.c_str()) : tv_dir_remove(entry.copy.c_str(), 1);
        if (code != TV_OK) throw AppError(code, "Could not delete [" + entry.copy + "]");
    }
}

LocalFilesHandler::ItemPtr LocalFilesHandler::move(const ItemPtr& item, const ItemPtr& destination,
                                                   const std::string& newName) {
    auto manager = locks();
    if (!item || !destination) throw AppError(kLocalFilesHandlerInvalidArgument, "Invalid arguments");
    const std::string oldPath = item->path();
    const bool local = isLocalItem(*item);
    const std::string source = local ? item->getProp("local_path") : localPathFor(oldPath);
    const std::string path = Foundation::joinPath(destination->path(), newName);
    const std::string target = plainName(newName) ? localPathFor(path) : std::string();

    if (insideCacheRoot(source) && Foundation::pathExists(source)) {
        if (target.empty()) {
            // The new name cannot have a local copy: nothing moves.
            tv_log_err("LocalFilesHandler::move - failed to move from %s -> %s", source.c_str(), path.c_str());
            return nullptr;
        }
        tv_log_msg("LocalFilesHandler::move [%s -> %s]", source.c_str(), target.c_str());
        if (tv_file_rename(source.c_str(), target.c_str()) != TV_OK) {
            tv_log_err("LocalFilesHandler::move - failed to move from %s -> %s", source.c_str(), target.c_str());
            return nullptr;
        }
    }

    ItemPtr result;
    if (local) {
        if (target.empty()) return nullptr;
        result = std::make_shared<LocalFSItem>(destination, newName, m_cache->getPersistentId(path), target);
    } else if (m_hidden->isHidden(newName)) {
        result = item;
    } else if (next) {
        result = next->move(item, destination, newName);
    }
    if (item->fileLock()) {
        if (auto own = manager->findLockByRemotePath(oldPath)) {
            auto moved = manager->move(own, destination, newName);
            std::lock_guard<std::mutex> guard(m_lock);
            item->setFileLock(moved);
        }
    }
    return result;
}

}  // namespace FileSystem
}  // namespace Tavela
