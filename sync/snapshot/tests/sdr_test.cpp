// The snapshot record: its defaults, its dump, the stored forms of the scan
// and candidate flags against S and C, its counting values and the sharing
// of attribute tables between copies.
#include <gtest/gtest.h>

#include <sstream>

#include "sdr.h"

namespace {

std::string Dump(const Sdr& r) {
    std::ostringstream out;
    Sdr_dump(out, r);
    return out.str();
}

// The size test has to come first: with a tail longer than the text the subtraction would wrap
// around and compare() would throw std::out_of_range.
bool Ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Sdr, DefaultsAndDump) {
    Sdr r;
    EXPECT_EQ(SS_NIL, r.state);
    EXPECT_EQ(0, r.c_meta.type);
    EXPECT_EQ(FT_NIL, r.counted_type);
    // -1 stands for a recursive time that was never set, and the dump below prints it as it is:
    // RecMtime=-1.
    EXPECT_EQ(-1, r.recursive_mtime);
    EXPECT_FALSE(r.in_db);
    // Whatever else it holds, a record without ids is empty.
    r.message = "something";
    r.state = SS_SYNCD;
    EXPECT_EQ("{EMPTY}", Dump(r));

    // A single id is enough to get the full dump. Only its head, its tail and one stretch in
    // between are compared, so the parts not quoted here may change without failing the test.
    Sdr only_id;
    only_id.record_id = 5;
    const std::string text = Dump(only_id);
    EXPECT_EQ(0u, text.find("{[recid=5 nid=0 peer_rid=0 version=0 state=SS_NIL C=[[")) << text;
    EXPECT_TRUE(Ends_with(text, " Del=0 Dfc=0 SNV=0 SRQ=0 CIP=0 msg={} InD=0 RecMtime=-1]}")) << text;
    EXPECT_NE(std::string::npos, text.find(" RQ=0 PPC=[0,'',0,0] Pnid=0 [0:0] Cmv=0 Pcv=0")) << text;

    Sdr full;
    // The node id alone, with record_id still 0, also makes the record count as not empty.
    full.nodeid = 9;
    full.tobe_deleted = full.scn_required = full.in_db = true;
    full.message = "m";
    full.recursive_mtime = 77;
    EXPECT_TRUE(Ends_with(Dump(full), " Del=1 Dfc=0 SNV=0 SRQ=1 CIP=0 msg={m} InD=1 RecMtime=77]}")) << Dump(full);
}

TEST(Sdr, FlagEncodingsAgainstScanAndCandidateValues) {
    const uint64_t s = 8, c = 4;
    const struct {
        bool flag;
        uint64_t not_visited, required, candidate;
    } cases[] = {{true, 7, 8, 4}, {false, 8, 7, 0}};
    // With S=8 the two scan flags are stored the opposite way round: "not visited" is S-1=7 when
    // true and S=8 when false, "required" is 8 when true and 7 when false. The candidate flag is
    // C=4 or 0.
    for (const auto& k : cases) {
        EXPECT_EQ(k.not_visited, Encode_scn_not_visited(k.flag, s));
        EXPECT_EQ(k.required, Encode_scn_required(k.flag, s));
        EXPECT_EQ(k.candidate, Encode_candidate_in_prog(k.flag, c));
        EXPECT_EQ(k.flag, Decode_scn_not_visited(k.not_visited, s));
        EXPECT_EQ(k.flag, Decode_scn_required(k.required, s));
        EXPECT_EQ(k.flag, Decode_candidate_in_prog(k.candidate, c));
    }
    // Raising S makes a record stored as visited under the old value not
    // visited and not scan-required, without touching it.
    EXPECT_TRUE(Decode_scn_not_visited(Encode_scn_not_visited(false, s), s + 1));
    // Both encodings stored 8. Read against 9, that value is no longer the current S, so one raise
    // of S changes the meaning of all such rows at once.
    EXPECT_FALSE(Decode_scn_required(Encode_scn_required(true, s), s + 1));
}

TEST(Sdr, SettledStatesAndCountingValues) {
    // The settled states form one closed range of numbers, 19 to 22. The loop runs past both ends,
    // so a state inserted or renumbered around the borders shows up here.
    for (int state = 0; state <= 24; ++state)
        EXPECT_EQ(state >= 19 && state <= 22, Sdr_is_settled_state(state)) << state;

    Sdr r;
    EXPECT_EQ(FT_NIL, Sdr_counting_type(r));
    EXPECT_EQ(0, Sdr_counting_size(r));
    r.c_meta.type = FT_ABSENT;
    r.p_meta.type = FT_FILE;
    r.f_meta.type = FT_DIR;
    // An absent c_meta is passed over and p_meta decides. The directory in f_meta is not reached.
    EXPECT_EQ(FT_FILE, Sdr_counting_type(r));
    // The sizes are filled in from the last choice to the first, so each new one takes over from
    // the one before: 30 from f_cont, then 20 from p_cont, then 10 from c_cont.
    r.f_cont = Sync_content(30, "", 3, 0);
    EXPECT_EQ(30, Sdr_counting_size(r));
    r.p_cont = Sync_content(20, "", 2, 0);
    EXPECT_EQ(20, Sdr_counting_size(r));
    r.c_cont = Sync_content(10, "", 1, 0);
    EXPECT_EQ(10, Sdr_counting_size(r));
}

TEST(Sdr, CopiesShareAttributeTables) {
    // On the heap, so that the original can be destroyed while its two copies live on.
    auto* a = new Sdr();
    a->record_id = 3;
    a->pending_xattrs = Xattrs_ref::Adopt(nullptr);
    a->c_meta.xattrs = Xattrs_ref::Adopt(nullptr);
    Xattrs_holder* pending = a->pending_xattrs.Holder();
    Sdr b(*a);
    Sdr c;
    c = *a;
    EXPECT_EQ(pending, b.pending_xattrs.Holder());
    EXPECT_EQ(pending, c.pending_xattrs.Holder());
    // The three shares are a, b by copy construction and c by assignment. Deleting a must take
    // away exactly one and leave the holder itself alive.
    EXPECT_EQ(3, b.pending_xattrs.Share_count());
    EXPECT_EQ(3, b.c_meta.xattrs.Share_count());
    delete a;
    EXPECT_EQ(2, b.pending_xattrs.Share_count());
    EXPECT_EQ(pending, b.pending_xattrs.Holder());
    EXPECT_EQ(3u, c.record_id);
}

}  // namespace
