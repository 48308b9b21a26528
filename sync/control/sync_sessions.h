// The engine instance's table of live sessions: the only place where
// sessions are added, found, counted and deleted. Every user of a session
// holds a reference counted on the session; the table destroys a session,
// with its closing report, when the last reference is given back. A second
// session for the same local directory, remote path and host is refused.
//
// Initiator sessions are set up with the peer by the table itself
// (Add_initiator_session with Initiator_setup); responder sessions are built
// by the peer link and handed over (Add_responder_session).
//
// Thread rule: the array is touched only under mutex_. The set-up exchange
// and the confirmation run without it, so a slow peer blocks no other
// session; the duplicate test is therefore made before the exchange and
// again under the mutex. The table's mutex may be held while a session's
// reference mutex, the reporter's queue and the statistics are taken; the
// session's destructor and the closing report run after it is released.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sync_logger.h"

class Connection;
class Sync_reporter;
class Sync_session;
class Sync_session_host;
class Sync_session_params;
class Sync_stats;
struct tv_feed;
struct tv_lockfile;

class Sessions {
public:
    explicit Sessions(Sync_session_host* instance);
    // Sessions still in the table are only reported ("Leaving n unstopped
    // sessions"), not destroyed.
    ~Sessions();
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    // Sets up, creates and adds an initiator session. params is a parsed and
    // validated record that the table takes over; session_out receives the
    // new session; peer_channel is the feed to the peer engine. 0, or a code
    // with its reason in error_text.
    [[nodiscard]] int32_t Add_initiator_session(std::unique_ptr<Sync_session_params> params, Sync_session** session_out,
                                                tv_feed* peer_channel, std::string& error_text);
    // 0, or SESSION_ERR_DUPLICATE_SESSION (the session stays with the caller).
    [[nodiscard]] int32_t Add_responder_session(Sync_session* session);
    bool Has_tuple(const Sync_session_params& params);
    size_t Count();
    // True with a reference taken when the session is in the table.
    bool Get(Sync_session* session);
    // Every session in order of addition, a reference taken on each.
    std::vector<Sync_session*> Snapshot();
    // Gives one reference back; true when the session was deleted.
    bool Release(Sync_session* session);
    // A stopped session gives the table's reference back.
    bool Delete(Sync_session* session);
    // Marks every session for termination; does not wait.
    bool Stop_all();

    // Prepares the local side of a new pair and agrees on it with the peer:
    // locks the snapshot database (lock stays held, also on failure), clears
    // the private data on reset, exchanges set-up request and response,
    // checks options and the database's identity, creates the directories
    // and settles the direction. Fills local_id and peer_id.
    [[nodiscard]] int32_t Initiator_setup(Connection* connection, Sync_session_params* params, std::string& local_id,
                                          std::string& peer_id, tv_lockfile* lock);

private:
    // What the peer's set-up response gives besides the fields it fills in
    // the record.
    struct Setup_answer {
        std::string echoed_id;                        // the identifier the peer echoes back
        std::string peer_id;                          // the peer's own identifier
        std::string preference;                       // the peer's direction preference, from this side's view
        std::unique_ptr<Sync_session_params> record;  // the peer's answer
        Setup_answer();
        ~Setup_answer();
    };

    // The exchange with the peer: 0, or the peer link's code.
    [[nodiscard]] int32_t Send_setup_request(Connection* connection, Sync_session_params& params,
                                             const std::string& local_id);
    [[nodiscard]] int32_t Receive_setup_response(Connection* connection, Sync_session_params& params,
                                                 Setup_answer& answer);
    [[nodiscard]] int32_t Send_confirmation(Sync_session* session, tv_feed* peer_channel);
    Connection* Open_connection(tv_feed* peer_channel, const std::string& host_ip, uint16_t port);
    void Close_connection(Connection* connection);
    // Destroys a session that never entered the array (or left it).
    void Destroy_unlisted(Sync_session* session);
    void Queue_opened_report(Sync_session* session);
    void Remove_from_array(Sync_session* session);

    std::unique_ptr<Sync_logger> logger_;
    Sync_session_host* instance_;
    std::vector<Sync_session*> sessions_;
    std::mutex mutex_;
    Sync_reporter* reporter_;
    Sync_stats* stats_;
};
