// The session table (see sync_sessions.h).
#include "sync_sessions.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "connection.h"
#include "sync_engine.h"
#include "sync_params.h"
#include "sync_reporter.h"
#include "sync_rpc.h"
#include "sync_session.h"
#include "sync_stats.h"
#include "tvplatform/tv_lockfile.h"

namespace {

// The eight identity texts that the table's two reports carry.
struct Identity_texts {
    std::string pair_id, pair_hash, name, direction, localdir, remote_path, user, host;

    explicit Identity_texts(Sync_session* s)
        : pair_id(s->Pair_id()),
          pair_hash(s->Pair_hash()),
          name(s->Get_param(20u)),
          direction(s->Get_param(8u)),
          localdir(s->Get_param(1u)),
          remote_path(s->Get_param(2u)),
          user(s->Get_param(4u)),
          host(s->Get_param(3u)) {}

    Session_report_data* Make_record(Sync_session* session) const {
        return new Session_report_data(session, pair_id.c_str(), pair_hash.c_str(), name.c_str(), direction.c_str(),
                                       localdir.c_str(), remote_path.c_str(), user.c_str(), host.c_str());
    }
};

}  // namespace

Sessions::Sessions(Sync_session_host* instance)
    : logger_(std::make_unique<Sync_logger>("Sessions")),
      instance_(instance),
      reporter_(instance ? instance->Reporter() : nullptr),
      stats_(instance ? instance->Stats() : nullptr) {}

Sessions::~Sessions() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!sessions_.empty())
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Leaving " << sessions_.size() << " unstopped sessions";
}

void Sessions::Queue_opened_report(Sync_session* session) {
    if (!reporter_) return;
    Session_report_data* record = Identity_texts(session).Make_record(session);
    record->db_present = session->Get_params()->db_present == "1" ? 1 : 0;
    reporter_->Queue_report(SYNC_EVENT_SESSION_OPENED, record);
}

void Sessions::Remove_from_array(Sync_session* session) {
    auto it = std::find(sessions_.begin(), sessions_.end(), session);
    if (it != sessions_.end()) sessions_.erase(it);
}

int32_t Sessions::Add_initiator_session(std::unique_ptr<Sync_session_params> params, Sync_session** session_out,
                                        tv_feed* peer_channel, std::string& error_text) {
    Sync_logger* log = logger_.get();
    if (!params || !session_out || !peer_channel) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Add_initiator_session: Invalid parameter";
        return SESSION_ERR_INVALID;
    }
    *session_out = nullptr;
    for (char& c : params->direction) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string description = params->Pair_description();
    const uint16_t port = static_cast<uint16_t>(std::strtoul(params->directtcpport.c_str(), nullptr, 10));

    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Creating new Synchronization session " << description;
    if (Has_tuple(*params)) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Session already exists for the requested tuple " << description;
        error_text = "duplicate local session";
        return SESSION_ERR_DUPLICATE_SESSION;
    }

    Connection* connection = Open_connection(peer_channel, params->host_ip, port);
    auto* lock = new tv_lockfile();
    std::string local_id, peer_id;
    const int32_t rc = Initiator_setup(connection, params.get(), local_id, peer_id, lock);
    if (rc != 0) {
        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to start sync session, error=" << rc;
        Close_connection(connection);
        error_text = params->error_text.empty() ? "failed to start sync session" : params->error_text;
        TV_IGNORE_RESULT(tv_lockfile_release(lock), "a lock left behind is found stale and taken by the next start");
        delete lock;
        return rc;
    }

    const std::string localdir = params->localdir;
    const std::string remote_path = params->remote_path;
    const std::string host_ip = params->host_ip;
    auto* session =
        new Sync_session(instance_, connection, local_id, peer_id, lock, params.release(), SYNC_ROLE_INITIATOR);
    *session_out = session;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        for (Sync_session* other : sessions_) {
            if (other->Is_match(localdir, remote_path, host_ip)) {
                hold.unlock();
                SYNC_LOG(log, SYNC_LOG_DEBUG) << "Not adding duplicate session " << static_cast<const void*>(session);
                error_text = "duplicate local session";
                Destroy_unlisted(session);
                *session_out = nullptr;
                return SESSION_ERR_DUPLICATE_SESSION;
            }
        }
        sessions_.push_back(session);
        session->Add_reference();
        Queue_opened_report(session);
        if (stats_)
            stats_->Add_session(session, session->Get_param(20u), session->Pair_id(), session->Pair_hash(),
                                session->Pair_description(), session);
    }

    if (Send_confirmation(session, peer_channel) == 0) {
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Initiator setup done for " << description;
        // The endpoint's thread waits on the sessions it knew when its pass
        // began: woken, it waits on this one's connection too, and the peer's
        // first message is read when it comes.
        session->Wake_endpoint();
        return 0;
    }
    SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to send setup confirmation for " << description;
    if (stats_) stats_->Remove_session(session);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        Remove_from_array(session);
    }
    session->Release_reference();
    Destroy_unlisted(session);
    *session_out = nullptr;
    error_text = "failed to start remote sync session";
    return SESSION_ERR_SETUP;
}

void Sessions::Destroy_unlisted(Sync_session* session) {
    // The session never ran: it stops without a report of its own (it has
    // no error) and is not in the array, so the table's Delete leaves it.
    delete session;
}

int32_t Sessions::Add_responder_session(Sync_session* session) {
    if (!session) return SESSION_ERR_INVALID;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (Sync_session* other : sessions_) {
            if (other->Is_match(session->Get_param(1u), session->Get_param(2u), session->Get_param(3u))) {
                SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Not adding new session as there is duplicate";
                return SESSION_ERR_DUPLICATE_SESSION;
            }
        }
        sessions_.push_back(session);
        session->Add_reference();
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Added new reactor session [" << session->Session_text();
    }
    Queue_opened_report(session);
    if (stats_)
        stats_->Add_session(session, session->Get_param(20u), session->Pair_id(), session->Pair_hash(),
                            session->Pair_description(), session);
    // Listed by the starting thread when the engine serves one peer over its
    // standard streams: the endpoint's thread is woken as for an initiator's.
    session->Wake_endpoint();
    return 0;
}

bool Sessions::Has_tuple(const Sync_session_params& params) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Sync_session* session : sessions_)
        if (session->Is_match(params.localdir, params.remote_path, params.host_ip)) return true;
    return false;
}

size_t Sessions::Count() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sessions_.size();
}

bool Sessions::Get(Sync_session* session) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end()) return false;
    session->Add_reference();
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Get returning " << session->Session_text();
    return true;
}

std::vector<Sync_session*> Sessions::Snapshot() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Sync_session* session : sessions_) session->Add_reference();
    return sessions_;
}

bool Sessions::Release(Sync_session* session) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = std::find(sessions_.begin(), sessions_.end(), session);
        if (it == sessions_.end()) return false;
        session->Release_reference();
        if (session->Reference_count() > 0) return false;
        sessions_.erase(it);
    }
    Sync_logger* log = logger_.get();
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Preparing to delete session " << session->Session_text();
    const Identity_texts texts(session);
    const int32_t ended = session->Failure_code();
    auto* block = new Sync_session_stats_t{};
    if (stats_) {
        stats_->Copy_session_stats(session, block);
        stats_->Remove_session(session);
    }
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Deleting session " << session->Session_text();
    delete session;

    Session_report_data* record = texts.Make_record(nullptr);
    record->stats = block;
    record->ended_code = ended;
    if (reporter_)
        reporter_->Queue_report(SYNC_EVENT_SESSION_CLOSED, record);
    else
        delete record;
    return true;
}

bool Sessions::Delete(Sync_session* session) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Delete called for " << session->Session_text();
    return Release(session);
}

bool Sessions::Stop_all() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (Sync_session* session : sessions_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Stop_all(): Marking for termination";
        session->Mark_local_term(0, std::string(), false);
    }
    return true;
}

// --- the peer link ---

Sessions::Setup_answer::Setup_answer() : record(std::make_unique<Sync_session_params>()) {}
Sessions::Setup_answer::~Setup_answer() = default;

Connection* Sessions::Open_connection(tv_feed* peer_channel, const std::string& host_ip, uint16_t port) {
    Connection_endpoint remote;
    remote.host = host_ip;
    remote.port = port;
    return new Connection(peer_channel, remote);
}

void Sessions::Close_connection(Connection* connection) {
    if (!connection) return;
    connection->Close();
    delete connection;
}

int32_t Sessions::Send_setup_request(Connection* connection, Sync_session_params& params, const std::string& local_id) {
    tv_feed* feed = connection ? connection->Feed() : nullptr;
    if (!feed) return SESSION_ERR_SETUP;
    auto hold = connection->Io_hold();
    return Sync_rpc::Send_setup_req(feed, params, local_id, logger_.get()) ? 0 : SESSION_ERR_SETUP;
}

int32_t Sessions::Receive_setup_response(Connection* connection, Sync_session_params& params, Setup_answer& answer) {
    tv_feed* feed = connection ? connection->Feed() : nullptr;
    if (!feed) return SESSION_ERR_SETUP;
    auto hold = connection->Io_hold();
    return Sync_rpc::Read_setup_resp(feed, params, answer.echoed_id, answer.peer_id, answer.preference, *answer.record,
                                     logger_.get())
               ? 0
               : SESSION_ERR_SETUP;
}

int32_t Sessions::Send_confirmation(Sync_session* session, tv_feed* peer_channel) {
    // The connection's own channel when it has one, else the host's.
    Connection* connection = session->Peer_connection();
    tv_feed* feed = connection && connection->Feed() ? connection->Feed() : peer_channel;
    std::unique_lock<std::mutex> hold;
    if (feed != peer_channel) hold = connection->Io_hold();
    return Sync_rpc::Send_setup_conf(feed, *session->Get_params(), session->Local_id(), session->Peer_id(),
                                     logger_.get())
               ? 0
               : SESSION_ERR_SETUP;
}
