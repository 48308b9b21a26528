// One peer connection of a sync session: the feed channel that bytes move
// over, both endpoints for log lines, an orderly close that first flushes
// what is still queued for the peer, and the receive state of the message
// header that is arriving on it. Beside it: the peer address of a socket and
// the SSH client's address taken from the environment of an engine that runs
// behind an SSH server on its standard streams.
//
// Thread rule: every read, write and flush on the channel is made under the
// connection's I/O lock (Io_hold), so that a message sent from another
// thread (a session's start or stop) never overlaps the endpoint thread's
// read: an encrypted channel (SSH) keeps one session state for both
// directions, which its library does not guard. The header state is the
// endpoint thread's alone; the kept input is used under the I/O lock. Close may block for about 3 seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <sys/socket.h>

#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_sock.h"

class Sync_logger;

// One end of a connection as the log lines show it.
struct Connection_endpoint {
    std::string host;
    int32_t port = -1;  // -1 when unknown
};

// How much of a message header has arrived on a connection. Each connection
// keeps its own, so partial headers of two sessions never mix.
struct Peer_header_state {
    static constexpr size_t kSize = 10;
    uint8_t bytes[kSize] = {};
    size_t fill = 0;  // 0..kSize
};

// Bytes read from a connection ahead of the message being received: the
// endpoint reads what is there in one call and hands over whole messages,
// keeping the rest for the next one.
class Peer_input {
public:
    static constexpr size_t kCapacity = 65536;

    Peer_input() : bytes_(new uint8_t[kCapacity]) {}
    size_t Size() const { return end_ - begin_; }
    const uint8_t* Data() const { return bytes_.get() + begin_; }
    // Moves up to n of the kept bytes to out, oldest first; how many.
    size_t Take(uint8_t* out, size_t n);
    // One read of what the channel holds, behind the kept bytes: the
    // feed's code, with got the bytes added.
    int Read_from(tv_feed* feed, size_t& got);

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t begin_ = 0, end_ = 0;  // the kept bytes are [begin_, end_)
};

class Connection {
public:
    enum State : int32_t {
        STATE_OPEN = 0,
        STATE_CLOSED = -1,
        STATE_FLUSH_FAILED = 1,  // closed after a flush that failed
    };
    // A flush that would block is tried this many times, this far apart.
    static constexpr int kFlushAttempts = 100;
    static constexpr int kFlushRetryMs = 30;

    // Owns a feed channel of its own on the socket (read and write).
    Connection(tv_sock sock, const Connection_endpoint& local, const Connection_endpoint& remote);
    // Uses the creator's channel, which stays the creator's and is never
    // closed here; the local endpoint is read from the channel's socket.
    Connection(tv_feed* feed, const Connection_endpoint& remote);
    // Closes an open connection.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Flushes, then closes an own channel's socket. Only an open connection
    // is closed; a second call writes "Invalid socket state while closing
    // connection".
    void Close();

    // The channel in use; null after an own channel was closed.
    tv_feed* Feed();
    int32_t State() const { return state_; }
    bool Is_open() const { return state_ == STATE_OPEN; }
    // Open, with a channel that still has its descriptors.
    bool Is_usable();
    const Connection_endpoint& Local() const { return local_; }
    const Connection_endpoint& Remote() const { return remote_; }
    // "[" local host "/" local port "<-->" remote host "/" remote port "]".
    std::string Endpoint_text() const;

    // The header being received on this connection (peer endpoint only).
    Peer_header_state& Header_state() { return header_; }
    // What was read beyond the message being received; used under Io_hold.
    Peer_input& Input() { return input_; }
    // The input descriptor does not block (asked once: its mode is set
    // before the connection is made).
    bool Input_nonblocking();

    // Held around each use of the channel; not recursive.
    std::unique_lock<std::mutex> Io_hold() { return std::unique_lock<std::mutex>(io_mutex_); }

private:
    std::unique_ptr<Sync_logger> logger_;
    tv_feed* feed_ = nullptr;  // own_feed_ or the creator's
    tv_feed own_feed_{};
    bool owns_feed_ = false;
    int32_t state_ = STATE_OPEN;
    Connection_endpoint local_;
    Connection_endpoint remote_;
    Peer_header_state header_;
    Peer_input input_;
    int input_nonblocking_ = -1;  // -1 not asked yet, else 0 or 1
    std::mutex io_mutex_;
};

std::ostream& operator<<(std::ostream& out, const Connection& connection);

// A socket address in the runtime's form; false for a family that has no
// numeric address (a local socket).
bool To_tv_sockaddr(const sockaddr_storage& in, tv_sockaddr& out);

// 0 with the peer's numeric address, or the system's code (address empty).
int Get_peer_address(tv_sock sock, std::string& address);

// The SSH client's address and port from the first of SSH_CLIENT,
// SSH2_CLIENT, SSH_CONNECTION and SSH2_CONNECTION that is set: 0, or 2 with
// the outputs untouched when none is set.
int Get_ssh_client(std::string& address, int& port);
