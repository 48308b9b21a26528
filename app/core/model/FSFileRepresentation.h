// Core::FSFileRepresentation: the file record of an item of the remote file
// system, as the remote-folder tree shows it. The deletable, editable and
// renamable flags are asked of the item each time, so a permission change
// after the record was built shows at once; the base's stored flags keep the
// values of the moment it was built.
//
// Type codes by the item's type text: "workspace", "account", "container",
// "box", "package" 1; "directory", "folder" 2; "file" 3; "link" 4; any other
// text 0. Codes 1, 2 and 4 can be listed.
//
// Thread rule: a plain value on the thread that uses it; the item it asks is
// the remote file system's, which may be read from any thread.
#pragma once

#include <QString>

#include <memory>

#include "Serializeable.h"

namespace Tavela {
namespace FileSystem {
class FSItem;
}
}  // namespace Tavela

namespace Core {

class FSFileRepresentation : public FileRepresentation {
public:
    FSFileRepresentation(std::shared_ptr<Tavela::FileSystem::FSItem> item, const QString& path);

    // The item's delete, write and rename permissions at this moment.
    bool isDeletable() const override;
    bool isEditable() const override;
    bool isRenamable() const override;

    // The type code of an item's type text (the table above).
    virtual int typeCodeFor(const QString& type) const;

    std::shared_ptr<Tavela::FileSystem::FSItem> item() const { return m_item; }

private:
    std::shared_ptr<Tavela::FileSystem::FSItem> m_item;
};

}  // namespace Core
