// tavelamirra::SyncEvent (see SyncEvent.h).
#include "SyncEvent.h"

namespace tavelamirra {

// Carries one notification as a Qt event whose type number is claimed from Qt once and shared by
// both constructors, so a receiver can tell these events by comparing types.
QEvent::Type SyncEvent::registeredType() {
    // A function-local static: initialised once, safely between threads.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

SyncEvent::SyncEvent() : QEvent(registeredType()) {}

// The QEvent part is built anew: a copy has the same type and data but not the accepted flag or
// posted state of other.
SyncEvent::SyncEvent(const SyncEvent& other)
    : QEvent(registeredType()),
      m_errors(other.m_errors),
      m_session(other.m_session),
      m_state(other.m_state),
      m_reportType(other.m_reportType),
      m_taskId(other.m_taskId),
      m_statsType(other.m_statsType) {}

SyncEvent::~SyncEvent() = default;

QString SyncEvent::statsTypeName(int statsType) {
    // StatsNone has no case of its own, so 0 gives "INVALID" too.
    switch (statsType) {
    case SessionStats: return QStringLiteral("SESSION_STATS");
    case SessionStart: return QStringLiteral("SESSION_START");
    case Setup: return QStringLiteral("SETUP");
    case StateChange: return QStringLiteral("STATE_CHANGE");
    case LowDisk: return QStringLiteral("LOW_DISK");
    default: return QStringLiteral("INVALID");
    }
}

}  // namespace tavelamirra
