// The sync-done and termination handshake of a session: the two state
// machines, the control messages to and from the peer, the time-outs, the
// database-lock and transport-error watch, and the error recording that goes
// with them (see sync_session.h).
//
// A forced local mark must reach Notify_error only once no hold on
// state_mutex_ remains on the marking thread (Notify_error can lead to Stop,
// which joins threads that take state_mutex_). The mark notes the error, and
// whoever drops the last hold reports it.
#include <cstdint>
#include <string>

#include "consumer.h"
#include "item_dump.h"
#include "sync_rpc.h"
#include "sync_session.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "tvplatform/tv_lockfile.h"

namespace {

// How deep the current thread holds a session's state mutex.
thread_local int t_state_holds = 0;

// Holds a session's state mutex and counts the hold for the thread.
class State_hold {
public:
    explicit State_hold(std::recursive_mutex& mutex) : mutex_(mutex) {
        mutex_.lock();
        ++t_state_holds;
    }
    ~State_hold() { Release(); }
    State_hold(const State_hold&) = delete;
    State_hold& operator=(const State_hold&) = delete;

    void Release() {
        if (!held_) return;
        held_ = false;
        --t_state_holds;
        mutex_.unlock();
    }

private:
    std::recursive_mutex& mutex_;
    bool held_ = true;
};

}  // namespace

bool Sync_session::Is_terminating() {
    State_hold hold(state_mutex_);
    return term_state_ != STERM_NONE;
}

bool Sync_session::Is_locally_half_closed() {
    State_hold hold(state_mutex_);
    return term_state_ == STERM_HALFCLOSE_LOCL || term_state_ == STERM_FULLCLOSE;
}

bool Sync_session::Is_peer_half_closed() {
    State_hold hold(state_mutex_);
    return term_state_ == STERM_HALFCLOSE_PEER || term_state_ == STERM_FULLCLOSE;
}

int32_t Sync_session::Mark_local_syncd() {
    State_hold hold(state_mutex_);
    Sync_logger* log = logger_.get();
    SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_syncd: Locally syncd";
    switch (syncd_state_) {
    case SSYNC_NONE:
        if (!Is_initiator()) {
            // A responder's sync-done cannot be taken back, and the initiator
            // ends the session once it is done itself. Its last requests can
            // still give this side work of its own (a node kept here offered
            // again): the responder answers the initiator's sync-done, which
            // comes only when those requests are answered and that work is
            // under way.
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_syncd: Responder waits for the peer's sync done";
            break;
        }
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_syncd: Syncd state, NONE to SSYNC_LOCL_HALF";
        syncd_state_ = SSYNC_LOCL_HALF;
        Wake_endpoint();  // the endpoint sends the sync done message
        break;
    case SSYNC_LOCL_HALF:
    case SSYNC_LOCL_HALF_SENT:
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_syncd: Syncd state SSYNC_LOCL_HALF already set";
        break;
    case SSYNC_PEER_HALF:
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_syncd: Syncd state, SSYNC_PEER_HALF to SSYNC_FULL";
        syncd_state_ = SSYNC_FULL_SEND;
        Wake_endpoint();
        break;
    case SSYNC_FULL_SEND:
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_syncd: Syncd state, SSYNC_FULL set, not sent.";
        break;
    case SSYNC_FULL_SENT:
        SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_syncd: Syncd state SSYNC_FULL set and sent";
        if (full_sent_time_ == 0) full_sent_time_ = clock_seconds_();
        return 0;
    default: break;
    }
    return SESSION_ERR_NOT_YET;
}

int Sync_session::Mark_local_term(int32_t code, const std::string& text, bool force) {
    {
        State_hold hold(state_mutex_);
        Sync_logger* log = logger_.get();
        SYNC_LOG(log, SYNC_LOG_NORMAL) << "Sync_session::Mark_local_term: Terminating - errcode=" << code
                                       << " errstr=" << text << " force=" << (force ? 1 : 0);
        if (term_state_ == STERM_HALFCLOSE_LOCL || term_state_ == STERM_FULLCLOSE) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_term: Already called (" << term_state_ << ")";
            if (!force) return SESSION_ERR_COMPONENT;
        }
        if (force) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_term: force=1, setting STERM_FULLCLOSE";
            term_state_ = STERM_FULLCLOSE;
            if (!forced_error_pending_) {
                forced_error_pending_ = true;
                forced_error_code_ = code;
                forced_error_text_ = text;
            }
        } else {
            if (term_state_ == STERM_NONE) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_term: Sync term, NONE to HALFCLOSE_LOCL";
                term_state_ = STERM_HALFCLOSE_LOCL;
                send_term_req_ = true;
            } else if (term_state_ == STERM_HALFCLOSE_PEER) {
                SYNC_LOG(log, SYNC_LOG_DEBUG) << "Sync_session::Mark_local_term: Sync term, HALFCLOSE_PEER to "
                                                 "FULLCLOSE. Also, set flag to send term resp";
                term_state_ = STERM_FULLCLOSE;
                send_term_resp_ = true;
            }
            if (code != 0 && error_code_ == 0) {
                error_code_ = code;
                error_text_ = text;
            }
        }
    }
    // The endpoint sends the termination request or response.
    Wake_endpoint();
    Report_forced_error();
    return 0;
}

void Sync_session::Report_forced_error() {
    // Only the outermost hold reports: Notify_error may stop the session.
    if (t_state_holds != 0) return;
    int32_t code;
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> hold(state_mutex_);
        if (!forced_error_pending_) return;
        forced_error_pending_ = false;
        code = forced_error_code_;
        text = forced_error_text_;
    }
    Notify_error(code, text);
}

void Sync_session::Notify_error(int32_t code, const std::string& text) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Notify error: " << code << " - " << text;
    {
        State_hold hold(state_mutex_);
        if (error_code_ == 0) {
            error_code_ = code;
            error_text_ = text;
        }
    }
    if (!starting_ && instance_) instance_->Notify_session_error(this, code, std::string());
}

int Sync_session::Process_peer_ctrl_msg(uint32_t kind, uint32_t code_word, const std::string& text) {
    const int32_t code = static_cast<int32_t>(code_word);
    // The Consumer may be pausing after its completion line for exactly this
    // message: it is woken once the state changed and the hold is released.
    struct Wake_consumer {
        Consumer* consumer;
        ~Wake_consumer() {
            if (consumer) consumer->Wake();
        }
    } wake{consumer_.get()};
    State_hold hold(state_mutex_);
    Sync_logger* log = logger_.get();
    if (Sync_log_wanted(SYNC_LOG_NORMAL)) {
        Sync_log_line line(log, SYNC_LOG_NORMAL);
        line.Stream() << "Handling ";
        Print_sessctrl_kind(line.Stream(), static_cast<int32_t>(kind));
        line.Stream() << " Control Msg from peer";
    }
    const char* prefix = "Sync_session::Process_peer_ctrl_msg: ";
    switch (kind) {
    case SESSCTRL_TERM_REQ:
        full_sent_time_ = 0;
        if (term_state_ == STERM_NONE) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "Setting STERM_HALFCLOSE_PEER";
            peer_asked_end_ = code == 0;
            if (code != 0 && error_code_ == 0) {
                error_code_ = code;
                error_text_ = "[PEER] " + text;
            }
            term_state_ = STERM_HALFCLOSE_PEER;
        } else if (term_state_ == STERM_HALFCLOSE_LOCL) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "Setting STERM_FULLCLOSE as locl already reqd";
            term_state_ = STERM_FULLCLOSE;
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << prefix << "Already sent close";
        }
        break;
    case SESSCTRL_TERM_RESP:
        if (term_state_ == STERM_HALFCLOSE_LOCL) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "Setting STERM_FULLCLOSE on term resp";
            term_state_ = STERM_FULLCLOSE;
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << prefix << "Unexpected term state";
        }
        break;
    case SESSCTRL_SYNC_DONE:
        if (syncd_state_ == SSYNC_NONE) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "SSYNC_NONE to SSYNC_PEER_HALF";
            syncd_state_ = SSYNC_PEER_HALF;
        } else if (syncd_state_ == SSYNC_LOCL_HALF) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "SSYNC_LOCL_HALF to SSYNC_FULL_SEND";
            syncd_state_ = SSYNC_FULL_SEND;
        } else if (syncd_state_ == SSYNC_LOCL_HALF_SENT) {
            SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "SSYNC_LOCL_HALF to SSYNC_FULL_SENT";
            syncd_state_ = SSYNC_FULL_SENT;
        } else {
            SYNC_LOG(log, SYNC_LOG_ERROR) << prefix << "Unexpected sync state " << syncd_state_;
        }
        break;
    default:
        // A kind this side does not know changes nothing.
        SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "ignoring control message of kind " << kind;
        break;
    }
    return 0;
}

int Sync_session::Check_and_send_session_term(Sync_rpc& endpoint) {
    Sync_rpc* rpc = &endpoint;
    const char* prefix = "Sync_session::Check_and_send_session_term: ";
    Sync_logger* log = logger_.get();
    bool transport_error;
    int32_t transport_code = 0;
    std::string transport_text;
    {
        std::lock_guard<std::mutex> hold(transport_error_mutex_);
        // A pending transport error is acted on, and logged, once.
        transport_error = transport_error_pending_ && !transport_error_logged_;
        if (transport_error) {
            transport_error_logged_ = true;
            transport_code = transport_error_code_;
            transport_text = transport_error_text_;
        }
    }
    int32_t result = 0;
    bool stop = false, wake_consumer = false;
    {
        State_hold hold(state_mutex_);
        if (transport_error) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Session " << static_cast<const void*>(this)
                                          << " DrexTransport error=" << transport_code << ", " << transport_text;
            Mark_local_term(transport_code, transport_text, false);
        }
        if (term_state_ == STERM_NONE &&
            (db_lock_ == nullptr || !db_lock_->locked || tv_lockfile_is_lost(db_lock_) != 0)) {
            SYNC_LOG(log, SYNC_LOG_ERROR) << "Session " << static_cast<const void*>(this) << " has lost database lock";
            Mark_local_term(SESSION_ERR_LOCK_LOST, "Session has lost database lock", false);
        }
        if (term_state_ == STERM_HALFCLOSE_LOCL && term_req_sent_ &&
            clock_micros_() - term_req_time_ > kTermResponseTimeoutUsec) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << "Session " << Session_text() << " timed out waiting for termination response";
            Mark_local_term(SESSION_ERR_TIMEOUT, "Session timed out waiting for termination response", true);
        }
        if (syncd_state_ == SSYNC_FULL_SENT && full_sent_time_ != 0 &&
            clock_seconds_() - full_sent_time_ > kPeerTermRequestTimeoutSec) {
            SYNC_LOG(log, SYNC_LOG_ERROR)
                << "Session " << Session_text() << " timed out waiting for initiator terminate request from peer";
            Mark_local_term(SESSION_ERR_TIMEOUT, "Session timed out waiting for peer termination request", true);
        }
        if (syncd_state_ == SSYNC_LOCL_HALF || syncd_state_ == SSYNC_FULL_SEND) {
            SYNC_LOG(log, SYNC_LOG_DEBUG)
                << prefix << "Sending session syncd message on "
                << (syncd_state_ == SSYNC_LOCL_HALF ? "entering SSYNC_LOCL_HALF" : "entering SSYNC_FULL");
            SYNC_LOG(log, SYNC_LOG_NORMAL) << prefix << "Sending SESSCTRL_SYNC_DONE";
            result = Send_ctrl(rpc, SESSCTRL_SYNC_DONE, 0, std::string());
            if (result == 0) {
                syncd_state_ = syncd_state_ == SSYNC_LOCL_HALF ? SSYNC_LOCL_HALF_SENT : SSYNC_FULL_SENT;
                // The Consumer pauses until both sides' messages are out.
                wake_consumer = syncd_state_ == SSYNC_FULL_SENT;
            } else
                SYNC_LOG(log, SYNC_LOG_ERROR) << prefix << ": send sync done msg failed, " << result;
        } else {
            switch (term_state_) {
            case STERM_NONE:
            case STERM_HALFCLOSE_PEER: break;
            case STERM_HALFCLOSE_LOCL:
                if (send_term_req_) {
                    send_term_req_ = false;
                    result = Send_term_req(rpc);
                    if (result != 0)
                        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to send termination request, error=" << result;
                }
                break;
            case STERM_FULLCLOSE:
                if (send_term_resp_) {
                    send_term_resp_ = false;
                    result = Send_term_resp(rpc);
                    if (result != 0)
                        SYNC_LOG(log, SYNC_LOG_ERROR) << "Failed to send termination response, error=" << result;
                }
                SYNC_LOG(log, SYNC_LOG_DEBUG) << prefix << "STERM_FULLCLOSE set. Stopping session";
                stop = true;
                break;
            default: SYNC_LOG(log, SYNC_LOG_ERROR) << "Unexpected termination state " << term_state_; break;
            }
        }
    }
    Report_forced_error();
    if (wake_consumer && consumer_) consumer_->Wake();
    if (stop)
        TV_IGNORE_RESULT(Stop(), "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    return result;
}

int32_t Sync_session::Send_term_req(Sync_rpc* rpc) {
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_session::Send_term_req: Sending SESSCTRL_TERM_REQ";
    int32_t code;
    std::string text;
    {
        State_hold hold(state_mutex_);
        code = error_code_;
        text = error_text_;
    }
    const int32_t rc = Send_ctrl(rpc, SESSCTRL_TERM_REQ, code, text);
    if (rc == 0) {
        State_hold hold(state_mutex_);
        term_req_sent_ = true;
        term_req_time_ = clock_micros_();
    }
    return rc;
}

int32_t Sync_session::Send_term_resp(Sync_rpc* rpc) {
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Sync_session::Send_term_resp: Sending SESSCTRL_TERM_RESP";
    const int32_t rc = Send_ctrl(rpc, SESSCTRL_TERM_RESP, 0, std::string());
    if (rc == 0) {
        State_hold hold(state_mutex_);
        term_resp_sent_ = true;
        term_resp_time_ = clock_micros_();
    }
    return rc;
}

int32_t Sync_session::Send_term(Sync_rpc* rpc) {
    State_hold hold(state_mutex_);
    int32_t rc = 0;
    if (term_state_ == STERM_NONE) {
        rc = Send_term_req(rpc);
        term_state_ = STERM_HALFCLOSE_LOCL;
    } else if (term_state_ == STERM_HALFCLOSE_PEER) {
        rc = Send_term_resp(rpc);
        term_state_ = STERM_FULLCLOSE;
    }
    return rc;
}

int Sync_session::Send_local_update_item(Sync_rpc& endpoint) {
    Sync_rpc* rpc = &endpoint;
    const char* prefix = "Sync_session::Send_local_update_item: ";
    int32_t state;
    {
        State_hold hold(state_mutex_);
        state = term_state_;
        if ((state == STERM_HALFCLOSE_PEER || state == STERM_FULLCLOSE) && peer_asked_end_ && error_code_ == 0)
            ended_as_agreed_ = true;
    }
    if (state == STERM_HALFCLOSE_PEER || state == STERM_FULLCLOSE) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << prefix << "Marking local term since peer has closed connection";
        Mark_local_term(SESSION_ERR_DISCONNECTED, "Disconnected from peer", false);
        return 0;
    }
    Event_item* next = nullptr;
    const int rc = out_queue_->Get_next(&next);
    if (rc != 0 || next == nullptr) return rc;
    auto* item = dynamic_cast<Update_item*>(next);
    if (!item) {
        // Only update items travel to the peer; anything else is dropped.
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << prefix << "dropping an item that is no update item";
        delete next;
        return SESSION_ERR_SEND_DROPPED;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << prefix << "sending " << Dumped{*item};
    const int32_t sent = Send_item(rpc, item);
    if (sent != 0 && sent != SESSION_ERR_SEND_DROPPED) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << prefix << "send local update " << Dumped{*item}
                                                << " failed, errcode=" << sent << ", " << Peer_name() << " quitting";
        Mark_local_term(SESSION_ERR_DISCONNECTED, "Send local update failed", false);
    }
    delete item;
    // The Consumer counts the session idle only once this queue is empty:
    // the last item out may be all it waits for.
    if (out_queue_->Count() == 0 && consumer_) consumer_->Wake();
    return sent;
}
