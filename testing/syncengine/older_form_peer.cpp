// A responder of the older message form, for end-to-end tests: runs the
// program of its arguments (mirra serving its standard streams) behind a
// relay on its own standard streams, and takes the content requests'
// nanoseconds element out of the messages both ways. The peer it stands for
// never sends that element and skips it on receipt, so to the initiator it
// is a responder that compares whole seconds, and the responder itself never
// sees an initiator's nanoseconds.
//
//   older_form_peer <program> [arguments...]
//
// Its exit status is the program's. When the initiator closes the channel
// the program's end is shut for writing, so it ends by itself as it would
// on the channel alone.
//
// Thread rule: one thread per direction; each owns its read end and the
// other's write end alone, and they share nothing else.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "sync_rpc.h"
#include "sync_setup.h"
#include "sync_types.h"

namespace {

bool Read_all(int fd, uint8_t* at, size_t n) {
    while (n > 0) {
        const ssize_t got = read(fd, at, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool Write_all(int fd, const uint8_t* at, size_t n) {
    while (n > 0) {
        const ssize_t put = write(fd, at, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// The payload without the nanoseconds elements; a payload that does not
// parse as elements to its end goes as it came.
std::vector<uint8_t> Without_nanoseconds(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    const uint8_t* pos = payload.data();
    const uint8_t* const end = pos + payload.size();
    while (pos < end) {
        uint16_t tag = 0, len = 0;
        const uint8_t* value = nullptr;
        const uint8_t* next = Sync_rpc::Tlv_get(pos, end, tag, len, value);
        if (!next) return payload;
        if (tag != Sync_rpc::kTagContentMtimeNs) out.insert(out.end(), pos, next);
        pos = next;
    }
    return out;
}

// Relays whole messages from one end to the other; skip first bytes go
// unread as messages (the preamble). Ends at the end of the input, then
// shuts the other end for writing.
void Relay(int from, int to, size_t skip) {
    std::vector<uint8_t> head(skip);
    if (skip == 0 || (Read_all(from, head.data(), skip) && Write_all(to, head.data(), skip))) {
        uint8_t header[Sync_rpc::kHeaderSize];
        while (Read_all(from, header, sizeof header)) {
            Rpc_header h{};
            std::vector<uint8_t> payload;
            if (!Sync_rpc::Extract_rpc_header(header, h)) break;
            payload.resize(h.payld);
            if (!Read_all(from, payload.data(), payload.size())) break;
            if (h.type == SMSG_REQ_CONT) {
                payload = Without_nanoseconds(payload);
                h.payld = static_cast<uint32_t>(payload.size());
                Sync_rpc::Create_rpc_header(h, header);
            }
            if (!Write_all(to, header, sizeof header) || !Write_all(to, payload.data(), payload.size())) break;
        }
    }
    shutdown(to, SHUT_WR);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: older_form_peer <program> [arguments...]\n");
        return 2;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        dup2(fds[1], 0);
        dup2(fds[1], 1);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    close(fds[1]);
    // The initiator writes the preamble first; the responder writes none.
    std::thread up(Relay, 0, fds[0], SYNC_SETUP_PREAMBLE_SIZE);
    std::thread down(Relay, fds[0], 1, size_t{0});
    up.join();
    down.join();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
