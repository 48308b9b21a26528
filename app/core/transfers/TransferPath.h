// node::TransferPath: one source and destination pair of a Node transfer
// request, serialised as {"source": ..., "destination": ...}. Both paths are
// tidied when set: one kind of separator ("/", or the platform's with
// native), no trailing or repeated separators (a leading pair stays, for
// network paths); a path that tidies to nothing is stored as "/".
//
// Thread rule: a plain value; copies are independent.
#pragma once

#include <QString>
#include <QVariantMap>

#include "model/Serializeable.h"

namespace node {

class TransferPath : public Core::SerializeableBase {
public:
    static const QString kSource;       // "source"
    static const QString kDestination;  // "destination"

    TransferPath() = default;
    explicit TransferPath(const QVariantMap& data) : Core::SerializeableBase(data) {}

    QString source() const;
    QString destination() const;
    void setSource(const QString& path, bool native);
    void setDestination(const QString& path, bool native);
};

}  // namespace node
