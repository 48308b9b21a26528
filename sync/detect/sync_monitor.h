// The engine's change-monitor interface (Sync_monitor), one per engine
// instance, and the session side it calls back (Sync_monitor_client). Two
// monitors implement it: the directory-notification monitor
// (Sync_monitor_windows, one thread per watching session) and the
// watch-service monitor (one thread for all sessions).
//
// Thread rule: a monitor's operations are called from session threads (the
// session's start and stop, the Scanner's watch requests) and guard their own
// state. A client's operations are called on the monitor's thread(s); the
// session guards what they touch.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sync_result_codes.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"

// Result codes of Add_watch.
constexpr int32_t SYNC_MON_ERR_WATCHES_FULL = 0xB001;  // 45057: the session holds its two watches already
constexpr int32_t SYNC_MON_ERR_OPEN = 0xB009;          // 45065: the directory cannot be watched
constexpr int32_t SYNC_MON_ERR_NO_DIR = 0xB010;        // 45072: the directory does not exist
// Add_watch's code for a path that is no usable path: SYNC_ERR_INVALID_ARG.

// The engine's own entries in a synchronised folder, never reported: the
// private directories ".private-tav" and "~private-tav" (as any component of
// a relative path) and the attribute files ending in ".tavela-meta". The
// session's Accepts_path answers with it.
bool Sync_monitor_is_private_path(const std::string& relative_path);

class Sync_monitor_client {
public:
    virtual ~Sync_monitor_client() = default;

    // One change (C_CREATE, C_MODIFY, C_REMOVE, C_MOVE, or C_SCANFAIL from the
    // watch-service monitor). map_paths is 1 when the paths are full local
    // paths the session must map into its own form. For a move, path is the
    // old path, parent_path the new path's parent and new_path the new path;
    // otherwise new_path is empty. flag is always null from the monitors.
    // 0, or a result code.
    virtual int Handle_monitor_notification(uint32_t change, int, bool is_dir, int map_paths, const tv_stat* st,
                                            const tv_stat* parent, const std::string& path,
                                            const std::string& parent_path, int* flag, const std::string& new_path) = 0;
    // The session's local directory.
    virtual std::string Get_local_dir() = 0;
    // False for the engine's private entries (Sync_monitor_is_private_path).
    virtual bool Accepts_path(const std::string& relative_path) = 0;
    // The node id the session's snapshot holds for the live record of a path
    // ("/" and the path relative to the pair root): 0 when found; 2 when the
    // snapshot has no such record or no algorithm exists yet; 21 when no
    // snapshot file system exists.
    [[nodiscard]] virtual int Get_node_id_by_path(const std::string& relative_path, uint64_t* id) = 0;

    // Notifications for the tree at path were lost (the kernel's queue
    // overflowed, or its watch failed): queue a full scan of it. 0, or a
    // result code. The session hands it to its Scanner; without one nothing
    // can be done.
    [[nodiscard]] virtual int Request_rescan(const std::string& path) {
        (void)path;
        return SYNC_ERR_UNSUPPORTED;
    }

    // What the watch-service monitor asks besides; these answer as a session
    // without the service would.
    // The Consumer's scan marks: busy while the service scans or replays.
    virtual void Monitor_scan_busy() {}
    virtual void Monitor_scan_idle() {}
    // Whether the session parameter "continuous" is "1".
    virtual bool Is_continuous() { return false; }
    // The session's scan period in seconds.
    virtual int64_t Get_scan_period() { return 0; }
    // The synchronisation point kept in the session's snapshot database: the
    // service's subscription identifier and the last version consumed (-1:
    // none). 0, or TV_ENOTREADY when no snapshot file system exists.
    [[nodiscard]] virtual int Get_sync_point(std::string* id, int64_t* version) {
        (void)id;
        (void)version;
        return TV_ENOTREADY;
    }
    [[nodiscard]] virtual int Set_sync_point(const std::string& id, int64_t version) {
        (void)id;
        (void)version;
        return TV_ENOTREADY;
    }
};

class Sync_monitor {
public:
    Sync_monitor() = default;
    virtual ~Sync_monitor() = default;
    Sync_monitor(const Sync_monitor&) = delete;
    Sync_monitor& operator=(const Sync_monitor&) = delete;

    virtual void Register_client(Sync_monitor_client* client) = 0;
    virtual void Unregister_client(Sync_monitor_client* client) = 0;
    // Adds one recursive watch of the directory at path for the client:
    // 0, or a result code.
    [[nodiscard]] virtual int Add_watch(const std::string& path, Sync_monitor_client* client) = 0;
    // One watch covers a whole tree.
    virtual bool Is_recursive() = 0;
    virtual bool Is_watch_service() = 0;
    // Only sessions with "continuous" "1" register.
    virtual bool Needs_continuous_flag() { return true; }

    // 1 while the watch-service monitor replays changes; the other stays 0.
    std::atomic<int32_t> busy{0};
};
