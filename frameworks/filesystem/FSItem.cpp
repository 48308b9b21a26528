// The remote item's schema, its id-path and path rules and its capability
// queries.
#include "FSItem.h"

#include <cstdint>
#include <mutex>

#include <algorithm>

#include "AppError.h"
#include "StringUtils.h"

namespace Tavela {
namespace FileSystem {

using Foundation::field;
using Foundation::FieldList;
using Foundation::JsonAttrib;

namespace {

const char kIdSeparator = '>';

}  // namespace

std::string joinIdPath(const std::string& parentIdPath, const std::string& id) {
    return parentIdPath + kIdSeparator + id;
}

std::string parentIdPath(const std::string& idPath) {
    size_t at = idPath.rfind(kIdSeparator);
    return at == std::string::npos ? idPath : idPath.substr(0, at);
}

const FieldList& FSItem::schema() {
    // The JSON order: "supports_remote_move" before "supports_finegrain_access".
    // Empty texts and empty links are left out; flags, the size, the levels
    // and the properties are always written.
    static const FieldList list{
        field<FSItem>(&FSItem::m_parentFileSystem, JsonAttrib("parent_filesystem")),
        field<FSItem>(&FSItem::m_childFileSystem, JsonAttrib("child_filesystem")),
        field<FSItem>(&FSItem::m_id, JsonAttrib("id")),
        field<FSItem>(&FSItem::m_idPath, JsonAttrib("id_path")),
        field<FSItem>(&FSItem::m_accountId, JsonAttrib("account_id")),
        field<FSItem>(&FSItem::m_name, JsonAttrib("name")),
        field<FSItem>(&FSItem::m_path, JsonAttrib("path")),
        field<FSItem>(&FSItem::m_type, JsonAttrib("type")),
        field<FSItem>(&FSItem::m_modTime, JsonAttrib("mod_time")),
        field<FSItem>(&FSItem::m_size, JsonAttrib("size")),
        field<FSItem>(&FSItem::m_valid, JsonAttrib("is_valid")),
        field<FSItem>(&FSItem::m_writable, JsonAttrib("is_writable")),
        field<FSItem>(&FSItem::m_previews, JsonAttrib("supports_previews")),
        field<FSItem>(&FSItem::m_remoteMove, JsonAttrib("supports_remote_move")),
        field<FSItem>(&FSItem::m_finegrainAccess, JsonAttrib("supports_finegrain_access")),
        field<FSItem>(&FSItem::m_accessLevels, JsonAttrib("access_levels")),
        field<FSItem>(&FSItem::m_target, JsonAttrib("target")),
        field<FSItem>(&FSItem::m_fileLocks, JsonAttrib("supports_filelocks")),
        field<FSItem>(&FSItem::m_locked, JsonAttrib("is_locked")),
        field<FSItem>(&FSItem::m_fileLock, JsonAttrib("filelock")),
        field<FSItem>(&FSItem::m_fileLockRestriction, JsonAttrib("filelock_restriction")),
        field<FSItem>(&FSItem::m_localItem, JsonAttrib("localItem")),
        field<FSItem>(&FSItem::m_props, JsonAttrib("props")),
    };
    return list;
}

std::mutex& sharedFieldLock(const FSItem* item) {
    // A fixed set of locks chosen by the item's address: items stay plain
    // copyable records without a lock of their own.
    static std::mutex locks[kSharedFieldLocks];
    return locks[(reinterpret_cast<uintptr_t>(item) / alignof(FSItem)) % kSharedFieldLocks];
}

FSItem::FSItem() = default;

FSItem::FSItem(const std::shared_ptr<FSItem>& parent) {
    if (parent && parent.get() != this) {
        m_accountId = parent->m_accountId;
        std::lock_guard<std::mutex> guard(sharedFieldLock(parent.get()));
        m_props = parent->m_props;
    }
}

FSItem::~FSItem() = default;

std::string FSItem::parentFileSystem() const { return m_parentFileSystem; }
std::string FSItem::childFileSystem() const { return m_childFileSystem; }
std::string FSItem::id() const { return m_id; }

void FSItem::setId(const std::string& id) {
    m_id = id;
    m_idPath = joinIdPath(parentIdPath(m_idPath), id);
}

std::string FSItem::idPath() const { return m_idPath; }
std::string FSItem::accountId() const { return m_accountId; }
std::string FSItem::path() const { return m_path; }
std::string FSItem::name() const { return m_name; }

void FSItem::setName(const std::string& name) {
    m_name = name;
    m_path = Foundation::joinPath(Foundation::parentPath(m_path), name);
}

std::string FSItem::type() const { return m_type; }
std::string FSItem::modTime() const { return m_modTime; }
uint64_t FSItem::size() const { return m_size; }
bool FSItem::isValid() const {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    return m_valid;
}

void FSItem::setValid(bool valid) {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    m_valid = valid;
}
bool FSItem::isLinkTarget() const { return m_linkTarget; }
bool FSItem::supportsPreviews() const { return m_previews; }

bool FSItem::hasAccessLevel(const std::string& level) const {
    if (!supportsFinegrainAccess()) throw Foundation::AppError(22, "Item doesn't support fine grained access levels.");
    return std::find(m_accessLevels.begin(), m_accessLevels.end(), level) != m_accessLevels.end();
}

bool FSItem::supportsFinegrainAccess() const { return m_finegrainAccess; }
std::vector<uint8_t>& FSItem::previewData() { return m_previewData; }

bool FSItem::hasProp(const std::string& key) const {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    auto hit = m_props.find(key);
    return hit != m_props.end() && !hit->second.empty();
}

std::string FSItem::getProp(const std::string& key) const {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    auto hit = m_props.find(key);
    return hit == m_props.end() ? std::string() : hit->second;
}

void FSItem::setProp(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    m_props[key] = value;
}

std::shared_ptr<FSItem> FSItem::target() const {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    return m_target;
}

void FSItem::setTarget(const std::shared_ptr<FSItem>& target) {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    m_target = target;
}

bool FSItem::supportsFileLocks() const {
    if (!m_fileLocks) return false;
    if (!supportsFinegrainAccess()) return isWritable();
    return hasAccessLevel("read") && hasAccessLevel("write") && hasAccessLevel("delete");
}

void FSItem::setSupportsFileLocks(bool supported) { m_fileLocks = supported; }
void FSItem::setPreviewData(const std::vector<uint8_t>& bytes) { m_previewData = bytes; }

void FSItem::setFileLock(const std::shared_ptr<Node::V3::FileLock>& lock) {
    m_fileLock = lock;
    m_locked = lock != nullptr;
}

std::shared_ptr<Node::V3::FileLock> FSItem::fileLock() const { return m_fileLock; }
bool FSItem::isLocked() const { return m_locked; }
bool FSItem::isLockedBySelf() const { return isLocked(); }
std::string FSItem::fileLockRestriction() const { return m_fileLockRestriction; }
void FSItem::setFileLockRestriction(const std::string& restriction) { m_fileLockRestriction = restriction; }
bool FSItem::hasLocalItem() const { return m_localItem != nullptr; }
std::shared_ptr<FSItem> FSItem::localItem() const { return m_localItem; }
void FSItem::setLocalItem(const std::shared_ptr<FSItem>& item) { m_localItem = item; }

std::string FSItem::localPath() const {
    if (m_localItem) return m_localItem->localPath();
    if (hasProp("local_path")) return getProp("local_path");
    return std::string();
}

bool FSItem::isWritable() const {
    if (isLocked() && !isLockedBySelf()) return false;
    if (supportsFinegrainAccess() && hasAccessLevel("write")) return true;
    return m_writable;
}

void FSItem::setWritable(bool writable) { m_writable = writable; }
bool FSItem::canBrowse() const { return true; }
bool FSItem::canRead() const { return supportsFinegrainAccess() && hasAccessLevel("read"); }
bool FSItem::canDelete() const { return supportsFinegrainAccess() && hasAccessLevel("delete"); }
bool FSItem::isFolder() const { return true; }
bool FSItem::canMkdir() const { return supportsFinegrainAccess() && hasAccessLevel("mkdir"); }

bool FSItem::canRename() const {
    if (supportsFinegrainAccess() && hasAccessLevel("rename")) return true;
    return isWritable();
}

bool FSItem::supportsRemoteMove() const { return m_remoteMove; }
void FSItem::setSupportsRemoteMove(bool supported) { m_remoteMove = supported; }

}  // namespace FileSystem
}  // namespace Tavela
