// The update items' payloads: round trips of every class, the wire's edge
// cases (inheritance, element order, zero bytes, unknown tags, bad widths,
// elements past the end), the item bound, the attribute elements and the
// encoders' refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "sync_peer_fuzz.h"
#include "sync_rpc.h"
#include "tv_meta.h"
#include "update_items.h"

namespace {

using Bytes = std::vector<uint8_t>;
using syncfuzz::Item_list;

// Values are passed with an explicit length, so they may be empty or hold zero bytes, while a key
// ends at its first zero byte. The finished collection is handed to the returned reference and is
// not released here.
Xattrs_ref Make_xattrs(const std::vector<std::pair<std::string, std::string>>& entries) {
    tv_meta_coll* coll = tv_meta_new();
    for (const auto& [key, value] : entries) {
        std::vector<uint8_t> bytes(value.begin(), value.end());
        tv_meta_value v{static_cast<uint32_t>(bytes.size()), bytes.data()};
        EXPECT_EQ(0, tv_meta_set(coll, key.c_str(), &v));
    }
    return Xattrs_ref::Adopt(coll);
}

// Only the path and the attributes vary, so two metas made here differ in nothing else unless a
// test changes a field afterwards.
Sync_meta Meta(const std::string& path, const Xattrs_ref& xattrs = Xattrs_ref()) {
    return Sync_meta(FT_FILE, 3, path, "420", xattrs, 1000, 100, 1700000000, -1, 1700000002);
}

// Element bytes, short or long form as the writer would choose.
Bytes Tlv(uint32_t tag, const Bytes& value) {
    Bytes out;
    // The length byte counts the two bytes of the head as well, so 253 bytes of value give the
    // largest length, 255. The tag must stay below 128 because the top bit of the first byte marks
    // the long form.
    if (tag < 128 && value.size() <= 253) {
        out = {static_cast<uint8_t>(tag), static_cast<uint8_t>(value.size() + 2)};
    } else {
        const size_t total = value.size() + 4;
        // Fifteen bits of tag follow the marker bit, then a 16-bit length that includes the four
        // bytes of the head. A 300-byte value under tag 86 starts 80 56 01 30, as 304 is 0x130.
        // The value may have at most 65531 bytes, or the length would wrap.
        out = {static_cast<uint8_t>(0x80 | tag >> 8), static_cast<uint8_t>(tag), static_cast<uint8_t>(total >> 8),
               static_cast<uint8_t>(total)};
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Be64(uint64_t v) {
    Bytes out(8);
    // Fills from the last byte backwards, so the lowest byte of the number ends up last: 9 becomes
    // seven zero bytes and a 9.
    for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    return out;
}

// The casts are required, because a braced list refuses to narrow a value that is not constant.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The header's length is taken from the payload, so a test that wants a wrong length has to put it
// into an element. The result is the length of the list after decoding, which is why tests pass a
// fresh list. Any type not named in the switch goes to the result decoder.
size_t Decode(uint32_t type, const Bytes& payload, Item_list& out) {
    const Rpc_header header{1, type, static_cast<uint32_t>(payload.size())};
    switch (type) {
    case SMSG_REQ_META: return Sync_rpc::Extract_req_meta(payload.data(), header, out.items);
    case SMSG_REQ_CONT: return Sync_rpc::Extract_req_cont(payload.data(), header, out.items);
    case SMSG_REQ_CANCEL: return Sync_rpc::Extract_req_cancel(payload.data(), header, out.items);
    case SMSG_RESP_META: return Sync_rpc::Extract_resp_meta(payload.data(), header, out.items);
    case SMSG_RESP_CONT: return Sync_rpc::Extract_resp_cont(payload.data(), header, out.items);
    default: return Sync_rpc::Extract_result(payload.data(), header, out.items);
    }
}

template <typename T>
T* Nth(Item_list& list, size_t n) {
    // There is no bounds check: n must be below the list's size, so callers assert the count
    // first. An item of another class comes back as null.
    auto it = list.items.begin();
    std::advance(it, static_cast<long>(n));
    return dynamic_cast<T*>(*it);
}

}  // namespace

TEST(ItemCodec, EveryClassRoundTripsWithSidesSwapped) {
    // The 300-byte value is too long for the short form, so the attributes have to travel in a
    // long element.
    const Xattrs_ref xattrs = Make_xattrs({{"user.a", "xy"}, {"system.acl", std::string(300, '\x01')}});
    std::vector<std::unique_ptr<Update_item>> items;
    items.push_back(std::make_unique<Meta_req_update_item>(EVI_OUTQ, SMSG_REQ_META, 1, SMSG_FLAG_CREATE, 11, 22, 33, 44,
                                                           7, Sync_meta(), Meta("/new.txt", xattrs)));
    items.push_back(std::make_unique<Meta_req_update_item>(EVI_OUTQ, SMSG_REQ_META, 2, SMSG_FLAG_UPDATE, 11, 22, 33, 44,
                                                           8, Meta("/old"), Meta("/old", xattrs)));
    items.push_back(std::make_unique<Cont_req_update_item>(
        EVI_OUTQ, SMSG_REQ_CONT, 3, SMSG_FLAG_MODIFY, 11, 22, 33, 44, Sync_content(100, "ABCD", 5, 6),
        Sync_content(200, "EF01", 7, 8), xattrs, Make_xattrs({{"user.b", ""}}), 99));
    // Everything optional is empty here, so the decoder has to restore the defaults from what is
    // absent or empty.
    items.push_back(std::make_unique<Cont_req_update_item>(EVI_OUTQ, SMSG_REQ_CONT, 4, SMSG_FLAG_MODIFY, 1, 2, 3, 4,
                                                           Sync_content(), Sync_content(), Xattrs_ref(), Xattrs_ref(),
                                                           0));
    items.push_back(
        std::make_unique<Cancel_req_update_item>(EVI_OUTQ, SMSG_REQ_CANCEL, 5, SMSG_FLAG_REMOVE, 11, 22, 33, 44));
    items.push_back(std::make_unique<Meta_resp_update_item>(EVI_OUTQ, SMSG_RESP_META, 6, SMSG_FLAG_CREATEACK, 11, 22,
                                                            33, 44, 7, Meta("/n", xattrs)));
    items.push_back(
        std::make_unique<Cont_resp_update_item>(EVI_OUTQ, SMSG_RESP_CONT, 7, SMSG_FLAG_XFER, 11, 22, 33, 44, 2));
    // The second code has all 32 bits set, which would show a decoder that loses or misreads the
    // top bit.
    items.push_back(std::make_unique<Result_update_item>(EVI_OUTQ, SMSG_RESULT_CONT, 0, SMSG_FLAG_SYNCD, 11, 22, 33, 44,
                                                         0xB00D, 0xFFFFFFFF));
    for (const auto& item : items) {
        SCOPED_TRACE(item->type);
        const Bytes first = syncfuzz::Encode(item.get());
        ASSERT_FALSE(first.empty());
        Item_list once;
        ASSERT_EQ(1u, Decode(static_cast<uint32_t>(item->type), first, once));
        Update_item* decoded = once.items.front();
        EXPECT_EQ(EVI_INQ, decoded->place);
        EXPECT_EQ(item->type, decoded->type);
        // The sender's own record is the peer's record for the receiver. With 11, 22, 33, 44 on
        // the sending side, the decoded item has peer_recid 11, recid 22, pcv 33 and cv 44.
        EXPECT_EQ(item->recid, decoded->peer_recid);
        EXPECT_EQ(item->cv, decoded->pcv);
        EXPECT_TRUE(syncfuzz::Same_swapped(*item, *decoded));
        // decode(encode(decode(x))) gives the first bytes back.
        Item_list twice;
        // One decoding swaps the sides, so encoding its result puts 22 in tag 67 where the first
        // payload had 11. Only the second decoding swaps them back, and only then can the bytes be
        // compared with the first.
        ASSERT_EQ(1u, Decode(static_cast<uint32_t>(item->type), syncfuzz::Encode(decoded), twice));
        EXPECT_EQ(first, syncfuzz::Encode(twice.items.front()));
    }
}

TEST(ItemCodec, CommonElementsAndEndOfCancel) {
    Cancel_req_update_item cancel(EVI_OUTQ, SMSG_REQ_CANCEL, 1, SMSG_FLAG_REMOVE, 2, 3, 4, 5);
    // Distinct values show which field goes to which tag: recid 2 in 67, peer_recid 3 in 68, cv 4
    // in 70 and pcv 5 in 71. A cancel has nothing beyond these common elements, and tag 80 closes
    // it.
    const Bytes expected = Cat({Tlv(65, Be64(1)), Tlv(66, {3}), Tlv(67, Be64(2)), Tlv(68, Be64(3)), Tlv(70, Be64(4)),
                                Tlv(71, Be64(5)), Tlv(80, {0})});
    EXPECT_EQ(expected, syncfuzz::Encode(&cancel));
    Result_update_item result(EVI_OUTQ, SMSG_RESULT_CONT, 0, SMSG_FLAG_SYNCD, 0, 0, 0, 0, 1, 2);
    const Bytes bytes = syncfuzz::Encode(&result);
    // Results close with tag 144, written long.
    const Bytes tail = {0x80, 0x90, 0x00, 0x05, 0x00};
    // 144 is 0x90, too high for the short form, so even a one-byte value takes the four-byte head
    // and the length is 5.
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), bytes.end() - 5));
}

TEST(ItemCodec, WireEdgeCases) {
    // These elements only set fields. An item comes into being when an end element follows: tag 80
    // in requests, 112 in responses, 144 in results.
    const Bytes common =
        Cat({Tlv(65, Be64(1)), Tlv(66, {3}), Tlv(67, Be64(2)), Tlv(68, Be64(3)), Tlv(70, Be64(4)), Tlv(71, Be64(5))});
    struct Case {
        const char* what;
        uint32_t type;
        Bytes payload;
        size_t items;
        const char* line;  // expected in the log, or null for no error line
    };
    // An unknown tag is logged and skipped, and the item still completes. A bad length is logged
    // and ends the payload, but items closed before it stay: the four-byte value for tag 65 comes
    // after one end element, so the count is 1 although another end follows, while the two-byte
    // flag comes before any end and gives 0. The logged L is the length as sent, head included:
    // 65, 10 asks for eight bytes of value where three are left. A zero tag also ends the payload,
    // without an error.
    const Case cases[] = {
        {"second cancel inherits", SMSG_REQ_CANCEL, Cat({common, Tlv(80, {0}), Tlv(65, Be64(9)), Tlv(80, {0})}), 2,
         nullptr},
        {"flag in the long form", SMSG_REQ_CANCEL, Cat({Bytes{0x80, 0x42, 0x00, 0x05, 0x06}, Tlv(80, {0})}), 1,
         nullptr},
        {"zero byte ends quietly", SMSG_REQ_CANCEL, Cat({common, Tlv(80, {0}), Bytes{0x00}, Tlv(80, {0})}), 1, nullptr},
        {"zero tag ends quietly", SMSG_REQ_CANCEL, Cat({common, Tlv(80, {0}), Bytes{0x00, 0x02}, Tlv(80, {0})}), 1,
         nullptr},
        {"tag 69 is unknown and skipped", SMSG_REQ_CANCEL, Cat({common, Tlv(69, Be64(7)), Tlv(80, {0})}), 1,
         "Unknown type while extracting REQ TLV 69"},
        {"a response tag in a request", SMSG_REQ_META, Cat({common, Tlv(117, Be64(7)), Tlv(80, {0})}), 1,
         "Unknown type while extracting REQ TLV 117"},
        {"a request tag in a response", SMSG_RESP_META, Cat({common, Tlv(93, Be64(7)), Tlv(112, {0})}), 1,
         "Unknown type while extracting RESP TLV, 93"},
        {"unknown result tag", SMSG_RESULT_CONT, Cat({common, Tlv(145, {1}), Tlv(144, {0})}), 1,
         "Unknown type when extracting RESULT TLV, 145"},
        {"fixed width of another length", SMSG_REQ_CANCEL, Cat({common, Tlv(80, {0}), Tlv(65, Be32(9)), Tlv(80, {0})}),
         1, "Error parsing TLV (bad length) T=65"},
        {"flag of two bytes", SMSG_RESP_CONT, Cat({common, Tlv(66, {1, 2}), Tlv(112, {0})}), 0,
         "Error parsing TLV (bad length) T=66"},
        {"element past the end", SMSG_REQ_CANCEL, Cat({common, Tlv(80, {0}), Bytes{65, 10, 1, 2, 3}}), 1,
         "Error parsing TLV (bad length) T=65 L=10"},
        {"length below the head", SMSG_REQ_CANCEL, Cat({Tlv(80, {0}), Bytes{65, 1}, Tlv(80, {0})}), 1,
         "Error parsing TLV (bad length) T=65 L=1"},
        {"bytes after the last item", SMSG_REQ_CANCEL, Cat({common, Tlv(80, {0}), Tlv(65, Be64(9))}), 1, nullptr},
        {"end value ignored", SMSG_RESULT_CONT, Cat({common, Tlv(144, {})}), 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list has to be new for each case, since Decode returns its whole length and earlier
        // items would be counted again.
        Item_list list;
        LogCapture log;
        EXPECT_EQ(c.items, Decode(c.type, c.payload, list));
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        } else {
            // Cases without an expected line must log no error at all, which is what separates a
            // quiet end from a rejected element.
            EXPECT_FALSE(log.Has("ERR")) << log.Text();
        }
    }
}

TEST(ItemCodec, InheritanceCarriesEveryOmittedField) {
    // The second item sends only its request number; everything else must come from the first.
    const Bytes payload = Cat({Tlv(65, Be64(1)), Tlv(66, {3}), Tlv(67, Be64(2)), Tlv(68, Be64(3)), Tlv(70, Be64(4)),
                               Tlv(71, Be64(5)), Tlv(80, {0}), Tlv(65, Be64(9)), Tlv(80, {0})});
    Item_list list;
    ASSERT_EQ(2u, Decode(SMSG_REQ_CANCEL, payload, list));
    auto* second = Nth<Cancel_req_update_item>(list, 1);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(9u, second->rq_no);
    EXPECT_EQ(SMSG_FLAG_REMOVE, second->flag);
    // The swap must be done once, not again for the item that inherits: tag 68 carried 3, which is
    // recid in both items. A second swap would show 2 here.
    EXPECT_EQ(3u, second->recid);
    EXPECT_EQ(2u, second->peer_recid);
    EXPECT_EQ(5u, second->cv);
    EXPECT_EQ(4u, second->pcv);
}

TEST(ItemCodec, ResultOrderDoesNotMatter) {
    // Neither payload has the common elements, so a result must decode without them. The two
    // values differ, so a decoder that relied on position instead of tag would exchange fe and re
    // in one of the payloads.
    const Bytes usual = Cat({Tlv(147, Be32(6)), Tlv(146, Be32(5)), Tlv(144, {0})});
    const Bytes swapped = Cat({Tlv(146, Be32(5)), Tlv(147, Be32(6)), Tlv(144, {0})});
    for (const Bytes* payload : {&usual, &swapped}) {
        Item_list list;
        ASSERT_EQ(1u, Decode(SMSG_RESULT_CONT, *payload, list));
        auto* result = Nth<Result_update_item>(list, 0);
        ASSERT_NE(nullptr, result);
        EXPECT_EQ(6u, result->fe);
        EXPECT_EQ(5u, result->re);
    }
}

// The nanoseconds of the new content's time go only when known, and a
// payload without them (a peer that does not send them) or with a count that
// is no time within a second leaves them unknown.
TEST(ItemCodec, ContentTimeNanosecondsAreOptional) {
    // -1 stands for unknown, while 0 is a known time and must be sent. 999999999 is the last value
    // within a second.
    for (const int32_t ns : {-1, 0, 300000000, 999999999}) {
        SCOPED_TRACE(ns);
        Sync_content pc(20, "", 1700000010, 0);
        pc.mtime_ns = ns;
        Cont_req_update_item item(EVI_OUTQ, SMSG_REQ_CONT, 1, SMSG_FLAG_MODIFY, 1, 2, 0, 0, Sync_content(), pc,
                                  Xattrs_ref(), Xattrs_ref(), 5);
        const Bytes bytes = syncfuzz::Encode(&item);
        const Bytes element = Tlv(109, Be32(static_cast<uint32_t>(ns)));
        // For -1 the search looks for 109, 6 and four 0xFF bytes, so it shows that the marker
        // itself is not sent. The decoding below then has to produce -1 from the element's
        // absence.
        EXPECT_EQ(ns >= 0, std::search(bytes.begin(), bytes.end(), element.begin(), element.end()) != bytes.end());
        Item_list list;
        ASSERT_EQ(1u, Decode(SMSG_REQ_CONT, bytes, list));
        EXPECT_EQ(ns, Nth<Cont_req_update_item>(list, 0)->pc.mtime_ns);
    }
    const Bytes common =
        Cat({Tlv(65, Be64(1)), Tlv(66, {3}), Tlv(67, Be64(2)), Tlv(68, Be64(3)), Tlv(70, Be64(4)), Tlv(71, Be64(5))});
    // No end element yet: each case puts its own element between this head and the closing tag 80.
    const Bytes head = Cat({common, Tlv(87, Be64(20)), Tlv(88, {}), Tlv(99, Be64(1700000010))});
    struct Case {
        const char* what;
        Bytes element;
        int32_t ns;
    };
    // 1000000000 is the first count out of range. 0xFFFFFFF0 would be -16 as a signed number, and
    // it must become exactly -1 instead of passing through as some other negative value. In both
    // cases the seconds stay as sent and no error is logged, so a bad count costs only the
    // nanoseconds.
    const Case cases[] = {
        {"none sent", {}, -1},
        {"sent", Tlv(109, Be32(7)), 7},
        {"a whole second", Tlv(109, Be32(1000000000)), -1},
        {"far past a second", Tlv(109, Be32(0xFFFFFFF0u)), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Item_list list;
        LogCapture log;
        ASSERT_EQ(1u, Decode(SMSG_REQ_CONT, Cat({head, c.element, Tlv(80, {0})}), list));
        auto* decoded = Nth<Cont_req_update_item>(list, 0);
        EXPECT_EQ(1700000010, decoded->pc.mtime);
        EXPECT_EQ(c.ns, decoded->pc.mtime_ns);
        EXPECT_FALSE(log.Has("ERR")) << log.Text();
    }
    // A decoder that does not know the element skips it and keeps the item.
    Item_list list;
    LogCapture log;
    // The metadata request decoder has no field for tag 109, so it serves as the one that does not
    // know it. The count of 1 shows that parsing went on to the end element.
    ASSERT_EQ(1u, Decode(SMSG_REQ_META, Cat({common, Tlv(109, Be32(7)), Tlv(80, {0})}), list));
    EXPECT_TRUE(log.Has("Unknown type while extracting REQ TLV 109")) << log.Text();
}

TEST(ItemCodec, PayloadYieldsAtMostTheItemBound) {
    Bytes payload;
    // An end element alone makes an item, so three bytes each are enough. Ten more than the bound
    // make sure that the bound stops the decoder and not the end of the payload.
    for (size_t i = 0; i < Sync_rpc::kMaxItemsPerPayload + 10; ++i) {
        const Bytes end = Tlv(80, {0});
        payload.insert(payload.end(), end.begin(), end.end());
    }
    Item_list list;
    LogCapture log;
    // The items up to the bound are kept; only the rest is dropped.
    EXPECT_EQ(Sync_rpc::kMaxItemsPerPayload, Decode(SMSG_REQ_CANCEL, payload, list));
    EXPECT_TRUE(log.Has("More than 4096 items in one payload")) << log.Text();
}

TEST(ItemCodec, AttributeTextPastTheWindowIsLeftOut) {
    // The path takes most of the window, so the attribute text would end
    // beyond byte 65536 of the payload.
    Sync_meta current = Meta(std::string(65400, 'p'));
    // Starting after 65400 bytes of path, 1000 more would end past 66400.
    current.attrs = std::string(1000, '7');
    Meta_req_update_item item(EVI_OUTQ, SMSG_REQ_META, 1, SMSG_FLAG_UPDATE, 1, 2, 0, 0, 3, current, Meta("/b"));
    // The buffer is about three times the window, so what leaves the text out is the window and
    // not the capacity.
    Bytes buffer(200000);
    LogCapture log;
    const size_t n = Sync_rpc::Create_req_meta(&item, buffer.data(), buffer.size());
    ASSERT_GT(n, 65400u);
    EXPECT_TRUE(log.Has("Internal error: TLV length exceeded: T=86 L=1000")) << log.Text();
    buffer.resize(n);
    Item_list list;
    // A text that does not fit is left out whole and the item is still sent, so the receiver sees
    // an empty string, not a shortened one.
    ASSERT_EQ(1u, Decode(SMSG_REQ_META, buffer, list));
    auto* decoded = Nth<Meta_req_update_item>(list, 0);
    EXPECT_EQ(current.path, decoded->cm.path);
    EXPECT_EQ("", decoded->cm.attrs);
    // The pending side's texts passed the window too: left out as well.
    EXPECT_EQ("", decoded->pm.path);
    // The side still arrives with its type, so a receiver can meet a typed side that has no path.
    EXPECT_EQ(FT_FILE, decoded->pm.type);
}

TEST(ItemCodec, OversizedAttributeBlockRefusesTheItem) {
    // 70000 bytes exceed what a 16-bit length can express, so no element can hold this block.
    // Unlike the attribute text above, it may not be dropped silently: the encoder returns 0 and
    // the whole item is refused.
    const Xattrs_ref huge = Make_xattrs({{"user.big", std::string(70000, 'b')}});
    Meta_req_update_item meta(EVI_OUTQ, SMSG_REQ_META, 1, SMSG_FLAG_UPDATE, 1, 2, 0, 0, 3, Meta("/a"),
                              Meta("/a/big.bin", huge));
    // A content request has no path to name in the log, so its line gives the record id, here 42.
    Cont_req_update_item cont(EVI_OUTQ, SMSG_REQ_CONT, 2, SMSG_FLAG_MODIFY, 42, 2, 0, 0, Sync_content(), Sync_content(),
                              Xattrs_ref(), huge, 5);
    // Large enough for both items, so the refusal cannot come from the capacity.
    Bytes buffer(300000);
    {
        LogCapture log;
        EXPECT_EQ(0u, Sync_rpc::Create_req_meta(&meta, buffer.data(), buffer.size()));
        EXPECT_TRUE(log.Has("Extended attributes of path /a/big.bin do not fit")) << log.Text();
    }
    LogCapture log;
    EXPECT_EQ(0u, Sync_rpc::Create_req_cont(&cont, buffer.data(), buffer.size()));
    EXPECT_TRUE(log.Has("Extended attributes of record 42 do not fit")) << log.Text();
}

TEST(ItemCodec, EncodersStayInsideTheCapacity) {
    Meta_req_update_item item(EVI_OUTQ, SMSG_REQ_META, 1, SMSG_FLAG_UPDATE, 1, 2, 0, 0, 3, Meta("/a/long/path"),
                              Meta("/b"));
    const Bytes full = syncfuzz::Encode(&item);
    // 9 is one byte short of an element with a 64-bit value, 40 is less than the 53 bytes of the
    // common elements, and the last capacity lacks a single byte of the full payload.
    for (size_t capacity : {size_t{0}, size_t{9}, size_t{40}, full.size() / 2, full.size() - 1}) {
        SCOPED_TRACE(capacity);
        // Sixteen guard bytes follow the capacity the encoder is told about. A write past the
        // limit changes one of them while still landing inside the vector.
        Bytes buffer(capacity + 16, 0xEE);
        LogCapture log;
        const size_t n = Sync_rpc::Create_req_meta(&item, buffer.data(), capacity);
        // How much is written is left open, 0 included; the test fixes only that neither the
        // result nor a write goes past the capacity.
        EXPECT_LE(n, capacity);
        for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(0xEE, buffer[i]) << "byte " << i;
    }
}

TEST(ItemCodec, MissingItemsAreRefused) {
    uint8_t buffer[64];
    struct Case {
        size_t result;
        const char* line;
    };
    // Has to exist before the array below, because the encoders run while the array is being
    // initialised and log at that moment.
    LogCapture log;
    const Case cases[] = {
        {Sync_rpc::Create_req_meta(nullptr, buffer, sizeof buffer),
         "Create_req_meta(): Invalid Meta_req_update_item pointer"},
        {Sync_rpc::Create_req_cont(nullptr, buffer, sizeof buffer),
         "Create_req_cont(): Invalid Cont_req_update_item pointer"},
        {Sync_rpc::Create_req_cancel(nullptr, buffer, sizeof buffer), "Create_req_cancel(): Invalid"},
        {Sync_rpc::Create_resp_meta(nullptr, buffer, sizeof buffer),
         "Create_resp_meta(): Invalid Meta_resp_update_item ptr"},
        {Sync_rpc::Create_resp_cont(nullptr, buffer, sizeof buffer),
         "Create_resp_cont(): Invalid Cont_resp_update_item ptr"},
        {Sync_rpc::Create_result(nullptr, buffer, sizeof buffer), "Create_result(): Invalid Result_update_item ptr"},
    };
    // Taken once, after all the calls, so each expected line is looked for in the joint text. The
    // lines name their encoder, which keeps one refusal from standing in for another.
    const std::string text = log.Text();
    for (const Case& c : cases) {
        EXPECT_EQ(0u, c.result);
        EXPECT_NE(std::string::npos, text.find(c.line)) << c.line;
    }
}

TEST(ItemCodec, EmptyPayloadGivesNothing) {
    Item_list list;
    // The list already holds an item, so the 1 returned is the length of the list and not the
    // number of items decoded. With a length of 0 the payload pointer may be null, and what was in
    // the list stays.
    list.items.push_back(new Update_item(EVI_INQ, SMSG_REQ_CANCEL, 1, 0, 0, 0, 0, 0));
    EXPECT_EQ(1u, Sync_rpc::Extract_req_cancel(nullptr, Rpc_header{1, SMSG_REQ_CANCEL, 0}, list.items));
}
