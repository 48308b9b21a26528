// The snapshot-database interface of one sync pair, as the snapshot file
// system sees it. Results are engine numbers: 0, SSDB_NOT_FOUND (45065),
// SSDB_DB_ERROR (45078), and the open and close numbers of sync_result_codes.h.
//
// Thread rule: an implementation serialises its operations with one mutex of
// its own; see Sqlite3_SSDB for the operations that run without it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "sdr.h"
#include "snap_journal.h"

// The fields of a record a journal pass decides on: whether the record is
// there, its state and its two commit versions.
struct Sdr_versions {
    uint64_t record_id = 0;
    uint8_t state = SS_NIL;
    uint64_t commit_version = 0;
    uint64_t peer_commit_version = 0;
};

inline Sdr_versions Versions_of(const Sdr& record) {
    return {record.record_id, record.state, record.commit_version, record.peer_commit_version};
}

// Totals of the state counters: paths and bytes of all states, of the
// synced group (SS_NIL and SS_SYNCD), of SS_ERROR, SS_CONFLICT,
// SS_POTENTIAL_CONFLICT, and of every other state (pending).
struct Snap_counters {
    uint64_t all_paths = 0;
    uint64_t all_bytes = 0;
    uint64_t syncd_paths = 0;
    uint64_t syncd_bytes = 0;
    uint64_t error_paths = 0;
    uint64_t error_bytes = 0;
    uint64_t conflict_paths = 0;
    uint64_t conflict_bytes = 0;
    uint64_t potential_conflict_paths = 0;
    uint64_t potential_conflict_bytes = 0;
    uint64_t pending_paths = 0;
    uint64_t pending_bytes = 0;
};

// Output containers of the selects, owned by the caller.
using Sdr_list = std::deque<Sdr*>;
using Id_list = std::deque<uint64_t>;
using Text_list = std::deque<std::string>;
// A bulk mark: (flag number, value) in order; numbers 1 tobe_deleted,
// 2 deferred_csum, 3 scn_not_visited, 4 scn_required, 5 candidate_in_prog.
using Mark_flag_list = std::vector<std::pair<int, bool>>;

class SSDB {
public:
    virtual ~SSDB() = default;

    [[nodiscard]] virtual int Open() = 0;
    [[nodiscard]] virtual int Close() = 0;
    // Every row of sync_snapdb_journal, in journal_seqno order, appended.
    [[nodiscard]] virtual int Read_journal(Snap_journal& journal) = 0;
    [[nodiscard]] virtual int Cleanup_db() = 0;
    // condition: Sync_session_condition.
    virtual void Record_condition(int condition) = 0;
    virtual void Record_counters() = 0;
    [[nodiscard]] virtual int Read_counters(Snap_counters& totals) = 0;
    // Runs a caller-built SQL text; the rows come back as
    // "(column=value)...#" per row.
    [[nodiscard]] virtual int Execute_generic_cmd(const std::string& sql, std::string& out) = 0;
    virtual void Set_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size) = 0;
    virtual void Log_counters() = 0;
    [[nodiscard]] virtual int Get_synchronization_point(std::string& uuid, uint64_t& point) = 0;
    [[nodiscard]] virtual int Set_synchronization_point(const std::string& uuid, uint64_t point) = 0;
    // Gives back a record a select handed out: settled records are deleted,
    // the others belong to the write-back cache.
    virtual void Release_record(Sdr* record) = 0;
    [[nodiscard]] virtual int Store_scan_value() = 0;
    // Consumes a quit request: true once per request.
    virtual bool Should_quit() = 0;

    // Queries. Single-record selects copy into the caller's record; list
    // selects append records that go back through Release_record.
    // selector 1: several live matches are an error; 2: the highest id wins.
    [[nodiscard]] virtual int Select_record(uint64_t node_id, Sdr& out, int selector) = 0;
    [[nodiscard]] virtual int Select_record_ids(uint64_t node_id, uint64_t& out, int selector) = 0;
    [[nodiscard]] virtual int Select_record_by_fs_path(const std::string& path, Sdr& out) = 0;
    // Select_record_by_fs_path with the same results, for the fields a scan
    // compares and writes of a settled record (ids, state, types, sizes and
    // times of the counting and of the file-system part, the scan and
    // candidate flags, the commit versions) and its path; the other fields
    // may keep their defaults. Such a record is for comparing and for an
    // update of those fields only.
    [[nodiscard]] virtual int Select_scan_fields_by_fs_path(const std::string& path, Sdr& out) {
        return Select_record_by_fs_path(path, out);
    }
    [[nodiscard]] virtual int Select_record_id_by_fs_path(const std::string& path, uint64_t& out) = 0;
    [[nodiscard]] virtual int Select_node_id_by_fs_path(const std::string& path, uint64_t& out) = 0;
    // local 1: id is a record id; 0: a peer record id.
    [[nodiscard]] virtual int Select_record(uint64_t id, int local, Sdr& out) = 0;
    // Select_record(id, 1, ...) for the fields of Sdr_versions alone, with
    // the same results, without copying the rest of the record.
    [[nodiscard]] virtual int Select_record_versions(uint64_t id, Sdr_versions& out) {
        Sdr record;
        const int rc = Select_record(id, 1, record);
        if (rc == 0) out = Versions_of(record);
        return rc;
    }
    [[nodiscard]] virtual int Select_current_path_by_cksum(const std::string& checksum, std::string& out) = 0;
    [[nodiscard]] virtual int Select_records(int flag, Sdr_list& out) = 0;
    [[nodiscard]] virtual int Select_records(Sdr_list& out) = 0;
    [[nodiscard]] virtual int Select_children_records(uint64_t parent_record_id, Sdr_list& out) = 0;
    [[nodiscard]] virtual int Select_child_names(uint64_t parent_record_id, Text_list& out) = 0;
    [[nodiscard]] virtual int Select_records_by_peer_node_id(uint64_t peer_node_id, Sdr_list& out) = 0;

    // Writes.
    [[nodiscard]] virtual int Delete_record_by_rec_id(Sdr* record) = 0;
    [[nodiscard]] virtual int Insert_record(Sdr* record) = 0;
    [[nodiscard]] virtual int Update_record(uint8_t previous_state, Sdr* record, bool mark_children) = 0;
    [[nodiscard]] virtual int Replace_fs_paths(const std::string& old_path, const std::string& new_path) = 0;
    [[nodiscard]] virtual int Replace_all_paths(const std::string& old_path, const std::string& new_path) = 0;
    // prefix: the directory followed by "/", or "/" for the root.
    [[nodiscard]] virtual int Mark_flag_under(const Mark_flag_list& flags, const std::string& prefix) = 0;
    [[nodiscard]] virtual int Append_journal(Sdr* record, int op, int flag, uint64_t meta_seq_no,
                                             uint64_t commit_version) = 0;
    [[nodiscard]] virtual int Update_stop_time() = 0;

    // A commit group: the writes the calling thread makes between the two
    // calls form one transaction (their own transactions nest inside it), and
    // other threads wait until it ends. End with commit false rolls it back.
    // A group begun inside another of the same thread nests: its end keeps or
    // rolls back its own writes, and the outer group's end commits them.
    [[nodiscard]] virtual int Begin_commit_group() = 0;
    [[nodiscard]] virtual int End_commit_group(bool commit) = 0;
    // A commit group whose caller ends it with commit false as soon as any
    // write inside fails: the group alone makes those writes all or nothing,
    // so a write made directly inside it opens no savepoint of its own.
    [[nodiscard]] virtual int Begin_write_group() { return Begin_commit_group(); }
    // A record by its own id for a thread that is not the open group's
    // owner: the owner answers it at its next Serve_waiting_reads, between
    // two items of its group, so the caller need not wait for the whole
    // group. It sees the group's writes so far. Without an open group, or
    // when the group ends first, it is Select_record(id, 1, out).
    [[nodiscard]] virtual int Select_record_between_items(uint64_t id, Sdr& out) { return Select_record(id, 1, out); }
    // Called by a group's owner between two items: answers the look-ups
    // other threads left waiting (a no-op for any other caller).
    virtual void Serve_waiting_reads() {}
};
