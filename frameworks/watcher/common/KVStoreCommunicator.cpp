/*
 * Carries the communicator's texts through a key-value store: a channel link is published and
 * subscribed to, a key link is a list that texts are added to and popped from. Each registered
 * link has one worker thread with its own store object, which feeds what it reads to the
 * decoupler. Addresses on the same link share that worker; the first one starts it and removing
 * the last one stops it. Sending uses a separate store object under its own lock.
 */
#include "KVStoreCommunicator.h"

#include <ostream>

#include "Utils.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {

KVStoreCommunicator::KVStoreCommunicator(const std::string& db_spec, const tv_timeval& registerWait)
    : m_spec(db_spec), m_registerWait(registerWait), m_store(db_spec) {}

// Workers go first because they push into the decoupler that StopThreads destroys. StopThreads has
// to run here, since the decoupler thread may still answer a PING through Send, which needs
// m_store and m_sendLock.
KVStoreCommunicator::~KVStoreCommunicator() {
    {
        Tavela::AutoLock lock(m_workerLock);
        // All workers are asked to stop before the first Join, so their last reads run out side by
        // side and not one after another.
        for (auto& entry : m_workers) entry.second->RequestStop();
        for (auto& entry : m_workers) entry.second->Join();
        m_workers.clear();
    }
    StopThreads();
}

void KVStoreCommunicator::Send(const Message::Address& address, const std::string& text) {
    switch (address.link.type) {
    case Message::Address::Link::CHANNEL: {
        Tavela::AutoLock lock(m_sendLock);
        m_store.Publish(address.link.name, text);
        break;
    }
    case Message::Address::Link::KEY: {
        Tavela::AutoLock lock(m_sendLock);
        m_store.AddListEntry(address.link.name, text);
        break;
    }
    default:
        throw Tavela::Exception(TV_EINVAL, "Tavela::Watcher::KVStoreCommunicator::Send", __FILE__, __LINE__,
                                "Destination " + ToText(address) + " not valid");
    }
}

void KVStoreCommunicator::Print(std::ostream& os) {
    os << "["
       << "configuration="
       << "["
       << "db-spec=" << m_spec << "]"
       << "]";
}

// Other link types are ignored here, while Send refuses them. m_workerLock stays held during the
// wait for a new worker, so two callers cannot start two workers for one link.
void KVStoreCommunicator::Register(const Message::Address& address) {
    if (address.link.type != Message::Address::Link::CHANNEL && address.link.type != Message::Address::Link::KEY)
        return;
    Tavela::AutoLock lock(m_workerLock);
    auto found = m_workers.find(address.link);
    if (found == m_workers.end()) {
        TV_WLOG(m_logger, LogScope::kDebug) << "Register address " << address << ".";
        std::unique_ptr<Worker> worker(new Worker(&GetDecoupler(), m_spec, address.link));
        worker->Start();
        // The worker is not in the table yet, so after a time-out nothing is left behind and a
        // later call starts a fresh one.
        if (!worker->WaitReady(m_registerWait)) {
            worker->RequestStop();
            worker->Join();
            throw Tavela::Exception(TV_ETIMEDOUT, "Tavela::Watcher::KVStoreCommunicator::Register", __FILE__, __LINE__,
                                    "Unable to register address " + ToText(address));
        }
        found = m_workers.emplace(address.link, std::move(worker)).first;
    }
    found->second->addresses.insert(address);
}

void KVStoreCommunicator::Deregister(const Message::Address& address) {
    Tavela::AutoLock lock(m_workerLock);
    auto found = m_workers.find(address.link);
    if (found == m_workers.end()) return;
    found->second->addresses.erase(address);
    if (!found->second->addresses.empty()) return;
    TV_WLOG(m_logger, LogScope::kDebug) << "Deregister address " << address << ".";
    found->second->RequestStop();
    // A worker inside a read sees the stop only when that read ends, so this can block for about
    // kReadWaitSeconds. RemoveListener calls it under the registry lock, and deliveries wait that
    // long too.
    found->second->Join();
    m_workers.erase(found);
}

size_t KVStoreCommunicator::WorkerCount() {
    Tavela::AutoLock lock(m_workerLock);
    return m_workers.size();
}

// ---- Worker ----

KVStoreCommunicator::Worker::Worker(Communicator::Decoupler* decoupler, const std::string& db_spec,
                                    const Message::Address::Link& link)
    : m_decoupler(decoupler), m_store(db_spec), m_link(link) {}

KVStoreCommunicator::Worker::~Worker() {
    RequestStop();
    Join();
}

// Returns m_ready after a time-out, so a worker that became ready at the last moment still counts.
bool KVStoreCommunicator::Worker::WaitReady(const tv_timeval& timeout) {
    Tavela::AutoLock lock(m_readyLock);
    tv_timeval left = timeout;
    while (!m_ready) {
        if (TimedWait(m_readyCondition, left, left) != 0) return m_ready;
    }
    return true;
}

void KVStoreCommunicator::Worker::Run() {
    TV_WLOG(m_logger, LogScope::kDebug) << "Start listening for incoming messages on link " << m_link << ".";
    bool channel = m_link.type == Message::Address::Link::CHANNEL;
    while (!IsStopRequested()) {
        // Subscribe step.
        try {
            // A key link needs no subscription and is ready at once. For a channel, readiness is
            // reported only after Subscribe has returned; a failure is retried after a pause until
            // Register gives up waiting. After a read failure the channel is subscribed again, and
            // m_ready stays true.
            if (channel) m_store.Subscribe(m_link.name);
            Tavela::AutoLock lock(m_readyLock);
            m_ready = true;
            m_readyCondition.Signal();
        } catch (const Tavela::Exception& e) {
            TV_WLOG(m_logger, LogScope::kError) << e;
            WaitForStop(kPauseSeconds);
            continue;
        }
        // Read step, until a failure other than a quiet second.
        while (!IsStopRequested()) {
            try {
                // The bounded wait lets the loop check for a stop even when nothing arrives.
                std::string text = channel ? m_store.GetReply(kReadWaitSeconds)
                                           : m_store.BLPopListEntry(m_link.name, kReadWaitSeconds);
                m_decoupler->Receive(text);
            } catch (const Tavela::Exception& e) {
                // TV_ENOENT means no text came within the wait, so reading goes on without a log
                // line or a pause. Other errors, including a full parser queue, leave the read
                // loop for the pause step.
                if (e.Code() == TV_ENOENT) continue;
                TV_WLOG(m_logger, LogScope::kError) << e;
                break;
            }
        }
        // Pause step.
        if (!IsStopRequested()) WaitForStop(kPauseSeconds);
    }
    TV_WLOG(m_logger, LogScope::kDebug) << "Stop listening on link " << m_link << ".";
}

}  // namespace Watcher
}  // namespace Tavela
