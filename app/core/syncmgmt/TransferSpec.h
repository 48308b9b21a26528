// node::TransferSpec: one transfer spec of the Node API's sync set-up: the
// map as received or built, with its "paths" kept in step as a list of
// node::TransferPath records. Every other key ("type", "name", "token",
// "remote_host", ...) passes through value and insert unchanged.
//
// Thread rule: a plain value.
#pragma once

#include <QList>
#include <QString>

#include "model/Serializeable.h"
#include "transfers/TransferPath.h"

namespace node {

class TransferSpec : public Core::SerializeableBase {
public:
    static const QString kPaths;            // "paths"
    static const QString kSourceRoot;       // "source_root"
    static const QString kDestinationRoot;  // "destination_root"

    TransferSpec() = default;
    ~TransferSpec() override;

    // Stores the map and reads "paths": a missing key gives no paths; a value
    // that is not a list, or an entry that is not an object, throws
    // Core::JsonException 1 (entries read before it stay).
    void setData(const QVariantMap& data) override;
    void clear() override;

    QString destinationRoot() const;
    QString sourceRoot() const;
    QList<TransferPath> paths() const { return m_paths; }
    // Replaces the paths and writes them into the map, in order.
    void setPaths(const QList<TransferPath>& paths);

private:
    QList<TransferPath> m_paths;
};

}  // namespace node
