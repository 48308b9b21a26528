// The responder's set-up, from the preamble to "Setup OK" and the started
// (stand-in) session, over a socket pair with a configuration in a temporary
// folder, the request validated, the snapshot database's lock taken and
// given back; against a raw exchange of the same frames on the same kind of
// socket pair by a responder that only reads and writes bytes. Handshakes
// per second and the time of one. The process log is off for both. Built,
// never run by ctest.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PairedBench.h"
#include "TempDir.h"
#include "raza_storage_layer.h"
#include "setup_stand_ins.h"
#include "sync_rpc.h"
#include "sync_setup.h"
#include "sync_types.h"
#include "tv_uac.h"
#include "tvplatform/tv_log.h"

using namespace setup_test;

namespace {

// The length is given because the first byte is zero: built from the characters alone, the string
// would be empty and the request would go out without its preamble.
const std::string kPreamble("\x00\xA5\x9E\xBA", 4);
const char* const kInitiatorId = "0f0e0d0c-0b0a-4908-8706-050403020100";

// The payload buffer is larger than the message in it, so the encoder's length is passed beside it
// and must not exceed payload.size(). The header carries the same length, and the frame is
// kHeaderSize plus length bytes.
std::string Frame(uint32_t type, const std::vector<uint8_t>& payload, size_t length) {
    std::string out(Sync_rpc::kHeaderSize, '\0');
    Sync_rpc::Create_rpc_header(Rpc_header{Sync_rpc::kVersion, type, static_cast<uint32_t>(length)},
                                reinterpret_cast<uint8_t*>(out.data()));
    out.append(reinterpret_cast<const char*>(payload.data()), length);
    return out;
}

struct Pair {
    Pair() {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        // The present flags are read first, so that O_NONBLOCK is added to them and does not
        // replace them.
        for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        responder.fd = fds[0];
        initiator.fd = fds[1];
        TV_IGNORE_RESULT(tv_feed_init_socket(&responder_feed, responder, responder),
                         "the benchmark times the call; its result is not what it measures");
        TV_IGNORE_RESULT(tv_feed_init_socket(&initiator_feed, initiator, initiator),
                         "the benchmark times the call; its result is not what it measures");
    }
    ~Pair() {
        // The feeds go before the descriptors they were set up on are closed.
        TV_IGNORE_RESULT(tv_feed_destroy(&responder_feed), "tear-down: nothing is left to do if it fails");
        TV_IGNORE_RESULT(tv_feed_destroy(&initiator_feed), "tear-down: nothing is left to do if it fails");
        close(responder.fd);
        close(initiator.fd);
    }
    tv_sock responder{-1}, initiator{-1};
    tv_feed responder_feed{}, initiator_feed{};
};

// The initiator's side of one handshake on feed: preamble and request,
// the response, the confirmation.
bool Initiate(tv_feed* feed, const std::string& request) {
    size_t wrote = 0;
    if (tv_feed_write_tmout(feed, request.data(), request.size(), &wrote, 5000) != TV_OK) return false;
    Sync_session_params params;
    Sync_session_params scratch;
    std::string echoed, responder_id, direction;
    if (!Sync_rpc::Read_setup_resp(feed, params, echoed, responder_id, direction, scratch)) return false;
    // The answer's outcome travels as text, on success too: only this exact text lets the
    // handshake go on to the confirmation.
    if (params.error_text != "Setup OK") return false;
    params.direction = "push";
    // The responder's id is sent back as it was read from the response, so the confirmation names
    // the peer that answered.
    return Sync_rpc::Send_setup_conf(feed, params, kInitiatorId, responder_id);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    tv_uac_initialize();
    tv_log_set_enabled(0);
    TempDir dir("setup_bench");
    const std::string docroot = dir.file("docroot");
    std::filesystem::create_directories(docroot + "/pair");
    std::filesystem::create_directories(dir.file("etc"));
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete when Load_settings reads it.
    std::ofstream(dir.file("etc/tavela.conf"))
        << "<CONF version=\"2\"><aaa><realms><realm><users><user><name>kim</name>"
           "<file_system><access><paths><path><absolute>"
        << docroot << "</absolute></path></paths></access></file_system></user></users></realm></realms></aaa></CONF>";
    Setup_test_host host;
    host.config =
        std::make_unique<Sync_config>("bench", dir.file("etc/tavela.conf").c_str(), "kim", true, Raza_storage_layer());
    std::string error;
    // Loaded once, before the timing starts: reading the configuration is no part of a handshake's
    // time.
    if (host.config->Load_settings(error) != 0) {
        std::fprintf(stderr, "configuration not loaded: %s\n", error.c_str());
        return 1;
    }

    Sync_session_params initiator;
    initiator.name = "pair1";
    initiator.localdir = "/home/me/pair";
    initiator.remote_path = "/pair";
    initiator.direction = "push";
    initiator.private_dir = "~private-tav/pair1";
    initiator.db_present = "0";
    std::vector<uint8_t> payload(SYNC_SETUP_BUFFER);
    size_t n = Setup_encode_req(initiator, kInitiatorId, payload.data(), payload.size());
    // Preamble and frame are joined once, so Initiate sends both in one write and no encoding is
    // timed. Frame copies the bytes, which leaves payload free for the response below.
    const std::string request = kPreamble + Frame(SMSG_SETUP_REQ, payload, n);
    Sync_session_params answer;
    answer.error_text = "Setup OK";
    answer.direction = "pull";
    n = Setup_encode_resp(answer, "1f0e0d0c-0b0a-4908-8706-050403020100", kInitiatorId, 4242, payload.data(),
                          payload.size());
    const std::string response = Frame(SMSG_SETUP_RESP, payload, n);

    // Ours: the real responder, its validation and its stand-in session.
    auto ours = [&] {
        Pair pair;
        // The channel lives in this call's pair, so the pointer is set anew for each handshake and
        // must not be used after the call.
        host.client_channel = &pair.responder_feed;
        Sync_rpc rpc(&host);
        int32_t result = -1;
        // The responder needs a thread of its own, since Initiate waits for its answer. The thread
        // writes result, which is read only after the join and so needs no lock.
        std::thread responder([&] { result = rpc.Start_server(); });
        const bool ok = Initiate(&pair.initiator_feed, request);
        responder.join();
        // Sessions are deleted after the join, when Start_server has returned. Clearing the host's
        // lists makes each handshake start from the same state, so that later ones do not slow
        // down.
        for (Test_session* session : host.sessions) delete session;
        host.sessions.clear();
        host.listed.clear();
        return ok && result == 0;
    };
    // The reference: the same bytes read and written by a bare responder.
    auto reference = [&] {
        Pair pair;
        std::thread responder([&] {
            std::vector<char> buf(request.size());
            size_t got = 0;
            TV_IGNORE_RESULT(tv_feed_read_timeout(&pair.responder_feed, buf.data(), buf.size(), &got, 5000),
                             "the benchmark times the call; its result is not what it measures");
            size_t wrote = 0;
            TV_IGNORE_RESULT(tv_feed_write_tmout(&pair.responder_feed, response.data(), response.size(), &wrote, 5000),
                             "the benchmark times the call; its result is not what it measures");
            // The confirmation's length is not known in advance: the header is read first, and its
            // payld gives the size of the second read.
            char head[Sync_rpc::kHeaderSize];
            TV_IGNORE_RESULT(tv_feed_read_timeout(&pair.responder_feed, head, sizeof head, &got, 5000),
                             "the benchmark times the call; its result is not what it measures");
            Rpc_header header{};
            Sync_rpc::Extract_rpc_header(reinterpret_cast<uint8_t*>(head), header);
            std::vector<char> rest(header.payld);
            if (!rest.empty())
                TV_IGNORE_RESULT(tv_feed_read_timeout(&pair.responder_feed, rest.data(), rest.size(), &got, 5000),
                                 "the benchmark times the call; its result is not what it measures");
        });
        const bool ok = Initiate(&pair.initiator_feed, request);
        responder.join();
        return ok;
    };
    // The reference goes first and ours second. Both run the same Initiate on a new Pair, so the
    // cost of the sockets and of the thread is in both figures.
    const benchsupport::Figures f = benchsupport::compare(reference, ours, 20);
    // A rate of zero or less is reported as a failure here, which also keeps the divisions below
    // from dividing by zero.
    if (f.ours <= 0) {
        std::fprintf(stderr, "a handshake failed\n");
        return 1;
    }
    // The rates are per second, so 1e6 divided by a rate is microseconds: 5000/s prints as 200.0
    // us. The ratios are inverted to compare times, so 0.25 prints as 4.00; a cpuRatio that is not
    // above zero prints as 0.00.
    std::printf(
        "set-up, preamble to \"Setup OK\" and the session started: %.0f/s (%.1f us each), "
        "raw exchange of the same frames %.0f/s (%.1f us each); ours/reference time %.2f (cpu %.2f)\n",
        f.ours, 1e6 / f.ours, f.reference, 1e6 / f.reference, 1.0 / f.ratio, f.cpuRatio > 0 ? 1.0 / f.cpuRatio : 0.0);
    return 0;
}
