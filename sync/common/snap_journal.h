// The snapshot journal: the committed changes of one pair in the order they
// were made, and its byte layout, which the peer link carries between two
// engines. Decoding a peer's journal swaps the local and the peer fields, so
// the result reads from this engine's side.
//
// Thread rule: a journal is a value used by one thread at a time.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Sync_logger;

struct Snap_journal_entry {
    uint64_t record_id = 0;
    uint64_t commit_version = 0;
    uint64_t peer_record_id = 0;
    uint64_t peer_commit_version = 0;
    uint64_t meta_seq_no = 0;
    uint8_t op = 0;  // peer-message type; SMSG_JOURNAL (10) marks an erased journal
    uint8_t flag = 0;
    uint8_t meta_ftype = 0;
    uint64_t meta_parentrid = 0;
    std::string meta_path;
    std::string meta_attrs;
    std::string errmsg;
};

bool operator==(const Snap_journal_entry& a, const Snap_journal_entry& b);

// "(J:rid=...;pid=...;cmv=...;pcv=...;msq=...;op=...;fl=...;(ft=...;parid=...;path=...))"
std::ostream& Snap_journal_entry_dump(std::ostream& out, const Snap_journal_entry& entry);

class Snap_journal {
public:
    // Wire sizes: the header, and the fixed part of one entry.
    static constexpr uint32_t HEADER_SIZE = 20;
    static constexpr uint32_t ENTRY_FIXED_SIZE = 63;
    // The most entries a journal holds; a decoded header announcing more is
    // refused.
    static constexpr uint32_t MAX_ENTRIES = 33554431;

    // Appends a copy, raises the two maxima and grows the encoded size.
    void Add(const Snap_journal_entry& entry);
    // Empties the journal (maxima 0, encoded size of the header).
    void Clear();

    // 0, or SYNC_ERR_BUFFER (45066) when capacity is below the encoded size;
    // nothing is written then. Logs each entry at the engine's trace level.
    int Encode(uint8_t* buffer, uint32_t capacity, Sync_logger* logger) const;
    // Replaces the journal with the peer's, sides swapped: 0, or
    // SYNC_ERR_BUFFER when the buffer ends before an announced entry is
    // complete or announces more entries than it can hold; the entries decoded
    // before a failure stay. Bytes after the last entry are ignored.
    int Decode(const uint8_t* buffer, uint32_t length);

    std::vector<Snap_journal_entry> entries;
    uint64_t max_commit_version = 0;
    uint64_t max_peer_commit_version = 0;
    // Bytes Encode needs; saturates at UINT32_MAX (which no buffer holds).
    uint32_t encoded_size = HEADER_SIZE;
};
