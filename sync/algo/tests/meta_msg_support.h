// What the tests of the peer's metadata requests and responses share: the
// items as the peer link decodes them, one handler call under the
// algorithm's lock, and the peer's view of a synchronised record.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "local_change_support.h"
#include "update_items.h"

namespace meta_msg {

using namespace local_change;

// A metadata request as received: cm is the node as the peer last agreed
// it, pm what the peer asks for.
inline std::unique_ptr<Meta_req_update_item> Request(int32_t flag, uint64_t recid, uint64_t peer_recid,
                                                     const Sync_meta& cm, const Sync_meta& pm, uint64_t mrs = 7) {
    return std::make_unique<Meta_req_update_item>(EVI_INQ, SMSG_REQ_META, 41, flag, recid, peer_recid, 5, 9, mrs, cm,
                                                  pm);
}

// A metadata response as received.
inline std::unique_ptr<Meta_resp_update_item> Response(int32_t flag, uint64_t recid, uint64_t peer_recid,
                                                       const Sync_meta& ncm, uint64_t mrs = 7) {
    return std::make_unique<Meta_resp_update_item>(EVI_INQ, SMSG_RESP_META, 42, flag, recid, peer_recid, 5, 9, mrs,
                                                   ncm);
}

enum Handler { CREATE, UPDATE, REMOVE, RESP_CREATE, RESP_SYNCD, RESP_ERR, RESP_CONF };

// One handler call under the algorithm's lock.
template <typename Item>
int Call(Algo_harness& h, Handler which, Item* item, Algo_followup& f) {
    Sync_algo& a = h.Algo();
    Scoped_mutex lock(a.Mutex());
    int rc = ALGO_ERR_INVALID;
    if constexpr (std::is_same<Item, Meta_req_update_item>::value) {
        if (which == CREATE) rc = a.Process_peer_req_meta_create(item, f);
        if (which == UPDATE) rc = a.Process_peer_req_meta_update(item, f);
        if (which == REMOVE) rc = a.Process_peer_req_meta_rm(item, f);
    } else {
        if (which == RESP_CREATE) rc = a.Process_peer_resp_meta_create(item, f);
        if (which == RESP_SYNCD) rc = a.Process_peer_resp_meta_syncd(item, f);
        if (which == RESP_ERR) rc = a.Process_peer_resp_meta_err(item, f);
        if (which == RESP_CONF) rc = a.Process_peer_resp_meta_conf(item, f);
    }
    return rc;
}

// The peer's meta of a synchronised record of this side: its type, the
// PEER's id of its parent, its path.
inline Sync_meta Peer_meta(Algo_harness& h, const std::string& path) {
    const Sdr r = Live(h, path);
    uint64_t parent_peer = 0;
    if (r.c_meta.parentrid != 0) parent_peer = By_id(h, r.c_meta.parentrid).peer_rid;
    return Sync_meta(r.c_meta.type, parent_peer, path);
}

// A pair with a synchronised root; its peer id.
inline uint64_t Root(Algo_harness& h) {
    EXPECT_EQ(0, h.Make_synced("/"));
    return Live(h, "/").peer_rid;
}

// The journal rows of the snapshot (one per journaled answer).
inline int Journal_rows(Algo_harness& h) {
    Snap_journal journal;
    EXPECT_EQ(0, h.Algo().Snap()->Read_journal(journal));
    return static_cast<int>(journal.entries.size());
}

}  // namespace meta_msg
