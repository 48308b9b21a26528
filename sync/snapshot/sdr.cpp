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
