// Files items: identity, paths and addressing ids from the record and the
// parent, and the access rules with and without fine-grained levels.
#include "FilesFSItem.h"

#include "FSItemTypes.h"
#include "FileSystem.h"
#include "ServiceContainer.h"
#include "StringUtils.h"

namespace Tavela {
namespace FileSystem {

namespace {

const std::string kFileType = "file";
const std::string kFolderType = "folder";
const std::string kFilesFSItemLinkType = "link";
const std::string kWorkspaceType = "workspace";
const std::string kEditLevel = "edit";
const std::string kSharedSuffix = " (Shared)";
const std::string kWorkspaceRootName = "Files";

const std::string kNodeId = "node_id";
const std::string kTargetNodeId = "target_node_id";
const std::string kTargetId = "target_id";
const std::string kParentTargetNodeId = "parent_target_node_id";
const std::string kParentTargetId = "parent_target_id";
const std::string kPreviewAvailable = "preview_available";
const std::string kPreviewType = "preview_type";
const std::string kSelfId = "self_id";

}  // namespace

FilesFSItem::FilesFSItem(const std::shared_ptr<FSItem>& parent, const std::shared_ptr<Node::V3::File>& file)
    : FSItem(parent) {
    const Node::V3::File& record = *file;
    m_id = record.id;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), m_id);
    m_parentFileSystem = parent ? parent->childFileSystem() : std::string();
    m_childFileSystem = FileSystemNames::Files;

    m_name = record.name;
    if (record.type == kFilesFSItemLinkType) m_name += kSharedSuffix;
    if (parent && parent->type() == kWorkspaceType) {
        m_name = kWorkspaceRootName;
        workspaceRoot = true;
    }
    // The target of a link stands in the link's place.
    if (parent && parent->type() == kFilesFSItemLinkType && parent->getProp(kTargetId) == m_id) {
        m_path = parent->path();
        m_linkTarget = true;
    } else {
        m_path = Foundation::joinPath(parent ? parent->path() : std::string(), m_name);
    }

    m_type = record.type;
    m_size = record.size;
    m_writable = record.accessLevel == kEditLevel;
    editableLink = record.type == kFilesFSItemLinkType && record.accessLevel == kEditLevel;
    m_locked = record.filelocked;
    m_valid = true;
    m_modTime = record.modifiedTime;

    // The parent's addressing ids; below a link they move the item to the
    // link target's node.
    const std::string inheritedNode = getProp(kTargetNodeId);
    const std::string inheritedId = getProp(kTargetId);
    if (!inheritedNode.empty()) {
        setProp(kParentTargetNodeId, inheritedNode);
        setProp(kParentTargetId, inheritedId);
        setProp(kNodeId, inheritedNode);
    }
    setProp(kTargetNodeId, "");
    setProp(kTargetId, "");

    if (record.type == kFolderType) m_size = record.recursiveSize;
    if (record.type == kFilesFSItemLinkType) {
        setProp(kTargetId, record.targetId);
        setProp(kTargetNodeId, record.targetNodeId);
    }
    if (record.preview) {
        m_previews = true;
        setProp(kPreviewAvailable, "true");
        setProp(kPreviewType, record.preview->contentType);
    }
    if (!record.accessLevels.empty()) {
        m_finegrainAccess = true;
        m_accessLevels = record.accessLevels;
    }
    if (getProp(kTargetNodeId).empty()) setProp(kTargetNodeId, getProp(kNodeId));
    if (getProp(kTargetId).empty()) setProp(kTargetId, m_id);
}

std::string FilesFSItem::getNodeId() const { return getProp(kNodeId); }

std::string FilesFSItem::getTargetId() const {
    const std::string& target = getProp(kTargetId);
    return target.empty() ? id() : target;
}

std::string FilesFSItem::getTargetNodeId() const {
    const std::string& target = getProp(kTargetNodeId);
    return target.empty() ? getNodeId() : target;
}

bool FilesFSItem::isLink() const { return type() == kFilesFSItemLinkType; }
bool FilesFSItem::linkWithTarget() const { return isLink() && target(); }

std::string FilesFSItem::modTime() const { return target() ? target()->modTime() : m_modTime; }
uint64_t FilesFSItem::size() const { return target() ? target()->size() : m_size; }

bool FilesFSItem::isLockedBySelf() const {
    if (!isLocked()) return false;
    const auto lock = fileLock();
    if (!lock || lock->createdById.empty()) return false;
    return lock->createdById == getProp(kSelfId);
}

bool FilesFSItem::isWritable() const {
    if (linkWithTarget()) return target()->isWritable();
    return FSItem::isWritable();
}

bool FilesFSItem::canBrowse() const {
    if (type() == kFileType) return false;
    if (linkWithTarget()) return target()->canBrowse();
    if (!supportsFinegrainAccess()) return true;
    return hasAccessLevel("list");
}

bool FilesFSItem::canRead() const {
    if (workspaceRoot || isLink()) return false;
    if (!supportsFinegrainAccess()) return true;
    return hasAccessLevel("read");
}

bool FilesFSItem::canDelete() const {
    if (workspaceRoot) return false;
    if (!supportsFinegrainAccess()) return isWritable() || editableLink;
    return hasAccessLevel("delete");
}

bool FilesFSItem::isFolder() const { return type() != kFileType; }

bool FilesFSItem::canMkdir() const {
    if (linkWithTarget()) return target()->canMkdir();
    if (!supportsFinegrainAccess()) return type() == kFolderType && isWritable();
    return hasAccessLevel("mkdir");
}

bool FilesFSItem::canRename() const {
    if (workspaceRoot) return false;
    if (!supportsFinegrainAccess()) return isWritable() || editableLink;
    return hasAccessLevel("rename");
}

PackagesFSItem::PackagesFSItem(const std::shared_ptr<FSItem>& parent,
                               const std::shared_ptr<Files::V2::Package>& package)
    : FSItem(parent) {
    const Files::V2::Package& record = *package;
    m_id = record.id;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), m_id);
    m_parentFileSystem = parent ? parent->childFileSystem() : std::string();
    m_childFileSystem = FileSystemNames::Files;
    setProp(kNodeId, record.nodeId);
    setProp(kTargetNodeId, record.nodeId);
    setProp(kTargetId, record.fileId);
    m_name = record.name;
    m_path = Foundation::joinPath(parent ? parent->path() : std::string(), m_name);
    m_modTime = record.sentAt;
    m_writable = false;
    setProp("package_archived", record.archived ? "true" : "false");
    m_type = "package";
    m_valid = true;
    if (record.sender) {
        senderName = record.sender->name;
        senderEmail = record.sender->email;
    }
    for (const auto& recipient : record.recipients) {
        if (!recipient) continue;
        if (!recipients.empty()) recipients += "; ";
        recipients += recipient->name;
        if (!recipient->email.empty()) recipients += " (" + recipient->email + ")";
    }
    fileCount = static_cast<int32_t>(record.fileCount);
    foldersCompleted = static_cast<int32_t>(record.foldersCompleted);
    packageSize = static_cast<int64_t>(record.size);
    note = record.note;
}

uint64_t PackagesFSItem::size() const { return static_cast<uint64_t>(packageSize); }

std::shared_ptr<FSItem> PackagesFSItem::target() const {
    auto self = std::const_pointer_cast<PackagesFSItem>(weak_from_this().lock());
    if (!self) return nullptr;
    return Foundation::ServiceLocator::resolveNamed<FileSystem>()->getItemByName(self, "contents");
}

bool PackagesFSItem::canBrowse() const { return true; }
bool PackagesFSItem::canRead() const { return true; }
bool PackagesFSItem::canDelete() const { return true; }
bool PackagesFSItem::isFolder() const { return false; }

}  // namespace FileSystem
}  // namespace Tavela
