#include "sdr.h"

Sdr::Sdr() {
    // A new record's parts have no type yet.
    c_meta.type = 0;
    p_meta.type = 0;
    f_meta.type = 0;
}

int32_t Sdr_counting_type(const Sdr& r) {
    for (int32_t type : {r.c_meta.type, r.p_meta.type, r.f_meta.type})
        if (type != 0 && type != FT_ABSENT) return type;
    return FT_NIL;
}

int64_t Sdr_counting_size(const Sdr& r) {
    if (r.c_cont.mtime != 0) return static_cast<int64_t>(r.c_cont.size);
    if (r.p_cont.mtime != 0) return static_cast<int64_t>(r.p_cont.size);
    if (r.f_cont.mtime != 0) return static_cast<int64_t>(r.f_cont.size);
    return 0;
}

void Sdr_set_commit_version(Sdr& r, uint64_t value) {
    if (r.commit_version != value) r.changed_field |= Sdr_bit(SDR_BIT_COMMIT_VERSION);
    r.commit_version = value;
}

namespace {

template <class T>
void Assign(Sdr& r, T& field, const T& value, int bit) {
    if (field == value) return;
    field = value;
    r.changed_field |= Sdr_bit(bit);
}

void Assign_meta(Sdr& r, Sync_meta& field, const Sync_meta& meta, const int bits[9]) {
    Assign(r, field.type, meta.type, bits[0]);
    Assign(r, field.parentrid, meta.parentrid, bits[1]);
    Assign(r, field.path, meta.path, bits[2]);
    Assign(r, field.attrs, meta.attrs, bits[3]);
    Assign(r, field.uid, meta.uid, bits[4]);
    Assign(r, field.gid, meta.gid, bits[5]);
    Assign(r, field.mtime, meta.mtime, bits[6]);
    Assign(r, field.atime, meta.atime, bits[7]);
    Assign(r, field.ctime, meta.ctime, bits[8]);
    field.xattrs = meta.xattrs;  // the digest of every table is 0: no mark
}

// ns_bit: the column of the nanoseconds; -1 where the part keeps them only
// while the record is in memory.
void Assign_content(Sdr& r, Sync_content& field, const Sync_content& content, int first_bit, int ns_bit = -1) {
    Assign(r, field.size, content.size, first_bit);
    Assign(r, field.checksum, content.checksum, first_bit + 1);
    Assign(r, field.mtime, content.mtime, first_bit + 2);
    Assign(r, field.timestamp, content.timestamp, first_bit + 3);
    if (ns_bit >= 0)
        Assign(r, field.mtime_ns, content.mtime_ns, ns_bit);
    else
        field.mtime_ns = content.mtime_ns;
}

const int kCMetaBits[9] = {SDR_BIT_C_META_TYPE,  SDR_BIT_C_META_PARENTRID, SDR_BIT_C_META_PATH,
                           SDR_BIT_C_META_ATTRS, SDR_BIT_C_META_UID,       SDR_BIT_C_META_GID,
                           SDR_BIT_C_META_MTIME, SDR_BIT_C_META_ATIME,     SDR_BIT_C_META_CTIME};
const int kFMetaBits[9] = {SDR_BIT_F_META_TYPE,  SDR_BIT_F_META_PARENTRID, SDR_BIT_F_META_PATH,
                           SDR_BIT_F_META_ATTRS, SDR_BIT_F_META_UID,       SDR_BIT_F_META_GID,
                           SDR_BIT_F_META_MTIME, SDR_BIT_F_META_ATIME,     SDR_BIT_F_META_CTIME};

}  // namespace

void Sdr::Set_nodeid(uint64_t value) { Assign(*this, nodeid, value, SDR_BIT_NODEID); }
void Sdr::Set_peer_rid(uint64_t value) { Assign(*this, peer_rid, value, SDR_BIT_PEER_RID); }
void Sdr::Set_state(uint8_t value) { Assign(*this, state, value, SDR_BIT_STATE); }
void Sdr::Set_parent_rids(uint64_t value) {
    Assign(*this, c_meta.parentrid, value, SDR_BIT_C_META_PARENTRID);
    Assign(*this, f_meta.parentrid, value, SDR_BIT_F_META_PARENTRID);
    p_meta.parentrid = value;
}
void Sdr::Set_c_meta(const Sync_meta& meta) { Assign_meta(*this, c_meta, meta, kCMetaBits); }
void Sdr::Set_f_meta(const Sync_meta& meta) { Assign_meta(*this, f_meta, meta, kFMetaBits); }
void Sdr::Set_p_meta(const Sync_meta& meta) { p_meta = meta; }
void Sdr::Set_c_xattrs(const Xattrs_ref& xattrs) { c_meta.xattrs = xattrs; }
void Sdr::Set_f_xattrs(const Xattrs_ref& xattrs) { f_meta.xattrs = xattrs; }
void Sdr::Set_p_xattrs(const Xattrs_ref& xattrs) { p_meta.xattrs = xattrs; }
void Sdr::Set_pending_xattrs(const Xattrs_ref& xattrs) { pending_xattrs = xattrs; }
void Sdr::Set_c_content(const Sync_content& content) {
    Assign_content(*this, c_cont, content, SDR_BIT_C_CONT_SIZE, SDR_BIT_C_CONT_MTIME_NS);
}
void Sdr::Set_p_content(const Sync_content& content) { Assign_content(*this, p_cont, content, SDR_BIT_P_CONT_SIZE); }
void Sdr::Set_f_content(const Sync_content& content) {
    Assign_content(*this, f_cont, content, SDR_BIT_F_CONT_SIZE, SDR_BIT_F_CONT_MTIME_NS);
}
void Sdr::Set_pp_content(const Sync_content& content) { Assign_content(*this, pp_cont, content, SDR_BIT_PP_CONT_SIZE); }
void Sdr::Set_pcr_reqno(uint64_t value) { Assign(*this, pcr_reqno, value, SDR_BIT_PCR_REQNO); }
void Sdr::Set_meta_lastreq_no(uint64_t value) { Assign(*this, meta_lastreq_no, value, SDR_BIT_META_LASTREQ_NO); }
void Sdr::Set_peer_commit_version(uint64_t value) {
    Assign(*this, peer_commit_version, value, SDR_BIT_PEER_COMMIT_VERSION);
}
void Sdr::Set_peer_nodeid(uint64_t value) { Assign(*this, peer_nodeid, value, SDR_BIT_PEER_NODEID); }
void Sdr::Set_message(const std::string& value) { Assign(*this, message, value, SDR_BIT_MESSAGE); }

void Sdr::Set_flag(int kind, bool value) {
    switch (kind) {
    case SDR_FLAG_TOBE_DELETED: Assign(*this, tobe_deleted, value, SDR_BIT_TOBE_DELETED); break;
    case SDR_FLAG_DEFERRED_CSUM: deferred_csum = value; break;
    case SDR_FLAG_SCN_NOT_VISITED: Assign(*this, scn_not_visited, value, SDR_BIT_SCN_NOT_VISITED); break;
    case SDR_FLAG_SCN_REQUIRED: Assign(*this, scn_required, value, SDR_BIT_SCN_REQUIRED); break;
    case SDR_FLAG_CANDIDATE_IN_PROG: Assign(*this, candidate_in_prog, value, SDR_BIT_CANDIDATE_IN_PROG); break;
    default: break;
    }
}

namespace {

void Dump_part(std::ostream& out, const Sync_meta& meta, const Sync_content& content) {
    out << "[";
    Print_meta(out, meta);
    Print_content(out, content);
    out << "]";
}

}  // namespace

std::ostream& Sdr_dump(std::ostream& out, const Sdr& r) {
    if (r.record_id == 0 && r.nodeid == 0 && r.peer_rid == 0) return out << "{EMPTY}";
    out << "{[recid=" << r.record_id << " nid=" << r.nodeid << " peer_rid=" << r.peer_rid << " version=" << r.version
        << " state=";
    Print_sync_state(out, r.state);
    out << " C=";
    Dump_part(out, r.c_meta, r.c_cont);
    out << " P=";
    Dump_part(out, r.p_meta, r.p_cont);
    out << " F=";
    Dump_part(out, r.f_meta, r.f_cont);
    out << " RQ=" << r.pcr_reqno << " PPC=";
    Print_content(out, r.pp_cont);
    out << " Pnid=" << r.peer_nodeid << " [" << r.meta_lastreq_no << ":" << r.meta_lastresp_no
        << "] Cmv=" << r.commit_version << " Pcv=" << r.peer_commit_version;
    out << " Del=" << (r.tobe_deleted ? 1 : 0) << " Dfc=" << (r.deferred_csum ? 1 : 0)
        << " SNV=" << (r.scn_not_visited ? 1 : 0) << " SRQ=" << (r.scn_required ? 1 : 0)
        << " CIP=" << (r.candidate_in_prog ? 1 : 0) << " msg={" << r.message << "} InD=" << (r.in_db ? 1 : 0)
        << " RecMtime=" << r.recursive_mtime << "]}";
    return out;
}
