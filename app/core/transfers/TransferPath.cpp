// The source and destination pair of Node transfer requests (see TransferPath.h).
#include "TransferPath.h"

#include "qk/Utils.h"

namespace node {

const QString TransferPath::kSource = QStringLiteral("source");
const QString TransferPath::kDestination = QStringLiteral("destination");

namespace {

const QString kRoot = QStringLiteral("/");

QString stored(const QString& path, bool native) {
    const QString tidy = Tav::Core::Utils::tidyPath(path, native);
    return tidy.isEmpty() ? kRoot : tidy;
}

}  // namespace

QString TransferPath::source() const { return value(kSource).toString(); }

QString TransferPath::destination() const { return value(kDestination).toString(); }

void TransferPath::setSource(const QString& path, bool native) { insert(kSource, stored(path, native)); }

void TransferPath::setDestination(const QString& path, bool native) { insert(kDestination, stored(path, native)); }

}  // namespace node
