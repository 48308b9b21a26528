// The remote file system's items as file records (see FSFileRepresentation.h).
#include "FSFileRepresentation.h"

#include <QVariantList>
#include <QVariantMap>

#include "FSItem.h"

namespace Core {

namespace {
QVariantMap permission(const char* name) { return QVariantMap{{QStringLiteral("name"), QString::fromLatin1(name)}}; }

// The base's record of the item's state now: the flags, size and time go in
// through the base's own reader, the one way it takes them.
QVariantMap baseRecord(const Tavela::FileSystem::FSItem& item) {
    QVariantList permissions{permission("view"), permission("read"), permission("mkdir")};
    if (item.canDelete()) permissions.append(permission("delete"));
    if (item.isWritable()) permissions.append(permission("write"));
    if (item.canRename()) permissions.append(permission("rename"));
    QVariantMap map;
    map.insert(QStringLiteral("permissions"), permissions);
    // A text that is no ISO 8601 date and time reads as an invalid time.
    map.insert(QStringLiteral("mtime"), QString::fromStdString(item.modTime()));
    map.insert(QStringLiteral("size"), QVariant::fromValue<quint64>(item.size()));
    // A plain file: the base then takes the path as it is.
    map.insert(QStringLiteral("type"), QStringLiteral("file"));
    return map;
}
}  // namespace

FSFileRepresentation::FSFileRepresentation(std::shared_ptr<Tavela::FileSystem::FSItem> item, const QString& path)
    : m_item(std::move(item)) {
    if (m_item) fromVariantMap(baseRecord(*m_item));
    setPath(path);
    setViewable(true);
    setName(m_item ? QString::fromStdString(m_item->name()) : QString());
    setType(static_cast<Type>(typeCodeFor(m_item ? QString::fromStdString(m_item->type()) : QString())));
}

bool FSFileRepresentation::isDeletable() const { return m_item && m_item->canDelete(); }
bool FSFileRepresentation::isEditable() const { return m_item && m_item->isWritable(); }
bool FSFileRepresentation::isRenamable() const { return m_item && m_item->canRename(); }

int FSFileRepresentation::typeCodeFor(const QString& type) const {
    static const QStringList containers{QStringLiteral("workspace"), QStringLiteral("account"),
                                        QStringLiteral("container"), QStringLiteral("box"), QStringLiteral("package")};
    if (containers.contains(type)) return Container;
    if (type == QLatin1String("directory") || type == QLatin1String("folder")) return Directory;
    if (type == QLatin1String("file")) return File;
    if (type == QLatin1String("link")) return SymbolicLink;
    return Invalid;
}

}  // namespace Core
