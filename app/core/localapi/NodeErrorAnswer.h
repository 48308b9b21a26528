// How the file-locks and file-system paths of the local API answer a
// failure: a Node error record {"code", "user_message"} as JSON, with a
// status that is always a valid HTTP status. An application error whose
// code lies in 400..599 keeps it as the status; any other code (0, 5, 22
// ...) answers 500 with the code kept in the body.
//
// Thread rule: no state; any thread.
#pragma once

#include <QString>

#include <cstdint>

namespace Core {

// The status line's code for an error code.
quint16 httpStatusForErrorCode(int64_t code);
// {"code": code (left out when 0), "user_message": message (left out when
// empty)}; the record's other members are empty and left out.
QByteArray nodeErrorJson(int64_t code, const QString& message);

}  // namespace Core
