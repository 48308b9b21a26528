// Encoders and decoders of the update items' payloads.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "peer_log.h"
#include "sync_rpc.h"
#include "sync_types.h"
#include "sync_xattrs.h"
#include "tvplatform/tv_num.h"
#include "update_items.h"

namespace {

// Tags of the common elements.
enum : uint16_t {
    // No tag may be 0, because Decode takes a zero tag as the end of the payload.
    TAG_RQ_NO = 65,
    TAG_FLAG = 66,
    TAG_RECID = 67,
    TAG_PEER_RECID = 68,
    TAG_CV = 70,
    TAG_PCV = 71,
};

// Tags of the requests.
enum : uint16_t {
    // The three request kinds share one end tag, so a payload does not tell its own kind; the
    // Extract function that is called decides which of the other tags are known.
    TAG_REQ_END = 80,
    TAG_CC_SIZE = 81,
    TAG_CC_CKSUM = 82,
    TAG_CM_TYPE = 83,
    TAG_CM_PARENT = 84,
    TAG_CM_PATH = 85,
    TAG_CM_ATTRS = 86,
    TAG_PC_SIZE = 87,
    TAG_PC_CKSUM = 88,
    TAG_PM_TYPE = 89,
    TAG_PM_PARENT = 90,
    TAG_PM_PATH = 91,
    TAG_PM_ATTRS = 92,
    TAG_MRS = 93,
    TAG_PM_UID = 95,
    TAG_PM_GID = 96,
    TAG_PM_MTIME = 97,
    TAG_CM_MTIME = 98,
    TAG_PC_MTIME = 99,
    TAG_CUR_XATTRS = 100,
    TAG_PEND_XATTRS = 101,
    TAG_CM_UID = 102,
    TAG_CM_GID = 103,
    TAG_CM_ATIME = 104,
    TAG_CM_CTIME = 105,
    TAG_PM_ATIME = 106,
    TAG_PM_CTIME = 107,
    TAG_SNID = 108,
    // This value must differ from the common tags, which Target_of matches first, and from the
    // other tags of a content request, which share a switch with it.
    TAG_PC_MTIME_NS = Sync_rpc::kTagContentMtimeNs,
};

// Tags of the responses and results.
enum : uint16_t {
    TAG_RESP_END = 112,
    TAG_NCM_TYPE = 113,
    TAG_NCM_PARENT = 114,
    TAG_NCM_PATH = 115,
    TAG_NCM_ATTRS = 116,
    TAG_RESP_MRS = 117,
    TAG_CONT_RESP = 118,
    TAG_NCM_XATTRS = 119,
    TAG_NCM_UID = 120,
    TAG_NCM_GID = 121,
    TAG_NCM_MTIME = 122,
    TAG_NCM_ATIME = 123,
    TAG_NCM_CTIME = 124,
    TAG_RESULT_END = 144,
    TAG_RESULT_RE = 146,
    TAG_RESULT_FE = 147,
};

// The value byte carried by the end elements. Decode acts on their tag alone and does not look at
// this byte.
constexpr uint8_t kEndValue = 0;

// The nanoseconds in one second; a received value from there on is no time
// within a second.
constexpr uint32_t kSecondNs = 1000000000;
// The template's nanoseconds until the element arrives: not known.
constexpr uint32_t kNsUnknown = UINT32_MAX;

// ---- encoding ----

// Appends elements to one payload. A fixed-width element goes in when it
// fits in the capacity left; a variable-length one must also end within
// the payload's first window.
class Payload_writer {
public:
    // The writer borrows the buffer: the caller keeps it alive and must supply at least capacity
    // writable bytes.
    Payload_writer(uint8_t* payload, size_t capacity) : start_(payload), pos_(payload), end_(payload + capacity) {}

    // Only the low eight bits travel, so 258 would go out as 2. The reader gives back a number
    // from 0 to 255.
    void U8(uint16_t tag, uint32_t value) {
        const uint8_t byte = static_cast<uint8_t>(value);
        Fixed(tag, &byte, 1);
    }
    // The most significant byte goes first whatever the machine's byte order: 0x01020304 is
    // written as 01 02 03 04, which Get_u32 puts together again.
    void U32(uint16_t tag, uint32_t value) {
        uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        Fixed(tag, bytes, sizeof bytes);
    }
    void U64(uint16_t tag, uint64_t value) {
        const uint64_t wire = tv_htonll(value);
        Fixed(tag, &wire, sizeof wire);
    }
    // The sign travels as the plain 64-bit pattern: -1 goes out as all ones, and Store casts it
    // back to -1.
    void I64(uint16_t tag, int64_t value) { U64(tag, static_cast<uint64_t>(value)); }
    // The limit is the smaller of what is left of the window and what is left of the buffer. Were
    // the window 1000 bytes, with 900 used and 50 left in the buffer, the limit would be 50. The
    // comparison before the subtraction matters: past the window the unsigned difference would
    // wrap round to a huge limit instead of 0.
    void Text(uint16_t tag, const std::string& text) {
        const size_t used = static_cast<size_t>(pos_ - start_);
        const size_t window = used < Sync_rpc::kVariableWindow ? Sync_rpc::kVariableWindow - used : 0;
        const size_t room = static_cast<size_t>(end_ - pos_);
        pos_ = Sync_rpc::Tlv_put(pos_, window < room ? window : room, tag, text.size(), text.data());
    }
    // Create_item_tlvs runs a second writer over the remaining space and returns the position
    // after its last element. That position must be taken over here, or the next element would
    // overwrite the common ones.
    void Common(const Update_item& item) {
        pos_ = Sync_rpc::Create_item_tlvs(pos_, static_cast<size_t>(end_ - pos_), item);
    }
    size_t Length() const { return static_cast<size_t>(pos_ - start_); }

private:
    // The window does not apply here, so numbers and the end element can still be added after long
    // texts have used the window up.
    void Fixed(uint16_t tag, const void* value, size_t width) {
        pos_ = Sync_rpc::Tlv_put(pos_, static_cast<size_t>(end_ - pos_), tag, width, value);
    }

    // start_ <= pos_ <= end_ holds throughout; the casts of the differences to size_t depend on
    // it.
    uint8_t* start_;
    uint8_t* pos_;
    uint8_t* end_;
};

// What an attribute element belongs to, for the log line of one that does
// not fit: "path <path>" or "record <id>", composed only for that line.
struct Xattrs_owner {
    const char* kind;
    // Borrowed from the item being encoded, so an owner must not outlive that item.
    const std::string* path;  // or null for a record
    uint64_t recid;
};

std::ostream& operator<<(std::ostream& out, const Xattrs_owner& owner) {
    out << owner.kind << ' ';
    return owner.path ? out << *owner.path : out << owner.recid;
}

// Writes an attribute element when the table holds entries. False (logged,
// naming what) when the table's block is too large for one element: the
// item must not go without it.
bool Put_xattrs(Payload_writer& out, uint16_t tag, const Xattrs_ref& ref, const Xattrs_owner& what,
                Sync_logger* logger) {
    const Sync_xattrs xattrs(ref);
    // An empty table sends no element and still counts as success. Each Create function writes a
    // single item per payload, so the receiver's template then still holds its default table.
    if (xattrs.Is_empty()) return true;
    std::string block;
    // A table that cannot be serialized is treated like one that is too large: in both cases the
    // caller gives up the whole item.
    if (xattrs.Serialize(logger, block) != 0 || block.size() > Sync_rpc::kMaxValue) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Extended attributes of " << what
                                         << " do not fit in one message element; item not sent";
        return false;
    }
    out.Text(tag, block);
    return true;
}

// The metadata elements of one side, in wire order, around its attribute
// element.
struct Meta_tags {
    // The tables below are filled by position, and since the fields share one type the compiler
    // cannot notice two swapped tags. Keep this order and theirs the same.
    uint16_t type, parent, path, attrs, uid, gid, mtime, atime, ctime, xattrs;
};
// The attribute tags of the current and pending sides also occur in content requests, where
// Target_of sends them to cxattrs and pxattrs instead of a Sync_meta.
constexpr Meta_tags kCurrentMeta = {TAG_CM_TYPE, TAG_CM_PARENT, TAG_CM_PATH,  TAG_CM_ATTRS, TAG_CM_UID,
                                    TAG_CM_GID,  TAG_CM_MTIME,  TAG_CM_ATIME, TAG_CM_CTIME, TAG_CUR_XATTRS};
constexpr Meta_tags kPendingMeta = {TAG_PM_TYPE, TAG_PM_PARENT, TAG_PM_PATH,  TAG_PM_ATTRS, TAG_PM_UID,
                                    TAG_PM_GID,  TAG_PM_MTIME,  TAG_PM_ATIME, TAG_PM_CTIME, TAG_PEND_XATTRS};
// A metadata response carries this one side only, where a metadata request carries the two above.
constexpr Meta_tags kNewMeta = {TAG_NCM_TYPE, TAG_NCM_PARENT, TAG_NCM_PATH,  TAG_NCM_ATTRS, TAG_NCM_UID,
                                TAG_NCM_GID,  TAG_NCM_MTIME,  TAG_NCM_ATIME, TAG_NCM_CTIME, TAG_NCM_XATTRS};

// Returns false only because of the attribute table. The other elements of this side are in the
// buffer by then, so the caller must report length 0 and not the writer's length.
bool Put_meta(Payload_writer& out, const Meta_tags& tags, const Sync_meta& meta, Sync_logger* logger) {
    out.U8(tags.type, static_cast<uint32_t>(meta.type));
    out.U64(tags.parent, meta.parentrid);
    out.Text(tags.path, meta.path);
    out.Text(tags.attrs, meta.attrs);
    out.U32(tags.uid, meta.uid);
    out.U32(tags.gid, meta.gid);
    out.I64(tags.mtime, meta.mtime);
    out.I64(tags.atime, meta.atime);
    out.I64(tags.ctime, meta.ctime);
    return Put_xattrs(out, tags.xattrs, meta.xattrs, Xattrs_owner{"path", &meta.path, 0}, logger);
}

// The text must end where the number belongs, as in "created payload of ". The length is handed
// back unchanged so that the encoders can log and return in one statement.
size_t Finish(const char* what, size_t length, Sync_logger* logger) {
    PEER_LOG(logger, SYNC_LOG_TRACE) << what << length << " bytes";
    return length;
}

// ---- decoding ----

enum class Payload_kind { req_meta, req_cont, req_cancel, resp_meta, resp_cont, result };

// Everything a payload's elements may set; not cleared between items, so an
// item that omits an element inherits the one before it.
struct Item_template {
    // The type given here is a placeholder. It is not carried as an element; Decode sets it from
    // the header before it builds an item.
    Update_item base{EVI_INQ, 0, 0, 0, 0, 0, 0, 0};
    // Filled by TAG_MRS in a metadata request and by TAG_RESP_MRS in a metadata response.
    uint64_t mrs = 0;
    // An example of inheriting: if the first item sets the path "a" and the second holds only a
    // record id before its end element, the second is also built with the path "a".
    Sync_meta cm, pm, ncm;
    Sync_content cc, pc;
    // Stays at the unknown mark until an element arrives. Build_item's range check rejects the
    // mark along with other values that are too large.
    uint32_t pc_ns = kNsUnknown;
    Xattrs_ref cxattrs, pxattrs;
    uint64_t snid = 0;
    int32_t resp = 0;
    uint32_t fe = 0, re = 0;
};

// Only end_tag steers the decoding; the texts are for the log.
struct Kind_texts {
    uint16_t end_tag;
    const char* end_line;
    const char* unknown_line;
    const char* item_line;
};

// There is no default case, so a compiler that checks enumeration switches can point out a kind
// added without its texts.
Kind_texts Texts_of(Payload_kind kind) {
    switch (kind) {
    case Payload_kind::req_meta:
        return {TAG_REQ_END, "Extract_req_meta(): End of REQ buffer request", "Unknown type while extracting REQ TLV ",
                "Extracted REQ packet"};
    case Payload_kind::req_cont:
        return {TAG_REQ_END, "Extract_req_cont(): End of REQ buffer request", "Unknown type while extracting REQ TLV ",
                "Extracted REQ packet"};
    case Payload_kind::req_cancel:
        return {TAG_REQ_END, "Extract_req_cancel(): End of REQ buffer request",
                "Unknown type while extracting REQ TLV ", "Extracted REQ packet"};
    case Payload_kind::resp_meta:
    case Payload_kind::resp_cont:
        return {TAG_RESP_END, "In Extract_resp: End of RESP buffer request", "Unknown type while extracting RESP TLV, ",
                "Extracted 1 RESP packets"};
    case Payload_kind::result:
        return {TAG_RESULT_END, "In Extract_result: End of RESULT buffer request",
                "Unknown type when extracting RESULT TLV, ", "Extracted 1 RESULT packets"};
    }
    // The empty result has end tag 0, which can never complete an item, since Decode leaves its
    // loop on tag 0 before it compares end tags.
    return {};
}

// The value can lie at any address in the payload, so it is copied rather than read through a cast
// pointer. The conversion to network order is its own inverse and therefore serves for reading
// too. The caller must have checked that eight bytes are there.
uint64_t Get_u64(const uint8_t* v) {
    uint64_t wire;
    std::memcpy(&wire, v, sizeof wire);
    return tv_htonll(wire);
}

// The casts come before the shifts because a byte promoted to int could be shifted into the sign
// bit. The bytes 00 00 01 02 give 258.
uint32_t Get_u32(const uint8_t* v) {
    return static_cast<uint32_t>(v[0]) << 24 | static_cast<uint32_t>(v[1]) << 16 | static_cast<uint32_t>(v[2]) << 8 |
           v[3];
}

// What one element is: a fixed-width number (width 1, 4 or 8) or a text
// (width 0), and where it goes; null target for an element the kind does
// not know.
struct Field_target {
    // The width drives both callers: Decode skips an element with a negative width, and Store
    // demands an exact length for a positive one and accepts any length for 0. A known element has
    // exactly one of the pointers below set.
    int width = -1;  // -1 unknown tag
    uint64_t* u64 = nullptr;
    int64_t* i64 = nullptr;
    uint32_t* u32 = nullptr;
    int32_t* i32 = nullptr;
    std::string* text = nullptr;
    Xattrs_ref* xattrs = nullptr;
};

// This helper and the ones after it keep the address of the field they are given, so the target is
// valid only as long as the template it points into.
Field_target U64(uint64_t& f) {
    Field_target t;
    t.width = 8;
    t.u64 = &f;
    return t;
}
Field_target I64(int64_t& f) {
    Field_target t;
    t.width = 8;
    t.i64 = &f;
    return t;
}
Field_target U32(uint32_t& f) {
    Field_target t;
    t.width = 4;
    t.u32 = &f;
    return t;
}
// One byte on the wire fills a 32-bit field, which therefore receives 0 to 255.
Field_target Byte(int32_t& f) {
    Field_target t;
    t.width = 1;
    t.i32 = &f;
    return t;
}
// An element of length 0 is valid and stores an empty text, which is how an item replaces a text
// it would otherwise inherit.
Field_target Text(std::string& f) {
    Field_target t;
    t.width = 0;
    t.text = &f;
    return t;
}
Field_target Block(Xattrs_ref& f) {
    Field_target t;
    t.width = 0;
    t.xattrs = &f;
    return t;
}

// The tags are compared with a table instead of a switch so that one function serves all three
// sides. An unknown target is no error here: for a metadata request it makes the caller try the
// other side.
Field_target Meta_target(uint16_t tag, const Meta_tags& tags, Sync_meta& meta) {
    if (tag == tags.type) return Byte(meta.type);
    if (tag == tags.parent) return U64(meta.parentrid);
    if (tag == tags.path) return Text(meta.path);
    if (tag == tags.attrs) return Text(meta.attrs);
    if (tag == tags.uid) return U32(meta.uid);
    if (tag == tags.gid) return U32(meta.gid);
    if (tag == tags.mtime) return I64(meta.mtime);
    if (tag == tags.atime) return I64(meta.atime);
    if (tag == tags.ctime) return I64(meta.ctime);
    if (tag == tags.xattrs) return Block(meta.xattrs);
    return Field_target();
}

// Where an element of the payload's kind goes. The common elements swap the
// sender's own and peer values.
Field_target Target_of(Payload_kind kind, uint16_t tag, Item_template& t) {
    // These tags are handled first and alike for every kind. A sender's item with recid 7 and
    // peer_recid 9 arrives with recid 9 and peer_recid 7, so recid names the receiver's own
    // record; cv and pcv change places in the same way.
    switch (tag) {
    case TAG_RQ_NO: return U64(t.base.rq_no);
    case TAG_FLAG: return Byte(t.base.flag);
    case TAG_RECID: return U64(t.base.peer_recid);
    case TAG_PEER_RECID: return U64(t.base.recid);
    case TAG_CV: return U64(t.base.pcv);
    case TAG_PCV: return U64(t.base.cv);
    default: break;
    }
    switch (kind) {
    case Payload_kind::req_meta: {
        if (tag == TAG_MRS) return U64(t.mrs);
        Field_target target = Meta_target(tag, kCurrentMeta, t.cm);
        // The tags of the two sides do not overlap, so trying the current side first cannot hide a
        // pending element.
        return target.width >= 0 ? target : Meta_target(tag, kPendingMeta, t.pm);
    }
    case Payload_kind::req_cont:
        switch (tag) {
        case TAG_CC_SIZE: return U64(t.cc.size);
        case TAG_CC_CKSUM: return Text(t.cc.checksum);
        case TAG_CUR_XATTRS: return Block(t.cxattrs);
        case TAG_PC_SIZE: return U64(t.pc.size);
        case TAG_PC_CKSUM: return Text(t.pc.checksum);
        case TAG_PC_MTIME: return I64(t.pc.mtime);
        case TAG_PC_MTIME_NS: return U32(t.pc_ns);
        case TAG_PEND_XATTRS: return Block(t.pxattrs);
        case TAG_SNID: return U64(t.snid);
        default: return Field_target();
        }
    // A cancel request has nothing beyond the common elements, so any other tag is logged as
    // unknown and skipped.
    case Payload_kind::req_cancel: return Field_target();
    case Payload_kind::resp_meta:
        if (tag == TAG_RESP_MRS) return U64(t.mrs);
        return Meta_target(tag, kNewMeta, t.ncm);
    case Payload_kind::resp_cont: return tag == TAG_CONT_RESP ? Byte(t.resp) : Field_target();
    case Payload_kind::result:
        if (tag == TAG_RESULT_FE) return U32(t.fe);
        if (tag == TAG_RESULT_RE) return U32(t.re);
        return Field_target();
    }
    return Field_target();
}

Update_item* Build_item(Payload_kind kind, const Item_template& t) {
    // The item is built from a template that is left unchanged, because the next item of the
    // payload starts from the same values.
    switch (kind) {
    case Payload_kind::req_meta: return new Meta_req_update_item(t.base, t.mrs, t.cm, t.pm);
    case Payload_kind::req_cont: {
        // Times the request does not carry arrive as 0.
        const Sync_content cc(t.cc.size, t.cc.checksum, 0, 0);
        // The nanoseconds are filled in separately, only when they are in range: 999999999 is
        // taken and also fits the signed field, while 1000000000 and the unknown mark are passed
        // over.
        Sync_content pc(t.pc.size, t.pc.checksum, t.pc.mtime, 0);
        // The peer's count, not trusted: one that is no time within a second
        // leaves the nanoseconds unknown, and whole seconds decide.
        if (t.pc_ns < kSecondNs) pc.mtime_ns = static_cast<int32_t>(t.pc_ns);
        return new Cont_req_update_item(t.base, cc, pc, t.cxattrs, t.pxattrs, t.snid);
    }
    case Payload_kind::req_cancel: return new Cancel_req_update_item(t.base);
    case Payload_kind::resp_meta: return new Meta_resp_update_item(t.base, t.mrs, t.ncm);
    case Payload_kind::resp_cont: return new Cont_resp_update_item(t.base, t.resp);
    case Payload_kind::result: return new Result_update_item(t.base, t.fe, t.re);
    }
    return nullptr;
}

// Stores one element; false when a fixed-width element has another width.
bool Store(const Field_target& target, const uint8_t* v, uint16_t len, Sync_logger* logger) {
    // This check must come before any read: Get_u64, Get_u32 and the single byte below rely on it
    // to stay within the element. A record id sent with length 4 instead of 8 is refused here.
    if (target.width > 0 && len != target.width) return false;
    if (target.u64)
        *target.u64 = Get_u64(v);
    else if (target.i64)
        *target.i64 = static_cast<int64_t>(Get_u64(v));
    else if (target.u32)
        *target.u32 = Get_u32(v);
    else if (target.i32)
        *target.i32 = v[0];
    else if (target.text)
        target.text->assign(reinterpret_cast<const char*>(v), len);
    else if (target.xattrs) {
        // A fresh table: one shared with an earlier item stays as it was.
        Sync_xattrs xattrs;
        TV_IGNORE_RESULT(xattrs.Deserialize(logger, v, len),
                         "an unreadable table is taken as empty, as before; Deserialize logs it");
        *target.xattrs = xattrs.Ref();
    }
    return true;
}

// Appends the payload's items to the list and returns the size of the whole list, including what
// it held before the call. The items are allocated with new and nothing here deletes them, so they
// are left to the caller. Elements may come in any order before their end element; an item without
// one is not built.
size_t Decode(Payload_kind kind, const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
              Sync_logger* logger) {
    // An empty payload is not an error: the list stays as it is and its present size is returned.
    if (header.payld == 0 || !payload) return items.size();
    const Kind_texts texts = Texts_of(kind);
    Item_template t;
    t.base.type = static_cast<int32_t>(header.type);
    size_t made = 0;
    const uint8_t* pos = payload;
    // The length comes from the header, so the caller must make sure that many bytes really are in
    // the buffer.
    const uint8_t* const end = payload + header.payld;
    while (pos < end) {
        // A zero byte where a tag is expected ends the payload quietly.
        if (*pos == 0) {
            PEER_LOG(logger, SYNC_LOG_TRACE) << texts.end_line;
            break;
        }
        uint16_t tag = 0, len = 0;
        const uint8_t* v = nullptr;
        const uint8_t* next = Sync_rpc::Tlv_get(pos, end, tag, len, v);
        // An element that cannot be read ends the payload like a zero byte does: finished items
        // stay in the list, and the elements since the last end element are lost.
        if (!next || tag == 0) {
            PEER_LOG(logger, SYNC_LOG_TRACE) << texts.end_line;
            break;
        }
        // The position moves on before the element is examined; otherwise the continue statements
        // below would read the same element for ever.
        pos = next;
        if (tag == texts.end_tag) {
            // The count covers this payload only, as the list may already hold items from others.
            // It is checked before building, so exactly the permitted number is kept and the next
            // end element stops the loop.
            if (made == Sync_rpc::kMaxItemsPerPayload) {
                PEER_LOG(logger, SYNC_LOG_ERROR)
                    << "More than " << Sync_rpc::kMaxItemsPerPayload << " items in one payload; the rest is dropped";
                break;
            }
            items.push_back(Build_item(kind, t));
            ++made;
            PEER_LOG(logger, SYNC_LOG_DEBUG) << texts.item_line;
            continue;
        }
        const Field_target target = Target_of(kind, tag, t);
        // An unknown tag costs only its own element; the rest of the item is still decoded, so a
        // peer may send elements this side does not know.
        if (target.width < 0) {
            PEER_LOG(logger, SYNC_LOG_ERROR) << texts.unknown_line << tag;
            continue;
        }
        // A wrong length, unlike an unknown tag, stops the decoding. The item being collected is
        // dropped and the finished ones are kept.
        if (!Store(target, v, len, logger)) {
            PEER_LOG(logger, SYNC_LOG_ERROR) << "Error parsing TLV (bad length) T=" << tag << " L=" << len;
            break;
        }
    }
    return items.size();
}

}  // namespace

// Writes the values as the sender sees them; the exchange of own and peer values happens on the
// receiving side, in Target_of. All elements have a fixed width, so the window for variable-length
// ones plays no part.
uint8_t* Sync_rpc::Create_item_tlvs(uint8_t* dst, size_t space, const Update_item& item) {
    Payload_writer out(dst, space);
    out.U64(TAG_RQ_NO, item.rq_no);
    out.U8(TAG_FLAG, static_cast<uint32_t>(item.flag));
    out.U64(TAG_RECID, item.recid);
    out.U64(TAG_PEER_RECID, item.peer_recid);
    out.U64(TAG_CV, item.cv);
    out.U64(TAG_PCV, item.pcv);
    return dst + out.Length();
}

// A result of 0 means that there is nothing to send: the item was null or an attribute table did
// not fit. The buffer may hold some elements even then and must not be sent.
size_t Sync_rpc::Create_req_meta(Meta_req_update_item* item, uint8_t* payload, size_t capacity, Sync_logger* logger) {
    if (!item) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Create_req_meta(): Invalid Meta_req_update_item pointer";
        return 0;
    }
    Payload_writer out(payload, capacity);
    out.Common(*item);
    out.U64(TAG_MRS, item->mrs);
    // The pending side is not attempted once the current one has failed.
    if (!Put_meta(out, kCurrentMeta, item->cm, logger) || !Put_meta(out, kPendingMeta, item->pm, logger)) return 0;
    // The end element has to come last, because Decode builds the item on reaching it and would
    // count anything later towards the next item.
    out.U8(TAG_REQ_END, kEndValue);
    return Finish("Create_req_meta(): created payload of ", out.Length(), logger);
}

size_t Sync_rpc::Create_req_cont(Cont_req_update_item* item, uint8_t* payload, size_t capacity, Sync_logger* logger) {
    if (!item) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Create_req_cont(): Invalid Cont_req_update_item pointer";
        return 0;
    }
    // A content item is named by its record id in the log line, with the path pointer null.
    const Xattrs_owner what{"record", nullptr, item->recid};
    Payload_writer out(payload, capacity);
    out.Common(*item);
    out.U64(TAG_CC_SIZE, item->cc.size);
    out.Text(TAG_CC_CKSUM, item->cc.checksum);
    if (!Put_xattrs(out, TAG_CUR_XATTRS, item->cxattrs, what, logger)) return 0;
    out.U64(TAG_PC_SIZE, item->pc.size);
    out.Text(TAG_PC_CKSUM, item->pc.checksum);
    out.I64(TAG_PC_MTIME, item->pc.mtime);
    // A negative count means that the nanoseconds are not known. The element is then left out, and
    // the receiver's template keeps its own unknown mark.
    if (item->pc.mtime_ns >= 0) out.U32(TAG_PC_MTIME_NS, static_cast<uint32_t>(item->pc.mtime_ns));
    if (!Put_xattrs(out, TAG_PEND_XATTRS, item->pxattrs, what, logger)) return 0;
    out.U64(TAG_SNID, item->snid);
    out.U8(TAG_REQ_END, kEndValue);
    return Finish("Create_req_cont: created payload of ", out.Length(), logger);
}

// The common elements are enough here, as they identify the request and the records on both sides.
size_t Sync_rpc::Create_req_cancel(Cancel_req_update_item* item, uint8_t* payload, size_t capacity,
                                   Sync_logger* logger) {
    if (!item) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Create_req_cancel(): Invalid Cancel_req_update_item ptr";
        return 0;
    }
    Payload_writer out(payload, capacity);
    out.Common(*item);
    out.U8(TAG_REQ_END, kEndValue);
    return Finish("Create_req_cancel: created payload of ", out.Length(), logger);
}

size_t Sync_rpc::Create_resp_meta(Meta_resp_update_item* item, uint8_t* payload, size_t capacity, Sync_logger* logger) {
    if (!item) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Create_resp_meta(): Invalid Meta_resp_update_item ptr";
        return 0;
    }
    Payload_writer out(payload, capacity);
    out.Common(*item);
    // The response has its own tag for this value, and Decode stores it in the same template field
    // as the request's.
    out.U64(TAG_RESP_MRS, item->mrs);
    if (!Put_meta(out, kNewMeta, item->ncm, logger)) return 0;
    out.U8(TAG_RESP_END, kEndValue);
    return Finish("Create_resp_meta(): created payload of ", out.Length(), logger);
}

size_t Sync_rpc::Create_resp_cont(Cont_resp_update_item* item, uint8_t* payload, size_t capacity, Sync_logger* logger) {
    if (!item) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Create_resp_cont(): Invalid Cont_resp_update_item ptr";
        return 0;
    }
    Payload_writer out(payload, capacity);
    out.Common(*item);
    // The answer travels as one byte, so only values from 0 to 255 come back unchanged.
    out.U8(TAG_CONT_RESP, static_cast<uint32_t>(item->resp));
    out.U8(TAG_RESP_END, kEndValue);
    return Finish("Create_resp_cont(): created payload of ", out.Length(), logger);
}

size_t Sync_rpc::Create_result(Result_update_item* item, uint8_t* payload, size_t capacity, Sync_logger* logger) {
    if (!item) {
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Create_result(): Invalid Result_update_item ptr ";
        return 0;
    }
    Payload_writer out(payload, capacity);
    out.Common(*item);
    // The two numbers are told apart by their tags, so the decoder does not depend on this order.
    out.U32(TAG_RESULT_FE, item->fe);
    out.U32(TAG_RESULT_RE, item->re);
    out.U8(TAG_RESULT_END, kEndValue);
    return Finish("Create_result: created payload of ", out.Length(), logger);
}

size_t Sync_rpc::Extract_req_meta(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                  Sync_logger* logger) {
    // The header's type is copied into the items but not compared with the kind, so the caller
    // must choose the Extract function that matches the message. This holds for the other Extract
    // functions as well.
    return Decode(Payload_kind::req_meta, payload, header, items, logger);
}

size_t Sync_rpc::Extract_req_cont(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                  Sync_logger* logger) {
    return Decode(Payload_kind::req_cont, payload, header, items, logger);
}

size_t Sync_rpc::Extract_req_cancel(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                    Sync_logger* logger) {
    return Decode(Payload_kind::req_cancel, payload, header, items, logger);
}

size_t Sync_rpc::Extract_resp_meta(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                   Sync_logger* logger) {
    return Decode(Payload_kind::resp_meta, payload, header, items, logger);
}

size_t Sync_rpc::Extract_resp_cont(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                   Sync_logger* logger) {
    return Decode(Payload_kind::resp_cont, payload, header, items, logger);
}

size_t Sync_rpc::Extract_result(const uint8_t* payload, const Rpc_header& header, std::list<Update_item*>& items,
                                Sync_logger* logger) {
    return Decode(Payload_kind::result, payload, header, items, logger);
}
