// The unit of the pub-sub exchange and the interface of its one handler.
// A message is three texts bound to JSON as "id", "type" and "data" in that
// order; a response is a message of type "RESPONSE" carrying the id of the
// message it answers. Messages cross threads as shared pointers, and one
// published message is shared by every client's send queue.
//
// Thread rule: a message is not changed once it is shared.
#pragma once

#include <memory>
#include <string>

#include "Attribute.h"
#include "TypeName.h"

namespace Core {

class PubsubMessage {
    TAVELA_JSON_RECORD(PubsubMessage)

    // All members empty, as a read record starts.
    PubsubMessage();
    // A new message: a new UUID as lower-case text without braces as id.
    PubsubMessage(const std::string& type, const std::string& data);
    virtual ~PubsubMessage();

    // The JSON text: one object, "id", "type", "data", no "__type__",
    // four-space indentation.
    std::string toJson() const;
    // The message of a JSON object text; null for any other text. Missing
    // members stay empty, others are ignored.
    static std::shared_ptr<PubsubMessage> fromJson(const std::string& text);

    std::string id;
    std::string type;
    std::string data;

    // ---- the pub-sub shell's additions ----
    // The whole JSON text a received message was read from (empty for a
    // message made here): a handler reads members beyond the three above
    // from it. Never written.
    std::string receivedText;
};

class PubsubResponse : public PubsubMessage {
public:
    static const char* const kType;  // "RESPONSE"
    PubsubResponse();
    explicit PubsubResponse(const std::string& answeredId);

    // ---- the pub-sub shell's additions ----
    // Whether the handler refused or failed the message, and why. Kept with
    // the object for the program; the frame carries only the three members.
    bool error = false;
    std::string errorText;
};

// The handler of every received message; its answer goes back to the
// sender with the received id.
class Publisher {
public:
    virtual ~Publisher() = default;
    virtual std::shared_ptr<PubsubMessage> onPubsubMessage(std::shared_ptr<PubsubMessage> message) = 0;
};

}  // namespace Core

TAVELA_CLASS_NAME(Core::PubsubMessage)
TAVELA_CLASS_NAME(Core::PubsubResponse)
