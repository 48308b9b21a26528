// The source and destination pair of Node transfer requests (see TransferPath.h).
#include "TransferPath.h"

#include <QDir>

namespace node {

const QString TransferPath::kSource = QStringLiteral("source");
const QString TransferPath::kDestination = QStringLiteral("destination");

namespace {

constexpr int kLeadingKept = 2;  // a network path's leading pair
constexpr int kRepeatsFrom = 3;  // index from which repeated separators go
const QString kRoot = QStringLiteral("/");

bool isSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

QString stored(const QString& path, bool native) {
    const QString tidy = TransferPath::normalizePath(path, native);
    return tidy.isEmpty() ? kRoot : tidy;
}

}  // namespace

QString TransferPath::normalizePath(const QString& path, bool native) {
    if (path.isEmpty()) return path;
    const QChar separator = native ? QDir::separator() : QLatin1Char('/');
    QString out = path;
    for (QChar& c : out)
        if (isSeparator(c)) c = separator;
    while (out.size() > 1 && out.endsWith(separator)) out.chop(1);
    int leading = 0;
    while (leading < out.size() && out.at(leading) == separator) ++leading;
    if (leading > kLeadingKept) out.remove(0, leading - kLeadingKept);
    for (int i = kRepeatsFrom; i < out.size();) {
        if (out.at(i) == separator && out.at(i - 1) == separator)
            out.remove(i, 1);
        else
            ++i;
    }
    return out;
}

QString TransferPath::source() const { return value(kSource).toString(); }

QString TransferPath::destination() const { return value(kDestination).toString(); }

void TransferPath::setSource(const QString& path, bool native) { insert(kSource, stored(path, native)); }

void TransferPath::setDestination(const QString& path, bool native) { insert(kDestination, stored(path, native)); }

}  // namespace node
