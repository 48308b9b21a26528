// Node error answers of the local API (see NodeErrorAnswer.h).
#include "NodeErrorAnswer.h"

#include <memory>

#include "HttpStatus.h"
#include "SerializationRegistry.h"
#include "node/NodeRecords.h"

namespace Core {

namespace {
constexpr int64_t kFirstErrorStatus = 400;
constexpr int64_t kLastErrorStatus = 599;
using namespace HttpStatus;
}  // namespace

quint16 httpStatusForErrorCode(int64_t code) {
    // Codes outside the error range would write a status line such as
    // "HTTP/1.1 0 " that clients cannot read.
    if (code < kFirstErrorStatus || code > kLastErrorStatus) return kStatusInternalError;
    return static_cast<quint16>(code);
}

QByteArray nodeErrorJson(int64_t code, const QString& message) {
    auto error = std::make_shared<Tavela::Node::V2::NodeError>();
    // Negative codes have no place in the record's unsigned field.
    error->code = code > 0 ? static_cast<uint64_t>(code) : 0;
    error->userMessage = message.toStdString();
    return QByteArray::fromStdString(Tavela::Foundation::toJsonString(error, false));
}

}  // namespace Core
