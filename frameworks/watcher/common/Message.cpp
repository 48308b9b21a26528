#include "Message.h"

#include <ostream>

#include "Utils.h"

namespace Tavela {
namespace Watcher {

using Tavela::Json::Object;

const char* const kPongVersion = "3.8.1.3.163156";

namespace {

const char* const kCommandNames[] = {"UNDEFINED",
                                     "TEST",
                                     "DAEMON_PUBLISH",
                                     "MONITOR_ADD",
                                     "MONITOR_REMOVE",
                                     "MONITOR_REFRESH",
                                     "MONITOR_SYNC",
                                     "SCANNER_ADD",
                                     "SCANNER_REMOVE",
                                     "SCANNER_SCAN",
                                     "TREE_INITIALIZE",
                                     "TREE_APPLY_SCAN",
                                     "TREE_ADD",
                                     "TREE_REMOVE",
                                     "TREE_MODIFY",
                                     "TREE_RENAME",
                                     "TREE_CREATE_SNAPSHOT",
                                     "TREE_TRIM_SNAPSHOTS",
                                     "TREE_SHAPE",
                                     "TREE_SYNC",
                                     "DAEMON_SUBSCRIBE",
                                     "DAEMON_UNSUBSCRIBE",
                                     "DAEMON_RESUBSCRIBE",
                                     "DAEMON_CHECK_SUBSCRIPTIONS",
                                     "DAEMON_INIT_SUBSCRIPTIONS",
                                     "DAEMON_SYNC",
                                     "DAEMON_QUERY",
                                     "DAEMON_SHUTDOWN",
                                     "DAEMON_SUSPEND",
                                     "CRON_ADD",
                                     "CRON_REMOVE",
                                     "CRON_UPDATE"};
const char* const kLinkNames[] = {"CHANNEL", "KEY", "LOCAL", "NONE"};
const char* const kContentNames[] = {"MANAGEMENT", "SESSION", "JSON", "UNDEFINED"};
const char* const kManagementNames[] = {"PING", "PONG", "UNDEFINED"};
const char* const kSessionNames[] = {"CMD_REQUEST",  "JOB_CONFIRMATION", "JOB_CALLBACK",      "JOB_QUERY",
                                     "JOB_RESPONSE", "CRON_REQUEST",     "CRON_CONFIRMATION", "UNDEFINED"};

template <class T, size_t N>
std::ostream& PrintEnum(std::ostream& os, T value, const char* const (&names)[N]) {
    return Tavela::tv_enum_print(os, static_cast<int>(value), names, N);
}

// A value without a name is written as the empty string, which no reader takes.
template <class T>
void SetEnum(Object& object, const std::string& key, T value) {
    std::string name;
    try {
        name = Tavela::tv_enum_to_str(value);
    } catch (const Tavela::Exception&) {
    }
    object.SetString(key, name);
}

template <class T>
T GetEnum(const Object& object, const std::string& key) {
    return object.Get<Tavela::Json::Enum<T>>(key).Get();
}

uint32_t GetUnsigned(const Object& object, const std::string& key) {
    return object.Get<Tavela::Json::Number<unsigned int>>(key).Get();
}

bool GetFlag(const Object& object, const std::string& key) { return object.Get<Tavela::Json::Bool>(key).Get(); }

void SetObject(Object& object, const std::string& key, const Object& member) { object.Set(key, member); }

std::string GetIdentifierField(const Object& object, const std::string& key) {
    return ReadIdentifier(object.GetObject(key));
}

}  // namespace

tv_timeval ReadTime(const Object& object) {
    // The landed reader takes any 64-bit number; these fields are 32-bit.
    object.Get<Tavela::Json::Number<int>>("sec").Get();
    int usec = object.Get<Tavela::Json::Number<int>>("usec").Get();
    (void)usec;
    tv_timeval time{};
    Tavela::Json::FromJson(object, time);
    return time;
}

// ---- enumeration names ----

std::ostream& operator<<(std::ostream& os, Command::Type_t value) { return PrintEnum(os, value, kCommandNames); }
std::ostream& operator<<(std::ostream& os, Message::Address::Link::Type_t value) {
    return PrintEnum(os, value, kLinkNames);
}
std::ostream& operator<<(std::ostream& os, Message::Content::Type_t value) {
    return PrintEnum(os, value, kContentNames);
}
std::ostream& operator<<(std::ostream& os, ManagementMessage::Type_t value) {
    return PrintEnum(os, value, kManagementNames);
}
std::ostream& operator<<(std::ostream& os, SessionMessage::Type_t value) { return PrintEnum(os, value, kSessionNames); }

// ---- Command ----

Command::Command(const std::string& identifier, uint32_t priority, Type_t type, bool is_callback_required,
                 const Object& payload)
    : Command(identifier, priority, Now(), type, is_callback_required, payload) {}

Command::Command(const std::string& identifier, uint32_t priority, const tv_timeval& creation, Type_t type,
                 bool is_callback_required, const Object& payload)
    : identifier(identifier),
      priority(priority),
      creation(creation),
      type(type),
      is_callback_required(is_callback_required),
      payload(payload) {}

Command Command::FromJson(const Object& object) {
    // Members are read in their declared order, so the first bad one is reported.
    std::string identifier = GetIdentifierField(object, "identifier");
    uint32_t priority = GetUnsigned(object, "priority");
    tv_timeval creation = ReadTime(object.GetObject("creation"));
    Type_t type = GetEnum<Type_t>(object, "type");
    bool callback = GetFlag(object, "is_callback_required");
    return Command(identifier, priority, creation, type, callback, object.GetObject("payload"));
}

Object Command::ToJson() const {
    Object object;
    SetObject(object, "identifier", WriteIdentifier(identifier));
    object.SetInt64("priority", priority);
    SetObject(object, "creation", Tavela::Json::ToJson(creation));
    SetEnum(object, "type", type);
    object.SetBool("is_callback_required", is_callback_required);
    SetObject(object, "payload", payload);
    return object;
}

// ---- Job, Result, Callback, Cron ----

Job Job::FromJson(const Object& object) {
    std::string command = GetIdentifierField(object, "command");
    return Job(command, GetIdentifierField(object, "identifier"));
}

Object Job::ToJson() const {
    Object object;
    SetObject(object, "command", WriteIdentifier(command));
    SetObject(object, "identifier", WriteIdentifier(identifier));
    return object;
}

Result Result::FromJson(const Object& object) {
    int32_t error = object.Get<Tavela::Json::Number<int>>("error").Get();
    return Result(error, object.GetObject("payload"));
}

Callback Callback::FromJson(const Object& object) {
    Job job = Job::FromJson(object.GetObject("job"));
    return Callback(job, Result::FromJson(object.GetObject("result")));
}

Cron Cron::FromJson(const Object& object) {
    std::string identifier = GetIdentifierField(object, "identifier");
    Command command = Command::FromJson(object.GetObject("command"));
    tv_timeval period = ReadTime(object.GetObject("period"));
    return Cron(identifier, command, period, GetFlag(object, "run_at_creation"));
}

// ---- Link, Address, Content, Message ----

Message::Address::Link Message::Address::Link::FromJson(const Object& object) {
    Type_t type = GetEnum<Type_t>(object, "type");
    return Link(type, object.GetString("name"));
}

Object Message::Address::Link::ToJson() const {
    Object object;
    SetEnum(object, "type", type);
    object.SetString("name", name);
    return object;
}

bool Message::Address::Link::operator<(const Link& other) const {
    if (type != other.type) return type < other.type;
    return name < other.name;
}

Message::Address Message::Address::FromJson(const Object& object) {
    Link link = Link::FromJson(object.GetObject("link"));
    std::string recipient = object.Has("recipient") ? object.GetString("recipient") : std::string();
    return Address(link, recipient);
}

Object Message::Address::ToJson() const {
    Object object;
    SetObject(object, "link", link.ToJson());
    object.SetString("recipient", recipient);
    return object;
}

bool Message::Address::operator<(const Address& other) const {
    if (recipient != other.recipient) return recipient < other.recipient;
    return link < other.link;
}

Message::Content Message::Content::FromJson(const Object& object) {
    Type_t type = GetEnum<Type_t>(object, "type");
    return Content(type, object.GetObject("payload"));
}

Object Message::Content::ToJson() const {
    Object object;
    SetEnum(object, "type", type);
    SetObject(object, "payload", payload);
    return object;
}

Message Message::FromJson(const Object& object) {
    Address destination = Address::FromJson(object.GetObject("destination"));
    Address origin = Address::FromJson(object.GetObject("origin"));
    return Message(destination, origin, Content::FromJson(object.GetObject("content")));
}

Object Message::ToJson() const {
    Object object;
    SetObject(object, "destination", destination.ToJson());
    SetObject(object, "origin", origin.ToJson());
    SetObject(object, "content", content.ToJson());
    return object;
}

// ---- management and session payloads, parts ----

ManagementMessage ManagementMessage::FromJson(const Object& object) {
    Type_t type = GetEnum<Type_t>(object, "type");
    return ManagementMessage(type, object.GetObject("payload"));
}

Object ManagementMessage::ToJson() const {
    Object object;
    SetEnum(object, "type", type);
    SetObject(object, "payload", payload);
    return object;
}

SessionMessage SessionMessage::FromJson(const Object& object) {
    Type_t type = GetEnum<Type_t>(object, "type");
    return SessionMessage(type, object.GetObject("payload"));
}

Object SessionMessage::ToJson() const {
    Object object;
    SetEnum(object, "type", type);
    SetObject(object, "payload", payload);
    return object;
}

MessagePart MessagePart::FromJson(const Object& object) {
    Message::Address destination = Message::Address::FromJson(object.GetObject("destination"));
    Message::Address origin = Message::Address::FromJson(object.GetObject("origin"));
    std::string identifier = GetIdentifierField(object, "identifier");
    uint32_t sequence = GetUnsigned(object, "sequence_number");
    uint32_t total = GetUnsigned(object, "total");
    return MessagePart(destination, origin, identifier, sequence, total, object.GetString("payload"));
}

Object MessagePart::ToJson() const {
    Object object;
    SetObject(object, "destination", destination.ToJson());
    SetObject(object, "origin", origin.ToJson());
    SetObject(object, "identifier", WriteIdentifier(identifier));
    object.SetInt64("sequence_number", sequence_number);
    object.SetInt64("total", total);
    object.SetString("payload", payload);
    return object;
}

// ---- text forms ----

std::ostream& operator<<(std::ostream& os, const Message::Address::Link& link) {
    return os << "["
              << "type=" << link.type << ","
              << "name='" << link.name << "'"
              << "]";
}

std::ostream& operator<<(std::ostream& os, const Message::Address& address) {
    return os << "["
              << "link=" << address.link << ","
              << "recipient='" << address.recipient << "'"
              << "]";
}

std::ostream& operator<<(std::ostream& os, const Message::Content& content) {
    return os << "["
              << "type=" << content.type << ","
              << "payload='" << content.payload.ToString() << "'"
              << "]";
}

std::ostream& operator<<(std::ostream& os, const Message& message) {
    return os << "["
              << "destination=" << message.destination << ","
              << "origin=" << message.origin << ","
              << "content=" << message.content << "]";
}

std::ostream& operator<<(std::ostream& os, const ManagementMessage& message) {
    return os << "["
              << "t=" << message.type << ","
              << "y=" << message.payload.ToString() << "]";
}

std::ostream& operator<<(std::ostream& os, const SessionMessage& message) {
    return os << "["
              << "type=" << message.type << ","
              << "payload=" << message.payload.ToString() << "]";
}

std::ostream& operator<<(std::ostream& os, const Job& job) {
    os << "["
       << "identifier=";
    IdentifierText(os, job.identifier) << ","
                                       << "command=";
    return IdentifierText(os, job.command) << "]";
}

std::ostream& operator<<(std::ostream& os, const Result& result) {
    return os << "["
              << "error=" << result.error << ","
              << "payload=" << result.payload.ToString() << "]";
}

std::ostream& operator<<(std::ostream& os, const Callback& callback) {
    return os << "["
              << "job=" << callback.job << ","
              << "result=" << callback.result << "]";
}

}  // namespace Watcher
}  // namespace Tavela
