// The snapshot-database interface of one sync pair, as the snapshot file
// system sees it. Results are engine numbers: 0, SSDB_NOT_FOUND (45065),
// SSDB_DB_ERROR (45078), and the open and close numbers of sync_result_codes.h.
//
// Thread rule: an implementation serialises its operations with one mutex of
// its own; see Sqlite3_SSDB for the operations that run without it.
#pragma once

#include <cstdint>
#include <string>

#include "sdr.h"
#include "snap_journal.h"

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

class SSDB {
public:
    virtual ~SSDB() = default;

    virtual int Open() = 0;
    virtual int Close() = 0;
    // Every row of sync_snapdb_journal, in journal_seqno order, appended.
    virtual int Read_journal(Snap_journal& journal) = 0;
    virtual int Cleanup_db() = 0;
    // condition: Sync_session_condition.
    virtual void Record_condition(int condition) = 0;
    virtual void Record_counters() = 0;
    virtual int Read_counters(Snap_counters& totals) = 0;
    // Runs a caller-built SQL text; the rows come back as
    // "(column=value)...#" per row.
    virtual int Execute_generic_cmd(const std::string& sql, std::string& out) = 0;
    virtual void Set_pragmas(bool synchronous_on, bool journal_off, int32_t cache_size) = 0;
    virtual void Log_counters() = 0;
    virtual int Get_synchronization_point(std::string& uuid, uint64_t& point) = 0;
    virtual int Set_synchronization_point(const std::string& uuid, uint64_t point) = 0;
    // Gives back a record a select handed out: settled records are deleted,
    // the others belong to the write-back cache.
    virtual void Release_record(Sdr* record) = 0;
    virtual int Store_scan_value() = 0;
    // Consumes a quit request: true once per request.
    virtual bool Should_quit() = 0;
};
