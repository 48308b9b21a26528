// tavelamirra::SyncProperties: the record of one configured sync task: the
// account, the selected remote folders, the local folder, the direction and
// the synchronisation engine's parameters (most keys go to the engine under
// their own names). Merges correct invalid values and force the preserve
// flags; a stored version-1 record gains the newer exclude patterns when it
// is built. Changed values are logged while debug logging is on.
//
// Thread rule: as for every property object, the owner serialises calls.
#pragma once

#include <QList>

#include "Serializeable.h"
#include "TaskProperties.h"

namespace tavelamirra {

class SyncProperties : public Core::TaskProperties {
    Q_OBJECT
public:
    explicit SyncProperties(const QVariantMap& values, QObject* parent = nullptr);
    explicit SyncProperties(QObject* parent = nullptr);

    enum Direction { Bidi = 0, Pull = 1, Push = 2 };

    QString accountId() const;
    QString checksum() const;
    QString dedup() const;
    QStringList excludes() const;
    QString lastFavlink() const;
    QString localdir() const;
    QString preserveRootAttrs() const;
    QString statsId() const;
    bool resetOnce() const;
    bool stopped() const;
    // "bidi" 0, "pull" 1, "push" 2; any other text warns and reads as 1.
    int direction() const;
    // Entries that cannot be read are logged and left out.
    QList<RemoteSelection> remoteSelection() const;
    QList<RemoteSelection> activeSessionRemoteSelection() const;

    void setAccountId(const QString& id);
    void setLastFavlink(const QString& path);
    void setLocaldir(const QString& dir);
    void setStatsId(const QString& id);
    void setReset(bool on);
    void setResetOnce(bool on);
    void setStopped(bool on);
    void setPreserveModificationTime(bool on);
    // 0, 1, 2 as above; any other number warns and stores "pull".
    void setDirection(int direction);
    void setRemoteSelection(const QList<RemoteSelection>& selections);
    void setActiveSessionRemoteSelection(const QList<RemoteSelection>& selections);
    // The account's name, used only to label validation messages.
    void setAccountName(const QString& name);
    QString accountName() const { return m_accountName; }

    // Logs a changed value (debug logging on) before storing it.
    void setValue(const QString& key, const QVariant& value) override;
    void setValues(const QVariantMap& values) override;
    QString validate() override;
    int currentVersion() const override;

    static const QString kAccountId, kPreserveRootAttrs, kRemoteSelection, kActiveSessionRemoteSelection, kResetOnce,
        kStatsId, kStopped, kLastFavlink, kAdditionalParams, kAssumeNoMods, kChecksum, kCipher, kContinuous, kCooloff,
        kCreateDir, kDedup, kDirection, kIgnoreDelete, kLocaldir, kNoScan, kNoScanDirRename, kOverwriteMethod,
        kPreserveAccessTime, kPreserveCreationTime, kPreserveGid, kPreserveModificationTime, kPreserveUid, kRatePolicy,
        kReset, kScanIntensity, kSymlinks, kExclude, kInclude;
    // The marker a set-aside local copy of a conflicted file carries in its
    // name ("report.conflict-mine.txt"); the default excludes keep such
    // copies out of the sync.
    static const QString kConflictMarker;
    // The default exclude patterns, in order.
    static const QStringList kDefaultExcludes;

private:
    void applySyncDefaults();
    void migrateExcludes();
    QList<RemoteSelection> readSelections(const QString& key) const;
    void writeSelections(const QString& key, const QList<RemoteSelection>& selections);

    QString m_accountName;
};

}  // namespace tavelamirra
