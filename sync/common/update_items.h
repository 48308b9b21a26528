// Update items: what one engine tells the other about a snapshot record (a
// metadata, content or cancel request, a metadata or content response, a
// transfer result, or a whole commit journal). Made locally for the out
// queue (place EVI_OUTQ) or decoded from the peer for the in queue (place
// EVI_INQ).
//
// Each class has a local constructor (every base field, then its own) and a
// receive constructor (a template item's base fields, then its own), used
// by the peer decoders.
//
// Thread rule: an item belongs to one thread at a time and has no lock.
#pragma once

#include <cstdint>
#include <ostream>

#include "event_item.h"
#include "sync_types.h"

class Snap_journal;

class Update_item : public Event_item {
public:
    Update_item(int32_t place, int32_t type, uint64_t rq_no, int32_t flag, uint64_t recid, uint64_t peer_recid,
                uint64_t cv, uint64_t pcv);

    // "[(rq_no=..)(place)(type)f(flag)r(..)pr(..)cv(..)pcv(..)]".
    void Dump(std::ostream& out) const override;

    int32_t type;  // SMSG_*
    uint64_t rq_no;
    int32_t flag;  // SMSG_FLAG_*
    uint64_t recid;
    uint64_t peer_recid;
    uint64_t cv;
    uint64_t pcv;

protected:
    // The dump up to the pcv value, without the closing ")]".
    void Dump_common(std::ostream& out) const;
};

class Meta_req_update_item : public Update_item {
public:
    Meta_req_update_item(int32_t place, int32_t type, uint64_t rq_no, int32_t flag, uint64_t recid, uint64_t peer_recid,
                         uint64_t cv, uint64_t pcv, uint64_t mrs, const Sync_meta& cm, const Sync_meta& pm);
    Meta_req_update_item(const Update_item& tmpl, uint64_t mrs, const Sync_meta& cm, const Sync_meta& pm);
    void Dump(std::ostream& out) const override;

    uint64_t mrs;  // sequence number of the change the request reports
    Sync_meta cm;  // before the change
    Sync_meta pm;  // after the change
};

class Cont_req_update_item : public Update_item {
public:
    Cont_req_update_item(int32_t place, int32_t type, uint64_t rq_no, int32_t flag, uint64_t recid, uint64_t peer_recid,
                         uint64_t cv, uint64_t pcv, const Sync_content& cc, const Sync_content& pc,
                         const Xattrs_ref& cxattrs, const Xattrs_ref& pxattrs, uint64_t snid);
    Cont_req_update_item(const Update_item& tmpl, const Sync_content& cc, const Sync_content& pc,
                         const Xattrs_ref& cxattrs, const Xattrs_ref& pxattrs, uint64_t snid);
    void Dump(std::ostream& out) const override;

    Sync_content cc;     // before the change
    Sync_content pc;     // after the change
    Xattrs_ref cxattrs;  // attributes before the change
    Xattrs_ref pxattrs;  // attributes after the change
    uint64_t snid;
};

class Cancel_req_update_item : public Update_item {
public:
    Cancel_req_update_item(int32_t place, int32_t type, uint64_t rq_no, int32_t flag, uint64_t recid,
                           uint64_t peer_recid, uint64_t cv, uint64_t pcv);
    explicit Cancel_req_update_item(const Update_item& tmpl);
};

class Meta_resp_update_item : public Update_item {
public:
    Meta_resp_update_item(int32_t place, int32_t type, uint64_t rq_no, int32_t flag, uint64_t recid,
                          uint64_t peer_recid, uint64_t cv, uint64_t pcv, uint64_t mrs, const Sync_meta& ncm);
    Meta_resp_update_item(const Update_item& tmpl, uint64_t mrs, const Sync_meta& ncm);
    void Dump(std::ostream& out) const override;

    uint64_t mrs;   // of the request it answers
    Sync_meta ncm;  // the new current metadata
};

class Cont_resp_update_item : public Update_item {
public:
    Cont_resp_update_item(int32_t place, int32_t type, uint64_t rq_no, int32_t flag, uint64_t recid,
                          uint64_t peer_recid, uint64_t cv, uint64_t pcv, int32_t resp);
    Cont_resp_update_item(const Update_item& tmpl, int32_t resp);

    int32_t resp;  // the content-response value; one byte on the wire
};

class Result_update_item : public Update_item {
public:
    Result_update_item(int32_t place, int32_t type, uint64_t rq_no, int32_t flag, uint64_t recid, uint64_t peer_recid,
                       uint64_t cv, uint64_t pcv, uint32_t fe, uint32_t re);
    Result_update_item(const Update_item& tmpl, uint32_t fe, uint32_t re);
    void Dump(std::ostream& out) const override;

    uint32_t fe;  // the finished transfer's two outcome codes
    uint32_t re;
};

// The local journal to send; the item does not own it.
class Send_journal_update_item : public Update_item {
public:
    explicit Send_journal_update_item(Snap_journal* journal);
    // "[jrnl(size=<entries>)]".
    void Dump(std::ostream& out) const override;

    Snap_journal* journal;
};

// The peer's journal to replay; owned by the item and deleted with it.
class Half_final_commit_replay_update_item : public Update_item {
public:
    explicit Half_final_commit_replay_update_item(Snap_journal* journal);
    ~Half_final_commit_replay_update_item() override;
    Half_final_commit_replay_update_item(const Half_final_commit_replay_update_item&) = delete;
    Half_final_commit_replay_update_item& operator=(const Half_final_commit_replay_update_item&) = delete;
    void Dump(std::ostream& out) const override;

    Snap_journal* journal;
};
