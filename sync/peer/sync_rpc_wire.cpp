// The message header, the TLV element layer and the control payload.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "peer_log.h"
#include "sync_rpc.h"
#include "sync_types.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_tlv.h"

namespace {

constexpr uint16_t kTagCtrlCode = 160;
constexpr uint16_t kTagCtrlValue = 161;
constexpr uint16_t kTagCtrlText = 162;
constexpr uint16_t kCtrlNumberWidth = 4;

void Put_be32(uint8_t* dst, uint32_t value) {
    dst[0] = static_cast<uint8_t>(value >> 24);
    dst[1] = static_cast<uint8_t>(value >> 16);
    dst[2] = static_cast<uint8_t>(value >> 8);
    dst[3] = static_cast<uint8_t>(value);
}

uint32_t Get_be32(const uint8_t* src) {
    return static_cast<uint32_t>(src[0]) << 24 | static_cast<uint32_t>(src[1]) << 16 |
           static_cast<uint32_t>(src[2]) << 8 | src[3];
}

std::string Type_name(uint32_t type) {
    std::ostringstream out;
    Print_smsg_type(out, static_cast<int32_t>(type));
    return out.str();
}

}  // namespace

void Sync_rpc::Create_rpc_header(const Rpc_header& header, uint8_t* dst, Sync_logger* logger) {
    Put_be32(dst, kMagic);
    dst[4] = static_cast<uint8_t>(header.ver >> 8);
    dst[5] = static_cast<uint8_t>(header.ver);
    Put_be32(dst + 6, header.type << 24 | (header.payld & kMaxPayload));
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Created Rpc header: [Ver=" << header.ver << "][type=" << Type_name(header.type)
                                     << "][payld=" << header.payld << "]";
}

bool Sync_rpc::Extract_rpc_header(const uint8_t* src, Rpc_header& header, Sync_logger* logger) {
    const uint32_t magic = Get_be32(src);
    if (magic != kMagic) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", magic);
        PEER_LOG(logger, SYNC_LOG_ERROR) << "Unknown packet from network. Got wrong magic "
                                         << "sequence: 0x" << hex;
        return false;
    }
    header.ver = static_cast<uint16_t>(src[4] << 8 | src[5]);
    const uint32_t word = Get_be32(src + 6);
    header.type = word >> 24;
    header.payld = word & kMaxPayload;
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Extracted Rpc header: [Ver=" << header.ver
                                     << "][type=" << Type_name(header.type) << "][payld=" << header.payld << "]";
    return true;
}

std::string Sync_rpc::Header_hex_dump(const uint8_t* header) {
    std::string out = "0x";
    char piece[4];
    for (size_t i = 0; i < kHeaderSize; ++i) {
        std::snprintf(piece, sizeof piece, " %02x", header[i]);
        out += piece;
    }
    return out;
}

uint8_t* Sync_rpc::Tlv_put(uint8_t* dst, size_t space, uint32_t tag, size_t len, const void* value) {
    if (tag > kMaxTag || len > kMaxValue) return dst;
    uint32_t offset = 0;
    // The runtime's writer takes a 32-bit room; more than an element needs
    // changes nothing.
    const uint32_t room = space > kMaxValue + TV_TLV_LONG_HDR ? static_cast<uint32_t>(kMaxValue + TV_TLV_LONG_HDR)
                                                              : static_cast<uint32_t>(space);
    if (tv_tlv_write(dst, room, &offset, tag, nullptr, static_cast<uint32_t>(len), value, nullptr, 0) != TV_OK) {
        tv_log_err("Internal error: TLV length exceeded: T=%hu L=%hu", static_cast<unsigned short>(tag),
                   static_cast<unsigned short>(len));
        return dst;
    }
    return dst + offset;
}

const uint8_t* Sync_rpc::Tlv_get(const uint8_t* src, const uint8_t* end, uint16_t& tag, uint16_t& len,
                                 const uint8_t*& value) {
    const size_t left = src < end ? static_cast<size_t>(end - src) : 0;
    const size_t head = left && (src[0] & 0x80u) ? TV_TLV_LONG_HDR : TV_TLV_SHORT_HDR;
    // The head itself must lie inside the payload before its fields are read.
    if (left < head) {
        const unsigned short partial_tag = left ? static_cast<unsigned short>(src[0] & 0x7Fu) : 0;
        tv_log_err("Error parsing TLV (bad length) T=%hu L=%hu", partial_tag, static_cast<unsigned short>(0));
        tag = 0;
        len = 0;
        return nullptr;
    }
    uint16_t t = 0, l = 0;
    const uint8_t* v = nullptr;
    const uint16_t field = head == TV_TLV_LONG_HDR ? static_cast<uint16_t>(src[2] << 8 | src[3]) : src[1];
    // A length field below the head, or an element that passes the end of
    // the payload, is malformed.
    if (tv_tlv_decode_header(src, &t, &l, &v) != TV_OK || field > left) {
        const uint16_t shown_tag =
            head == TV_TLV_LONG_HDR ? static_cast<uint16_t>((src[0] & 0x7Fu) << 8 | src[1]) : src[0];
        tv_log_err("Error parsing TLV (bad length) T=%hu L=%hu", shown_tag, field);
        tag = 0;
        len = 0;
        return nullptr;
    }
    tag = t;
    len = l;
    value = v;
    return v + l;
}

size_t Sync_rpc::Create_ctrl_msg(uint32_t code, uint32_t value, const std::string& text, uint8_t* payload,
                                 size_t capacity, Sync_logger* logger) {
    uint8_t* const end = payload + capacity;
    uint8_t* pos = payload;
    uint8_t number[kCtrlNumberWidth];
    Put_be32(number, code);
    pos = Tlv_put(pos, static_cast<size_t>(end - pos), kTagCtrlCode, sizeof number, number);
    if (value != 0) {
        Put_be32(number, value);
        pos = Tlv_put(pos, static_cast<size_t>(end - pos), kTagCtrlValue, sizeof number, number);
    }
    if (!text.empty()) {
        // A text must end within the first window of the payload, and
        // within the caller's buffer.
        const size_t used = static_cast<size_t>(pos - payload);
        const size_t window = used < kVariableWindow ? kVariableWindow - used : 0;
        const size_t room = static_cast<size_t>(end - pos);
        pos = Tlv_put(pos, window < room ? window : room, kTagCtrlText, text.size(), text.data());
    }
    const size_t length = static_cast<size_t>(pos - payload);
    PEER_LOG(logger, SYNC_LOG_TRACE) << "Create_ctrl_msg(): created payload of " << length << " bytes";
    return length;
}

int Sync_rpc::Extract_ctrl_msg(const uint8_t* payload, const Rpc_header& header, uint32_t& code, uint32_t& value,
                               std::string& text, Sync_logger* logger) {
    if (header.payld == 0) return 0;
    value = 0;
    text.clear();
    int found = 0;
    const uint8_t* pos = payload;
    const uint8_t* const end = payload + header.payld;
    // A zero byte where a tag is expected ends the payload quietly.
    while (pos < end && *pos != 0) {
        uint16_t tag = 0, len = 0;
        const uint8_t* v = nullptr;
        pos = Tlv_get(pos, end, tag, len, v);
        if (!pos) break;
        switch (tag) {
        case kTagCtrlCode:
        case kTagCtrlValue:
            // A number of another width ends the payload like a bad length.
            if (len != kCtrlNumberWidth) {
                PEER_LOG(logger, SYNC_LOG_ERROR)
                    << "Error parsing TLV (bad length) T=" << tag << " L=" << static_cast<unsigned>(len);
                return found;
            }
            (tag == kTagCtrlCode ? code : value) = Get_be32(v);
            ++found;
            break;
        case kTagCtrlText:
            text.assign(reinterpret_cast<const char*>(v), len);
            ++found;
            break;
        default: PEER_LOG(logger, SYNC_LOG_ERROR) << "Unknown type, " << tag; break;
        }
    }
    return found;
}
