// The items of a cloud Files workspace: every file, folder and shared link
// is a FilesFSItem built from one Node file record under its parent; it
// keeps the node and file ids that API calls address (a link's target ids
// for a link) in its properties. Also the package item of Files accounts.
//
// Thread rule: as FSItem; filled by the constructor before it is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FSItem.h"
#include "FilesV2PackageRecords.h"
#include "TypeName.h"
#include "node/NodeV3Records.h"

namespace Tavela {
namespace FileSystem {

class FilesFSItem : public FSItem {
public:
    // The FSItem default; both flags false (an item restored from JSON).
    FilesFSItem() = default;
    // The item of the record under the parent; the record must be set.
    FilesFSItem(const std::shared_ptr<FSItem>& parent, const std::shared_ptr<Node::V3::File>& file);

    // The "node_id" property ("" when absent).
    std::string getNodeId() const;
    // "target_id" when set, else the item's id.
    std::string getTargetId() const;
    // "target_node_id" when set, else getNodeId().
    std::string getTargetNodeId() const;

    std::string modTime() const override;
    uint64_t size() const override;
    // Locked, with a lock whose creator is the signed-in user ("self_id").
    bool isLockedBySelf() const override;
    bool isWritable() const override;
    bool canBrowse() const override;
    bool canRead() const override;
    bool canDelete() const override;
    bool isFolder() const override;
    bool canMkdir() const override;
    bool canRename() const override;

    bool workspaceRoot = false;  // the top folder of a workspace, named "Files"
    bool editableLink = false;   // a shared link with access level "edit"

private:
    bool isLink() const;
    bool linkWithTarget() const;
};

// A package of a Files account. Its own members are filled only by the
// constructor from a package record; restored from JSON they stay empty.
// Its target is its "contents" child, asked of the whole handler chain.
class PackagesFSItem : public FSItem, public std::enable_shared_from_this<PackagesFSItem> {
public:
    PackagesFSItem() = default;
    // The package below its box; the record must be set.
    PackagesFSItem(const std::shared_ptr<FSItem>& parent, const std::shared_ptr<Files::V2::Package>& package);

    uint64_t size() const override;  // the package's size
    // The facade's "contents" child of this item (the item must be shared).
    std::shared_ptr<FSItem> target() const override;
    bool canBrowse() const override;  // true
    bool canRead() const override;    // true
    bool canDelete() const override;  // true
    bool isFolder() const override;   // false

    std::string senderName;
    std::string senderEmail;
    // "name (email); name; ..." (the e-mail part only when there is one).
    std::string recipients;
    int32_t fileCount = 0;
    int32_t foldersCompleted = 0;
    int64_t packageSize = 0;
    std::string note;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FilesFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::PackagesFSItem)
