// tavelamirra::SyncPaths (see SyncPaths.h).
#include "SyncPaths.h"

#include <QDir>
#include <QMutexLocker>

#include "model/CoreServices.h"

namespace tavelamirra {

// Holds six path texts in one process-wide object and guards every read and write of them with the
// same mutex. The object is built on the first call, which C++ makes thread-safe. The state and
// log folders pass through setFolder, which stores them only once the folder exists; the other
// paths are stored as given.
SyncPaths& SyncPaths::instance() {
    static SyncPaths paths;
    return paths;
}

// The returned copy is made before the locker releases the mutex, so a setter on another thread
// can't change the text halfway through.
#define TV_SYNC_PATH_GETTER(name, member) \
    QString SyncPaths::name() const {     \
        QMutexLocker hold(&m_lock);       \
        return member;                    \
    }
TV_SYNC_PATH_GETTER(transferProgramFolder, m_transferProgramFolder)
TV_SYNC_PATH_GETTER(transferConfigPath, m_transferConfigPath)
TV_SYNC_PATH_GETTER(stateFolder, m_stateFolder)
TV_SYNC_PATH_GETTER(logFolder, m_logFolder)
TV_SYNC_PATH_GETTER(sshKeyPath, m_sshKeyPath)
TV_SYNC_PATH_GETTER(tokenKeyPath, m_tokenKeyPath)
#undef TV_SYNC_PATH_GETTER

QString SyncPaths::databaseFolder(const QString& stateFolder, const QString& pairName) {
    return stateFolder.isEmpty() ? QString() : stateFolder + QStringLiteral("/~private-tav/") + pairName;
}

void SyncPaths::set(QString& field, const QString& value) {
    QMutexLocker hold(&m_lock);
    field = value;
}

void SyncPaths::setTransferProgramFolder(const QString& path) { set(m_transferProgramFolder, path); }
void SyncPaths::setTransferConfigPath(const QString& path) { set(m_transferConfigPath, path); }
void SyncPaths::setSshKeyPath(const QString& path) { set(m_sshKeyPath, path); }
void SyncPaths::setTokenKeyPath(const QString& path) { set(m_tokenKeyPath, path); }

bool SyncPaths::setFolder(QString& field, const QString& path) {
    // The disk work is done before set takes the lock, so readers don't wait for it.
    if (!QDir(path).exists() && !QDir().mkpath(path)) {
        Core::logError(QStringLiteral("Failed to create directory: ") + path);
        return false;
    }
    set(field, path);
    return true;
}

bool SyncPaths::setStateFolder(const QString& path) { return setFolder(m_stateFolder, path); }
bool SyncPaths::setLogFolder(const QString& path) { return setFolder(m_logFolder, path); }

void SyncPaths::clear() {
    // The fields are cleared directly because set would lock this non-recursive mutex a second
    // time and deadlock.
    QMutexLocker hold(&m_lock);
    m_transferProgramFolder.clear();
    m_transferConfigPath.clear();
    m_stateFolder.clear();
    m_logFolder.clear();
    m_sshKeyPath.clear();
    m_tokenKeyPath.clear();
}

}  // namespace tavelamirra
