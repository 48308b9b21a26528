// What the tests of the peer's metadata requests and responses share: the
// items as the peer link decodes them, one handler call under the
// algorithm's lock, and the peer's view of a synchronised record.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include <sqlite3.h>

#include "local_change_support.h"
#include "sqlite3_ssdb.h"
#include "update_items.h"

namespace meta_msg {

using namespace local_change;

// A metadata request as the harness builds it: cm is the node as the peer
// last agreed it, pm what the peer asks for.
inline std::unique_ptr<Meta_req_update_item> Request(Algo_harness& h, int32_t flag, uint64_t recid, uint64_t peer_recid,
                                                     const Sync_meta& cm, const Sync_meta& pm, uint64_t mrs = 7) {
    return std::unique_ptr<Meta_req_update_item>(h.Meta_req(flag, {recid, peer_recid, 5, 9, 41}, cm, pm, mrs));
}

// A metadata response as the harness builds it.
inline std::unique_ptr<Meta_resp_update_item> Response(Algo_harness& h, int32_t flag, uint64_t recid,
                                                       uint64_t peer_recid, const Sync_meta& ncm, uint64_t mrs = 7) {
    return std::unique_ptr<Meta_resp_update_item>(h.Meta_resp(flag, {recid, peer_recid, 5, 9, 42}, ncm, mrs));
}

enum Handler { CREATE, UPDATE, REMOVE, RESP_CREATE, RESP_SYNCD, RESP_ERR, RESP_CONF };

// One item through the handler the Consumer picks for its type and flag
// (the harness's dispatch, under the algorithm's lock); the item is used up.
// Without an item, the named handler is called directly.
template <typename Item>
int Call(Algo_harness& h, Handler which, std::unique_ptr<Item> item, Algo_followup& f) {
    if (item) return h.Run_peer(item.release(), f);
    Sync_algo& a = h.Algo();
    Scoped_mutex lock(a.Mutex());
    switch (which) {
    case CREATE: return a.Process_peer_req_meta_create(nullptr, f);
    case UPDATE: return a.Process_peer_req_meta_update(nullptr, f);
    case REMOVE: return a.Process_peer_req_meta_rm(nullptr, f);
    case RESP_CREATE: return a.Process_peer_resp_meta_create(nullptr, f);
    case RESP_SYNCD: return a.Process_peer_resp_meta_syncd(nullptr, f);
    case RESP_ERR: return a.Process_peer_resp_meta_err(nullptr, f);
    case RESP_CONF: return a.Process_peer_resp_meta_conf(nullptr, f);
    }
    return ALGO_ERR_INVALID;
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

// Every later write of the record's row fails (triggers on the snapshot's
// own connection), so that its next commit fails.
inline void Fail_writes(Algo_harness& h, uint64_t record_id) {
    auto* db = dynamic_cast<Sqlite3_SSDB*>(h.Algo().Snap()->Database());
    ASSERT_NE(nullptr, db);
    const std::string id = std::to_string(record_id);
    const std::string sql = "CREATE TEMP TRIGGER fail_u BEFORE UPDATE ON sync_snapdb_table WHEN OLD.record_id = " + id +
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END;" +
                            "CREATE TEMP TRIGGER fail_d BEFORE DELETE ON sync_snapdb_table WHEN OLD.record_id = " + id +
                            " BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    char* error = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db->Connection(), sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
}

}  // namespace meta_msg
