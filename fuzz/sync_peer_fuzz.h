// Shared pieces of the peer-link fuzz targets: encoding a decoded item by
// its class, comparing an item with the one its bytes decode to (own and
// peer values swapped), and the run every item decoder gets: the decoder
// never reads outside the payload, bounds its items, and its items survive
// an encode-decode round trip unchanged.
//
// Thread rule: one run per thread; nothing is shared.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "sync_rpc.h"
#include "sync_xattrs.h"
#include "update_items.h"

namespace syncfuzz {

using Extract_fn = size_t (*)(const uint8_t*, const Rpc_header&, std::list<Update_item*>&, Sync_logger*);

// Owns the items of a decoder's list.
struct Item_list {
    std::list<Update_item*> items;
    Item_list() = default;
    Item_list(const Item_list&) = delete;
    Item_list& operator=(const Item_list&) = delete;
    ~Item_list() {
        for (Update_item* item : items) delete item;
    }
};

// One item's payload by its class; empty when the encoder refuses it.
inline std::vector<uint8_t> Encode(Update_item* item) {
    std::vector<uint8_t> out(256 * 1024);
    size_t n = 0;
    if (auto* meta_req = dynamic_cast<Meta_req_update_item*>(item))
        n = Sync_rpc::Create_req_meta(meta_req, out.data(), out.size());
    else if (auto* cont_req = dynamic_cast<Cont_req_update_item*>(item))
        n = Sync_rpc::Create_req_cont(cont_req, out.data(), out.size());
    else if (auto* cancel = dynamic_cast<Cancel_req_update_item*>(item))
        n = Sync_rpc::Create_req_cancel(cancel, out.data(), out.size());
    else if (auto* meta_resp = dynamic_cast<Meta_resp_update_item*>(item))
        n = Sync_rpc::Create_resp_meta(meta_resp, out.data(), out.size());
    else if (auto* cont_resp = dynamic_cast<Cont_resp_update_item*>(item))
        n = Sync_rpc::Create_resp_cont(cont_resp, out.data(), out.size());
    else if (auto* result = dynamic_cast<Result_update_item*>(item))
        n = Sync_rpc::Create_result(result, out.data(), out.size());
    out.resize(n);
    return out;
}

inline bool Same_xattrs(const Xattrs_ref& a, const Xattrs_ref& b) { return Sync_xattrs(a).Equals(Sync_xattrs(b)); }

// b decoded from a's bytes: the meta as the wire carries it.
inline bool Same_meta(const Sync_meta& a, const Sync_meta& b) {
    return (a.type & 0xFF) == b.type && a.parentrid == b.parentrid && a.path == b.path && a.attrs == b.attrs &&
           a.uid == b.uid && a.gid == b.gid && a.mtime == b.mtime && a.atime == b.atime && a.ctime == b.ctime &&
           Same_xattrs(a.xattrs, b.xattrs);
}

// b decoded from the bytes of a: every carried field equal, own and peer
// values swapped, and the content times the wire does not carry at 0.
inline bool Same_swapped(const Update_item& a, const Update_item& b) {
    if (b.place != EVI_INQ || b.rq_no != a.rq_no || b.flag != (a.flag & 0xFF) || b.recid != a.peer_recid ||
        b.peer_recid != a.recid || b.cv != a.pcv || b.pcv != a.cv)
        return false;
    if (auto* x = dynamic_cast<const Meta_req_update_item*>(&a)) {
        auto* y = dynamic_cast<const Meta_req_update_item*>(&b);
        return y && x->mrs == y->mrs && Same_meta(x->cm, y->cm) && Same_meta(x->pm, y->pm);
    }
    if (auto* x = dynamic_cast<const Cont_req_update_item*>(&a)) {
        auto* y = dynamic_cast<const Cont_req_update_item*>(&b);
        return y && x->cc.size == y->cc.size && x->cc.checksum == y->cc.checksum && y->cc.mtime == 0 &&
               y->cc.timestamp == 0 && x->pc.size == y->pc.size && x->pc.checksum == y->pc.checksum &&
               x->pc.mtime == y->pc.mtime && x->pc.mtime_ns == y->pc.mtime_ns && y->pc.timestamp == 0 &&
               Same_xattrs(x->cxattrs, y->cxattrs) && Same_xattrs(x->pxattrs, y->pxattrs) && x->snid == y->snid;
    }
    if (auto* x = dynamic_cast<const Meta_resp_update_item*>(&a)) {
        auto* y = dynamic_cast<const Meta_resp_update_item*>(&b);
        return y && x->mrs == y->mrs && Same_meta(x->ncm, y->ncm);
    }
    if (auto* x = dynamic_cast<const Cont_resp_update_item*>(&a)) {
        auto* y = dynamic_cast<const Cont_resp_update_item*>(&b);
        return y && (x->resp & 0xFF) == y->resp;
    }
    if (auto* x = dynamic_cast<const Result_update_item*>(&a)) {
        auto* y = dynamic_cast<const Result_update_item*>(&b);
        return y && x->fe == y->fe && x->re == y->re;
    }
    return dynamic_cast<const Cancel_req_update_item*>(&b) != nullptr;
}

constexpr size_t kRoundTripLimit = 60000;

// The run of one item decoder over arbitrary payload bytes.
inline int Run_decoder(uint32_t type, Extract_fn extract, const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > Sync_rpc::kMaxPayload) return 0;
    // A heap copy of exactly the input, so that any read past it is caught.
    const std::vector<uint8_t> payload(data, data + size);
    const Rpc_header header{Sync_rpc::kVersion, type, static_cast<uint32_t>(size)};
    Item_list decoded;
    const size_t n = extract(payload.data(), header, decoded.items, nullptr);
    FUZZ_CHECK(n == decoded.items.size());
    FUZZ_CHECK(n <= Sync_rpc::kMaxItemsPerPayload);
    // Within this size every element of an item re-encodes inside the
    // window that variable-length elements must end in.
    const bool round_trip = size <= kRoundTripLimit;
    for (Update_item* item : decoded.items) {
        FUZZ_CHECK(item->place == EVI_INQ);
        FUZZ_CHECK(item->type == static_cast<int32_t>(type));
        if (!round_trip) continue;
        const std::vector<uint8_t> first = Encode(item);
        if (first.empty()) continue;  // an attribute block too large to send
        Item_list once;
        FUZZ_CHECK(
            extract(first.data(), Rpc_header{1, type, static_cast<uint32_t>(first.size())}, once.items, nullptr) == 1);
        FUZZ_CHECK(Same_swapped(*item, *once.items.front()));
        // Swapped twice, the item is back: its bytes are the first ones.
        const std::vector<uint8_t> second = Encode(once.items.front());
        Item_list twice;
        FUZZ_CHECK(extract(second.data(), Rpc_header{1, type, static_cast<uint32_t>(second.size())}, twice.items,
                           nullptr) == 1);
        FUZZ_CHECK(Encode(twice.items.front()) == first);
    }
    return 0;
}

}  // namespace syncfuzz
