// Core::NodeBrowseRequest: the body of the Node API's folder listing
// ("/files/browse"). A new request holds "case_sensitive" false and "count"
// 1000; its users set the folder, the sort mode, the storage root and the
// item types to list. It is a different record from the V2 browse request of
// the Node client library, which has other defaults.
//
// Thread rule: a plain value without locks.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "Serializeable.h"

namespace Core {

class NodeBrowseRequest : public SerializeableBase {
public:
    // The sort modes of setSort.
    enum Sort { SortNone = 0, SortByPath = 1 };
    static constexpr quint64 kDefaultCount = 1000;

    NodeBrowseRequest();

    void setPath(const QString& path);
    // "path" for SortByPath, the empty text for any other mode.
    void setSort(int mode);
    void setCount(quint64 count);
    void setStorageRoot(const QString& url);
    // Puts "types" into "filters", keeping the other entries there.
    void setFilterTypes(const QStringList& types);

    // 0 when "count" is missing or no unsigned number.
    quint64 count() const;
    // An empty map when "filters" is missing.
    QVariantMap filters() const;
};

}  // namespace Core
