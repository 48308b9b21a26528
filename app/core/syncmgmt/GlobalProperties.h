// tavelamirra::GlobalProperties: the sync parameters that apply to all sync
// tasks at once: the template of a new task's properties, the restart and
// set-up intervals every task's state machine uses and the sync engine's
// optional log folder. The sync module owns the one instance and mirrors it
// into the settings under "sync.<property>".
//
// msecsToIntervalUnits / intervalUnitsToMsecs: the session restart interval
// in the units the preferences show it in (0 seconds, 1 minutes, 2 hours).
//
// Thread rule: main thread, like every property object.
#pragma once

#include <QVariantMap>

#include "model/Properties.h"

namespace tavelamirra {

enum IntervalUnit { IntervalSeconds = 0, IntervalMinutes = 1, IntervalHours = 2 };

// Whole units, the remainder dropped; 0 for any other unit.
quint64 msecsToIntervalUnits(quint64 msecs, int unit);
qint64 intervalUnitsToMsecs(qint64 count, int unit);

class GlobalProperties : public Core::Properties {
    Q_OBJECT
public:
    static const QString kDefaultSyncParameters, kErrorRestartIntervalMs, kSessionRestartIntervalMs,
        kSessionRestartIntervalUnit, kSyncSetupIntervalMs, kAltLogDir;
    static constexpr quint64 kDefaultErrorRestartIntervalMs = 10000;
    static constexpr quint64 kDefaultSessionRestartIntervalMs = 30000;
    static constexpr quint64 kDefaultSyncSetupIntervalMs = 60000;

    explicit GlobalProperties(QObject* parent = nullptr);

    // The stored template without "id"; an empty map when the value is
    // missing or not a map.
    QVariantMap defaultSyncParameters() const;
    // Stored without "id", so every task made from it gets its own.
    void setDefaultSyncParameters(const QVariantMap& parameters);
    quint64 errorRestartIntervalMs() const;
    quint64 sessionRestartIntervalMs() const;
    void setSessionRestartIntervalMs(quint64 msecs);
    unsigned sessionRestartIntervalUnit() const;
    void setSessionRestartIntervalUnit(int unit);
    quint64 syncSetupIntervalMs() const;
};

}  // namespace tavelamirra
