// The session key's text form and hash (see LocalRemotePair.h).
#include "LocalRemotePair.h"

QString LocalRemotePair::toString() const { return QStringLiteral("LocalRemotePair[%1, %2]").arg(local, remote); }

uint qHash(const LocalRemotePair& pair, uint seed) {
    // Hashed as one text, so the boundary between the paths does not count:
    // equal keys hash equally, which is all a hash table needs.
    return qHash(pair.local + pair.remote, 0) ^ seed;
}
