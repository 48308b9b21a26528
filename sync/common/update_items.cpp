// Construction and log dumps of the update items.
#include "update_items.h"

#include "snap_journal.h"

// Stores the values as given, without checking them. The place goes to the Event_item base, the
// rest stays here.
Update_item::Update_item(int32_t place_, int32_t type_, uint64_t rq_no_, int32_t flag_, uint64_t recid_,
                         uint64_t peer_recid_, uint64_t cv_, uint64_t pcv_)
    : Event_item(place_),
      type(type_),
      rq_no(rq_no_),
      flag(flag_),
      recid(recid_),
      peer_recid(peer_recid_),
      cv(cv_),
      pcv(pcv_) {}

// Leaves the last bracket open so that a subclass can go on with its own fields. With rq_no 5,
// recid 7, peer_recid 9, cv 2 and pcv 1 the text ends in "r(7)pr(9)cv(2)pcv(1", and the caller
// must write the ")" first.
void Update_item::Dump_common(std::ostream& out) const {
    out << "[(rq_no=" << rq_no << ")(";
    // The print helpers return the stream, which lets the closing text be chained to their call.
    Event_item_place_name(out, place) << ")(";
    Print_smsg_type(out, type) << ")f(";
    Print_smsg_flag(out, flag) << ")r(" << recid << ")pr(" << peer_recid << ")cv(" << cv << ")pcv(" << pcv;
}

void Update_item::Dump(std::ostream& out) const {
    Dump_common(out);
    // Closes both the pcv bracket and the outer one that Dump_common opened.
    out << ")]";
}

Meta_req_update_item::Meta_req_update_item(int32_t place_, int32_t type_, uint64_t rq_no_, int32_t flag_,
                                           uint64_t recid_, uint64_t peer_recid_, uint64_t cv_, uint64_t pcv_,
                                           uint64_t mrs_, const Sync_meta& cm_, const Sync_meta& pm_)
    : Update_item(place_, type_, rq_no_, flag_, recid_, peer_recid_, cv_, pcv_), mrs(mrs_), cm(cm_), pm(pm_) {}

// Copies the whole base part of tmpl, its place included. If tmpl is really a subclass object,
// only its Update_item fields are taken over.
Meta_req_update_item::Meta_req_update_item(const Update_item& tmpl, uint64_t mrs_, const Sync_meta& cm_,
                                           const Sync_meta& pm_)
    : Update_item(tmpl), mrs(mrs_), cm(cm_), pm(pm_) {}

// Continues the open pcv bracket: with pcv 1 and mrs 3 the line goes on as "pcv(1)mrs(3)cm(", then
// both metadata values and the final ")]".
void Meta_req_update_item::Dump(std::ostream& out) const {
    Dump_common(out);
    out << ")mrs(" << mrs << ")cm(";
    Print_meta(out, cm) << ")pm(";
    Print_meta(out, pm) << ")]";
}

Cont_req_update_item::Cont_req_update_item(int32_t place_, int32_t type_, uint64_t rq_no_, int32_t flag_,
                                           uint64_t recid_, uint64_t peer_recid_, uint64_t cv_, uint64_t pcv_,
                                           const Sync_content& cc_, const Sync_content& pc_, const Xattrs_ref& cxattrs_,
                                           const Xattrs_ref& pxattrs_, uint64_t snid_)
    : Update_item(place_, type_, rq_no_, flag_, recid_, peer_recid_, cv_, pcv_),
      cc(cc_),
      pc(pc_),
      cxattrs(cxattrs_),
      pxattrs(pxattrs_),
      snid(snid_) {}

Cont_req_update_item::Cont_req_update_item(const Update_item& tmpl, const Sync_content& cc_, const Sync_content& pc_,
                                           const Xattrs_ref& cxattrs_, const Xattrs_ref& pxattrs_, uint64_t snid_)
    : Update_item(tmpl), cc(cc_), pc(pc_), cxattrs(cxattrs_), pxattrs(pxattrs_), snid(snid_) {}

// Prints the two contents and snid but not the attribute sets, so two items that differ only in
// cxattrs or pxattrs give the same text.
void Cont_req_update_item::Dump(std::ostream& out) const {
    Dump_common(out);
    out << ")cc(";
    Print_content(out, cc) << ")pc(";
    Print_content(out, pc) << ")snid(" << snid << ")]";
}

// Adds no field to the base, so a cancel request is told apart by its class and its type value,
// and it is logged by the inherited Dump.
Cancel_req_update_item::Cancel_req_update_item(int32_t place_, int32_t type_, uint64_t rq_no_, int32_t flag_,
                                               uint64_t recid_, uint64_t peer_recid_, uint64_t cv_, uint64_t pcv_)
    : Update_item(place_, type_, rq_no_, flag_, recid_, peer_recid_, cv_, pcv_) {}

Cancel_req_update_item::Cancel_req_update_item(const Update_item& tmpl) : Update_item(tmpl) {}

Meta_resp_update_item::Meta_resp_update_item(int32_t place_, int32_t type_, uint64_t rq_no_, int32_t flag_,
                                             uint64_t recid_, uint64_t peer_recid_, uint64_t cv_, uint64_t pcv_,
                                             uint64_t mrs_, const Sync_meta& ncm_)
    : Update_item(place_, type_, rq_no_, flag_, recid_, peer_recid_, cv_, pcv_), mrs(mrs_), ncm(ncm_) {}

Meta_resp_update_item::Meta_resp_update_item(const Update_item& tmpl, uint64_t mrs_, const Sync_meta& ncm_)
    : Update_item(tmpl), mrs(mrs_), ncm(ncm_) {}

// Prints only the new metadata, since a response carries no before and after pair as the request
// does.
void Meta_resp_update_item::Dump(std::ostream& out) const {
    Dump_common(out);
    out << ")mrs(" << mrs << ")ncm(";
    Print_meta(out, ncm) << ")]";
}

Cont_resp_update_item::Cont_resp_update_item(int32_t place_, int32_t type_, uint64_t rq_no_, int32_t flag_,
                                             uint64_t recid_, uint64_t peer_recid_, uint64_t cv_, uint64_t pcv_,
                                             int32_t resp_)
    : Update_item(place_, type_, rq_no_, flag_, recid_, peer_recid_, cv_, pcv_), resp(resp_) {}

// This class keeps the base Dump, so resp does not show in the log text.
Cont_resp_update_item::Cont_resp_update_item(const Update_item& tmpl, int32_t resp_) : Update_item(tmpl), resp(resp_) {}

Result_update_item::Result_update_item(int32_t place_, int32_t type_, uint64_t rq_no_, int32_t flag_, uint64_t recid_,
                                       uint64_t peer_recid_, uint64_t cv_, uint64_t pcv_, uint32_t fe_, uint32_t re_)
    : Update_item(place_, type_, rq_no_, flag_, recid_, peer_recid_, cv_, pcv_), fe(fe_), re(re_) {}

Result_update_item::Result_update_item(const Update_item& tmpl, uint32_t fe_, uint32_t re_)
    : Update_item(tmpl), fe(fe_), re(re_) {}

// Both codes are written as plain numbers, without a name lookup like the one used for type and
// flag.
void Result_update_item::Dump(std::ostream& out) const {
    Dump_common(out);
    out << ")fe(" << fe << ")re(" << re << ")]";
}

namespace {

// Shared by both journal items. A null journal prints as size 0, the same text as an empty one, so
// the log does not tell them apart.
void Dump_journal(std::ostream& out, const Snap_journal* journal) {
    out << "[jrnl(size=" << (journal ? journal->entries.size() : 0) << ")]";
}

}  // namespace

// A journal concerns no single record, so the request number, record ids and versions are all
// zero. Place, type and flag are fixed here, and the caller gives only the journal, which must
// outlive the item's use of it.
Send_journal_update_item::Send_journal_update_item(Snap_journal* journal_)
    : Update_item(EVI_OUTQ, SMSG_JOURNAL, 0, SMSG_FLAG_SYNCD, 0, 0, 0, 0), journal(journal_) {}

// Skips Dump_common, so the fixed base fields do not appear.
void Send_journal_update_item::Dump(std::ostream& out) const { Dump_journal(out, journal); }

// Same base values as the sending item except for the place, which is the in queue. From here on
// the item owns the journal, so the caller must not delete it.
Half_final_commit_replay_update_item::Half_final_commit_replay_update_item(Snap_journal* journal_)
    : Update_item(EVI_INQ, SMSG_JOURNAL, 0, SMSG_FLAG_SYNCD, 0, 0, 0, 0), journal(journal_) {}

// Defined in this file because the header only forward-declares Snap_journal, and the delete needs
// the full type to run its destructor. Null is fine. Code that takes the journal out of the item
// must set the field to null, or it is deleted here.
Half_final_commit_replay_update_item::~Half_final_commit_replay_update_item() { delete journal; }

void Half_final_commit_replay_update_item::Dump(std::ostream& out) const { Dump_journal(out, journal); }
