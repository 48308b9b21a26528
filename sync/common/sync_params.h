// The engine's parameter records: the list of key=value texts the host hands
// to the engine instance (Sync_instance_params) and to each session
// (Sync_session_params), parsed into text fields under the keys' names. Parsing
// only stores; checking belongs to Validate.
//
// Thread rule: a record is filled and validated on one thread before any other
// thread sees it, and only read afterwards. The process-wide change-monitor
// buffer size is written only while the engine is initialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sync_logger.h"

struct tv_list;

// Units (4 bytes each) of the change monitor's buffer; the key mbuf_size of
// the instance list replaces it.
extern uint32_t Sync_mbuf_units;
constexpr uint32_t SYNC_MBUF_UNITS_DEFAULT = 1638400;
constexpr uint32_t SYNC_MBUF_UNITS_MIN = 16384;

class Sync_params {
public:
    virtual ~Sync_params() = default;
    // Stores one parameter; an unknown key is logged and otherwise ignored.
    virtual void Set_param(const std::string& key, const std::string& value);
    // Whether the whole record is usable.
    virtual bool Validate();

    // Parses length bytes of key=value texts, each ended by a zero byte, the
    // list ended by an empty text. False for a list whose end is not within
    // length (entries before the fault stay set); otherwise the result of
    // Validate when validate is set, else true.
    bool Parse_init_string(const char* buffer, int32_t length, bool validate);

protected:
    Sync_params() = default;
};

class Sync_instance_params : public Sync_params {
public:
    Sync_instance_params();
    Sync_instance_params(const Sync_instance_params&) = delete;
    Sync_instance_params& operator=(const Sync_instance_params&) = delete;

    void Set_param(const std::string& key, const std::string& value) override;
    // cooloff, when given, is a whole number 0..60; the message goes to
    // error_text.
    bool Validate() override;

    std::string altlogdir;
    std::string servermode;
    std::string serverport;
    std::string dbglevel = "0";
    std::string quiet;
    uint32_t testflags = 0;  // mask of the test trap
    std::string db_journal_off;
    std::string db_sync_on;
    std::string tvcp_dir;
    int32_t db_cache_size = 0;
    std::unique_ptr<Sync_logger> logger;
    std::string error_text;
    std::string cooloff;
    std::string cooloff_max;
    std::string watchd;
    std::string apply_local_docroot;
    std::string conf_file;
};

class Sync_session_params : public Sync_params {
public:
    // Starts from the defaults and the configuration's global filter rules,
    // in their order.
    explicit Sync_session_params(const std::vector<std::string>& global_filter_rules = {});
    ~Sync_session_params() override;
    Sync_session_params(const Sync_session_params&) = delete;
    Sync_session_params& operator=(const Sync_session_params&) = delete;

    void Set_param(const std::string& key, const std::string& value) override;

    // Checks every value in turn, rewrites values into their canonical form
    // and fills the derived fields; stops at the first failure, whose
    // message is appended to error_text.
    bool Validate() override;
    bool Resolve_remote();
    bool Check_paths();
    bool Check_values();
    bool Check_conflicts();
    bool Compile_filters();
    // Turns off what a docroot that is no plain file system cannot keep.
    bool Adjust_for_storage();
    bool Add_exclude(const std::string& pattern);

    // error_text := "Error: " message "(" code ")".
    void Set_error(const std::string& message, int32_t code);
    // Splits error_text back into message and code; false when it does not
    // begin with "Error: ".
    bool Get_error(std::string& message, int32_t& code) const;
    // "<localdir,host_ip or host,remote_path>", or empty.
    std::string Pair_description() const;
    // pair_hash := upper-case hex SHA-1 of localdir (local side) or
    // remote_path, then host, then name.
    void Compute_pair_hash(bool local_side);
    // private_dir := the canonical "~private-tav/" name.
    void Set_private_dir();

    std::string localdir;
    std::string localdir_given;
    std::string remote_path;
    std::string name;
    std::string local_host;
    std::string peer_link_host;  // filled by the peer link's responder set-up
    std::string host;
    std::string host_ip;
    std::string user;
    std::string direction = "push";
    std::string inode_format = "hash";
    std::string local_node_id;
    std::string local_cluster_id;
    std::string peer_node_id;     // filled by the peer link's set-up
    std::string peer_cluster_id;  // filled by the peer link's set-up
    std::string private_dir;
    std::string peer_private_dir;
    std::string directtcpport = "7200";
    std::string altlogdir;
    std::string raltlogdir;
    std::string continuous = "0";
    std::string scanintensity = "Medium";
    std::string reset = "0";
    std::string checksum = "sha1-sparse";
    std::string error_text;
    std::string no_scan_dir_rename = "1";
    std::string scan_file_rename = "0";
    std::string symlinks = "skip";
    std::string assume_no_mods;
    std::string sharing_retry_max;
    std::string preserve_acls;
    std::string preserve_xattrs;
    std::string remote_preserve_acls;
    std::string remote_preserve_xattrs;
    std::string stat_cache_size;
    std::string remote_stat_cache_size;
    std::string scan_interval;
    int32_t scan_interval_value[2] = {2147483647, 0};  // seconds, microseconds: no periodic scan
    std::string remote_scan_interval;
    std::string exclude_dirs_older_than;
    int64_t exclude_dirs_older_than_value = -1;
    std::string pass;
    std::vector<std::string> privatekeypath;
    std::string hostkeyfp;
    std::string token;
    std::string tcpport = "22";
    std::string udpport = "33001";
    std::string ratepolicy = "Fair";
    std::string minrate;
    std::string ratelimit;
    std::string datagramsize;
    std::string rexmsgsize;
    std::string writeblocksize;
    std::string readblocksize;
    std::string cipher = "aes128";
    std::string preservetime = "0";
    std::string preserveuid = "0";
    std::string preservegid = "0";
    std::string writeuid;
    std::string writegid;
    std::string preserve_access_time = "0";
    std::string preserve_modification_time = "0";
    std::string preserve_creation_time = "0";
    std::string create_dir;
    std::string dedup;
    std::string ignore_delete = "0";
    std::string delete_delay = "0";
    std::string db_present;
    uint16_t peer_port = 0;
    std::string localdbdir;
    std::string remotedbdir;
    std::string overwritemethod;
    std::vector<std::string> filter_rules;
    tv_list* filter_list = nullptr;  // compiled by Validate
    std::string keep_dir;
    std::string keepdirlocal;
    std::string keepdirremote;
    std::string mount_signature;
    std::string localmountsignature;
    std::string remotemountsignature;
    std::string no_scan = "0";
    std::string cooloff;
    std::string cooloff_max;
    std::string pendingmax;
    std::string pair_hash;
    uint8_t config_user_set = 0;
    std::string config_user;
    std::string local_fs_storage = "1";
    std::string peer_fs_storage = "1";
    std::string compression;
    std::vector<std::string> transfer_threads;
    std::string remove_after_xfer = "0";
    std::string version = "3.8.0.163156";
    std::string peer_version;
    std::string preserve_root_attrs = "1";
    std::string peer_root_attrs;  // filled by the peer link's set-up
    // Initiator: "1" when its own preserve_root_attrs is "0" and the peer
    // sent none (filled by the peer link's set-up).
    std::string wait_peer_root_attrs;
    std::string cookie;
    std::string tags;
    std::string proxy_uri;
    int64_t watchd_scan_period = 0;
    std::string remotedir;
    std::unique_ptr<Sync_logger> logger;
};

// "[pairname=<name>(<local_host>:<localdir><- -><host>:<remote_path>),<direction>]"
std::ostream& Print_session_params(std::ostream& out, const Sync_session_params& params);

// Copies at most capacity - 1 bytes of text into out with A-Z lowered, ends
// out with a zero byte and returns the count; 0 for a missing argument.
size_t Lowercase_copy(const char* text, char* out, size_t capacity);

// A URL without the password of its user information, for log lines; a text
// that is no URL comes back as it is.
std::string Url_without_password(const std::string& text);

// The test trap: when bit point of mask is set, logs "reached <where>, exiting"
// (points 0-2) and ends the process with exit code 100 + point, or logs
// "reached <where>, pausing" (points 3-20) and sleeps 5000 ms. Only the
// instance's testflags arm it.
void Sync_test_trap(Sync_logger* logger, uint32_t mask, int32_t point, const char* where);
