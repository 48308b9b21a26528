// tavelamirra::GlobalProperties (see GlobalProperties.h).
#include "GlobalProperties.h"

#include "model/SyncProperties.h"

namespace tavelamirra {

namespace {

// Holds the defaults and typed access for the parameters shared by all sync tasks, and converts
// intervals between milliseconds and display units. The constructor writes a start value under
// each key; the getters later read whatever is stored there. Intervals are kept in milliseconds,
// and the unit is stored next to them as a separate value that does not change them.
constexpr quint64 kMsecsPerSecond = 1000;
constexpr quint64 kSecondsPerMinute = 60;
constexpr quint64 kMinutesPerHour = 60;
constexpr qint64 kMsecsPerMinute = 60000;
constexpr qint64 kMsecsPerHour = 3600000;

}  // namespace

// These texts are the property names, which also form the settings keys, so changing one would cut
// off values saved under the old name.
const QString GlobalProperties::kDefaultSyncParameters = QStringLiteral("default_sync_parameters");
const QString GlobalProperties::kErrorRestartIntervalMs = QStringLiteral("error_restart_interval_ms");
const QString GlobalProperties::kSessionRestartIntervalMs = QStringLiteral("session_restart_interval_ms");
const QString GlobalProperties::kSessionRestartIntervalUnit = QStringLiteral("session_restart_interval_unit");
const QString GlobalProperties::kSyncSetupIntervalMs = QStringLiteral("sync_setup_interval_ms");
const QString GlobalProperties::kAltLogDir = QStringLiteral("altlogdir");

// Divides step by step and drops the remainder each time: 5400000 ms are 5400 seconds, 90 minutes
// or 1 hour.
quint64 msecsToIntervalUnits(quint64 msecs, int unit) {
    const quint64 seconds = msecs / kMsecsPerSecond;
    switch (unit) {
    case IntervalSeconds: return seconds;
    case IntervalMinutes: return seconds / kSecondsPerMinute;
    case IntervalHours: return seconds / kSecondsPerMinute / kMinutesPerHour;
    default: return 0;
    }
}

// Not an exact inverse of msecsToIntervalUnits: 90500 ms shown as minutes is 1, and converting
// that back gives 60000.
qint64 intervalUnitsToMsecs(qint64 count, int unit) {
    switch (unit) {
    case IntervalSeconds: return count * static_cast<qint64>(kMsecsPerSecond);
    case IntervalMinutes: return count * kMsecsPerMinute;
    case IntervalHours: return count * kMsecsPerHour;
    default: return 0;
    }
}

GlobalProperties::GlobalProperties(QObject* parent) : Core::Properties(parent) {
    // A temporary task record supplies the template, so new defaults in SyncProperties reach it
    // without a second list here.
    SyncProperties defaults;
    setDefaultSyncParameters(defaults.values());
    setValue(kErrorRestartIntervalMs, kDefaultErrorRestartIntervalMs);
    setValue(kSessionRestartIntervalMs, kDefaultSessionRestartIntervalMs);
    setValue(kSessionRestartIntervalUnit, static_cast<int>(IntervalSeconds));
    setValue(kSyncSetupIntervalMs, kDefaultSyncSetupIntervalMs);
    setValue(kAltLogDir, QStringLiteral(""));
}

QVariantMap GlobalProperties::defaultSyncParameters() const {
    const QVariant stored = value(kDefaultSyncParameters);
    // A settings file may hold anything under the key: only a map is a template.
    if (!stored.isValid() || stored.type() != QVariant::Map) return QVariantMap();
    QVariantMap parameters = stored.toMap();
    // Removed on reading too, since a value set through setValue does not pass through
    // setDefaultSyncParameters.
    parameters.remove(Core::kKeyId);
    return parameters;
}

void GlobalProperties::setDefaultSyncParameters(const QVariantMap& parameters) {
    QVariantMap copy = parameters;
    copy.remove(Core::kKeyId);
    setValue(kDefaultSyncParameters, copy);
}

// A stored value that is missing or not a number reads as 0, not as the default; the same holds
// for the other interval getters.
quint64 GlobalProperties::errorRestartIntervalMs() const { return value(kErrorRestartIntervalMs).toULongLong(); }

quint64 GlobalProperties::sessionRestartIntervalMs() const { return value(kSessionRestartIntervalMs).toULongLong(); }

void GlobalProperties::setSessionRestartIntervalMs(quint64 msecs) { setValue(kSessionRestartIntervalMs, msecs); }

unsigned GlobalProperties::sessionRestartIntervalUnit() const { return value(kSessionRestartIntervalUnit).toUInt(); }

// The number is stored unchecked; with one outside 0 to 2 both conversion functions return 0.
void GlobalProperties::setSessionRestartIntervalUnit(int unit) { setValue(kSessionRestartIntervalUnit, unit); }

quint64 GlobalProperties::syncSetupIntervalMs() const { return value(kSyncSetupIntervalMs).toULongLong(); }

}  // namespace tavelamirra

#include "moc_GlobalProperties.cpp"
