// What the set-up and validation tests share beside the stand-ins of
// setup_stand_ins.h: a real configuration loaded from a "tavela.conf"
// written into a temporary folder, a socket pair for the scripted peer, and
// small writers and readers of raw set-up frames.
//
// Thread rule: one test thread, plus the thread a test runs the responder's
// set-up on; the host's lists are only read after that thread was joined.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "connection.h"
#include "raza_storage_layer.h"
#include "setup_stand_ins.h"
#include "sqlite3_ssdb.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_rpc_host.h"
#include "sync_session_base.h"
#include "sync_setup.h"
#include "tv_uac.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_lockfile.h"

namespace setup_test {

inline void Write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A server configuration of user "kim" with docroot and the given extra
// elements of the user (options such as "<mirra_db_dir>...").
inline std::unique_ptr<Sync_config> Load_config(const std::string& folder, const std::string& docroot,
                                                const std::string& user_elements, std::string& error) {
    const std::string path = folder + "/etc/tavela.conf";
    Write_file(path,
               "<CONF version=\"2\"><aaa><realms><realm><users><user><name>kim</name>"
               "<file_system><access><paths><path><absolute>" +
                   docroot + "</absolute></path></paths></access></file_system>" + user_elements +
                   "</user></users></realm></realms></aaa></CONF>");
    auto config = std::make_unique<Sync_config>("prog", path.c_str(), "kim", true, Raza_storage_layer());
    error.clear();
    if (config->Load_settings(error) != 0) ADD_FAILURE() << "configuration not loaded: " << error;
    return config;
}

// Elements of the transfer policies.
inline std::string Policies(const std::string& in, const std::string& out) {
    return "<authorization><transfer><in><value>" + in + "</value></in><out><value>" + out +
           "</value></out></transfer></authorization>";
}

// A connected pair of non-blocking stream sockets.
struct Socket_pair {
    Socket_pair() {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ADD_FAILURE() << "socketpair";
        for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        responder.fd = fds[0];
        initiator.fd = fds[1];
        TV_IGNORE_RESULT(tv_feed_init_socket(&feed, initiator, initiator),
                         "fails only for a null feed, never passed here");
    }
    ~Socket_pair() {
        TV_IGNORE_RESULT(tv_feed_destroy(&feed), "tear-down: nothing is left to do if it fails");
        if (initiator.fd >= 0) close(initiator.fd);
    }
    Socket_pair(const Socket_pair&) = delete;
    Socket_pair& operator=(const Socket_pair&) = delete;

    // The responder's end as an accepted connection would be (the
    // connection owns the socket from here on).
    Connection* Responder_connection() {
        return new Connection(responder, Connection_endpoint{"127.0.0.1", 33001},
                              Connection_endpoint{"127.0.0.5", 40000});
    }
    // All bytes the responder sent until it closed (or a second passed).
    std::string Drain() {
        std::string out;
        char buf[4096];
        size_t got = 0;
        while (tv_feed_read_min(&feed, buf, sizeof buf, 1, &got, 1000) == TV_OK && got > 0) out.append(buf, got);
        return out;
    }

    tv_sock responder{-1};
    tv_sock initiator{-1};
    tv_feed feed{};  // the initiator's side
};

// Elements of a payload in order, for the checks of what a peer received.
inline std::vector<std::pair<uint16_t, std::string>> Elements(const uint8_t* payload, size_t length) {
    std::vector<std::pair<uint16_t, std::string>> out;
    const uint8_t* pos = payload;
    const uint8_t* end = payload + length;
    while (pos && pos < end) {
        uint16_t tag = 0, len = 0;
        const uint8_t* value = nullptr;
        pos = Sync_rpc::Tlv_get(pos, end, tag, len, value);
        if (!pos || tag == 0) break;
        out.emplace_back(tag, std::string(reinterpret_cast<const char*>(value), len));
    }
    return out;
}

// The value of the last element with the tag (and whether there is one).
inline bool Find(const std::vector<std::pair<uint16_t, std::string>>& elements, uint16_t tag, std::string* value) {
    bool found = false;
    for (const auto& e : elements) {
        if (e.first == tag) {
            found = true;
            if (value) *value = e.second;
        }
    }
    return found;
}

// A whole message: header and the elements given.
inline std::string SetupFrame(uint32_t type, const std::vector<std::pair<uint16_t, std::string>>& elements) {
    std::vector<uint8_t> buffer(SYNC_SETUP_BUFFER);
    uint8_t* pos = buffer.data() + Sync_rpc::kHeaderSize;
    uint8_t* end = buffer.data() + buffer.size();
    for (const auto& e : elements)
        pos = Sync_rpc::Tlv_put(pos, static_cast<size_t>(end - pos), e.first, e.second.size(), e.second.data());
    const uint32_t length = static_cast<uint32_t>(pos - buffer.data() - Sync_rpc::kHeaderSize);
    Sync_rpc::Create_rpc_header(Rpc_header{Sync_rpc::kVersion, type, length}, buffer.data());
    return std::string(reinterpret_cast<const char*>(buffer.data()), Sync_rpc::kHeaderSize + length);
}

// The elements of a request that the initiator's writer builds from params.
inline std::vector<std::pair<uint16_t, std::string>> Request_elements(const Sync_session_params& params,
                                                                      const std::string& own_id) {
    std::vector<uint8_t> payload(SYNC_SETUP_BUFFER);
    const size_t n = Setup_encode_req(params, own_id, payload.data(), payload.size());
    return Elements(payload.data(), n);
}

inline std::vector<std::pair<uint16_t, std::string>> Without(std::vector<std::pair<uint16_t, std::string>> elements,
                                                             uint16_t tag) {
    std::vector<std::pair<uint16_t, std::string>> out;
    for (auto& e : elements)
        if (e.first != tag) out.push_back(std::move(e));
    return out;
}

// The message that starts at data: its type and elements; false when the
// bytes hold no whole message.
inline bool Parse_message(const std::string& data, size_t& offset, uint32_t& type,
                          std::vector<std::pair<uint16_t, std::string>>& elements) {
    if (data.size() < offset + Sync_rpc::kHeaderSize) return false;
    Rpc_header header{};
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data()) + offset;
    if (!Sync_rpc::Extract_rpc_header(bytes, header)) return false;
    if (data.size() < offset + Sync_rpc::kHeaderSize + header.payld) return false;
    type = header.type;
    elements = Elements(bytes + Sync_rpc::kHeaderSize, header.payld);
    offset += Sync_rpc::kHeaderSize + header.payld;
    return true;
}

// A snapshot database file whose identity is as given (the meta table of
// the current version and nothing else).
bool Write_snapshot_db(const std::string& path, const std::string& ldir, const std::string& rhost,
                       const std::string& rdir, const std::string& inode_format, const std::string& checksum);

}  // namespace setup_test
