// The activity store of one session in the local key-value server: the
// session's identity and settings ("ym:<snid>"), its counter samples
// ("yr:<snid>:<cnid>", at most 500), and one entry per file with its status,
// the file list ordered by last update and the status lists. Key names,
// fields and encodings are a format shared with other readers of the server.
//
// A store writes only while it is usable: active (connected, the layout's
// version matches, not stopped), enabled, and holding a connection. Nothing is
// written for a session before its snid is known.
//
// Thread rule: after construction only the reporter thread uses a store; the
// constructor and destructor run on the threads that build and release it.
// The client serialises single commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sync_db_lib.h"
#include "sync_logger.h"

class Sync_session_params;

// Statuses of a file entry.
enum Sync_kv_file_status : int32_t {
    KV_FILE_NONE = 0,
    KV_FILE_CONFLICT = 1,
    KV_FILE_ERROR = 2,
    KV_FILE_DONE = 3,
    KV_FILE_PENDING = 4,
    KV_FILE_TRANSFERRING = 5,
    KV_FILE_DELETED = 6,
};

class Sync_kv_store {
public:
    static constexpr const char* API_VERSION = "4";
    static constexpr uint64_t MAX_COUNTER_SAMPLES = 500;

    // Reads the port, the switch and the file limit from Sync_settings.
    Sync_kv_store(bool servermode, const Sync_session_params& params);
    ~Sync_kv_store();
    Sync_kv_store(const Sync_kv_store&) = delete;
    Sync_kv_store& operator=(const Sync_kv_store&) = delete;

    bool Active() const { return active_ != 0; }
    bool Enabled() const { return enabled_; }
    bool Usable() const { return active_ && enabled_ && client_->Connected(); }
    const std::string& Sid() const { return sid_; }
    const std::string& Snid() const { return snid_; }
    const std::string& Direction() const { return direction_; }
    void Set_max_file_entries(uint64_t n) { max_file_entries_ = n; }

    void Zerozoz();
    [[nodiscard]] int32_t Check_api_version();
    void Stop();

    // Session identity and records.
    void Set_sid(const std::string& sid) { sid_ = sid; }
    void Update_sid();
    void Load_snid();
    void Touch_session(uint64_t time);
    void Write_session_info(const std::string& identifier);
    void Write_session_status(uint64_t start_time, uint64_t current_time, uint64_t total_paths, uint64_t pending_paths,
                              uint64_t syncd_paths, uint64_t error_paths, uint64_t conflict_paths,
                              uint64_t pot_conflict_paths, uint64_t deleted_paths, uint64_t transferred_bytes,
                              uint64_t deleted_bytes, uint64_t deduped_bytes, const std::string& condition);
    void Set_condition(int32_t condition);
    void Add_cumulative_bytes(int64_t transferred, int64_t deduped, int64_t deleted);

    // Counter samples.
    void Write_counters(uint64_t now, uint64_t current_time, uint64_t total_paths, uint64_t pending_paths,
                        uint64_t syncd_paths, uint64_t error_paths, uint64_t conflict_paths,
                        uint64_t pot_conflict_paths, uint64_t deleted_paths, uint64_t file_paths_scanned,
                        uint64_t dir_paths_scanned, uint64_t special_paths_scanned, uint64_t symlink_paths_scanned,
                        uint64_t error_paths_scanned, uint64_t transferred_bytes, uint64_t deduped_bytes);
    void Write_byte_counters(uint64_t now, uint64_t current_time, uint64_t transferred_bytes, uint64_t deduped_bytes);
    void Reset_counter_keys();

    // File entries.
    // The path's fnid ("0" without snid or path, empty when a call failed);
    // an unknown path gets a new entry.
    std::string Get_fnid(const std::string& path);
    void Update_file(const std::string& path, const std::string& checksum, uint64_t size, int32_t status,
                     uint64_t mtime, uint64_t bytes_written);
    void Write_file_record(const std::string& fnid, const std::string& path, const std::string& checksum, uint64_t size,
                           int32_t status, uint64_t mtime, uint64_t bytes_written);
    void Update_status_cache(const std::string& fnid, int32_t status);
    void Set_file_status(const std::string& fnid, int32_t status);
    void Touch_file(const std::string& path, uint64_t time);
    uint64_t Get_file_size(const std::string& path);
    [[nodiscard]] int32_t Get_file_status(const std::string& path);
    [[nodiscard]] int32_t Get_file_status_by_fnid(const std::string& fnid);
    std::string Get_file_name(const std::string& fnid);

    void Reset_file(const std::string& fnid);
    void Reset_file_keys_with_status(int32_t status);
    void Reset_all_file_keys();
    void Clean_up_transferring();
    void Delete_path_key(const std::string& path);
    void Delete_position_key(const std::string& fnid);
    [[nodiscard]] int32_t Delete_status_list(int32_t status);
    void Remove_from_file_list(const std::string& fnid);
    void Remove_from_status_list(const std::string& fnid, int32_t status);
    void Reset_file_key(const std::string& fnid);

    Sync_db_lib& Client() { return *client_; }

private:
    std::string Incr_id(const std::string& key);
    void Trim_samples(const std::string& zkey);

    std::unique_ptr<Sync_logger> logger_;
    uint8_t servermode_;
    std::string sid_;
    std::string snid_;
    uint8_t active_ = 1;
    std::string luser_;
    int32_t port_;
    bool enabled_;
    uint64_t max_file_entries_;
    std::unique_ptr<Sync_db_lib> client_;
    std::string pair_name_, ldir_, lhost_, rdir_, ruser_, rhost_, host_ip_, direction_, checksum_type_;
    bool dedupe_enabled_;
    uint64_t last_counter_time_ = 0;
};
