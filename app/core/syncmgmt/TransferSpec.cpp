// node::TransferSpec (see TransferSpec.h).
#include "TransferSpec.h"

#include <QVariantList>

#include "model/Exceptions.h"

namespace node {

const QString TransferSpec::kPaths = QStringLiteral("paths");
const QString TransferSpec::kSourceRoot = QStringLiteral("source_root");
const QString TransferSpec::kDestinationRoot = QStringLiteral("destination_root");

namespace {
constexpr int kParseError = 1;
}

TransferSpec::~TransferSpec() = default;

void TransferSpec::setData(const QVariantMap& data) {
    Core::SerializeableBase::setData(data);
    m_paths.clear();
    const QVariant paths = data.value(kPaths);
    if (!paths.isValid()) return;
    // A server's answer: "paths" must be a list of objects.
    if (paths.type() != QVariant::List) throw Core::JsonException(kParseError, QString());
    for (const QVariant& entry : paths.toList()) {
        if (entry.type() != QVariant::Map) throw Core::JsonException(kParseError, QString());
        TransferPath path;
        path.setData(entry.toMap());
        m_paths.append(path);
    }
}

void TransferSpec::clear() {
    Core::SerializeableBase::clear();
    m_paths.clear();
}

QString TransferSpec::destinationRoot() const { return value(kDestinationRoot).toString(); }
QString TransferSpec::sourceRoot() const { return value(kSourceRoot).toString(); }

void TransferSpec::setPaths(const QList<TransferPath>& paths) {
    m_paths = paths;
    QVariantList list;
    for (const TransferPath& path : m_paths) list.append(path.toVariantMap());
    m_data.insert(kPaths, list);
}

}  // namespace node
