// The journal codec: sizes, the exact byte layout, the side swap of a decode,
// buffers that end early at every length, announced counts the buffer cannot
// hold, and the entry dump.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "snap_journal.h"
#include "sync_result_codes.h"

namespace {

// Journals are built from entries, encoded into a buffer of exactly encoded_size bytes and decoded
// into another journal, whose contents are replaced. Add keeps the size and both maxima current,
// so the buffer can be allocated before Encode runs. Numbers travel with the high byte first, and
// each text follows a four-byte length. Decoding exchanges the local and peer ids and versions,
// because the receiver sees the sender as its peer.
Snap_journal_entry Entry(uint64_t rid, uint64_t cmv, uint64_t prid, uint64_t pcv, std::string path,
                         std::string attrs = "", std::string err = "") {
    Snap_journal_entry e;
    e.record_id = rid;
    e.commit_version = cmv;
    e.peer_record_id = prid;
    e.peer_commit_version = pcv;
    // The fixed values differ from one another, so that two exchanged fields would show up in the
    // layout test.
    e.meta_seq_no = 77;
    e.op = 7;
    e.flag = 4;
    e.meta_ftype = 2;
    e.meta_parentrid = 1;
    e.meta_path = std::move(path);
    e.meta_attrs = std::move(attrs);
    e.errmsg = std::move(err);
    return e;
}

std::vector<uint8_t> Encoded(const Snap_journal& j) {
    // Encode checks the capacity it is given, so the buffer takes its size from the journal
    // itself.
    std::vector<uint8_t> out(j.encoded_size);
    EXPECT_EQ(0, j.Encode(out.data(), static_cast<uint32_t>(out.size()), nullptr));
    return out;
}

TEST(SnapJournal, EmptyJournalIsTheHeaderAndDecodesWithMaximaSwapped) {
    Snap_journal j;
    j.max_commit_version = 9;
    j.max_peer_commit_version = 4;
    // The header is a 4-byte count and two 8-byte maxima: 4 + 8 + 8 = 20.
    EXPECT_EQ(20u, j.encoded_size);
    const std::vector<uint8_t> bytes = Encoded(j);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 4}), bytes);

    Snap_journal back;
    // The stale entry brings the size to 20 + 63 + 6 = 89. Decode must both drop it and bring the
    // size back to 20.
    back.Add(Entry(1, 1, 1, 1, "/stale"));
    ASSERT_EQ(0, back.Decode(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_TRUE(back.entries.empty());
    EXPECT_EQ(4u, back.max_commit_version);
    EXPECT_EQ(9u, back.max_peer_commit_version);
    EXPECT_EQ(20u, back.encoded_size);
}

TEST(SnapJournal, OneEntryLayoutIsExact) {
    Snap_journal j;
    // Ids with two different non-zero bytes reveal the byte order, which a small number in a
    // single byte would not pin down as clearly.
    j.Add(Entry(0x0102, 5, 0x0304, 6, "/a", "b", ""));
    // The fixed part of an entry is five 8-byte numbers, three single bytes, the 8-byte parent id
    // and three 4-byte lengths: 40 + 3 + 8 + 12 = 63. The texts add 2 + 1 + 0 bytes, without
    // terminators.
    ASSERT_EQ(20u + 63u + 3u, j.encoded_size);
    const std::vector<uint8_t> bytes = Encoded(j);
    const std::vector<uint8_t> expected = {0, 0, 0, 1,                   // count
                                           0, 0, 0, 0, 0,   0,   0, 5,   // max commit version
                                           0, 0, 0, 0, 0,   0,   0, 6,   // max peer commit version
                                           0, 0, 0, 0, 0,   0,   1, 2,   // record_id
                                           0, 0, 0, 0, 0,   0,   0, 5,   // commit_version
                                           0, 0, 0, 0, 0,   0,   3, 4,   // peer_record_id
                                           0, 0, 0, 0, 0,   0,   0, 6,   // peer_commit_version
                                           0, 0, 0, 0, 0,   0,   0, 77,  // meta_seq_no
                                           7, 4, 2,                      // op, flag, meta_ftype
                                           0, 0, 0, 0, 0,   0,   0, 1,   // meta_parentrid
                                           0, 0, 0, 2, '/', 'a',         // path
                                           0, 0, 0, 1, 'b',              // attributes
                                           0, 0, 0, 0};                  // error message
    EXPECT_EQ(expected, bytes);
}

TEST(SnapJournal, EmptyTextsTake83BytesAndOneByteShortIsRefused) {
    Snap_journal j;
    j.Add(Entry(1, 2, 3, 4, ""));
    ASSERT_EQ(83u, j.encoded_size);
    // The filler byte would reveal a partial write, so the size has to be checked before the first
    // byte goes out.
    std::vector<uint8_t> small(82, 0xEE);
    EXPECT_EQ(SYNC_ERR_BUFFER, j.Encode(small.data(), 82, nullptr));
    EXPECT_EQ(std::vector<uint8_t>(82, 0xEE), small);  // nothing written
    std::vector<uint8_t> bytes = Encoded(j);
    ASSERT_EQ(83u, bytes.size());
    // The cut takes the last byte of the error length, leaving 62 bytes where the entry needs 63.
    bytes.resize(82);
    Snap_journal back;
    EXPECT_EQ(SYNC_ERR_BUFFER, back.Decode(bytes.data(), 82));
}

TEST(SnapJournal, RoundTripSwapsSidesAndKeepsOrder) {
    Snap_journal j;
    j.Add(Entry(10, 100, 20, 200, "/dir", "16877", ""));
    j.Add(Entry(11, 150, 21, 120, "/dir/f", "33188", "disk full"));
    // Text lengths count bytes, not characters: this path takes four bytes for three characters.
    j.Add(Entry(12, 90, 0, 0, "/x\xC3\xA9", "", ""));
    // Each maximum is tracked on its own: 150 comes from the second entry and 200 from the first.
    EXPECT_EQ(150u, j.max_commit_version);
    EXPECT_EQ(200u, j.max_peer_commit_version);
    const std::vector<uint8_t> bytes = Encoded(j);

    Snap_journal back;
    ASSERT_EQ(0, back.Decode(bytes.data(), static_cast<uint32_t>(bytes.size())));
    ASSERT_EQ(3u, back.entries.size());
    EXPECT_EQ(200u, back.max_commit_version);
    EXPECT_EQ(150u, back.max_peer_commit_version);
    EXPECT_EQ(j.encoded_size, back.encoded_size);
    for (size_t i = 0; i < 3; ++i) {
        const Snap_journal_entry& a = j.entries[i];
        const Snap_journal_entry& b = back.entries[i];
        EXPECT_EQ(a.record_id, b.peer_record_id);
        EXPECT_EQ(a.peer_record_id, b.record_id);
        EXPECT_EQ(a.commit_version, b.peer_commit_version);
        EXPECT_EQ(a.peer_commit_version, b.commit_version);
        // Swapping the two pairs back allows one comparison of the whole entry, which also covers
        // the fields that decoding must leave alone.
        Snap_journal_entry unswapped = b;
        std::swap(unswapped.record_id, unswapped.peer_record_id);
        std::swap(unswapped.commit_version, unswapped.peer_commit_version);
        EXPECT_EQ(a, unswapped) << i;
    }
    // Trailing bytes are ignored.
    std::vector<uint8_t> longer = bytes;
    // The announced count decides where decoding ends, not the length of the buffer.
    longer.insert(longer.end(), {1, 2, 3});
    Snap_journal again;
    ASSERT_EQ(0, again.Decode(longer.data(), static_cast<uint32_t>(longer.size())));
    EXPECT_EQ(back.entries, again.entries);
}

// Every cut of a valid journal is refused, each from an exact-size heap copy
// so that a read past the end would be caught by the sanitizers. A buffer too
// short for the announced count's fixed parts is refused before any entry is
// read; past that, the entries complete before the cut stay.
TEST(SnapJournal, EveryTruncationIsRefused) {
    Snap_journal j;
    j.Add(Entry(1, 1, 2, 2, "/p", "a", "e"));
    j.Add(Entry(3, 3, 4, 4, "/longer/path", "", "err"));
    const std::vector<uint8_t> bytes = Encoded(j);
    // The whole journal takes 146 + 4 + 15 = 165 bytes. The first entry ends at byte 87, yet cuts
    // from 87 to 145 still yield no entry, because two fixed parts need 146 bytes.
    const uint32_t room_for_two = 20 + 2 * 63;
    for (uint32_t len = 0; len < bytes.size(); ++len) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + len);
        Snap_journal back;
        // The empty cut is passed as a null pointer, so the length must be checked before the
        // pointer is used.
        EXPECT_EQ(SYNC_ERR_BUFFER, back.Decode(cut.empty() ? nullptr : cut.data(), len)) << len;
        if (len >= room_for_two)
            EXPECT_EQ(1u, back.entries.size()) << len;
        else
            EXPECT_TRUE(back.entries.empty()) << len;
    }
}

TEST(SnapJournal, AnnouncedCountsOrLengthsBeyondTheBufferAreRefused) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"count of 2^32-1 in a header",
         std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"count of 2 with room for one",
         [] {
             // Two entries need at least 146 bytes and this buffer has 145. Index 3 is the low
             // byte of the count.
             std::vector<uint8_t> b(20 + 63 + 62, 0);
             b[3] = 2;
             return b;
         }()},
        {"path length of 2^32-1",
         [] {
             std::vector<uint8_t> b(20 + 63, 0);
             b[3] = 1;
             // The path length sits 51 bytes into the entry, after 40 + 3 + 8 bytes of numbers.
             // The count passes, so the length check has to refuse it. An end computed in 32 bits
             // as 75 + 4294967295 would wrap to 74 and seem to fit.
             for (int i = 0; i < 4; ++i) b[20 + 51 + i] = 0xFF;
             return b;
         }()},
        {"error length one past the end",
         [] {
             std::vector<uint8_t> b(20 + 63 + 2, 0);
             b[3] = 1;
             // With empty path and attributes, offset 62 is the low byte of the error length. It
             // announces 3 bytes where 2 remain.
             b[20 + 62] = 3;
             return b;
         }()},
    };
    for (const auto& c : cases) {
        Snap_journal back;
        EXPECT_EQ(SYNC_ERR_BUFFER, back.Decode(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.what;
        EXPECT_TRUE(back.entries.empty()) << c.what;
    }
    // A refused count reserves nothing.
    Snap_journal back;
    EXPECT_EQ(SYNC_ERR_BUFFER, back.Decode(cases[0].bytes.data(), 20));
    // Reserving room by the announced count before checking it would ask for over four billion
    // entries.
    EXPECT_EQ(0u, back.entries.capacity());
}

TEST(SnapJournal, EntryDump) {
    std::ostringstream out;
    Snap_journal_entry_dump(out, Entry(5, 6, 7, 8, "/d/f"));
    // The dump prints the peer id before the commit version, so the arguments 5, 6, 7, 8 appear as
    // 5, 7, 6, 8. The codes 7, 4 and 2 set by Entry come out as names.
    EXPECT_EQ("(J:rid=5;pid=7;cmv=6;pcv=8;msq=77;op=SMSG_RESP_META;fl=SMSG_FLAG_UPDATE;(ft=FT_FILE;parid=1;path=/d/f))",
              out.str());
}

}  // namespace
