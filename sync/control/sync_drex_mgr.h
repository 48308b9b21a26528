// The engine's wrapper of the transfer manager (the process-wide manager of
// frameworks/tvmgmt that runs the transfer program's jobs): it fixes where
// the transfer program lives, starts the manager on first demand and ends it
// with the engine.
//
// Thread rule: built, started, stopped and destroyed on the engine's start
// and stop thread; Management_port and Manager may be called from the
// endpoint's and sessions' threads and take the wrapper's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sync_logger.h"

struct tv_sem;

namespace Tavela {
namespace DrexManager {
class ManagerImpl;
}
}  // namespace Tavela

class Sync_drex_mgr {
public:
    // tvcp_dir: the folder of the transfer program (empty: the manager's own
    // search); sync_port_dir: where the management port files go;
    // start_gate: posted once by Start (may be null).
    Sync_drex_mgr(const std::string& tvcp_dir, const std::string& sync_port_dir, int32_t debug_level,
                  tv_sem* start_gate);
    // Ends the manager when this wrapper started it.
    ~Sync_drex_mgr();
    Sync_drex_mgr(const Sync_drex_mgr&) = delete;
    Sync_drex_mgr& operator=(const Sync_drex_mgr&) = delete;

    // Posts the start gate once; always 0. The manager itself starts when a
    // transfer first needs it.
    int32_t Start();
    // Nothing to do before the destructor; always 0.
    int32_t Stop();
    // The manager, started on first demand; null when it cannot run (no
    // transfer program found, no loopback socket), which is logged once.
    Tavela::DrexManager::ManagerImpl* Manager();
    // The loopback port the transfer program reports to; 0 when no manager
    // can run.
    uint16_t Management_port();

    const std::string& Tvcp_dir() const { return tvcp_dir_; }
    const std::string& Sync_port_dir() const { return sync_port_dir_; }
    int32_t Debug_level() const { return debug_level_; }

private:
    std::unique_ptr<Sync_logger> logger_;
    std::string tvcp_dir_;
    std::string sync_port_dir_;
    int32_t debug_level_;
    tv_sem* start_gate_;
    bool gate_posted_ = false;
    std::mutex mutex_;  // guards manager_ and start_failed_
    Tavela::DrexManager::ManagerImpl* manager_ = nullptr;
    bool start_failed_ = false;
};
