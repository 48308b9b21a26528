// tavelamirra::HostKeyPins and the host-key rule (see HostKeyPins.h).
#include "HostKeyPins.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>

namespace tavelamirra {

// Remembers SSH host-key fingerprints by "host:port" in a text file and decides which fingerprint
// a login is checked against. Nothing is cached: each lookup or change takes the shared lock and
// reads the file again, and changes rewrite it whole. hostKeyCheck touches no file; it works on
// the fingerprint and pin passed to it, and the two message functions word the failures.
const QString HostKeyPins::kFileName = QStringLiteral("pinned_host_keys");
const QString HostKeyPins::kSettingsKey = QStringLiteral("sync.hostKeys");

namespace {

// One lock for every state folder: the program has one.
QMutex& fileLock() {
    // A plain QMutex cannot be locked twice by one thread. That is why pin and forget call
    // readPins and write directly; calling pinned() or all() under the lock would hang.
    static QMutex lock;
    return lock;
}

// The caller must hold fileLock(). A file that cannot be opened gives an empty map, the same as no
// pins.
QMap<QString, QString> readPins(const QString& file) {
    QMap<QString, QString> pins;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return pins;
    QTextStream lines(&in);
    while (!lines.atEnd()) {
        // A line that is not "name fingerprint" (a hand edit cut short)
        // pins nothing.
        const QStringList parts = lines.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // If a name occurs twice, the later line wins.
        if (parts.size() == 2) pins.insert(parts[0], parts[1]);
    }
    return pins;
}

}  // namespace

HostKeyPins::HostKeyPins(const QString& stateFolder)
    // Without a state folder there is no store: a relative name would pin
    // into whatever folder the program runs in.
    : m_file(stateFolder.isEmpty() ? QString() : QDir(stateFolder).filePath(kFileName)) {}

QString HostKeyPins::hostPort(const QString& host, const QString& port) { return host + QLatin1Char(':') + port; }

QString HostKeyPins::pinned(const QString& hostPort) const {
    if (m_file.isEmpty()) return QString();
    QMutexLocker hold(&fileLock());
    return readPins(m_file).value(hostPort);
}

QMap<QString, QString> HostKeyPins::all() const {
    if (m_file.isEmpty()) return {};
    QMutexLocker hold(&fileLock());
    return readPins(m_file);
}

bool HostKeyPins::pin(const QString& hostPort, const QString& fingerprint) {
    // A name or fingerprint with a blank would not read back as one pin.
    if (m_file.isEmpty() || hostPort.isEmpty() || fingerprint.isEmpty() || hostPort.contains(QLatin1Char(' ')) ||
        fingerprint.contains(QLatin1Char(' ')))
        return false;
    // Held from reading to writing; otherwise two pins made at the same time could each start from
    // the old file and one would be lost.
    QMutexLocker hold(&fileLock());
    QMap<QString, QString> pins = readPins(m_file);
    pins.insert(hostPort, fingerprint);
    return write(pins);
}

bool HostKeyPins::forget(const QString& hostPort) {
    // True means that no pin is left for the name, so having no store, or no such pin, counts as
    // success and writes nothing.
    if (m_file.isEmpty()) return true;
    QMutexLocker hold(&fileLock());
    QMap<QString, QString> pins = readPins(m_file);
    if (!pins.remove(hostPort)) return true;
    return write(pins);
}

bool HostKeyPins::write(const QMap<QString, QString>& pins) const {
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so a failure
    // halfway leaves the old pins in place.
    QSaveFile out(m_file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    for (auto it = pins.constBegin(); it != pins.constEnd(); ++it)
        out.write((it.key() + QLatin1Char(' ') + it.value() + QLatin1Char('\n')).toUtf8());
    // A failed write above also makes commit() return false, so this one result covers the whole
    // file.
    return out.commit();
}

// The order is the rule: a fingerprint sent by the server comes before a pinned one, even if they
// differ. With neither, pinOnFirstUse chooses between pinning at this login and refusing, and the
// fingerprint returned is empty.
HostKeyCheck hostKeyCheck(const QString& sshfp, const QString& pinned, bool pinOnFirstUse) {
    if (!sshfp.isEmpty()) return {HostKeyCheck::ServerFingerprint, sshfp};
    if (!pinned.isEmpty()) return {HostKeyCheck::PinnedKey, pinned};
    return {pinOnFirstUse ? HostKeyCheck::PinOnFirstLogin : HostKeyCheck::Refused, QString()};
}

QString changedHostKeyMessage(const QString& hostPort, const QString& pinned, const QString& presented) {
    // All values go into one arg() call, which fills them in a single pass, so a percent sign
    // inside a value is not taken for a placeholder. %1 appears twice and both places get the
    // host.
    return QStringLiteral(
               "The SSH host key of %1 has changed: the key pinned at the first login has the fingerprint %2, the "
               "server presented %3. If the server's key was changed on purpose, forget the pinned key through the "
               "local API (POST /v5/settings with {\"%4\": {\"%1\": \"\"}}) and resume the sync; otherwise "
               "someone may be posing as the server.")
        .arg(hostPort, pinned, presented.isEmpty() ? QStringLiteral("(none)") : presented, HostKeyPins::kSettingsKey);
}

QString unverifiedHostKeyMessage(const QString& hostPort, const QString& settingKey) {
    return QStringLiteral(
               "SSH host-key fingerprint missing for %1: the server sent none, no key is pinned for it and pinning "
               "at the first login is off (\"%2\")")
        .arg(hostPort, settingKey);
}

}  // namespace tavelamirra
