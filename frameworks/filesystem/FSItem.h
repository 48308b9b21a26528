// One node of the remote tree: the root, the checked-out files folder, an
// account, a workspace, a package box, a package, a folder or a file of any
// service, or the local copy of a checked-out file. Handlers take and return
// items, the file-system cache stores them as JSON records, the transfer
// builders and the lock manager read them. Item classes of the services
// derive from it and override its queries.
//
// Items live on the heap behind std::shared_ptr. The JSON form has 23 keys
// in a fixed order; written with "__type__" first when asked.
//
// Thread rule: no lock of its own. The handler that builds an item fills its
// fields before sharing it; later changes happen under the handlers' and
// the lock manager's locks. The fields that background work may change on
// an item others already hold (the properties, the target and the validity)
// are read and written under the item's shared-field lock
// (sharedFieldLock), so no reader sees them half written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"
#include "node/FileLock.h"

namespace Tavela {
namespace FileSystem {

// idPath of a child: the parent's id path, ">" and the id (also when the
// parent part is empty).
std::string joinIdPath(const std::string& parentIdPath, const std::string& id);
// The text before the last ">"; the whole id path when it has none.
std::string parentIdPath(const std::string& idPath);

class FSItem;

// One of a fixed set of locks, chosen by the item's address.
constexpr size_t kSharedFieldLocks = 64;
std::mutex& sharedFieldLock(const FSItem* item);

class FSItem {
    TAVELA_JSON_RECORD(FSItem)

    // All texts empty, size 0, flags false, lists, maps and links empty.
    FSItem();
    // As above; with a parent, its account id and a copy of its properties.
    explicit FSItem(const std::shared_ptr<FSItem>& parent);
    virtual ~FSItem();

    virtual std::string parentFileSystem() const;
    virtual std::string childFileSystem() const;
    virtual std::string id() const;
    // Sets the id and puts it in place of the last part of the id path.
    virtual void setId(const std::string& id);
    virtual std::string idPath() const;
    virtual std::string accountId() const;
    virtual std::string path() const;
    virtual std::string name() const;
    // Sets the name and puts it in place of the last part of the path.
    virtual void setName(const std::string& name);
    virtual std::string type() const;
    virtual std::string modTime() const;
    virtual uint64_t size() const;
    virtual bool isValid() const;
    virtual void setValid(bool valid);
    virtual bool isLinkTarget() const;
    virtual bool supportsPreviews() const;
    // AppError 22 "Item doesn't support fine grained access levels." when
    // the item has none; otherwise whether the level is granted (exact).
    virtual bool hasAccessLevel(const std::string& level) const;
    virtual bool supportsFinegrainAccess() const;
    virtual std::vector<uint8_t>& previewData();
    // True when the property is there with a non-empty value.
    virtual bool hasProp(const std::string& key) const;
    // The value, "" when absent (a copy: the value may change meanwhile).
    virtual std::string getProp(const std::string& key) const;
    virtual void setProp(const std::string& key, const std::string& value);
    virtual std::shared_ptr<FSItem> target() const;
    virtual void setTarget(const std::shared_ptr<FSItem>& target);
    // The service supports locks and the user may read, write and delete.
    virtual bool supportsFileLocks() const;
    virtual void setSupportsFileLocks(bool supported);
    virtual void setPreviewData(const std::vector<uint8_t>& bytes);
    // Keeps the locked flag true exactly while a lock is set.
    virtual void setFileLock(const std::shared_ptr<Node::V3::FileLock>& lock);
    virtual std::shared_ptr<Node::V3::FileLock> fileLock() const;
    virtual bool isLocked() const;
    // Here every lock counts as the user's; items that know the user compare.
    virtual bool isLockedBySelf() const;
    virtual std::string fileLockRestriction() const;
    virtual void setFileLockRestriction(const std::string& restriction);
    virtual bool hasLocalItem() const;
    virtual std::shared_ptr<FSItem> localItem() const;
    virtual void setLocalItem(const std::shared_ptr<FSItem>& item);
    // The local item's local path, else the "local_path" property, else "".
    virtual std::string localPath() const;
    // Not when someone else holds the lock; then the "write" level when the
    // item has levels; else the writable flag.
    virtual bool isWritable() const;
    virtual void setWritable(bool writable);
    virtual bool canBrowse() const;
    virtual bool canRead() const;
    virtual bool canDelete() const;
    virtual bool isFolder() const;
    virtual bool canMkdir() const;
    virtual bool canRename() const;
    virtual bool supportsRemoteMove() const;
    virtual void setSupportsRemoteMove(bool supported);

    // The fields, filled directly by the handlers and item classes that
    // build an item; other code uses the operations above.
    std::string m_parentFileSystem;  // handler of the item itself
    std::string m_childFileSystem;   // handler of its children
    std::string m_id;
    std::string m_idPath;  // ids from the root, joined by ">"
    std::string m_accountId;
    std::vector<uint8_t> m_previewData;  // not written
    bool m_linkTarget = false;           // not written
    std::string m_name;
    std::string m_path;
    std::string m_type;
    std::string m_modTime;
    uint64_t m_size = 0;
    bool m_valid = false;
    bool m_writable = false;
    bool m_previews = false;
    bool m_finegrainAccess = false;
    bool m_remoteMove = false;
    std::vector<std::string> m_accessLevels;
    std::shared_ptr<FSItem> m_target;
    bool m_fileLocks = false;
    bool m_locked = false;
    std::shared_ptr<Node::V3::FileLock> m_fileLock;
    std::string m_fileLockRestriction;
    std::shared_ptr<FSItem> m_localItem;
    std::map<std::string, std::string> m_props;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FSItem)
