// The attribute block codec: the exact bytes of the documented examples, how
// values are cut into chunks, round trips, and every way a block from the
// peer can be refused or partly read.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "MetaTestSupport.h"

namespace {

// Returns exactly the bytes written, or an empty block when a failure is expected. The collection
// stays the caller's to destroy.
Bytes Serialize(tv_meta_coll* coll, tv_err_t expect = TV_OK, uint32_t size = 1u << 20) {
    Bytes buf(size);
    // The odd start value shows whether the length is really stored: an empty set must set it to
    // 0, or the result would be 12345 bytes long.
    uint32_t len = 12345;
    EXPECT_EQ(expect, tv_meta_serialize(coll, nullptr, buf.data(), size, &len));
    buf.resize(expect == TV_OK ? len : 0);
    return buf;
}

// Reads the big-endian length in bytes 2 and 3 of a long header. It counts the 4 header bytes too,
// so adding it to the element's offset gives the next element.
uint16_t Length_field(const Bytes& block, size_t at) {
    return static_cast<uint16_t>(block[at + 2] << 8 | block[at + 3]);
}

}  // namespace

TEST(MetaCodec, DocumentedExamples) {
    tv_meta_coll* a = Make_coll({{"a", std::string("\x01\x02", 2)}});
    // 0x83E9 is the long-header bit 0x8000 plus type 1001, the key; 0x83EA is type 1002, the
    // value. The key length 6 is 4 header bytes, "a" and its NUL; the value length 10 is 4 header
    // bytes, a 4-byte count and 2 data bytes.
    EXPECT_EQ((Bytes{0x83, 0xE9, 0x00, 0x06, 0x61, 0x00, 0x83, 0xEA, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02}),
              Serialize(a));
    tv_hash_destroy(a);
    tv_meta_coll* user = Make_coll({{"user.a", "xy"}});
    EXPECT_EQ((Bytes{0x83, 0xE9, 0x00, 0x0B, 0x75, 0x73, 0x65, 0x72, 0x2E, 0x61, 0x00,
                     0x83, 0xEA, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 0x78, 0x79}),
              Serialize(user));
    tv_hash_destroy(user);
}

TEST(MetaCodec, ValuesAreCutIntoChunks) {
    struct Case {
        size_t len;
        std::vector<uint16_t> lengths;  // length fields of the value's elements
    };
    // An element carries at most 32768 data bytes and adds 8 for header and count. 40000 bytes
    // split into 32768 and 7232, giving lengths 32776 and 7240. An empty value still takes one
    // element, and an exact multiple such as 65536 gets no empty element at the end.
    const Case cases[] = {
        {0, {8}},
        {1, {9}},
        {32768, {32776}},
        {32769, {32776, 9}},
        {40000, {32776, 7240}},
        {65536, {32776, 32776}},
        {65537, {32776, 32776, 9}},
    };
    for (const Case& c : cases) {
        std::string value(c.len, '\0');
        // Varying bytes make a lost or shifted byte show up in the comparison below.
        for (size_t i = 0; i < c.len; ++i) value[i] = static_cast<char>(i * 7);
        tv_meta_coll* coll = Make_coll({{"k", value}});
        const Bytes block = Serialize(coll);
        tv_hash_destroy(coll);
        // The key element takes 4 header bytes, 'k' and a NUL.
        size_t at = 6;  // after the key element of "k"
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            // Stops the test before the header reads below could run past the end of a block with
            // too few elements.
            ASSERT_LT(at + 4, block.size()) << c.len;
            const bool last = i + 1 == c.lengths.size();
            // The low type byte tells the final value element (0xEA, type 1002) from a chunk with
            // more to follow (0xEB, type 1003).
            EXPECT_EQ(last ? 0xEA : 0xEB, block[at + 1]) << c.len << " element " << i;
            EXPECT_EQ(c.lengths[i], Length_field(block, at)) << c.len << " element " << i;
            at += Length_field(block, at);
        }
        // Ending exactly at the block's size proves that no further element follows the expected
        // ones.
        EXPECT_EQ(block.size(), at) << c.len;

        tv_meta_coll* back = nullptr;
        ASSERT_EQ(TV_OK, tv_meta_deserialize(block.data(), static_cast<uint32_t>(block.size()), nullptr, &back));
        EXPECT_EQ((std::map<std::string, std::string>{{"k", value}}), Entries(back)) << c.len;
        tv_hash_destroy(back);
    }
}

TEST(MetaCodec, RoundTripOfSeveralEntriesAndTheEmptySet) {
    // Covers an empty value and one of 70000 bytes that needs three elements. Entries returns a
    // sorted map, so the order in which the hash yields its keys does not matter.
    tv_meta_coll* coll = Make_coll({{"user.a", "1"}, {"user.b", ""}, {"acl.x", std::string(70000, 'z')}});
    const Bytes block = Serialize(coll);
    tv_meta_coll* back = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_deserialize(block.data(), static_cast<uint32_t>(block.size()), nullptr, &back));
    EXPECT_EQ(Entries(coll), Entries(back));
    tv_hash_destroy(coll);
    tv_hash_destroy(back);

    tv_meta_coll* empty = tv_meta_new();
    EXPECT_TRUE(Serialize(empty).empty());
    tv_hash_destroy(empty);
    // No data at all is a valid empty set: the call succeeds and hands back a collection that must
    // be destroyed like any other.
    ASSERT_EQ(TV_OK, tv_meta_deserialize(nullptr, 0, nullptr, &back));
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0u, tv_hash_count(back));
    tv_hash_destroy(back);
}

TEST(MetaCodec, RefusedBlocks) {
    struct Case {
        const char* what;
        Bytes block;
        const char* line;  // expected in the error log, or null
    };
    // The reader starts as if a value had just ended, which is why a wrong first element is logged
    // with last=1002 and only a key may open a block. The count 0xFFFFFFFF matters because adding
    // 4 to it in 32 bits wraps to 3, which would slip past a careless size check. The bytes 0x05,
    // 0x02 form a short header: type 5, total length 2.
    const Case cases[] = {
        {"value first", Value_element(TV_META_VALUE, 1, "x"), "TLV type=1002 unexpected, last=1002"},
        {"key after key", Cat({Key_element("a"), Key_element("b")}), "TLV type=1001 unexpected, last=1001"},
        {"key after chunk", Cat({Key_element("a"), Value_element(TV_META_VCHUNK, 1, "x"), Key_element("b")}),
         "TLV type=1001 unexpected, last=1003"},
        {"chunk first", Value_element(TV_META_VCHUNK, 0, ""), "TLV type=1003 unexpected, last=1002"},
        {"unknown type", Cat({Key_element("a"), Element(1004, {0, 0, 0, 0})}), "TLV type=1004 unexpected, last=1001"},
        {"short element type", Cat({Key_element("a"), Bytes{0x05, 0x02}}), "TLV type=5 unexpected, last=1001"},
        {"count beyond element", Cat({Key_element("a"), Value_element(TV_META_VALUE, 3, "xy")}), nullptr},
        {"huge count", Cat({Key_element("a"), Value_element(TV_META_VALUE, 0xFFFFFFFF, "xy")}), nullptr},
        {"element beyond data", Bytes{0x83, 0xE9, 0x00, 0x10, 0x61, 0x00}, nullptr},
        {"long header below 4", Bytes{0x83, 0xE9, 0x00, 0x03, 0x61}, nullptr},
        {"short header below 2", Bytes{0x01, 0x01}, nullptr},
        {"header cut", Bytes{0x83}, nullptr},
        {"empty key element", Element(TV_META_KEY, {}), nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // A non-null start value proves that a refusal resets the output to null, so no caller is
        // left with a stale pointer or a half-filled set.
        tv_meta_coll* coll = reinterpret_cast<tv_meta_coll*>(1);
        EXPECT_EQ(TV_EINVAL, tv_meta_deserialize(c.block.data(), static_cast<uint32_t>(c.block.size()), nullptr, &coll))
            << c.what;
        EXPECT_EQ(nullptr, coll) << c.what;
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << c.what << ": " << log.Text();
        }
    }
}

TEST(MetaCodec, PartlyReadBlocks) {
    struct Case {
        const char* what;
        Bytes block;
        std::map<std::string, std::string> entries;
    };
    const std::string long_key(5000, 'k');
    // An entry is stored only when its value element arrives, so a key or chunk left open at the
    // end is dropped while earlier entries stay. The element length decides where the next element
    // starts, the count how many bytes are taken. A count larger than its element refuses the
    // block, but a value element too short to hold a count adds nothing and still closes the
    // entry, leaving "xy". Keys are cut to 4095 bytes.
    const Case cases[] = {
        {"ends after a key",
         Cat({Key_element("a"), Value_element(TV_META_VALUE, 1, "1"), Key_element("b")}),
         {{"a", "1"}}},
        {"ends after a chunk",
         Cat({Key_element("a"), Value_element(TV_META_VALUE, 1, "1"), Key_element("b"),
              Value_element(TV_META_VCHUNK, 2, "xy")}),
         {{"a", "1"}}},
        {"key twice keeps the first",
         Cat({Key_element("a"), Value_element(TV_META_VALUE, 1, "1"), Key_element("a"),
              Value_element(TV_META_VALUE, 1, "2")}),
         {{"a", "1"}}},
        {"bytes beyond the count are skipped",
         Cat({Key_element("a"), Value_element(TV_META_VALUE, 1, "1junk")}),
         {{"a", "1"}}},
        {"a value element too short for its count",
         Cat({Key_element("a"), Value_element(TV_META_VCHUNK, 2, "xy"), Element(TV_META_VALUE, {0, 0})}),
         {{"a", "xy"}}},
        {"chunks of any size join",
         Cat({Key_element("a"), Value_element(TV_META_VCHUNK, 2, "xy"), Value_element(TV_META_VALUE, 1, "z")}),
         {{"a", "xyz"}}},
        {"a long key is cut",
         Cat({Key_element(long_key), Value_element(TV_META_VALUE, 1, "v")}),
         {{long_key.substr(0, 4095), "v"}}},
        {"a key holding a NUL ends there",
         Cat({Element(TV_META_KEY, {'a', 0, 'b', 0}), Value_element(TV_META_VALUE, 0, "")}),
         {{"a", ""}}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        tv_meta_coll* coll = nullptr;
        ASSERT_EQ(TV_OK, tv_meta_deserialize(c.block.data(), static_cast<uint32_t>(c.block.size()), nullptr, &coll))
            << c.what;
        EXPECT_EQ(c.entries, Entries(coll)) << c.what;
        tv_hash_destroy(coll);
    }
    LogCapture log;
    // The payload is 2 bytes where the count alone needs 4. The block is still accepted, so the
    // log line is the sign that something was wrong.
    const Bytes short_value = Cat({Key_element("a"), Element(TV_META_VALUE, {0, 1})});
    tv_meta_coll* coll = nullptr;
    ASSERT_EQ(TV_OK,
              tv_meta_deserialize(short_value.data(), static_cast<uint32_t>(short_value.size()), nullptr, &coll));
    EXPECT_TRUE(log.Has("In TLV, meta value struct 2 bytes long, but at least 4 expected"));
    tv_hash_destroy(coll);
}

TEST(MetaCodec, WriterFailures) {
    tv_meta_coll* coll = Make_coll({{"a", "1"}, {"b", "2"}});
    // A buffer too small.
    Bytes buf(10);
    uint32_t len = 0;
    // Each entry takes 15 bytes, 6 for the key element and 9 for the value element. Ten bytes hold
    // the first key but not its value.
    EXPECT_EQ(TV_EBUFFER, tv_meta_serialize(coll, nullptr, buf.data(), 10, &len));
    // A key list: in its order; an absent key fails.
    const char* keys[] = {"b", "a", nullptr};
    buf.resize(100);
    ASSERT_EQ(TV_OK, tv_meta_serialize(coll, keys, buf.data(), 100, &len));
    // Two entries of 15 bytes each. Offset 4 is the first key's text, just behind its header, so
    // 'b' there shows that the list sets the order.
    EXPECT_EQ(30u, len);
    EXPECT_EQ('b', buf[4]);
    const char* missing[] = {"a", "nope", nullptr};
    // "a" is present, yet the one unknown key fails the whole call.
    EXPECT_EQ(TV_ENOENT, tv_meta_serialize(coll, missing, buf.data(), 100, &len));
    // An entry without a value.
    tv_hash_add(coll, "nil", nullptr, nullptr);
    EXPECT_EQ(TV_ENOENT, tv_meta_serialize(coll, nullptr, buf.data(), 100, &len));
    tv_hash_destroy(coll);
    // A key too long for one element.
    tv_meta_coll* big = Make_coll({{std::string(65531, 'k'), "v"}});
    // At 262144 bytes the buffer is ample, so the error can only come from the element limit and
    // not from lack of room.
    Bytes large(1 << 18);
    EXPECT_EQ(TV_ERANGE, tv_meta_serialize(big, nullptr, large.data(), static_cast<uint32_t>(large.size()), &len));
    tv_hash_destroy(big);
}

TEST(MetaCodec, FirstValueOfAKeyStays) {
    tv_meta_coll* coll = tv_meta_new();
    tv_meta_value one{1, reinterpret_cast<uint8_t*>(const_cast<char*>("1"))};
    tv_meta_value two{1, reinterpret_cast<uint8_t*>(const_cast<char*>("2"))};
    EXPECT_EQ(TV_OK, tv_meta_set(coll, "k", &one));
    // The second set reports success although it changes nothing, so a caller cannot learn from
    // the result that the key was already there. Blocks with a repeated key are read by the same
    // rule.
    EXPECT_EQ(TV_OK, tv_meta_set(coll, "k", &two));
    const tv_meta_value* got = nullptr;
    ASSERT_EQ(TV_OK, tv_meta_get(coll, "k", &got));
    EXPECT_EQ('1', got->data[0]);
    EXPECT_EQ(TV_ENOENT, tv_meta_get(coll, "other", &got));
    // A failed lookup clears the output, so the pointer from the earlier hit does not survive.
    EXPECT_EQ(nullptr, got);
    tv_hash_destroy(coll);
}
