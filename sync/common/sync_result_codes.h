// The engine result numbers of the snapshot store and the local file system
// (16-bit, 0 success), shared by the queues, the store and their callers.
#pragma once

#include <cstdint>

constexpr int32_t SYNC_ERR_INVALID_ARG = 0xB000;      // 45056
constexpr int32_t SYNC_ERR_UNSUPPORTED = 0xB004;      // 45060: a request the store cannot serve
constexpr int32_t SYNC_ERR_NOT_YET = 0xB007;          // 45063: not yet (a full queue, one side done)
constexpr int32_t SSDB_NOT_FOUND = 0xB009;            // 45065
constexpr int32_t SYNC_ERR_BUFFER = 0xB00A;           // 45066: buffer too small or too short
constexpr int32_t SYNC_ERR_NOT_READY = 0xB011;        // 45073
constexpr int32_t SSDB_DB_ERROR = 0xB016;             // 45078
constexpr int32_t SSDB_OPEN_FAILED = 0xB019;          // 45081: a database cannot be opened
constexpr int32_t SSDB_TABLES_MISSING = 0xB01A;       // 45082
constexpr int32_t SSDB_DELETE_FAILED = 0xB01C;        // 45084: a database file cannot be deleted
constexpr int32_t SSDB_LOAD_FAILED = 0xB01D;          // 45085
constexpr int32_t SSDB_RENAME_FAILED = 0xB01E;        // 45086
constexpr int32_t SSDB_SAVE_FAILED = 0xB01F;          // 45087
constexpr int32_t SSDB_CLEANUP_FAILED = 0xB020;       // 45088
constexpr int32_t SYNC_ERR_NOTHING = 0xB022;          // 45090: nothing there (an empty queue)
constexpr int32_t SYNC_ERR_SYMLINK_SKIPPED = 0xB028;  // 45096
