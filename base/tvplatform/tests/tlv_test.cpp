// TLV codec: wire bytes of both header forms, range limits, the one-shot
// reader on truncated and malformed input, and the stateful writer/reader
// with their sticky statuses and messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tvplatform/tv_tlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one entry and returns exactly its bytes. The 8 spare bytes cover the longer, 4-byte
// header, and cutting the buffer to the final offset removes the unused 0xEE filler.
Bytes Encode(uint32_t type, const Bytes& value) {
    Bytes buf(value.size() + 8, 0xEE);
    uint32_t off = 0;
    char msg[256] = "";
    EXPECT_EQ(TV_OK, tv_tlv_write(buf.data(), (uint32_t)buf.size(), &off, type, "T", (uint32_t)value.size(),
                                  value.data(), msg, sizeof msg))
        << msg;
    buf.resize(off);
    return buf;
}

// Copies the first n bytes; n must not exceed the entry size, which is why the caller asserts the
// size first.
Bytes Header(const Bytes& entry, size_t n) { return Bytes(entry.begin(), entry.begin() + n); }

}  // namespace

// The length on the wire counts the header too. A short entry of 3 bytes stores 3 + 2 = 5, and 253
// + 2 = 255 is the most one byte holds. The long form sets the top bit of a big-endian 16-bit type
// and stores a 16-bit total: 254 + 4 = 258 gives 01 02, and type 300, hex 012C, gives 81 2C.
TEST(TlvWire, HeaderFormsAndBytes) {
    struct {
        uint32_t type;
        size_t len;
        Bytes header;
    } cases[] = {
        {5, 3, {0x05, 0x05}},                // short: type, total
        {127, 253, {0x7F, 0xFF}},            // largest short entry
        {5, 254, {0x80, 0x05, 0x01, 0x02}},  // value too long for the short form
        {128, 0, {0x80, 0x80, 0x00, 0x04}},  // type too big for the short form
        {300, 0, {0x81, 0x2C, 0x00, 0x04}},
        {32767, 65531, {0xFF, 0xFF, 0xFF, 0xFF}},  // both limits
    };
    for (auto& c : cases) {
        Bytes value(c.len);
        for (size_t i = 0; i < c.len; i++) value[i] = (uint8_t)i;
        Bytes entry = Encode(c.type, value);
        // An assertion, since the comparisons below index into the entry by these sizes.
        ASSERT_EQ(c.header.size() + c.len, entry.size()) << c.type << "/" << c.len;
        EXPECT_EQ(c.header, Header(entry, c.header.size())) << c.type << "/" << c.len;
        EXPECT_TRUE(std::equal(value.begin(), value.end(), entry.begin() + c.header.size()));

        uint32_t off = 0;
        uint16_t t = 0, l = 0;
        const uint8_t* v = nullptr;
        ASSERT_EQ(TV_OK, tv_tlv_read(entry.data(), (uint32_t)entry.size(), &off, &t, &l, &v, nullptr, 0));
        EXPECT_EQ(c.type, t);
        EXPECT_EQ(c.len, l);
        // The reader hands back a pointer into the input and copies nothing, so the value lives
        // only as long as the entry buffer.
        EXPECT_EQ(entry.data() + c.header.size(), v);
        EXPECT_EQ(entry.size(), off);
    }
}

// Type 32768 would need the bit that marks the long form, and a value of 65532 bytes makes a total
// of 65536, one more than 16 bits hold. The type message prints the number in hex.
TEST(TlvWire, RangeLimitsRefusedWithMessages) {
    uint8_t buf[16];
    struct {
        uint32_t type;
        uint32_t len;
        const char* msg;
    } cases[] = {
        {32768, 0, "TLV Error (ERANGE) writing invalid type name:8000"},
        {7, 65532, "TLV Error (ERANGE) writing type name:7 with invalid len 65532"},
    };
    for (auto& c : cases) {
        uint32_t off = 0;
        char msg[256] = "";
        // The buffer has only 16 bytes, yet the answer for 65532 is TV_ERANGE: the range check
        // comes before the check for room.
        EXPECT_EQ(TV_ERANGE, tv_tlv_write(buf, sizeof buf, &off, c.type, "name", c.len, buf, msg, sizeof msg));
        EXPECT_STREQ(c.msg, msg);
        EXPECT_EQ(0u, off);
        EXPECT_EQ(TV_ERANGE, tv_tlv_write_header(buf, sizeof buf, &off, c.type, "name", c.len, msg, sizeof msg));
    }
}

TEST(TlvWire, WritesThatDoNotFit) {
    uint8_t buf[8];
    memset(buf, 0xEE, sizeof buf);
    uint8_t value[8] = {};
    char msg[256];
    // Starting in the middle of the buffer shows that room is counted from the offset, not from
    // the buffer size.
    uint32_t off = 4;
    // 2 + 3 bytes do not fit in the 4 left
    EXPECT_EQ(TV_EBUFFER, tv_tlv_write(buf, 8, &off, 1, "one", 3, value, msg, sizeof msg));
    EXPECT_STREQ("TLV Error (EBUFFER) insufficient space to write type one:1 with len 3 at offset 4/8", msg);
    EXPECT_EQ(4u, off);
    // The refusal comes before the first byte is stored, so not even the 2-byte header, which
    // would have fitted, is left behind.
    for (uint8_t b : buf) EXPECT_EQ(0xEE, b);

    // At the very end even an empty entry needs 2 header bytes. This case has a message of its
    // own, apart from the one for too little space.
    off = 8;
    EXPECT_EQ(TV_EBUFFER, tv_tlv_write(buf, 8, &off, 1, "one", 0, value, msg, sizeof msg));
    EXPECT_STREQ("TLV Error (EBUFFER) attempt to write type one:1 with len 0 at past end of buffer at offset 8/8", msg);
    EXPECT_EQ(TV_EBUFFER, tv_tlv_write_header(buf, 8, &off, 1, "one", 0, msg, sizeof msg));
    EXPECT_STREQ("TLV Error (EBUFFER) attempt to write type one:1 with len 0 past end of buffer at offset 8/8", msg);

    // The header alone would fit, but the header call reserves the whole entry.
    off = 0;
    // A value of 7 needs 2 + 7 = 9 bytes and is refused, while 6 needs exactly 8. The offset then
    // moves over the header only, to 2, where the caller is to place the value.
    EXPECT_EQ(TV_EBUFFER, tv_tlv_write_header(buf, 8, &off, 1, "one", 7, msg, sizeof msg));
    EXPECT_EQ(TV_OK, tv_tlv_write_header(buf, 8, &off, 1, "one", 6, msg, sizeof msg));
    EXPECT_EQ(2u, off);
}

// Since totals include the header, a short total below 2 or a long one below 4 cannot be valid.
// For "body cut" the total 6 promises 4 value bytes and 3 are there; for the huge length 0xFFFF -
// 4 = 65531 is promised and 1 is there.
TEST(TlvRead, TruncatedAndMalformedInput) {
    struct {
        const char* what;
        Bytes bytes;
        tv_err_t rc;
        const char* msg;
    } cases[] = {
        {"short total below 2", {0x05, 0x01}, TV_EINVAL, "TLV Error (EINVAL) invalid header at offset 0/2"},
        {"long total below 4", {0x80, 0x05, 0x00, 0x03}, TV_EINVAL, "TLV Error (EINVAL) invalid header at offset 0/4"},
        {"long header cut",
         {0x80, 0x05, 0x00},
         TV_EINVAL,
         "TLV Error (EINVAL) insufficient space to read hdr of len 4 at offset 0/3"},
        {"short header cut",
         {0x05},
         TV_EINVAL,
         "TLV Error (EINVAL) insufficient space to read hdr of len 2 at offset 0/1"},
        {"body cut",
         {0x05, 0x06, 1, 2, 3},
         TV_EINVAL,
         "TLV Error (EINVAL) insufficient space to read body of len 4 at offset 0/5 for type 5"},
        {"huge long length",
         {0x80, 0x01, 0xFF, 0xFF, 0},
         TV_EINVAL,
         "TLV Error (EINVAL) insufficient space to read body of len 65531 at offset 0/5 for type 1"},
    };
    for (auto& c : cases) {
        uint32_t off = 0;
        char msg[256] = "";
        const uint8_t* v = nullptr;
        // Type and length are passed as null: a caller may leave out the results it does not want.
        EXPECT_EQ(c.rc,
                  tv_tlv_read(c.bytes.data(), (uint32_t)c.bytes.size(), &off, nullptr, nullptr, &v, msg, sizeof msg))
            << c.what;
        EXPECT_STREQ(c.msg, msg) << c.what;
        // A failed read leaves the offset at the start of the bad entry, which is also the offset
        // the message reports.
        EXPECT_EQ(0u, off) << c.what;
    }
}

TEST(TlvRead, EndCodePastTheLastEntry) {
    // The two entries are 01 03 09 and 02 02, so the offset goes from 0 to 3 and then to 5, the
    // buffer size.
    Bytes buf = Encode(1, {9});
    Bytes two = Encode(2, {});
    buf.insert(buf.end(), two.begin(), two.end());
    uint32_t off = 0;
    uint16_t t;
    EXPECT_EQ(TV_OK, tv_tlv_read(buf.data(), (uint32_t)buf.size(), &off, &t, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(TV_OK, tv_tlv_read(buf.data(), (uint32_t)buf.size(), &off, &t, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(2, t);
    // An offset exactly at the size gives TV_EEND, not TV_EINVAL, which lets a caller tell the
    // normal end of a list from a cut entry.
    EXPECT_EQ(TV_EEND, tv_tlv_read(buf.data(), (uint32_t)buf.size(), &off, &t, nullptr, nullptr, nullptr, 0));

    tv_tlv_state st;
    EXPECT_EQ(0, tv_tlv_init(&st, buf.data(), (uint32_t)buf.size()));
    uint8_t one;
    EXPECT_EQ(TV_OK, tv_tlv_get(&st, &one, 1));
    EXPECT_EQ(9, one);
    // The empty entry is consumed with size 0, and then a null destination is accepted.
    EXPECT_EQ(TV_OK, tv_tlv_get(&st, nullptr, 0));
    EXPECT_EQ(TV_EEND, tv_tlv_get(&st, &one, 1));
}

// The entry is 03 06 01 02 03 04. A destination size on either side of 4 is refused, so a
// fixed-size field cannot be filled partly without notice, and the offset moves to 6 only on
// success.
TEST(TlvRead, ReadIntoNeedsTheExactSize) {
    Bytes buf = Encode(3, {1, 2, 3, 4});
    struct {
        uint32_t size;
        tv_err_t rc;
        const char* msg;
    } cases[] = {
        {6, TV_EINVAL, "TLV Error (EINVAL) buffer supplied to large (6>4) at offset 0/6 for type 3"},
        {2, TV_EINVAL, "TLV Error (EINVAL) buffer supplied too small (2<4) at offset 0/6 for type 3"},
        {4, TV_OK, ""},
    };
    for (auto& c : cases) {
        uint8_t dst[8];
        // The filler makes any stray write visible in the check after the read.
        memset(dst, 0xEE, sizeof dst);
        uint32_t off = 0;
        char msg[256] = "";
        EXPECT_EQ(c.rc, tv_tlv_read_into(buf.data(), (uint32_t)buf.size(), &off, dst, c.size, msg, sizeof msg));
        EXPECT_STREQ(c.msg, msg);
        EXPECT_EQ(c.rc ? 0u : 6u, off);
        // nothing lands past the destination size
        for (uint32_t i = c.size; i < sizeof dst; i++) EXPECT_EQ(0xEE, dst[i]);
        if (!c.rc) {
            EXPECT_EQ(0, memcmp(dst, buf.data() + 2, 4));
        }
    }
}

TEST(TlvWriter, PiecewiseEntryAndStickyErrors) {
    uint8_t buf[32];
    tv_tlv_state st;

    // begin 10, append 4 + 6, end
    EXPECT_EQ(0, tv_tlv_init(&st, buf, sizeof buf));
    // Begin writes the header for all 10 bytes at once, 09 0C, and moves the offset to 2; the
    // appends must then supply exactly those 10.
    ASSERT_EQ(TV_OK, tv_tlv_begin(&st, 9, "nine", 10));
    EXPECT_EQ(TV_EINPROGRESS, st.status);
    // Unlike the real errors further down, TV_EINPROGRESS does no lasting harm: the put is
    // refused, but the open entry takes its appends as before.
    EXPECT_EQ(TV_EINPROGRESS, tv_tlv_put(&st, 1, "one", 0, nullptr));  // nothing written while open
    EXPECT_EQ(TV_OK, tv_tlv_append(&st, "abcd", 4));
    EXPECT_EQ(TV_OK, tv_tlv_append(&st, "efghij", 6));
    EXPECT_EQ(TV_OK, tv_tlv_end(&st));
    EXPECT_EQ(12u, st.offset);
    EXPECT_EQ(0, memcmp(buf,
                        "\x09\x0c"
                        "abcdefghij",
                        12));
    // After a proper end the state accepts puts again: 12 + 2 header bytes + 2 value bytes = 16.
    EXPECT_EQ(TV_OK, tv_tlv_put(&st, 1, "one", 2, "xy"));
    EXPECT_EQ(16u, st.offset);

    // ending short is sticky: the next put writes nothing
    EXPECT_EQ(0, tv_tlv_init(&st, buf, sizeof buf));
    ASSERT_EQ(TV_OK, tv_tlv_begin(&st, 9, "nine", 10));
    EXPECT_EQ(TV_OK, tv_tlv_append(&st, "abcd", 4));
    // Only 4 of the announced 10 bytes were appended, so the length already written in the header
    // would be wrong.
    EXPECT_EQ(TV_EINVAL, tv_tlv_end(&st));
    EXPECT_STREQ("TLV Error (TV_EINVAL) Trying to close a tlv entry when haven't written enough bytes.", st.msg);
    uint32_t at = st.offset;
    // The put itself is valid and would fit; it returns the status stored by the failed end and
    // leaves that first message in place.
    EXPECT_EQ(TV_EINVAL, tv_tlv_put(&st, 1, "one", 2, "xy"));
    EXPECT_EQ(at, st.offset);
    EXPECT_STREQ("TLV Error (TV_EINVAL) Trying to close a tlv entry when haven't written enough bytes.", st.msg);
}

// The inline short-entry writer against the edges of the room: an entry that
// fills the buffer to its last byte goes in, one byte more does not and
// leaves the buffer and the offset as they were, and after that refusal every
// later put answers the same.
TEST(TlvWriter, ShortEntriesAtTheEdgeOfTheRoom) {
    // An entry takes 2 + len bytes: from offset 10, a length of 8 ends at 20 and fits, while 9
    // ends at 21. Offset 25 lies past the room of 20, where an unsigned "room minus offset" would
    // wrap round to a huge number and let the write through.
    struct {
        const char* what;
        uint32_t room, start, len;
        tv_err_t rc;
    } cases[] = {
        {"fills the room", 20, 0, 18, TV_OK},     {"fills the rest", 20, 10, 8, TV_OK},
        {"one byte over", 20, 10, 9, TV_EBUFFER}, {"header only at the end", 20, 18, 0, TV_OK},
        {"nothing left", 20, 20, 0, TV_EBUFFER},  {"offset past the room", 20, 25, 0, TV_EBUFFER},
    };
    for (auto& c : cases) {
        // The array is larger than the 20 bytes the writer is told about, so a write past the room
        // lands on 0xEE filler and is noticed.
        uint8_t buf[32];
        memset(buf, 0xEE, sizeof buf);
        uint8_t value[32];
        for (size_t i = 0; i < sizeof value; i++) value[i] = static_cast<uint8_t>(i + 1);
        tv_tlv_state st;
        EXPECT_EQ(0, tv_tlv_init(&st, buf, c.room));
        // Moves the writer straight to the edge without filling the buffer with earlier entries.
        st.offset = c.start;
        EXPECT_EQ(c.rc, tv_tlv_put(&st, 5, "five", c.len, value)) << c.what;
        if (c.rc == TV_OK) {
            EXPECT_EQ(c.start + 2 + c.len, st.offset) << c.what;
            EXPECT_EQ(5, buf[c.start]) << c.what;
            EXPECT_EQ(c.len + 2, buf[c.start + 1]) << c.what;
            EXPECT_EQ(0, memcmp(buf + c.start + 2, value, c.len)) << c.what;
            EXPECT_EQ(0xEE, buf[c.start + 2 + c.len]) << c.what;
            continue;
        }
        EXPECT_EQ(c.start, st.offset) << c.what;
        for (uint8_t b : buf) ASSERT_EQ(0xEE, b) << c.what;
        // From offset 10 an empty entry would fit easily, so this refusal can only come from the
        // stored status.
        EXPECT_EQ(c.rc, tv_tlv_put(&st, 5, "five", 0, nullptr)) << c.what;
        EXPECT_EQ(c.start, st.offset) << c.what;
    }
}

TEST(TlvWriter, MisuseCasesAndMessages) {
    uint8_t buf[8];
    struct {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture; each works only
        // through the state it is given, and the result is read from its status afterwards.
        void (*run)(tv_tlv_state*);
        tv_err_t rc;
        const char* msg;
    } cases[] = {
        {"append without header",
         [](tv_tlv_state* st) {
             TV_IGNORE_RESULT(tv_tlv_append(st, "ab", 2), "the misuse under test; the status is checked below");
         },
         TV_EINVAL, "TLV Error (EINVAL) attempt to append value with len 2 without writing header at offset 0/8"},
        {"end without entry",
         [](tv_tlv_state* st) {
             TV_IGNORE_RESULT(tv_tlv_end(st), "the misuse under test; the status is checked below");
         },
         TV_EINVAL, "TLV Error (EINVAL) Trying to close a tlv entry when not in progress."},
        {"append over the entry",
         [](tv_tlv_state* st) {
             // The open entry sets the limit, not the buffer: header 2 + announced 3 ends at 5, so
             // 4 bytes from offset 2 are refused although the buffer has 8. The message shows this
             // limit as 2/5.
             TV_IGNORE_RESULT(tv_tlv_begin(st, 1, "one", 3), "the misuse under test; the status is checked below");
             TV_IGNORE_RESULT(tv_tlv_append(st, "abcd", 4), "the misuse under test; the status is checked below");
         },
         TV_EBUFFER, "TLV Error (EBUFFER) insufficient space to append with len 4 at offset 2/5"},
        {"append at the entry end",
         [](tv_tlv_state* st) {
             TV_IGNORE_RESULT(tv_tlv_begin(st, 1, "one", 3), "the misuse under test; the status is checked below");
             TV_IGNORE_RESULT(tv_tlv_append(st, "abc", 3), "the misuse under test; the status is checked below");
             // The third append starts with the entry exactly full, at 5/5, and so gets a
             // different message from an append that is merely too long.
             TV_IGNORE_RESULT(tv_tlv_append(st, "d", 1), "the misuse under test; the status is checked below");
         },
         TV_EBUFFER, "TLV Error (EBUFFER) attempt to append len 1 past end of buffer at offset 5/5"},
        {"begin past the buffer",
         [](tv_tlv_state* st) {
             TV_IGNORE_RESULT(tv_tlv_begin(st, 1, "one", 7), "the misuse under test; the status is checked below");
         },
         TV_EBUFFER, "TLV Error (EBUFFER) insufficient space to write type one:1 with len 7 at offset 0/8"},
    };
    for (auto& c : cases) {
        tv_tlv_state st;
        memset(buf, 0, sizeof buf);
        EXPECT_EQ(0, tv_tlv_init(&st, buf, sizeof buf));
        c.run(&st);
        EXPECT_EQ(c.rc, st.status) << c.what;
        EXPECT_STREQ(c.msg, st.msg) << c.what;
        // sticky: every later call answers the same and changes nothing
        uint32_t at = st.offset;
        // These calls carry no value, so no length could explain a refusal; what they return is
        // the stored error.
        EXPECT_EQ(c.rc, tv_tlv_put(&st, 2, "two", 0, nullptr)) << c.what;
        EXPECT_EQ(c.rc, tv_tlv_begin(&st, 2, "two", 0)) << c.what;
        EXPECT_EQ(c.rc, tv_tlv_end(&st)) << c.what;
        EXPECT_EQ(at, st.offset) << c.what;
    }
}

TEST(TlvReader, HeaderValueSkipCycle) {
    // The buffer is 07 07 01 02 03 04 05 followed by 81 2C 00 05 06: one short and one long entry,
    // 12 bytes in all.
    Bytes buf = Encode(7, {1, 2, 3, 4, 5});
    Bytes more = Encode(300, {6});
    buf.insert(buf.end(), more.begin(), more.end());
    tv_tlv_state st;
    uint16_t t = 0, l = 0;

    EXPECT_EQ(0, tv_tlv_init(&st, buf.data(), (uint32_t)buf.size()));
    // This TV_EINVAL and the next one are not sticky, as the peek after them still succeeds.
    EXPECT_EQ(TV_EINVAL, tv_tlv_get_value(&st, nullptr, 1));  // no entry open
    EXPECT_EQ(TV_EINVAL, tv_tlv_skip(&st));
    // A peek reports the header without opening the entry, so the offset stays at 0 and the real
    // header read must still follow.
    EXPECT_EQ(TV_OK, tv_tlv_peek_header(&st, &t, &l));
    EXPECT_EQ(7, t);
    EXPECT_EQ(0u, st.offset);
    ASSERT_EQ(TV_OK, tv_tlv_get_header(&st, &t, &l));
    EXPECT_EQ(5, l);
    uint8_t v[8];
    // A value may be read in pieces; each call continues where the last one stopped, here 2 bytes
    // and then 3.
    EXPECT_EQ(TV_OK, tv_tlv_get_value(&st, v, 2));
    EXPECT_EQ(TV_OK, tv_tlv_get_value(&st, v + 2, 3));
    EXPECT_EQ(0, memcmp(v, "\1\2\3\4\5", 5));
    EXPECT_EQ(TV_EEND, tv_tlv_get_value(&st, v, 1));  // entry used up
    // An entry stays open even when all its bytes are read. Skip closes it, and without that the
    // next header read would count as a double read.
    EXPECT_EQ(TV_OK, tv_tlv_skip(&st));
    ASSERT_EQ(TV_OK, tv_tlv_get_header(&st, &t, &l));
    EXPECT_EQ(300, t);
    EXPECT_EQ(TV_OK, tv_tlv_skip(&st));  // skipping unread value
    EXPECT_EQ(TV_EEND, tv_tlv_get_header(&st, &t, &l));
    EXPECT_EQ(TV_EEND, tv_tlv_peek_header(&st, &t, &l));

    // two headers in a row: refused and sticky
    EXPECT_EQ(0, tv_tlv_init(&st, buf.data(), (uint32_t)buf.size()));
    ASSERT_EQ(TV_OK, tv_tlv_get_header(&st, &t, &l));
    EXPECT_EQ(TV_EINVAL, tv_tlv_get_header(&st, &t, &l));
    EXPECT_STREQ("TLV Error (EINVAL) Double header read.", st.msg);
    // A skip would normally be allowed here, as an entry is open; the earlier double read has made
    // the error permanent.
    EXPECT_EQ(TV_EINVAL, tv_tlv_skip(&st));
}

// In "long claim" the total 0x16 = 22 promises 20 value bytes, so the message shows the limit 22,
// but the check also looks at the real end of the buffer, where 2 bytes are left. In the second
// case the entry itself holds only 4 - 2 = 2 bytes and 3 are asked for.
TEST(TlvReader, WireLengthsNeverReadPastTheBuffer) {
    struct {
        const char* what;
        Bytes bytes;
        uint32_t want;
        tv_err_t header_rc;
        tv_err_t value_rc;
        const char* msg;
    } cases[] = {
        // the header claims 20 value bytes, 2 arrived
        {"long claim",
         {0x01, 0x16, 0xAA, 0xBB},
         20,
         TV_OK,
         TV_EINVAL,
         "TLV Error (EINVAL) insufficient space to read value (20>2) at offset 2/22"},
        {"longer than the entry",
         {0x01, 0x04, 0xAA, 0xBB},
         3,
         TV_OK,
         TV_EINVAL,
         "TLV Error (EINVAL) insufficient space to read value (3>2) at offset 2/4"},
        {"cut header", {0x81}, 1, TV_EINVAL, TV_EINVAL, "TLV Error (EINVAL) Insufficient space in tlv to read header."},
        {"bad total", {0x01, 0x01}, 1, TV_EINVAL, TV_EINVAL, "TLV Error (EINVAL) invalid header at offset 0/2"},
    };
    for (auto& c : cases) {
        // copy into an exactly sized heap block so an overrun shows under sanitizers
        std::vector<uint8_t> exact(c.bytes);
        tv_tlv_state st;
        EXPECT_EQ(0, tv_tlv_init(&st, exact.data(), (uint32_t)exact.size()));
        uint16_t t, l;
        // An overlong claim still passes at this point: the header read checks the header alone,
        // and the value read refuses the missing bytes.
        EXPECT_EQ(c.header_rc, tv_tlv_get_header(&st, &t, &l)) << c.what;
        std::vector<uint8_t> dst(c.want);
        // When the header read has failed, the value read repeats its TV_EINVAL and keeps the
        // header's message.
        EXPECT_EQ(c.value_rc, tv_tlv_get_value(&st, dst.data(), c.want)) << c.what;
        EXPECT_STREQ(c.msg, st.msg) << c.what;
    }
    // a peek of a cut header is refused with its own message
    uint8_t cut[] = {0x80, 0x01};
    tv_tlv_state st;
    EXPECT_EQ(0, tv_tlv_init(&st, cut, sizeof cut));
    uint16_t t, l;
    // The top bit of 0x80 announces a 4-byte header, and only 2 bytes are there to look at.
    EXPECT_EQ(TV_EINVAL, tv_tlv_peek_header(&st, &t, &l));
    EXPECT_STREQ("TLV Error (EINVAL) insufficient space to peek header of len 4 at offset 0/2", st.msg);
}
