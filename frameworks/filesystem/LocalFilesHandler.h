// The first handler of the chain: joins the remote tree with the user's
// local copies under ".tavela/localcache" in the profile folder, a mirror
// of the remote display paths. It gives remote items whose copy exists
// their local item, shows files that exist only in the local folder among
// the remote ones of a listing, makes new folders and files locally as well
// as remotely, deletes and moves local copies together with the remote
// items, and carries the user's own check-out locks along.
//
// A local path is only ever made from names that are not empty, ".", ".."
// and hold no "/", and only used when it lies inside the local cache
// folder; an item whose path fails that has no local copy and is passed on
// without local work.
//
// Thread rule: called from many threads. Its mutex is held only while a
// local item or lock is attached to an item; the scan mutex guards the
// folder scans kept for listings in progress. Listing, local file work and
// calls to the next handler run without them. The lock manager and the
// cache guard themselves.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V3 {
struct FileLock;
}  // namespace V3
}  // namespace Node
namespace FileSystem {

class FSCache;
class FSItem;
class FileLocksManager;
class IHiddenFileFilter;

class LocalFilesHandler : public IFileSystemHandler {
public:
    static const std::string kLocalCacheFolder;  // ".tavela/localcache"

    // The cache folder below the user's profile folder; the cache and the
    // hidden-name filter from the service container (the container's error
    // when one is missing). The lock manager is looked up on first use.
    LocalFilesHandler();
    ~LocalFilesHandler() override;

    bool supportsGetItemById() override { return false; }
    bool supportsGetItemByName() override { return true; }

    // A persistent id of a path in the parent folder is looked up by name;
    // any other id goes to the next handler.
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    // The remote item (names that are hidden locally are not asked), else
    // the local-only entry; with its local item and the user's own lock.
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    // The next handler's answer; none without one.
    ItemPtr getItemByPath(const ItemPtr& start, const std::string& path) override;
    // The remote page merged with the local-only files whose names fall
    // between the previous page's last remote name and this page's (all
    // remaining ones on the last page), sorted by name; options.text
    // carries the bound from page to page. Local subfolders are not listed.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    // Remotely (unless hidden locally), then the local folder (a failure is
    // ignored); the answer is this handler's look-up of the name.
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    // The local file (a failure is ignored), then remotely unless the folder
    // is hidden locally.
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override;
    // The remote items go on first; only once the server has deleted them
    // are the user's own check-outs of them reverted and the local copies
    // deleted (a refusal leaves every copy and check-out as it was). A
    // check-out whose check-in may still be uploading refuses the delete, as
    // its revert would, before the server is asked. A copy
    // checked out for another item of the same name stays. A local delete
    // that fails is AppError with its code and "Could not delete [<path>]";
    // the items after it are not touched.
    void del(const ItemList& items) override;
    // The local copy is renamed first; when that fails the answer is none
    // and nothing goes on. The user's own lock moves with the item.
    // AppError 22 "Invalid arguments" without an item or a destination.
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override;

    // The names of a local folder's entries the hidden-name filter lets
    // through, in the order of the file system; nothing when the folder
    // cannot be opened. AppError 0 "LocalFilesHandler::listLocal failed"
    // when the enumeration breaks off.
    std::vector<std::string> listLocal(const std::string& folder);

    // The local copy of a display path: the cache folder joined with it, or
    // "" when a component is not a plain name or the result leaves the
    // cache folder.
    std::string localPathFor(const std::string& displayPath) const;
    const std::string& cacheRoot() const { return m_cacheRoot; }

    // Directory scans made so far (each listing scans its folder once).
    uint64_t scanCount() const;

private:
    using Names = std::shared_ptr<const std::vector<std::string>>;
    using LockPtr = std::shared_ptr<Node::V3::FileLock>;

    std::shared_ptr<FileLocksManager> locks();
    // The user's own check-out of this very item; none for another item of
    // its name.
    LockPtr ownLockOf(const FSItem& item);
    bool isHiddenLocalPath(const std::string& displayPath) const;
    bool shouldListLocal(const ItemPtr& parent) const;
    // Whether the path lies inside the cache folder (the folder itself not).
    bool insideCacheRoot(const std::string& localPath) const;
    void attachLocalItem(const ItemPtr& item, const ItemPtr& parent);
    void attachLocalLock(const ItemPtr& item);
    // The folder's sorted names for the listing: scanned at its first page,
    // kept until its last.
    Names scanFor(const std::string& folder, bool firstPage);
    void forgetScan(const std::string& folder);

    std::string m_cacheRoot;
    std::shared_ptr<FSCache> m_cache;
    std::shared_ptr<IHiddenFileFilter> m_hidden;
    std::mutex m_lock;  // attaching local items and locks; the lock manager pointer
    std::shared_ptr<FileLocksManager> m_locks;
    mutable std::mutex m_scanLock;
    std::map<std::string, Names> m_scans;
    uint64_t m_scanCount = 0;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::LocalFilesHandler)
