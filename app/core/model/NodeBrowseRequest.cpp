// The Node API folder-listing body (see NodeBrowseRequest.h).
#include "NodeBrowseRequest.h"

namespace Core {

namespace {
const QString kCaseSensitive = QStringLiteral("case_sensitive");
const QString kCount = QStringLiteral("count");
const QString kPath = QStringLiteral("path");
const QString kSort = QStringLiteral("sort");
const QString kStorageRoot = QStringLiteral("storage_root");
const QString kFilters = QStringLiteral("filters");
const QString kTypes = QStringLiteral("types");
}  // namespace

NodeBrowseRequest::NodeBrowseRequest() {
    insert(kCaseSensitive, false);
    insert(kCount, QVariant::fromValue<quint64>(kDefaultCount));
}

void NodeBrowseRequest::setPath(const QString& path) { insert(kPath, path); }

void NodeBrowseRequest::setSort(int mode) { insert(kSort, mode == SortByPath ? kPath : QString(QLatin1String(""))); }

void NodeBrowseRequest::setCount(quint64 count) { insert(kCount, QVariant::fromValue<quint64>(count)); }

void NodeBrowseRequest::setStorageRoot(const QString& url) { insert(kStorageRoot, url); }

void NodeBrowseRequest::setFilterTypes(const QStringList& types) {
    QVariantMap filters = this->filters();
    filters.insert(kTypes, types);
    insert(kFilters, filters);
}

quint64 NodeBrowseRequest::count() const {
    // Through the text form, so a negative number is no count either.
    bool ok = false;
    const quint64 n = value(kCount).toString().trimmed().toULongLong(&ok);
    return ok ? n : 0;
}

QVariantMap NodeBrowseRequest::filters() const { return value(kFilters).toMap(); }

}  // namespace Core
