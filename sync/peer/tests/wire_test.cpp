// The message header, the TLV element layer and the control payload,
// against exact bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "sync_rpc.h"
#include "sync_types.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a header through the real encoder, so the decoder tests below run on what the encoder
// wrote; the exact byte layout is pinned separately by the first test.
Bytes Header_bytes(uint16_t ver, uint32_t type, uint32_t payld) {
    Bytes out(Sync_rpc::kHeaderSize);
    Sync_rpc::Create_rpc_header(Rpc_header{ver, type, payld}, out.data());
    return out;
}

}  // namespace

// Ties the layout down byte by byte: four magic bytes, two of version, one of type and three of
// length, ten in all. The length 0x012345 comes out as 01 23 45, so the high byte goes first. The
// same bytes are then decoded, to show that both directions agree.
TEST(RpcHeader, WritesMagicVersionTypeAndLength) {
    const Bytes bytes = Header_bytes(1, SMSG_REQ_META, 0x012345);
    const Bytes expected = {0xAB, 0xAD, 0xBA, 0xBE, 0x00, 0x01, 0x04, 0x01, 0x23, 0x45};
    EXPECT_EQ(expected, bytes);
    EXPECT_EQ("0x ab ad ba be 00 01 04 01 23 45", Sync_rpc::Header_hex_dump(bytes.data()));
    Rpc_header back{};
    ASSERT_TRUE(Sync_rpc::Extract_rpc_header(bytes.data(), back));
    EXPECT_EQ(1, back.ver);
    EXPECT_EQ(static_cast<uint32_t>(SMSG_REQ_META), back.type);
    EXPECT_EQ(0x012345u, back.payld);
}

TEST(RpcHeader, AnyWrongMagicBitIsRefusedAndOtherVersionsAccepted) {
    const Bytes good = Header_bytes(7, SMSG_CTRL_MSG, 12);
    Rpc_header header{};
    ASSERT_TRUE(Sync_rpc::Extract_rpc_header(good.data(), header));
    EXPECT_EQ(7, header.ver);
    // Flips one bit of the 32-bit magic per round. Bit 13, for example, lands in byte 13 / 8 = 1
    // with the mask 1 << 5 = 0x20. A decoder that compared just part of the magic would fail for
    // some of the bits.
    for (int bit = 0; bit < 32; ++bit) {
        Bytes bad = good;
        bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        LogCapture log;
        EXPECT_FALSE(Sync_rpc::Extract_rpc_header(bad.data(), header)) << "bit " << bit;
        EXPECT_TRUE(log.Has("Unknown packet from network. Got wrong magic sequence: 0x")) << log.Text();
    }
    // The last magic byte is BF instead of BE; the log must show the four bytes as they were
    // received, in wire order.
    const Bytes flipped = {0xAB, 0xAD, 0xBA, 0xBF, 0, 1, 4, 0, 0, 0};
    LogCapture log;
    EXPECT_FALSE(Sync_rpc::Extract_rpc_header(flipped.data(), header));
    EXPECT_TRUE(log.Has("wrong magic sequence: 0xabadbabf"));
}

TEST(Tlv, ShortAndLongFormsAsWritten) {
    struct Case {
        const char* what;
        uint32_t tag;
        size_t len;
        Bytes head;
    };
    // The length on the wire counts the head as well. In the short form the head is 2 bytes, so 8
    // bytes of value give 0x0A; in the long form it is 4, so 300 give 304 = 0x0130. Tags above 127
    // need the long form, and so does a value whose length plus 2 exceeds 255: 253 still fits as
    // 0xFF, while 254 becomes 258 = 0x0102.
    const Case cases[] = {
        {"tag 65, eight bytes: short", 65, 8, {0x41, 0x0A}},
        {"tag 85, 300 bytes: long", 85, 300, {0x80, 0x55, 0x01, 0x30}},
        {"tag 144, one byte: long", 144, 1, {0x80, 0x90, 0x00, 0x05}},
        {"tag 162, one byte: long", 162, 1, {0x80, 0xA2, 0x00, 0x05}},
        {"tag 127, 253 bytes: short", 127, 253, {0x7F, 0xFF}},
        {"tag 127, 254 bytes: long", 127, 254, {0x80, 0x7F, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes value(c.len, 0x5A);
        // Eight spare bytes cover the longest head, which takes four, so room is not what decides
        // the form here.
        Bytes buffer(c.len + 8, 0);
        uint8_t* after = Sync_rpc::Tlv_put(buffer.data(), buffer.size(), c.tag, c.len, value.data());
        // The writer returns the position just past the element, so that elements can be written
        // one after another.
        ASSERT_EQ(buffer.data() + c.head.size() + c.len, after);
        EXPECT_EQ(c.head, Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.head.size())));
        uint16_t tag = 0, len = 0;
        const uint8_t* v = nullptr;
        // The end of the payload is set to exactly where the element stops; the reader must accept
        // that and return the same position as the writer did.
        EXPECT_EQ(after, Sync_rpc::Tlv_get(buffer.data(), after, tag, len, v));
        EXPECT_EQ(c.tag, tag);
        EXPECT_EQ(c.len, len);
        EXPECT_EQ(0, std::memcmp(v, value.data(), c.len));
    }
}

// A refusal shows as the unchanged start pointer, so a caller can tell that nothing was added by
// comparing the result with what it passed in.
TEST(Tlv, WriterRefusals) {
    Bytes buffer(16, 0xEE);
    const uint8_t value[8] = {};
    {
        LogCapture log;
        // Out of range: silently nothing.
        EXPECT_EQ(buffer.data(), Sync_rpc::Tlv_put(buffer.data(), buffer.size(), 32768, 1, value));
        // With the 4-byte head this makes 65536, one more than the 16-bit length field can hold.
        // The target has 70000 bytes, so it is the field and not the room that causes the refusal.
        std::vector<uint8_t> big(65532);
        Bytes room(70000);
        EXPECT_EQ(room.data(), Sync_rpc::Tlv_put(room.data(), room.size(), 85, big.size(), big.data()));
        EXPECT_FALSE(log.Has("TLV length exceeded"));
    }
    LogCapture log;
    // Head and value need 10 bytes.
    EXPECT_EQ(buffer.data(), Sync_rpc::Tlv_put(buffer.data(), 9, 65, 8, value));
    // The fill byte is still there, so a refused write does not leave half a head behind.
    EXPECT_EQ(0xEE, buffer[0]);
    EXPECT_TRUE(log.Has("Internal error: TLV length exceeded: T=65 L=8")) << log.Text();
    // Exactly enough room is enough.
    EXPECT_EQ(buffer.data() + 10, Sync_rpc::Tlv_put(buffer.data(), 10, 65, 8, value));
    // The byte after the ten allowed ones keeps its fill, so the writer stays within the room it
    // was given.
    EXPECT_EQ(0xEE, buffer[10]);
}

TEST(Tlv, ReaderRefusesElementsOutsideThePayload) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* line;
    };
    // The first two lengths are smaller than their own heads (1 below 2, 3 below 4) and would give
    // a negative value size. The next two claim 10 and 304 bytes where five are present. In the
    // last two the head itself is cut, so the row expects no tag or length in the log.
    const Case cases[] = {
        {"length field below the short head", {0x41, 0x01}, "T=65 L=1"},
        {"length field below the long head", {0x80, 0x90, 0x00, 0x03}, "T=144 L=3"},
        {"value passes the end", {0x41, 0x0A, 1, 2, 3}, "T=65 L=10"},
        {"long value passes the end", {0x80, 0x55, 0x01, 0x30, 'a'}, "T=85 L=304"},
        {"long head cut", {0x80, 0x55}, "bad length"},
        {"short head cut", {0x41}, "bad length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // Starting from 9 shows that a refusal sets both outputs to zero rather than leaving them
        // as they were.
        uint16_t tag = 9, len = 9;
        const uint8_t* v = nullptr;
        EXPECT_EQ(nullptr, Sync_rpc::Tlv_get(c.bytes.data(), c.bytes.data() + c.bytes.size(), tag, len, v));
        EXPECT_EQ(0, tag);
        EXPECT_EQ(0, len);
        EXPECT_TRUE(log.Has("Error parsing TLV (bad length)")) << log.Text();
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
}

TEST(CtrlMsg, RoundTripsAndWritesOnlyWhatIsSet) {
    struct Case {
        uint32_t code, value;
        std::string text;
        size_t length;
        int count;
    };
    // An element here is a 4-byte head and its value: 8 for the code, 8 more for a value that is
    // not zero, and 4 plus the text length for a text that is not empty. The third row gives 16 +
    // 4 + 22 = 42 bytes in three elements; the last leaves the zero value out and has two.
    const Case cases[] = {
        {SESSCTRL_SYNC_DONE, 0, "", 8, 1},
        {SESSCTRL_TERM_REQ, 0xB00B, "", 16, 2},
        {SESSCTRL_TERM_REQ, 0xB00B, "Disconnected from peer", 16 + 4 + 22, 3},
        {SESSCTRL_TERM_RESP, 0, "text only", 8 + 4 + 9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes payload(256);
        const size_t n = Sync_rpc::Create_ctrl_msg(c.code, c.value, c.text, payload.data(), payload.size());
        ASSERT_EQ(c.length, n);
        // The old contents must give way to 0 and an empty text when the payload carries no such
        // element; that is how the omitted fields still survive the round trip.
        uint32_t code = 0, value = 77;
        std::string text = "old";
        Rpc_header header{1, SMSG_CTRL_MSG, static_cast<uint32_t>(n)};
        EXPECT_EQ(c.count, Sync_rpc::Extract_ctrl_msg(payload.data(), header, code, value, text));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.text, text);
    }
}

TEST(CtrlMsg, DecoderEdgeCases) {
    struct Case {
        const char* what;
        Bytes bytes;
        int count;
        uint32_t code;
        bool error;
    };
    // The count is the number of elements understood. A code with two bytes instead of four
    // (length 6 less the head of 4) does not count and is logged. A single zero byte after a good
    // element ends the payload without an error.
    const Case cases[] = {
        {"only tag 160", {0x80, 0xA0, 0x00, 0x08, 0, 0, 0, 3}, 1, 3, false},
        {"no known tag", {0x41, 0x03, 0x01}, 0, 0, true},
        {"code of another width", {0x80, 0xA0, 0x00, 0x06, 0, 3}, 0, 0, true},
        {"element past the end", {0x80, 0xA0, 0x00, 0x08, 0, 0, 0}, 0, 0, true},
        {"known tag then a zero byte", {0x80, 0xA0, 0x00, 0x08, 0, 0, 0, 2, 0}, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        uint32_t code = 0, value = 5;
        std::string text = "x";
        Rpc_header header{1, SMSG_CTRL_MSG, static_cast<uint32_t>(c.bytes.size())};
        EXPECT_EQ(c.count, Sync_rpc::Extract_ctrl_msg(c.bytes.data(), header, code, value, text));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(0u, value);
        EXPECT_EQ("", text);
        EXPECT_EQ(c.error, log.Has("Unknown type") || log.Has("bad length")) << log.Text();
    }
    // An empty payload is left alone.
    uint32_t code = 0, value = 5;
    std::string text = "kept";
    // The outputs are not reset here, unlike in the rows above, so a caller must give them their
    // starting values. The null pointer shows that a zero length is settled before the payload is
    // read.
    EXPECT_EQ(0, Sync_rpc::Extract_ctrl_msg(nullptr, Rpc_header{1, SMSG_CTRL_MSG, 0}, code, value, text));
    EXPECT_EQ(5u, value);
    EXPECT_EQ("kept", text);
}
