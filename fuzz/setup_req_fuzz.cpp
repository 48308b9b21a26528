// The responder's reader of a set-up request payload: it reads only inside
// the payload, takes at most one value per element, and what it stored
// survives being written back by an initiator and read again.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sync_params.h"
#include "sync_rpc.h"
#include "sync_setup.h"
#include "tvplatform/tv_filter.h"

namespace {

constexpr size_t kRoundTripLimit = 60000;

// The initiator that would have sent what the responder read: the values
// that cross over are crossed back.
void As_initiator(const Sync_session_params& read, const std::string& peer_id, Sync_session_params& out,
                  std::string& own_id) {
    own_id = peer_id;
    out.local_host = read.local_host;
    out.name = read.name;
    out.localdir = read.remote_path;
    out.remote_path = read.localdir;
    out.direction = read.direction;
    out.private_dir = read.private_dir;
    out.error_text = read.error_text;
    out.local_node_id = read.peer_node_id;
    out.local_cluster_id = read.peer_cluster_id;
    out.localdbdir = read.remotedbdir;
    out.remotedbdir = read.localdbdir;
    out.token = read.token;
    out.tags = read.tags;
    out.cookie = read.cookie;
    out.version = read.version;
    out.checksum = read.checksum;
    out.local_fs_storage = read.peer_fs_storage;
    out.transfer_threads = read.transfer_threads;
    out.exclude_dirs_older_than = read.exclude_dirs_older_than;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > SYNC_SETUP_BUFFER) return 0;
    // A heap copy of exactly the input, so that any read past it is caught.
    const std::vector<uint8_t> payload(data, data + size);
    Sync_session_params read;
    std::string peer_id;
    size_t rules = 0;
    Setup_decode_req(payload.data(), payload.size(), read, peer_id, rules, nullptr);
    // Every element costs at least two bytes of payload.
    FUZZ_CHECK(rules <= size / 2);
    FUZZ_CHECK(read.transfer_threads.size() <= size / 2);
    FUZZ_CHECK(!read.filter_list || read.filter_list->count == rules);

    Sync_session_params initiator;
    std::string own_id;
    As_initiator(read, peer_id, initiator, own_id);
    std::vector<uint8_t> again(SYNC_SETUP_BUFFER);
    const size_t n = Setup_encode_req(initiator, own_id, again.data(), again.size());
    FUZZ_CHECK(n <= again.size());
    // Within this size the request written back fits its buffer whole.
    if (size > kRoundTripLimit) return 0;
    Sync_session_params back;
    std::string back_id;
    size_t back_rules = 0;
    Setup_decode_req(again.data(), n, back, back_id, back_rules, nullptr);
    FUZZ_CHECK(back_id == peer_id);
    FUZZ_CHECK(back.name == read.name && back.localdir == read.localdir && back.remote_path == read.remote_path);
    FUZZ_CHECK(back.direction == read.direction && back.private_dir == read.private_dir);
    FUZZ_CHECK(back.peer_node_id == read.peer_node_id && back.peer_cluster_id == read.peer_cluster_id);
    FUZZ_CHECK(back.localdbdir == read.localdbdir && back.remotedbdir == read.remotedbdir);
    FUZZ_CHECK(back.token == read.token && back.tags == read.tags && back.cookie == read.cookie);
    FUZZ_CHECK(back.version == read.version && back.checksum == read.checksum);
    FUZZ_CHECK(back.peer_fs_storage == read.peer_fs_storage && back.transfer_threads == read.transfer_threads);
    FUZZ_CHECK(back.exclude_dirs_older_than == read.exclude_dirs_older_than);
    return 0;
}
