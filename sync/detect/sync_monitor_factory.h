// The change-monitor factory: the engine instance's one change monitor,
// either the directory-notification monitor (no watch-service spec) or the
// watch-service monitor (a spec), whose worker thread the factory starts.
// The watch-service monitor is made by a maker installed into the factory:
// the engine's own (Sync_monitor_remote) until another is installed; with
// none installed a spec is refused with SYNC_MONITOR_ERR_CREATE and a text
// that says so.
//
// Thread rule: called once, on the thread that starts the engine instance;
// the maker is installed before that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sync_monitor.h"

// The watch-service monitor could not be built from the spec.
constexpr int32_t SYNC_MONITOR_ERR_CREATE = 0xB001;  // 45057
// Its worker thread could not be started.
constexpr int32_t SYNC_MONITOR_ERR_THREAD = 0xB003;  // 45059

// What the factory needs of a watch-service monitor: the start of its
// worker (0, or the thread's code).
class Sync_watch_monitor : public Sync_monitor {
public:
    [[nodiscard]] virtual int32_t Start_worker() = 0;
};

// Builds a watch-service monitor on the spec: 0 with the monitor, or a code
// with none.
using Sync_watch_monitor_maker = int32_t (*)(const std::string& spec, std::unique_ptr<Sync_watch_monitor>* out);

// Installs the maker (null: none); returns the one installed before.
Sync_watch_monitor_maker Set_watch_monitor_maker(Sync_watch_monitor_maker maker);

// The directory-notification monitor, unstarted, with the process-wide
// monitor buffer size; *error := 0.
std::unique_ptr<Sync_monitor> New_windows_monitor(int32_t* error);

// An empty spec: as New_windows_monitor. Otherwise the watch-service monitor
// on that spec with its worker started: *error := 0; SYNC_MONITOR_ERR_THREAD
// with the unstarted monitor when the worker cannot start;
// SYNC_MONITOR_ERR_CREATE and no monitor when none can be built (text, when
// given, says why). Nothing is logged here: the caller logs with the code.
std::unique_ptr<Sync_monitor> New_change_monitor(const std::string& spec, int32_t* error, std::string* text = nullptr);
