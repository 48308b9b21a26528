// The SSH host keys the sync sessions trust without a fingerprint from the
// server, and the rule that decides a login's host-key check:
//   tavelamirra::HostKeyPins   the pinned keys, one "host:port fingerprint"
//                              line each, in the file kFileName of the sync
//                              state folder; a key is pinned at the first
//                              successful login to its host and port and
//                              stays until the user forgets it (the local
//                              API's settings key kSettingsKey);
//   tavelamirra::hostKeyCheck  which fingerprint a login must present, or
//                              why it may not start at all;
//   tavelamirra::changedHostKeyMessage  the refusal of a key that differs
//                              from the pinned one, telling how to forget it.
//
// A fingerprint is the SHA-1 of the host key as 40 lower-case hexadecimal
// digits, the form the SSH layer reports.
//
// Thread rule: any thread; the file is read and rewritten under one
// process-wide lock, so a pin and a forget never interleave.
#pragma once

#include <QMap>
#include <QString>

namespace tavelamirra {

class HostKeyPins {
public:
    static const QString kFileName;     // "pinned_host_keys"
    static const QString kSettingsKey;  // "sync.hostKeys" in /v5/settings

    explicit HostKeyPins(const QString& stateFolder);

    // "host:port", the name a key is pinned under.
    static QString hostPort(const QString& host, const QString& port);

    // The pinned fingerprint, or "" when none.
    QString pinned(const QString& hostPort) const;
    // Every pin, "host:port" to fingerprint.
    QMap<QString, QString> all() const;
    // Pins the fingerprint, replacing an earlier one; whether it was written.
    bool pin(const QString& hostPort, const QString& fingerprint);
    // Drops the pin; whether the file holds none for it afterwards.
    bool forget(const QString& hostPort);

private:
    bool write(const QMap<QString, QString>& pins) const;

    QString m_file;
};

// How a login checks the server's host key.
struct HostKeyCheck {
    enum Kind {
        ServerFingerprint,  // the server's "sshfp": must match, nothing is pinned
        PinnedKey,          // the pinned key: must match
        PinOnFirstLogin,    // nothing to match: the key presented is pinned once logged in
        Refused             // nothing to match and first-use pinning is off
    };
    Kind kind = Refused;
    QString expected;  // the fingerprint the login must present ("" unless the first two)
};

// The server's "sshfp" wins; without one, the pinned key; without that, the
// first key is pinned when pinOnFirstUse allows it.
HostKeyCheck hostKeyCheck(const QString& sshfp, const QString& pinned, bool pinOnFirstUse);

// The refusal of a host key that differs from the pinned one: the host and
// port, both fingerprints and the way to forget the pinned key.
QString changedHostKeyMessage(const QString& hostPort, const QString& pinned, const QString& presented);

// The refusal of a login with nothing to check the key against.
QString unverifiedHostKeyMessage(const QString& hostPort, const QString& settingKey);

}  // namespace tavelamirra
