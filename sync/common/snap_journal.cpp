#include "snap_journal.h"

#include <cstring>

#include "sync_logger.h"
#include "sync_result_codes.h"
#include "sync_types.h"

namespace {

void Put_u32(uint8_t*& at, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(v >> shift);
}

void Put_u64(uint8_t*& at, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(v >> shift);
}

void Put_text(uint8_t*& at, const std::string& text) {
    Put_u32(at, static_cast<uint32_t>(text.size()));
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at += text.size();
}

uint32_t Get_u32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 | static_cast<uint32_t>(at[2]) << 8 |
           static_cast<uint32_t>(at[3]);
}

uint64_t Get_u64(const uint8_t* at) { return static_cast<uint64_t>(Get_u32(at)) << 32 | Get_u32(at + 4); }

// Bytes one entry takes on the wire, 64-bit so that no sum wraps.
uint64_t Wire_size(const Snap_journal_entry& e) {
    return uint64_t{Snap_journal::ENTRY_FIXED_SIZE} + e.meta_path.size() + e.meta_attrs.size() + e.errmsg.size();
}

}  // namespace

bool operator==(const Snap_journal_entry& a, const Snap_journal_entry& b) {
    return a.record_id == b.record_id && a.commit_version == b.commit_version && a.peer_record_id == b.peer_record_id &&
           a.peer_commit_version == b.peer_commit_version && a.meta_seq_no == b.meta_seq_no && a.op == b.op &&
           a.flag == b.flag && a.meta_ftype == b.meta_ftype && a.meta_parentrid == b.meta_parentrid &&
           a.meta_path == b.meta_path && a.meta_attrs == b.meta_attrs && a.errmsg == b.errmsg;
}

std::ostream& Snap_journal_entry_dump(std::ostream& out, const Snap_journal_entry& e) {
    out << "(J:rid=" << e.record_id << ";pid=" << e.peer_record_id << ";cmv=" << e.commit_version
        << ";pcv=" << e.peer_commit_version << ";msq=" << e.meta_seq_no << ";op=";
    Print_smsg_type(out, e.op) << ";fl=";
    Print_smsg_flag(out, e.flag) << ";(ft=";
    Print_file_type(out, e.meta_ftype) << ";parid=" << e.meta_parentrid << ";path=" << e.meta_path << "))";
    return out;
}

void Snap_journal::Add(const Snap_journal_entry& entry) {
    entries.push_back(entry);
    if (entry.commit_version > max_commit_version) max_commit_version = entry.commit_version;
    if (entry.peer_commit_version > max_peer_commit_version) max_peer_commit_version = entry.peer_commit_version;
    const uint64_t grown = uint64_t{encoded_size} + Wire_size(entry);
    encoded_size = grown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(grown);
}

void Snap_journal::Clear() {
    entries.clear();
    max_commit_version = 0;
    max_peer_commit_version = 0;
    encoded_size = HEADER_SIZE;
}

int Snap_journal::Encode(uint8_t* buffer, uint32_t capacity, Sync_logger* logger) const {
    // The saturated size never fits, so a journal too large for the format
    // is refused rather than written past the buffer.
    if (!buffer || capacity < encoded_size || encoded_size == UINT32_MAX) return SYNC_ERR_BUFFER;
    uint8_t* at = buffer;
    Put_u32(at, static_cast<uint32_t>(entries.size()));
    Put_u64(at, max_commit_version);
    Put_u64(at, max_peer_commit_version);
    for (const Snap_journal_entry& e : entries) {
        Put_u64(at, e.record_id);
        Put_u64(at, e.commit_version);
        Put_u64(at, e.peer_record_id);
        Put_u64(at, e.peer_commit_version);
        Put_u64(at, e.meta_seq_no);
        *at++ = e.op;
        *at++ = e.flag;
        *at++ = e.meta_ftype;
        Put_u64(at, e.meta_parentrid);
        Put_text(at, e.meta_path);
        Put_text(at, e.meta_attrs);
        Put_text(at, e.errmsg);
        if (logger && Sync_log_wanted(SYNC_LOG_TRACE)) {
            Sync_log_line line(logger, SYNC_LOG_TRACE);
            Snap_journal_entry_dump(line.Stream() << "Send journal entry ", e);
        }
    }
    return 0;
}

int Snap_journal::Decode(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length < HEADER_SIZE) return SYNC_ERR_BUFFER;
    const uint32_t count = Get_u32(buffer);
    Clear();
    // The sender's maxima, seen from this side.
    max_peer_commit_version = Get_u64(buffer + 4);
    max_commit_version = Get_u64(buffer + 12);
    // Every entry takes at least its fixed part, so a count the buffer
    // cannot hold is refused before anything is reserved for it.
    if (count > MAX_ENTRIES || uint64_t{count} * ENTRY_FIXED_SIZE > uint64_t{length} - HEADER_SIZE)
        return SYNC_ERR_BUFFER;
    entries.reserve(count);
    uint64_t need = HEADER_SIZE;  // running minimum length, 64-bit so it never wraps
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t start = need;
        need += ENTRY_FIXED_SIZE;  // the fixed part includes the three length fields
        if (need > length) return SYNC_ERR_BUFFER;
        const uint8_t* at = buffer + start;
        Snap_journal_entry e;
        e.peer_record_id = Get_u64(at);
        e.peer_commit_version = Get_u64(at + 8);
        e.record_id = Get_u64(at + 16);
        e.commit_version = Get_u64(at + 24);
        e.meta_seq_no = Get_u64(at + 32);
        e.op = at[40];
        e.flag = at[41];
        e.meta_ftype = at[42];
        e.meta_parentrid = Get_u64(at + 43);
        // Each length is read from bytes already counted into need; the text
        // it announces is added to need and checked before it is copied, and
        // that also covers the next length field.
        uint64_t pos = start + 51;
        std::string* texts[] = {&e.meta_path, &e.meta_attrs, &e.errmsg};
        for (std::string* text : texts) {
            const uint32_t text_len = Get_u32(buffer + pos);
            pos += 4;
            need += text_len;
            if (need > length) return SYNC_ERR_BUFFER;
            text->assign(reinterpret_cast<const char*>(buffer + pos), text_len);
            pos += text_len;
        }
        Add(e);
    }
    return 0;
}
