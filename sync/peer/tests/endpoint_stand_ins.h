// Stand-ins for the endpoint tests: an engine instance that lists sessions
// and counts the thread's passes, a session that records what the endpoint
// hands it and sends from a real out queue, and a scripted peer that writes
// and reads raw frames with the wire codecs on the other end of a socket.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "connection.h"
#include "rpc_host_stand_in.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_session_base.h"
#include "sync_types.h"
#include "sync_updates.h"
#include "tvplatform/tv_lockfile.h"
#include "update_items.h"

// Waits until the condition holds or about 10 s pass; the result of the last
// look. Tests wait for what the thread does, never for a fixed time.
inline bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Term_call {
    int32_t code;
    std::string text;
    bool force;
};

struct Ctrl_call {
    uint32_t code;
    uint32_t value;
    std::string text;
};

class Endpoint_stand_in_session : public Sync_session_base {
public:
    explicit Endpoint_stand_in_session(Connection* connection)
        : connection_(connection), outq(nullptr, "outQ/1", SYNC_UPDATES_OUT), inq(nullptr, "inQ/1", SYNC_UPDATES_IN) {}

    Sync_stats_base* Stats() override { return nullptr; }
    std::string Get_param(const std::string&) override { return std::string(); }

    int Handle_peer_update_items(std::list<Update_item*>& items) override {
        std::lock_guard<std::mutex> lock(mutex_);
        batch_sizes.push_back(items.size());
        while (!items.empty()) {
            const int rc = inq.Add(items.front());
            if (rc != 0) return rc;
            items.pop_front();
        }
        return 0;
    }
    int Check_and_send_session_term(Sync_rpc&) override {
        ++term_checks;
        return term_check_result.load();
    }
    bool Is_local_closed() override { return local_closed.load(); }
    bool Is_peer_closed() override { return peer_closed.load(); }
    int Send_local_update_item(Sync_rpc& endpoint) override {
        Event_item* next = nullptr;
        const int got = outq.Get_next(&next);
        if (got != 0) return got;
        std::unique_ptr<Update_item> item(static_cast<Update_item*>(next));
        const int rc = endpoint.Send_message(connection_, item.get());
        std::lock_guard<std::mutex> lock(mutex_);
        send_results.push_back(rc);
        send_passes.push_back(pass_of_send ? pass_of_send() : 0);
        return rc;
    }
    int Mark_local_term(int32_t code, const std::string& text, bool force) override {
        std::lock_guard<std::mutex> lock(mutex_);
        terms.push_back({code, text, force});
        // A forced end closes both sides, as the session's full close does.
        if (force) peer_closed.store(true);
        local_closed.store(true);
        return 0;
    }
    int Process_peer_ctrl_msg(uint32_t code, uint32_t value, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ctrls.push_back({code, value, text});
        return ctrl_result;
    }
    Connection* Peer_connection() override { return connection_; }
    size_t In_queue_length() override { return inq.Count(); }

    std::vector<Term_call> Terms() {
        std::lock_guard<std::mutex> lock(mutex_);
        return terms;
    }
    std::vector<Ctrl_call> Ctrls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ctrls;
    }
    std::vector<size_t> Batch_sizes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return batch_sizes;
    }
    std::vector<int> Send_results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return send_results;
    }
    std::vector<uint64_t> Send_passes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return send_passes;
    }
    // Takes every item out of the in queue; their number.
    size_t Drain_inq() {
        size_t n = 0;
        Event_item* item = nullptr;
        while (inq.Get_next(&item) == 0) {
            delete item;
            ++n;
        }
        return n;
    }

    std::atomic<int> term_check_result{0};
    std::atomic<int> term_checks{0};
    std::atomic<bool> local_closed{false};
    std::atomic<bool> peer_closed{false};
    int ctrl_result = 0;
    std::function<uint64_t()> pass_of_send;

private:
    Connection* connection_;
    std::mutex mutex_;
    std::vector<Term_call> terms;
    std::vector<Ctrl_call> ctrls;
    std::vector<size_t> batch_sizes;
    std::vector<int> send_results;
    std::vector<uint64_t> send_passes;

public:
    Sync_updates outq;
    Sync_updates inq;
};

class Endpoint_stand_in_host : public Rpc_host_stand_in {
public:
    explicit Endpoint_stand_in_host(bool server_mode = false) : server_mode_(server_mode) {}

    bool Is_server_mode() const override { return server_mode_; }
    void Release_start_gate() override { ++gate_releases; }
    // The thread takes the list twice a pass: the first taking counts it.
    std::vector<Sync_session_base*> Get_all_sessions() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++takings;
        for (Sync_session_base* s : sessions) ++references[s];
        return sessions;
    }
    void Release_session(Sync_session_base* session) override {
        std::lock_guard<std::mutex> lock(mutex_);
        --references[session];
    }

    // The responder's set-up finds no configuration here and makes no
    // session: a new connection is refused and given up.
    int32_t Config_error_code() const override { return 45093; }
    std::string Config_error_text() const override { return "no configuration in this test"; }
    void Count_failed_setup() override { ++failed_setups; }

    void Add(Sync_session_base* session) {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions.push_back(session);
    }
    uint64_t Passes() const { return takings.load() / 2; }
    // References still held by the thread on the session.
    int References(Sync_session_base* session) {
        std::lock_guard<std::mutex> lock(mutex_);
        return references[session];
    }

    std::atomic<int> gate_releases{0};
    std::atomic<uint64_t> takings{0};
    std::atomic<int> failed_setups{0};

private:
    bool server_mode_;
    std::mutex mutex_;
    std::vector<Sync_session_base*> sessions;
    std::map<Sync_session_base*, int> references;
};

// The test's end of one connection: writes frames built with the codecs and
// reads the endpoint's frames back.
struct Scripted_peer {
    int fd = -1;

    void Write(const std::vector<uint8_t>& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Reads one frame (header and payload) within about 10 s: false when the
    // connection ends or nothing complete arrives.
    bool Read_frame(Rpc_header& header, std::vector<uint8_t>& payload) const {
        uint8_t head[Sync_rpc::kHeaderSize];
        if (!Read_exact(head, sizeof head)) return false;
        if (!Sync_rpc::Extract_rpc_header(head, header)) return false;
        payload.assign(header.payld, 0);
        return header.payld == 0 || Read_exact(payload.data(), payload.size());
    }
    bool Read_exact(uint8_t* into, size_t length) const {
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done < length) {
            const ssize_t n = recv(fd, into + done, length - done, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Bytes waiting to be read right now, without waiting.
    size_t Pending() const {
        uint8_t probe[64];
        const ssize_t n = recv(fd, probe, sizeof probe, MSG_DONTWAIT | MSG_PEEK);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
};

// A frame: the header for the payload, then the payload.
inline std::vector<uint8_t> Frame(int32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(Sync_rpc::kHeaderSize);
    Sync_rpc::Create_rpc_header(
        Rpc_header{Sync_rpc::kVersion, static_cast<uint32_t>(type), static_cast<uint32_t>(payload.size())}, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// A content response as the peer sends it.
inline Cont_resp_update_item* New_cont_resp(uint64_t recid, int32_t resp) {
    return new Cont_resp_update_item(EVI_OUTQ, SMSG_RESP_CONT, recid, SMSG_FLAG_XFER, recid, recid + 1000, 1, 2, resp);
}

// A RESP_CONT payload of count items (record ids first, first + 1, ...).
inline std::vector<uint8_t> Resp_cont_payload(size_t count, uint64_t first = 1) {
    std::vector<uint8_t> payload(count * 128 + 64);
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<Cont_resp_update_item> item(New_cont_resp(first + i, 1));
        length += Sync_rpc::Create_resp_cont(item.get(), payload.data() + length, payload.size() - length);
    }
    payload.resize(length);
    return payload;
}

inline std::vector<uint8_t> Ctrl_payload(uint32_t code, uint32_t value, const std::string& text) {
    std::vector<uint8_t> payload(256 + text.size());
    payload.resize(Sync_rpc::Create_ctrl_msg(code, value, text, payload.data(), payload.size()));
    return payload;
}
