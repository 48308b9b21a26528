// tavelamirra::SyncEvent: one notification of the sync side, a Qt event of
// its own registered type: either a report of the sync engine or a
// notification the sync side makes itself (session start, set-up result,
// task state change, low disk space). It is handed around as
// tavelamirra::SSyncEvent, a shared pointer, the argument of every syncEvent
// signal. This is the part the application core uses; the sync management
// adds the engine's records and the report conversion beside it.
//
// Thread rule: registeredType may be called from any thread; an event is a
// value owned by one thread at a time.
#pragma once

#include <QEvent>
#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include "SyncError.h"

namespace tavelamirra {

class SyncEvent : public QEvent {
public:
    // What kind of notification an event is.
    enum StatsType {
        StatsNone = 0,
        SessionStats = 1,
        SessionStart = 2,
        Setup = 3,
        StateChange = 4,
        LowDisk = 5,
    };

    SyncEvent();
    SyncEvent(const SyncEvent& other);
    SyncEvent& operator=(const SyncEvent&) = delete;
    ~SyncEvent() override;

    // The custom event type, registered on the first call.
    static QEvent::Type registeredType();

    QList<SyncError> errors() const { return m_errors; }
    QString session() const { return m_session; }
    QString state() const { return m_state; }
    int reportType() const { return m_reportType; }
    QString taskId() const { return m_taskId; }
    int statsType() const { return m_statsType; }

    void addError(const SyncError& error) { m_errors.append(error); }
    void setErrors(const QList<SyncError>& errors) { m_errors = errors; }
    void setSession(const QString& session) { m_session = session; }
    void setState(const QString& state) { m_state = state; }
    void setTaskId(const QString& taskId) { m_taskId = taskId; }
    void setStatsType(int statsType) { m_statsType = statsType; }

    // "SESSION_STATS" ... "LOW_DISK", "INVALID" for any other number.
    static QString statsTypeName(int statsType);

private:
    QList<SyncError> m_errors;
    QString m_session;
    QString m_state;
    int m_reportType = 0;
    QString m_taskId;
    int m_statsType = 0;
};

using SSyncEvent = QSharedPointer<SyncEvent>;

}  // namespace tavelamirra

Q_DECLARE_METATYPE(tavelamirra::SSyncEvent)
