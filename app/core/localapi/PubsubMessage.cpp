// The pub-sub message record (see PubsubMessage.h).
#include "PubsubMessage.h"

#include <QUuid>

#include "SerializationRegistry.h"

namespace Core {

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

// A member not listed here stays out of the JSON: receivedText, and a response's error and
// errorText.
const FieldList& PubsubMessage::schema() {
    static const FieldList list{
        field<PubsubMessage>(&PubsubMessage::id, JsonAttrib("id")),
        field<PubsubMessage>(&PubsubMessage::type, JsonAttrib("type")),
        field<PubsubMessage>(&PubsubMessage::data, JsonAttrib("data")),
    };
    return list;
}

namespace {

std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

}  // namespace

PubsubMessage::PubsubMessage() = default;

PubsubMessage::PubsubMessage(const std::string& messageType, const std::string& payload)
    : id(newId()), type(messageType), data(payload) {}

PubsubMessage::~PubsubMessage() = default;

// The copy drops a response's own members, error and errorText, and gives the serializer a shared
// pointer even when this object is not held by one.
std::string PubsubMessage::toJson() const {
    // Written with this class's fields whatever the run-time class.
    auto copy = std::make_shared<PubsubMessage>(*this);
    return Tavela::Foundation::toJsonString<PubsubMessage>(copy, false);
}

std::shared_ptr<PubsubMessage> PubsubMessage::fromJson(const std::string& text) {
    std::shared_ptr<PubsubMessage> message = Tavela::Foundation::fromJsonString<PubsubMessage>(text);
    // Kept only on success, since a text that could not be read gives null and leaves no message
    // to hold it.
    if (message) message->receivedText = text;
    return message;
}

const char* const PubsubResponse::kType = "RESPONSE";

PubsubResponse::PubsubResponse() { type = kType; }

// Starts from the empty base constructor, not the two-argument one, which would make a new UUID;
// the id must be the answered message's.
PubsubResponse::PubsubResponse(const std::string& answeredId) {
    id = answeredId;
    type = kType;
}

}  // namespace Core
