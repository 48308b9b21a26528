// Core::IpcMessage: one notice on the event pipe, a record of two texts,
// "type" (the event's name) and "data" (its argument). Written, never read
// by the program: its JSON text is the message, members in key order,
// "{ \"data\" : \"...\", \"type\" : \"...\" }".
//
// Thread rule: a plain value; made, written and dropped by one thread.
#pragma once

#include <QByteArray>
#include <QString>

#include "model/Serializeable.h"

namespace Core {

class IpcMessage : public SerializeableBase {
public:
    IpcMessage(const QString& type, const QString& data);

    QString eventType() const;
    QString eventData() const;
};

}  // namespace Core
