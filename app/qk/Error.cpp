// The Qt layer's result value.
#include "Error.h"

#include "Logger.h"

namespace Qk {
namespace Core {

Error::Error(const QString& message, int code, bool logAsError) : m_code(code), m_message(message) {
    logIfFailed(logAsError);
}

Error::Error(int code, const QString& message, bool logAsError) : m_code(code), m_message(message) {
    logIfFailed(logAsError);
}

Error::~Error() = default;

QString Error::toString() const { return QStringLiteral("Error[message=%1 code=%2]").arg(m_message).arg(m_code); }

void Error::logIfFailed(bool logAsError) const {
    if (m_code == 0) return;
    // toString is virtual, but a subclass is not built yet here: this is
    // always the base text, as the log line should be.
    Logger::instance()->log(logAsError ? LevelError : LevelDebug, QString(), Error::toString());
}

}  // namespace Core
}  // namespace Qk
