/*
 * Moves received texts through two threads: the parser turns each into a message or one part of a
 * message, and the decoupler hands whole messages to the listeners of their destination. A text
 * joined from parts goes back into the parser's queue and is parsed like a received one. When the
 * decoupler's queue is full the parser keeps its text and tries again, so a backlog spreads
 * backwards until the parser's own queue refuses new texts. One lock guards the listener registry
 * and stays held during delivery; the queues and the part table have their own. Ping is an
 * ordinary listener built on top.
 */
#include "Communicator.h"

#include <ostream>

#include "Utils.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_thread.h"

namespace Tavela {
namespace Watcher {

namespace {
constexpr int64_t kPingSeconds = 3;
// Pause of the parser while the decoupler's queue is full.
constexpr int kRetryPauseMs = 2;

// The long long factor keeps the product at 64 bits whatever the type of tv_sec; 2 s and 500000 us
// give 2500000.
int64_t communicatorMicros(const tv_timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

// The code decides what happens next: when the decoupler's queue throws TV_EWOULDBLOCK,
// Parser::Handle passes it on and Parser::Run keeps the text for another try, while any other code
// makes it drop the text.
[[noreturn]] void QueueFull(const char* function, int line, const std::string& what) {
    throw Tavela::Exception(TV_EWOULDBLOCK, function, __FILE__, line,
                            "Skip message " + what + ": Queue reached its capacity");
}
}  // namespace

// Does nothing by default, so a listener without interest in PONGs only has to implement
// OnMessage.
void Communicator::Listener::OnManagement(const Message::Address&, const Message::Address&,
                                          const Tavela::Json::Object&) {}

// ---- Communicator ----

Communicator::Communicator() : m_decoupler(new Decoupler(this)) { m_decoupler->Start(); }

Communicator::~Communicator() { StopThreads(); }

// A transport calls this from its destructor and ~Communicator calls it again, when m_decoupler is
// already null; m_stopped makes the second call return early.
void Communicator::StopThreads() {
    if (m_stopped) return;
    m_stopped = true;
    m_decoupler->RequestStop();
    m_decoupler->Join();
    // The decoupler's destructor stops and joins the parser.
    m_decoupler.reset();
}

// The tables are filled before Register, so a text that arrives as soon as the transport listens
// already finds its listener. Register runs outside the registry lock because it may block, and
// deliveries need that lock. If it throws, the entries stay until RemoveListener is called.
void Communicator::AddListener(Listener* listener, const Message::Address& address) {
    {
        Tavela::AutoLock lock(m_registryLock);
        // The three tables hold the same registrations and must change together: by address and by
        // link for finding receivers, by listener for removal.
        m_addresses[address].insert(listener);
        m_links[address.link].insert(listener);
        m_listeners[listener].insert(address);
    }
    Register(address);
}

// Takes the lock that Deliver holds during its calls, so when this returns no call into the
// listener is still running. An unknown listener is ignored.
void Communicator::RemoveListener(Listener* listener) {
    Tavela::AutoLock lock(m_registryLock);
    auto found = m_listeners.find(listener);
    if (found == m_listeners.end()) return;
    // Copied because erasing the table entry destroys the set that the loop walks.
    std::set<Message::Address> addresses = found->second;
    m_listeners.erase(found);
    for (const Message::Address& address : addresses) {
        auto byAddress = m_addresses.find(address);
        if (byAddress != m_addresses.end()) {
            byAddress->second.erase(listener);
            if (byAddress->second.empty()) m_addresses.erase(byAddress);
        }
        // A listener with two addresses on one link leaves the link's set on the first turn; the
        // second turn finds nothing more to erase.
        auto byLink = m_links.find(address.link);
        if (byLink != m_links.end()) {
            byLink->second.erase(listener);
            if (byLink->second.empty()) m_links.erase(byLink);
        }
        if (!m_addresses.count(address)) {
            // A failure is logged and not passed on, because the remaining addresses still have to
            // be removed and ~Ping calls this from a destructor.
            try {
                Deregister(address);
            } catch (const Tavela::Exception& e) {
                TV_WLOG(m_logger, LogScope::kError) << e;
            }
        }
    }
}

void Communicator::SendMessage(const Message& message) {
    std::string text = message.ToJson().ToString();
    if (text.size() < kSliceSize) {
        Send(message.destination, text);
        return;
    }
    // Rounds up: 4500 bytes give (4500 + 1999) / 2000 = 3 parts of 2000, 2000 and 500 bytes,
    // numbered 1 to 3. Exactly 2000 bytes give a single part 1 of 1, which AddPart treats as
    // complete at once. The size counts the payload only; the JSON around each slice comes on top.
    size_t total = (text.size() + kSliceSize - 1) / kSliceSize;
    // One identifier for the whole loop, since the receiver collects parts under it.
    NewIdentifier identifier;
    for (size_t i = 0; i < total; ++i) {
        MessagePart part(message.destination, message.origin, identifier, static_cast<uint32_t>(i + 1),
                         static_cast<uint32_t>(total), text.substr(i * kSliceSize, kSliceSize));
        Send(message.destination, part.ToJson().ToString());
    }
}

void Communicator::SendManagement(const ManagementMessage& message, const Message::Address& destination,
                                  const Message::Address& origin) {
    SendMessage(Message(destination, origin, Message::Content(Message::Content::MANAGEMENT, message.ToJson())));
}

void Communicator::SendPing(const Message::Address& destination, const Message::Address& origin) {
    SendManagement(ManagementMessage(ManagementMessage::PING, Tavela::Json::Object()), destination, origin);
}

void Communicator::SendPong(const Message::Address& destination, const Message::Address& origin) {
    tv_timeval now{};
    TV_IGNORE_RESULT(tv_time_now(&now), "the wall clock does not fail on this platform");
    Tavela::Json::Object payload;
    payload.SetString("version", kPongVersion);
    payload.SetInt64("time", now.tv_sec);
    SendManagement(ManagementMessage(ManagementMessage::PONG, payload), destination, origin);
}

// The caller holds m_registryLock. A destination without recipient reaches every listener on its
// link; one with a recipient reaches the listeners of exactly that address plus those registered
// for the link with an empty recipient. The set keeps a listener that matches both ways from being
// called twice.
std::set<Communicator::Listener*> Communicator::ListenersOf(const Message::Address& destination) {
    std::set<Listener*> found;
    if (destination.recipient.empty()) {
        auto byLink = m_links.find(destination.link);
        if (byLink != m_links.end()) found = byLink->second;
        return found;
    }
    auto exact = m_addresses.find(destination);
    if (exact != m_addresses.end()) found.insert(exact->second.begin(), exact->second.end());
    auto anyone = m_addresses.find(Message::Address(destination.link, ""));
    if (anyone != m_addresses.end()) found.insert(anyone->second.begin(), anyone->second.end());
    return found;
}

// The registry lock is held across the calls so that no listener can be removed, and then
// destroyed, in the middle of one. A slow listener therefore holds up AddListener and
// RemoveListener as well as later messages.
void Communicator::Deliver(const Message& message) {
    Tavela::AutoLock lock(m_registryLock);
    for (Listener* listener : ListenersOf(message.destination)) {
        try {
            listener->OnMessage(message);
        } catch (const Tavela::Exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << e;
        } catch (const std::exception& e) {
            // Any failure of one listener is that listener's; the others still get the message.
            TV_WLOG(m_logger, LogScope::kError) << "[" << e.what() << "]";
        }
    }
}

void Communicator::DeliverManagement(const Message::Address& destination, const Message::Address& origin,
                                     const Tavela::Json::Object& payload) {
    Tavela::AutoLock lock(m_registryLock);
    for (Listener* listener : ListenersOf(destination)) {
        try {
            listener->OnManagement(destination, origin, payload);
        } catch (const Tavela::Exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << e;
        } catch (const std::exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << "[" << e.what() << "]";
        }
    }
}

std::ostream& operator<<(std::ostream& os, Communicator& communicator) {
    communicator.Print(os);
    return os;
}

// ---- Decoupler ----

Communicator::Decoupler::Decoupler(Communicator* communicator)
    : m_communicator(communicator), m_parser(new Parser(this)) {
    m_parser->Start();
}

// Both threads must have ended before the members go. The parser is joined here and not left to
// its own destructor, because m_parser is declared before the queue and the part table and so
// would be destroyed after them, while its thread still calls Push and AddPart.
Communicator::Decoupler::~Decoupler() {
    RequestStop();
    Join();
    m_parser->RequestStop();
    m_parser->Join();
}

void Communicator::Decoupler::Receive(const std::string& text) { m_parser->Push(text); }

// Reached from the parser thread through Handle. The test is "greater than", so a queue of exactly
// 10000 entries takes one more and 10001 is the most it holds.
void Communicator::Decoupler::Push(const Message& message) {
    Tavela::AutoLock lock(m_queueLock);
    if (m_queue.size() > kQueueCapacity)
        QueueFull("Tavela::Watcher::Communicator::Decoupler::Push", __LINE__, ToText(message));
    m_queue.push_back(message);
    m_queueCondition.Signal();
}

void Communicator::Decoupler::SetPartLimits(size_t cap, int64_t maxAgeMicros) {
    Tavela::AutoLock lock(m_partLock);
    m_partCap = cap;
    m_partMaxAge = maxAgeMicros;
}

// May count identifiers past their age, because DropStale runs only when another part arrives.
size_t Communicator::Decoupler::PendingParts() {
    Tavela::AutoLock lock(m_partLock);
    return m_parts.size();
}

size_t Communicator::Decoupler::QueuedMessages() {
    Tavela::AutoLock lock(m_queueLock);
    return m_queue.size();
}

// Age runs from the first part of an identifier, not from its latest one, so a steady trickle of
// parts does not extend it.
void Communicator::Decoupler::DropStale() {
    int64_t now = communicatorMicros(Now());
    for (auto it = m_parts.begin(); it != m_parts.end();) {
        if (now - communicatorMicros(it->second.started) > m_partMaxAge) {
            TV_WLOG(m_logger, LogScope::kError) << "Drop incomplete message [identifier=" << it->first
                                                << "]: no last part within " << m_partMaxAge / 1000000 << " s";
            it = m_parts.erase(it);
        } else {
            ++it;
        }
    }
}

// Parts are joined in the order they arrive; the sequence number only tells the last part from the
// earlier ones. Earlier parts are stored under their identifier, and the last one takes the stored
// text out, adds its own payload and passes the result on.
void Communicator::Decoupler::AddPart(const MessagePart& part) {
    // Counts from the bus: a part outside 1..total can never complete a message.
    if (part.total == 0 || part.sequence_number == 0 || part.sequence_number > part.total)
        throw Tavela::Exception(
            TV_EINVAL, "Tavela::Watcher::Communicator::Decoupler::AddPart", __FILE__, __LINE__,
            "Invalid message part " + std::to_string(part.sequence_number) + " of " + std::to_string(part.total));
    std::string whole;
    {
        Tavela::AutoLock lock(m_partLock);
        // Runs before the lookup, so an identifier that has just expired is not continued but
        // starts a new collection.
        DropStale();
        if (part.sequence_number < part.total) {
            auto inserted = m_parts.emplace(part.identifier, Collected());
            Collected& collected = inserted.first->second;
            if (inserted.second) collected.started = Now();
            // The entry of a dropped message stays as a marker; without it the next part would
            // start collecting again from the middle of the message.
            if (collected.dropped) return;
            if (collected.text.size() + part.payload.size() > m_partCap) {
                TV_WLOG(m_logger, LogScope::kError) << "Drop message [identifier=" << part.identifier
                                                    << "]: its parts exceed " << m_partCap << " bytes";
                // Swapping with an empty string gives the memory back, which clear() need not do.
                std::string().swap(collected.text);
                collected.dropped = true;
                return;
            }
            collected.text += part.payload;
            return;
        }
        // A single part 1 of 1 has no stored text and skips the lookup.
        if (part.total > 1) {
            auto found = m_parts.find(part.identifier);
            if (found != m_parts.end()) {
                bool dropped = found->second.dropped;
                whole.swap(found->second.text);
                m_parts.erase(found);
                if (dropped) return;
            }
        }
        // The last part counts towards the cap too; a total equal to the cap still passes.
        if (whole.size() + part.payload.size() > m_partCap) {
            TV_WLOG(m_logger, LogScope::kError)
                << "Drop message [identifier=" << part.identifier << "]: its parts exceed " << m_partCap << " bytes";
            return;
        }
    }
    whole += part.payload;
    // Called after m_partLock is released, so the parser's queue lock is never taken under it.
    m_parser->PushCompleted(whole);
}

// Management messages stay inside the communicator: OnMessage is not called for them. A payload
// that cannot be read throws to Run, which logs it and goes on.
void Communicator::Decoupler::Dispatch(const Message& message) {
    if (message.content.type != Message::Content::MANAGEMENT) {
        m_communicator->Deliver(message);
        return;
    }
    ManagementMessage management = ManagementMessage::FromJson(message.content.payload);
    HandleManagement(message.destination, message.origin, management);
}

void Communicator::Decoupler::HandleManagement(const Message::Address& destination, const Message::Address& origin,
                                               const ManagementMessage& message) {
    switch (message.type) {
    // The addresses swap roles: the PING's origin becomes the PONG's destination. The answer does
    // not depend on a listener being registered for the pinged address.
    case ManagementMessage::PING: try { m_communicator->SendPong(origin, destination);
        } catch (const Tavela::Exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << e;
        }
        break;
    case ManagementMessage::PONG: m_communicator->DeliverManagement(destination, origin, message.payload); break;
    default: TV_WLOG(m_logger, LogScope::kError) << "Ignore unhandled message " << message << "."; break;
    }
}

// Signalling under the queue lock keeps the wake-up from falling between Run's stop check and its
// Wait, where it would be lost.
void Communicator::Decoupler::OnStopRequested() {
    Tavela::AutoLock lock(m_queueLock);
    m_queueCondition.Signal();
}

void Communicator::Decoupler::Run() {
    while (!IsStopRequested()) {
        std::unique_ptr<Message> message;
        {
            Tavela::AutoLock lock(m_queueLock);
            if (!m_queue.empty()) {
                message.reset(new Message(m_queue.front()));
                m_queue.pop_front();
            } else if (!IsStopRequested()) {
                m_queueCondition.Wait();
            }
        }
        // After a wake-up message is still null, so the loop turns once more and looks at the
        // queue again; this also covers spurious wake-ups. A message taken just before a stop is
        // dropped.
        if (IsStopRequested() || !message) continue;
        try {
            Dispatch(*message);
        } catch (const Tavela::Exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << e;
        } catch (const std::exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << "[" << e.what() << "]";
        }
    }
}

// ---- Parser ----

Communicator::Decoupler::Parser::Parser(Decoupler* decoupler) : m_decoupler(decoupler) {}

// Run uses the queues and their lock, so the thread has to end before they are destroyed.
Communicator::Decoupler::Parser::~Parser() {
    RequestStop();
    Join();
}

void Communicator::Decoupler::Parser::Push(const std::string& text) {
    Tavela::AutoLock lock(m_queueLock);
    if (m_queue.size() > kQueueCapacity)
        QueueFull("Tavela::Watcher::Communicator::Decoupler::Parser::Push", __LINE__, text);
    m_queue.push_back(text);
    m_queueCondition.Signal();
}

// Called on the parser thread while the last part's own text is still at the head of the queue. A
// refusal here would make Run retry that part, although AddPart has already erased the text
// collected before it. Adding behind earlier held texts before offering keeps their order.
void Communicator::Decoupler::Parser::PushCompleted(const std::string& text) {
    Tavela::AutoLock lock(m_queueLock);
    m_held.push_back(text);
    OfferHeld();
    m_queueCondition.Signal();
}

size_t Communicator::Decoupler::Parser::QueuedTexts() {
    Tavela::AutoLock lock(m_queueLock);
    return m_queue.size();
}

size_t Communicator::Decoupler::Parser::HeldTexts() {
    Tavela::AutoLock lock(m_queueLock);
    return m_held.size();
}

// Uses the same limit as Push, so held texts do not take the queue past 10001 entries.
void Communicator::Decoupler::Parser::OfferHeld() {
    while (!m_held.empty() && m_queue.size() <= kQueueCapacity) {
        m_queue.push_back(std::move(m_held.front()));
        m_held.pop_front();
    }
}

// Tries the text as a message first and as a part second. Text that is not JSON throws before
// either attempt, and Run logs and discards it.
void Communicator::Decoupler::Parser::Handle(const std::string& text) {
    Tavela::Json::Object object(text);
    try {
        m_decoupler->Push(Message::FromJson(object));
        return;
    } catch (const Tavela::Exception& e) {
        // A full decoupler queue means the text was a valid message, so it must not be tried as a
        // part; any other failure means it was not a message.
        if (e.Code() == TV_EWOULDBLOCK) throw Tavela::Exception(e);
    }
    std::unique_ptr<MessagePart> part;
    try {
        part.reset(new MessagePart(MessagePart::FromJson(object)));
    } catch (const Tavela::Exception&) {
        throw Tavela::Exception(TV_EINVAL, "Tavela::Watcher::Communicator::Decoupler::Parser::Handle", __FILE__,
                                __LINE__, "Invalid message");
    }
    // A part whose counts are refused reports its own reason.
    m_decoupler->AddPart(*part);
}

void Communicator::Decoupler::Parser::OnStopRequested() {
    Tavela::AutoLock lock(m_queueLock);
    m_queueCondition.Signal();
}

void Communicator::Decoupler::Parser::Run() {
    while (!IsStopRequested()) {
        std::string text;
        bool have = false;
        {
            Tavela::AutoLock lock(m_queueLock);
            OfferHeld();
            if (!m_queue.empty()) {
                // Copied, not moved, because the entry must stay intact in case Handle has to be
                // repeated.
                text = m_queue.front();
                have = true;
            } else if (!IsStopRequested()) {
                m_queueCondition.Wait();
            }
        }
        if (IsStopRequested() || !have) continue;
        bool done = true;
        try {
            Handle(text);
        } catch (const Tavela::Exception& e) {
            // A full decoupler queue: the text stays at the head for the next turn.
            if (e.Code() == TV_EWOULDBLOCK)
                done = false;
            else
                TV_WLOG(m_logger, LogScope::kError) << e;
        } catch (const std::exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << "[" << e.what() << "]";
        }
        if (done) {
            Tavela::AutoLock lock(m_queueLock);
            // The head is still the text just handled: other threads only append, and this is the
            // one place that removes an entry.
            m_queue.pop_front();
        } else {
            // Let the decoupler make room before trying again.
            TV_IGNORE_RESULT(tv_sleep_ms(kRetryPauseMs), "an interrupted sleep only shortens the wait");
        }
    }
}

// ---- Ping ----

Ping::Ping(Communicator* communicator, const Message::Address& remote, const Message::Address& local)
    : m_communicator(communicator), m_remote(remote), m_local(local) {}

// Takes the registry lock, so a Ping must not be destroyed from inside a listener call.
Ping::~Ping() { m_communicator->RemoveListener(this); }

void Ping::OnMessage(const Message&) {}

void Ping::OnManagement(const Message::Address&, const Message::Address&, const Tavela::Json::Object& payload) {
    Tavela::AutoLock lock(m_mutex);
    m_payloads.push_back(payload);
    m_condition.Signal();
}

bool Ping::Wait(const tv_timeval& timeout) {
    Tavela::AutoLock lock(m_mutex);
    tv_timeval left = timeout;
    while (m_payloads.empty()) {
        // The queue decides the result, not the return code, so a PONG that arrives just as the
        // time runs out still counts.
        if (TimedWait(m_condition, left, left) != 0) return !m_payloads.empty();
    }
    return true;
}

Tavela::Json::Object Ping::First() {
    Tavela::AutoLock lock(m_mutex);
    return m_payloads.empty() ? Tavela::Json::Object() : m_payloads.front();
}

// Must not run on the decoupler thread: that thread delivers the PONG, so the wait could only time
// out. On a time-out payload is left unchanged.
bool PingAddress(Communicator* communicator, const Message::Address& remote, const Message::Address& local,
                 const tv_timeval& timeout, Tavela::Json::Object& payload) {
    Ping ping(communicator, remote, local);
    // Registered before the PING goes out, so that a quick PONG is not missed. The destructor of
    // ping removes the registration on every way out, also when AddListener or SendPing throws.
    communicator->AddListener(&ping, local);
    communicator->SendPing(remote, local);
    if (!ping.Wait(timeout)) return false;
    payload = ping.First();
    return true;
}

bool PingAddress(Communicator* communicator, const Message::Address& remote, const Message::Address& local) {
    Tavela::Json::Object payload;
    return PingAddress(communicator, remote, local, tv_timeval{kPingSeconds, 0}, payload);
}

}  // namespace Watcher
}  // namespace Tavela
