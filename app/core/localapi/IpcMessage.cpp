#include "IpcMessage.h"

namespace Core {

IpcMessage::IpcMessage(const QString& type, const QString& data) {
    m_data.insert(QStringLiteral("type"), type);
    m_data.insert(QStringLiteral("data"), data);
}

QString IpcMessage::eventType() const { return m_data.value(QStringLiteral("type")).toString(); }

QString IpcMessage::eventData() const { return m_data.value(QStringLiteral("data")).toString(); }

}  // namespace Core
