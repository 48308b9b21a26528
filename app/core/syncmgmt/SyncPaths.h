// tavelamirra::SyncPaths: the sync side's process-wide record of folders and
// files: the transfer program's folder, its configuration file, the sync
// state folder, the log folder, the web SSH key file and the token key file
// (empty when that file does not exist). Empty from start-up; the registry
// fills it once before it makes the sync module.
//
// Thread rule: filled on the main thread before the sync module exists; read
// from any thread afterwards (the texts are behind a lock all the same).
#pragma once

#include <QMutex>
#include <QString>

namespace tavelamirra {

class SyncPaths {
public:
    static SyncPaths& instance();

    QString transferProgramFolder() const;
    QString transferConfigPath() const;
    QString stateFolder() const;
    QString logFolder() const;
    QString sshKeyPath() const;
    QString tokenKeyPath() const;
    // The folder the engine keeps one pair's snapshot in below a state
    // folder; empty without a state folder rather than a folder below the
    // root of the file system.
    static QString databaseFolder(const QString& stateFolder, const QString& pairName);

    void setTransferProgramFolder(const QString& path);
    void setTransferConfigPath(const QString& path);
    void setSshKeyPath(const QString& path);
    void setTokenKeyPath(const QString& path);
    // Kept only when the folder exists or can be made with its parents;
    // otherwise "Failed to create directory: <path>" at error level and the
    // text stays as it was. Whether it was kept.
    bool setStateFolder(const QString& path);
    bool setLogFolder(const QString& path);

    // Back to empty texts (for tests).
    void clear();

private:
    SyncPaths() = default;
    QString get(const QString& field) const;
    void set(QString& field, const QString& value);
    bool setFolder(QString& field, const QString& path);

    mutable QMutex m_lock;
    QString m_transferProgramFolder;
    QString m_transferConfigPath;
    QString m_stateFolder;
    QString m_logFolder;
    QString m_sshKeyPath;
    QString m_tokenKeyPath;
};

}  // namespace tavelamirra
