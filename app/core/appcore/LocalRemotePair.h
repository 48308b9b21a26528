// LocalRemotePair: the key of a sync session within its task, the session's
// local folder path and remote folder path. Two keys are equal when both
// paths are equal (case-sensitive); the hash is Qt's string hash of the
// local path followed directly by the remote path, combined with the hash
// table's seed.
//
// Thread rule: a plain value; copies may travel between threads.
#pragma once

#include <QHash>
#include <QString>

struct LocalRemotePair {
    QString local;
    QString remote;

    LocalRemotePair() = default;
    LocalRemotePair(const QString& localPath, const QString& remotePath) : local(localPath), remote(remotePath) {}

    bool operator==(const LocalRemotePair& other) const { return local == other.local && remote == other.remote; }
    bool operator!=(const LocalRemotePair& other) const { return !(*this == other); }
    bool isEmpty() const { return local.isEmpty() && remote.isEmpty(); }
    // "LocalRemotePair[<local>, <remote>]", for log and warning lines.
    QString toString() const;
};

uint qHash(const LocalRemotePair& pair, uint seed = 0);
