// What the transfer channel reports about one file transfer: the figures of
// the transfer manager's file and session records with the file's names on
// this side, turned into the engine's public transfer record for the
// reporter.
//
// Thread rule: a plain value; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "sync_engine.h"

struct Xfer_file_report {
    std::string filename_abs;  // the file's absolute path
    std::string filename;      // the file's path as the session sees it
    int32_t direction = 0;     // 1 send, 2 receive
    uint64_t rate_cap = 0;
    uint64_t size = 0;
    uint64_t written = 0;
    uint64_t continued = 0;
    uint64_t start_byte = 0;
    uint64_t session_written = 0;  // bytes the job wrote so far
    uint64_t transfer_bytes = 0;
    uint64_t session_elapsed_ms = 0;  // how long the job has run
    std::string cookie;
    std::string host;
    std::string user;
    uint32_t delay = 0;
    int32_t reserved = 0;
    uint64_t loss = 0;
    uint32_t error_code = 0;
    std::string error_text;

    // A new public record with copies of the texts (freed with the report
    // that takes it over).
    Sync_file_xfer_stats* To_xfer_stats() const;
};
