// The records the file-watch client and the watch daemon exchange as JSON
// texts over the key-value server: the command a client sends; the job,
// result, callback and cron records that come back; the message envelope
// with its addresses and typed content; the management and session payloads
// carried inside it; and the part of a long message cut into slices.
//
// Every record is a copyable value. JSON object payloads are shared between
// copies (a copied Tavela::Json::Object refers to the same tree). FromJson
// validates every member it reads (kinds, 32-bit ranges, enumeration names)
// and throws Tavela::Exception without producing a partial record.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "EnumNames.h"
#include "Exception.h"
#include "Json/Json.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace Watcher {

// Time values in JSON: {"sec", "usec"}, both signed 32-bit.
tv_timeval ReadTime(const Tavela::Json::Object& object);

class Command {
public:
    enum Type_t : int {
        UNDEFINED,
        TEST,
        DAEMON_PUBLISH,
        MONITOR_ADD,
        MONITOR_REMOVE,
        MONITOR_REFRESH,
        MONITOR_SYNC,
        SCANNER_ADD,
        SCANNER_REMOVE,
        SCANNER_SCAN,
        TREE_INITIALIZE,
        TREE_APPLY_SCAN,
        TREE_ADD,
        TREE_REMOVE,
        TREE_MODIFY,
        TREE_RENAME,
        TREE_CREATE_SNAPSHOT,
        TREE_TRIM_SNAPSHOTS,
        TREE_SHAPE,
        TREE_SYNC,
        DAEMON_SUBSCRIBE,
        DAEMON_UNSUBSCRIBE,
        DAEMON_RESUBSCRIBE,
        DAEMON_CHECK_SUBSCRIPTIONS,
        DAEMON_INIT_SUBSCRIPTIONS,
        DAEMON_SYNC,
        DAEMON_QUERY,
        DAEMON_SHUTDOWN,
        DAEMON_SUSPEND,
        CRON_ADD,
        CRON_REMOVE,
        CRON_UPDATE
    };

    // creation is read from the monotonic clock now.
    Command(const std::string& identifier, uint32_t priority, Type_t type, bool is_callback_required,
            const Tavela::Json::Object& payload);
    Command(const std::string& identifier, uint32_t priority, const tv_timeval& creation, Type_t type,
            bool is_callback_required, const Tavela::Json::Object& payload);

    static Command FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    std::string identifier;
    uint32_t priority;
    tv_timeval creation;
    Type_t type;
    bool is_callback_required;
    Tavela::Json::Object payload;
};

class Job {
public:
    Job(const std::string& command, const std::string& identifier) : command(command), identifier(identifier) {}
    static Job FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    std::string command;
    std::string identifier;
};

class Result {
public:
    Result(int32_t error, const Tavela::Json::Object& payload) : error(error), payload(payload) {}
    // The exception's code and an empty payload.
    explicit Result(const Tavela::Exception& e) : error(e.Code()) {}
    static Result FromJson(const Tavela::Json::Object& object);

    int32_t error;
    Tavela::Json::Object payload;
};

class Callback {
public:
    Callback(const Job& job, const Result& result) : job(job), result(result) {}
    static Callback FromJson(const Tavela::Json::Object& object);

    Job job;
    Result result;
};

class Cron {
public:
    Cron(const std::string& identifier, const Command& command, const tv_timeval& period, bool run_at_creation)
        : identifier(identifier), command(command), period(period), run_at_creation(run_at_creation) {}
    static Cron FromJson(const Tavela::Json::Object& object);

    std::string identifier;
    Command command;
    tv_timeval period;
    bool run_at_creation;
};

class Message {
public:
    class Address {
    public:
        class Link {
        public:
            enum Type_t : int { CHANNEL, KEY, LOCAL, NONE };

            Link() : type(NONE) {}
            Link(Type_t type, const std::string& name) : type(type), name(name) {}
            static Link FromJson(const Tavela::Json::Object& object);
            Tavela::Json::Object ToJson() const;

            bool operator<(const Link& other) const;
            bool operator==(const Link& other) const { return type == other.type && name == other.name; }
            bool operator!=(const Link& other) const { return !(*this == other); }

            Type_t type;
            std::string name;
        };

        Address() = default;
        Address(const Link& link, const std::string& recipient) : link(link), recipient(recipient) {}
        static Address FromJson(const Tavela::Json::Object& object);
        Tavela::Json::Object ToJson() const;

        // By recipient first, then by link.
        bool operator<(const Address& other) const;
        bool operator==(const Address& other) const { return recipient == other.recipient && link == other.link; }
        bool operator!=(const Address& other) const { return !(*this == other); }

        Link link;
        std::string recipient;
    };

    class Content {
    public:
        enum Type_t : int { MANAGEMENT, SESSION, JSON, UNDEFINED };

        Content(Type_t type, const Tavela::Json::Object& payload) : type(type), payload(payload) {}
        static Content FromJson(const Tavela::Json::Object& object);
        Tavela::Json::Object ToJson() const;

        Type_t type;
        Tavela::Json::Object payload;
    };

    Message(const Address& destination, const Address& origin, const Content& content)
        : destination(destination), origin(origin), content(content) {}
    static Message FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    Address destination;
    Address origin;
    Content content;
};

class ManagementMessage {
public:
    enum Type_t : int { PING, PONG, UNDEFINED };

    ManagementMessage(Type_t type, const Tavela::Json::Object& payload) : type(type), payload(payload) {}
    static ManagementMessage FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    Type_t type;
    Tavela::Json::Object payload;
};

// The fixed version text a PONG carries.
extern const char* const kPongVersion;

class SessionMessage {
public:
    enum Type_t : int {
        CMD_REQUEST,
        JOB_CONFIRMATION,
        JOB_CALLBACK,
        JOB_QUERY,
        JOB_RESPONSE,
        CRON_REQUEST,
        CRON_CONFIRMATION,
        UNDEFINED
    };

    SessionMessage(Type_t type, const Tavela::Json::Object& payload) : type(type), payload(payload) {}
    static SessionMessage FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    Type_t type;
    Tavela::Json::Object payload;
};

class MessagePart {
public:
    MessagePart(const Message::Address& destination, const Message::Address& origin, const std::string& identifier,
                uint32_t sequence_number, uint32_t total, const std::string& payload)
        : destination(destination),
          origin(origin),
          identifier(identifier),
          sequence_number(sequence_number),
          total(total),
          payload(payload) {}
    static MessagePart FromJson(const Tavela::Json::Object& object);
    Tavela::Json::Object ToJson() const;

    Message::Address destination;
    Message::Address origin;
    std::string identifier;
    uint32_t sequence_number;
    uint32_t total;
    std::string payload;
};

// Enumeration names (the value's number when it has none).
std::ostream& operator<<(std::ostream& os, Command::Type_t value);
std::ostream& operator<<(std::ostream& os, Message::Address::Link::Type_t value);
std::ostream& operator<<(std::ostream& os, Message::Content::Type_t value);
std::ostream& operator<<(std::ostream& os, ManagementMessage::Type_t value);
std::ostream& operator<<(std::ostream& os, SessionMessage::Type_t value);

// Text forms for log and error lines.
std::ostream& operator<<(std::ostream& os, const Message::Address::Link& link);
std::ostream& operator<<(std::ostream& os, const Message::Address& address);
std::ostream& operator<<(std::ostream& os, const Message::Content& content);
std::ostream& operator<<(std::ostream& os, const Message& message);
std::ostream& operator<<(std::ostream& os, const ManagementMessage& message);
std::ostream& operator<<(std::ostream& os, const SessionMessage& message);
std::ostream& operator<<(std::ostream& os, const Job& job);
std::ostream& operator<<(std::ostream& os, const Result& result);
std::ostream& operator<<(std::ostream& os, const Callback& callback);

// The text form of anything with a stream operator.
template <class T>
std::string ToText(const T& value);

}  // namespace Watcher

namespace Json {
#define TV_WATCHER_ENUM_TEXT(T)                                                                \
    template <>                                                                                \
    struct EnumText<T> {                                                                       \
        static T FromText(const std::string& text) { return Tavela::tv_str_to_enum<T>(text); } \
    }
TV_WATCHER_ENUM_TEXT(Tavela::Watcher::Command::Type_t);
TV_WATCHER_ENUM_TEXT(Tavela::Watcher::Message::Address::Link::Type_t);
TV_WATCHER_ENUM_TEXT(Tavela::Watcher::Message::Content::Type_t);
TV_WATCHER_ENUM_TEXT(Tavela::Watcher::ManagementMessage::Type_t);
TV_WATCHER_ENUM_TEXT(Tavela::Watcher::SessionMessage::Type_t);
#undef TV_WATCHER_ENUM_TEXT
}  // namespace Json
}  // namespace Tavela

#include <sstream>

template <class T>
std::string Tavela::Watcher::ToText(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}
