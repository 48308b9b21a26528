// The file-event log: one plain text file per process into which the change
// pipeline and the scan handlers write one short line per path that passes
// certain points, each line prefixed with the local time. It exists only while
// opened with a path.
//
// Thread rule: opened at engine start-up before any session runs and closed
// after every writer has stopped. Writers on several threads each write a
// whole line (prefix and text) with one call, so lines never interleave.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sync_logger.h"

// Opens path for appending: 0, or the system's code (logged) with the log
// left closed.
[[nodiscard]] int32_t Open_file_event_log(Sync_logger* logger, const char* path);
// Closes the log when open; always 0.
[[nodiscard]] int32_t Close_file_event_log(Sync_logger* logger);
// Writes the time prefix and the formatted text as one line; nothing while
// the log is closed.
void Write_file_event_timestamp(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "YYYY-MM-DD,hh:mm:ss " of the local time of seconds into out (at least 21
// bytes): the prefix's length, or 0 when the time cannot be converted.
size_t Format_file_event_prefix(int64_t seconds, char* out, size_t size);
