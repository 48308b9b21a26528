// The start of one sync session:
//   tavelamirra::StartSpec   the flat key-value description a session is
//                            started from (server, user, folders, direction,
//                            filters, engine options), with the identifier of
//                            the task that owns it beside the map;
//   tavelamirra::FileStats   the file a session handled last, followed from
//                            the engine's per-file records of its events;
//   tavelamirra::stateName   the names of the session run states.
//
// Booleans of a start spec are held as the texts "1" and "0": every load
// or replacement of the map turns the texts "true" and "false" into them.
//
// Thread rule: plain values without locks; copied into the start worker
// before it moves to its thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantMap>

#include "Serializeable.h"

namespace tavelamirra {

class SyncEvent;

class StartSpec : public Core::SerializeableBase {
public:
    StartSpec() = default;
    StartSpec(const StartSpec&) = default;
    StartSpec& operator=(const StartSpec&) = default;
    ~StartSpec() override;

    // The base's load, then "true"/"false" become "1"/"0".
    void setData(const QVariantMap& data) override;

    QString taskId() const { return m_taskId; }
    void setTaskId(const QString& id) { m_taskId = id; }

    QStringList additionalParams() const;
    QStringList exclude() const;
    QStringList include() const;
    QString direction() const;
    QString host() const;
    QString localdir() const;
    QString name() const;
    QString remotedir() const;
    QString user() const;
    // The "remotedir" of the first "remote_selection" entry, or "".
    QString selectedRemoteDir() const;

    // Same task and equal maps.
    bool equal(const StartSpec& other) const;
    // Same task, direction, excludes, host, includes, name and user.
    bool sameTarget(const StartSpec& other) const;
    // "host" + "remotedir" + ", remote selection:" + the selected folder.
    QString description() const;

    static const QString kAdditionalParams, kCipher, kDedup, kDirection, kExclude, kHost, kIgnoreDelete, kInclude,
        kLocaldir, kName, kRemoteSelection, kRemotedir, kUser;

private:
    QString m_taskId;
};

struct FileStats {
    enum Status { Transferring = 0, Error = 1, Conflict = 2, Done = 3 };

    QString errorMessage;
    QTime updatedAt = QTime::currentTime();
    QString path;
    quint64 size = 0;
    QTime pathChangedAt = updatedAt;
    int status = Transferring;
    quint64 written = 0;

    // "error_message", "path", "size_bytes", "written_bytes" (missing keys
    // give "" and 0); the status becomes Done.
    void fromMap(const QVariantMap& map);
    void toMap(QVariantMap& map) const;
    QString toString() const;
    // Follows the per-file records of an engine event.
    void update(const SyncEvent& event);
    // The same with the time of day given (a caller that reads its clock
    // more cheaply than QTime::currentTime).
    void update(const SyncEvent& event, const QTime& now);
};

// "Error", "Error (Closing)", "Not Running", "Running", "Starting" for 0-4.
QString stateName(int state);

}  // namespace tavelamirra
