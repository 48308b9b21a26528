// The activity store (see sync_kv_store.h).
#include "sync_kv_store.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sync_config.h"
#include "sync_params.h"
#include "sync_types.h"
#include "tvplatform/tv_user.h"

namespace {

constexpr size_t USER_NAME_BUFFER = 512;
// A checksum text of at most this many characters is stored as "none".
constexpr size_t SHORT_CHECKSUM = 10;
// Bounds of the loop in Reset_all_file_keys, which steps through them by one. A status added
// outside this range would keep its list after a reset.
constexpr int32_t FIRST_STATUS = KV_FILE_CONFLICT;
constexpr int32_t LAST_STATUS = KV_FILE_DELETED;

// Frees a library text when it goes.
struct Text {
    // Passed by address to the client, which puts a malloc'd text here. Use one Text for one read:
    // a second read into it would lose the first pointer, and a copied Text would free the same
    // memory twice.
    char* p = nullptr;
    ~Text() { free(p); }
    std::string str() const { return p ? std::string(p) : std::string(); }
};

// An array of library texts with its count, released when it goes.
struct Texts {
    char** items = nullptr;
    uint32_t count = 0;
    double* scores = nullptr;
    ~Texts() {
        // Free_strings needs the count that came with the items, so the two must be filled by the
        // same call. scores stays null where the caller did not ask for them, and free accepts
        // that.
        Sync_db_lib::Free_strings(&items, count);
        free(scores);
    }
};

std::string U64(uint64_t v) { return std::to_string(v); }

bool Is_ipv4(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    // The final %c catches trailing text: four numbers give 4, anything after them gives 5, and
    // "1.2.3" gives 3, so only 4 goes on.
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    // sscanf's %u also accepts leading blanks and signs, so the characters are checked once more
    // on their own.
    for (const char ch : text)
        if (!(ch == '.' || (ch >= '0' && ch <= '9'))) return false;
    return a <= 255 && b <= 255 && c <= 255 && d <= 255;
}

}  // namespace

Sync_kv_store::Sync_kv_store(bool servermode, const Sync_session_params& params)
    : logger_(new Sync_logger("Sync_kv_store")),
      servermode_(servermode ? 1 : 0),
      port_(Sync_settings::Get().kv_port),
      enabled_(Sync_settings::Get().activity_logging),
      max_file_entries_(Sync_settings::Get().activity_files_max),
      pair_name_(params.name),
      ldir_(params.localdir),
      lhost_(params.local_host),
      rdir_(params.remote_path),
      ruser_(params.user),
      rhost_(params.host),
      host_ip_(params.host_ip),
      direction_(params.direction),
      checksum_type_(params.checksum),
      dedupe_enabled_(params.dedup == "hardlink" || params.dedup == "copy" || params.dedup == "inode") {
    // A failed lookup is logged and leaves luser_ empty; the store goes on without the name.
    char user[USER_NAME_BUFFER] = "";
    if (tv_get_user_name(user, sizeof user) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Couldn't get local user name.";
    else
        luser_ = user;
    // The client must exist before Zerozoz, which connects through it. It is created even when
    // logging is disabled, because the destructor asks it whether it is connected.
    client_.reset(new Sync_db_lib(port_));
    Zerozoz();
    // A store with data in another layout is not touched: the connection is closed again and the
    // object stays inactive.
    if (active_ && Check_api_version() != 0) {
        active_ = 0;
        TV_IGNORE_RESULT(client_->close(), "closing a connection: nothing to recover");
    }
    // Both ends describe the same session, so the server side turns the direction round to its own
    // view: "pull" becomes "push", and any other value except "bidi" becomes "pull".
    if (servermode_ && direction_ != "bidi") direction_ = direction_ == "pull" ? "push" : "pull";
}

Sync_kv_store::~Sync_kv_store() {
    if (active_) {
        // Stop needs the connection to write its last changes, so the close comes after it.
        Stop();
        TV_IGNORE_RESULT(client_->close(), "closing a connection: nothing to recover");
    } else if (client_->Connected()) {
        // Reached when Stop was called earlier: it clears active_ but leaves the connection open,
        // and this closes it.
        TV_IGNORE_RESULT(client_->close(), "closing a connection: nothing to recover");
    }
}

// Clears active_ when logging is off or the connection fails; on success it leaves the flag as it
// was. The constructor checks the flag right after this call.
void Sync_kv_store::Zerozoz() {
    if (!enabled_) {
        active_ = 0;
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Activity logging disabled";
        return;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Activity logging enabled = " << 1;
    if (client_->connect() != 0) {
        active_ = 0;
        return;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "kv store connected.";
}

// Decides whether the stored data may be used. A stored version must equal API_VERSION. With no
// version but with a session counter, the data is taken as version 1 and refused. With neither,
// the store is new and gets the current version. Any result other than 0 makes the constructor
// switch the store off.
int32_t Sync_kv_store::Check_api_version() {
    Text value;
    int32_t rc = client_->get("yv", &value.p);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Could not read api version, errno=" << rc;
        return rc;
    }
    if (value.p) {
        if (value.str() == API_VERSION) return 0;
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Mismatched api versions detected, current=" << API_VERSION << ", previous=" << value.str();
        return TV_EINVAL;
    }
    // "yn" is the counter from which Update_sid draws its session numbers, so its presence shows
    // that sessions were stored before a version key was written.
    int32_t exists = 0;
    rc = client_->key_exists("yn", &exists);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Could not determine api version, errno=" << rc;
        return rc;
    }
    if (exists) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Mismatched api versions detected, current=" << API_VERSION << ", previous=" << 1;
        return TV_EINVAL;
    }
    rc = client_->set("yv", API_VERSION);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Could not set api version=" << API_VERSION << ", errno=" << rc;
        return rc;
    }
    return 0;
}

void Sync_kv_store::Stop() {
    if (Usable()) {
        // The files are put back first, so that by the time the condition reads as stopped the
        // cleanup has already been attempted.
        Clean_up_transferring();
        Set_condition(SESSION_STOPPED);
    }
    // Cleared even when the store was not usable, so the destructor does not run the stop steps
    // again.
    active_ = 0;
}

// Draws the next number from a counter key and returns it as text. An empty result means that the
// store failed; callers must test for it, or they would build keys that lack their last part.
std::string Sync_kv_store::Incr_id(const std::string& key) {
    int64_t value = 0;
    if (client_->incr(key.c_str(), &value) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error - could not increment key='" << key << "'.";
        return std::string();
    }
    return std::to_string(static_cast<long long>(value));
}

// Gives a sid its short number once: the first call stores it under "yi:" and lists it in "yq"
// with score 0, later calls find the key and change nothing. It does not set snid_; Load_snid
// reads the number back, so it has to run afterwards.
void Sync_kv_store::Update_sid() {
    const std::string key = "yi:" + sid_;
    int32_t exists = 0;
    const int32_t rc = client_->key_exists(key.c_str(), &exists);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Update_sid: Could not check for key existance, key = '" << key << "', errno = " << rc;
        return;
    }
    if (exists) return;
    const std::string snid = Incr_id("yn");
    if (snid.empty()) return;
    TV_IGNORE_RESULT(client_->set(key.c_str(), snid.c_str()),
                     "the status store logs its own failures; a file status is advisory");
    TV_IGNORE_RESULT(client_->zset_add("yq", 0, snid.c_str()),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Load_snid() {
    // snid_ keeps its old value when the read fails or the key is missing. While it is blank, the
    // session writers return without writing.
    Text value;
    if (client_->get(("yi:" + sid_).c_str(), &value.p) == 0 && value.p) snid_ = value.str();
}

void Sync_kv_store::Touch_session(uint64_t time) {
    if (snid_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error - job_snid is blank.  This shouldn't happen.";
        return;
    }
    // Adding a member that is already in a sorted set replaces its score, so "yq" keeps one entry
    // for the session and orders the sessions by their last time.
    TV_IGNORE_RESULT(client_->zset_add("yq", static_cast<double>(time), snid_.c_str()),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Write_session_info(const std::string& identifier) {
    if (snid_.empty()) return;
    // A host_ip_ that is not dotted IPv4, an empty text or an IPv6 address for instance, is
    // recorded as the loopback address.
    const std::string rhost_ip = Is_ipv4(host_ip_) ? host_ip_ : "127.0.0.1";
    const char* fields[] = {"sid",           "pair_name",      "luser",          "lhost", "ldir",
                            "ruser",         "rhost",          "rhost_ip",       "rdir",  "direction",
                            "checksum_type", "dedupe_enabled", "drex_session_id"};
    // These are borrowed pointers into the members, rhost_ip and identifier, which all outlive the
    // call. Fields and values match by position, so a new field needs its value at the same place
    // and a higher count in the call.
    const char* values[] = {sid_.c_str(),      pair_name_.c_str(), luser_.c_str(),         lhost_.c_str(),
                            ldir_.c_str(),     ruser_.c_str(),     rhost_.c_str(),         rhost_ip.c_str(),
                            rdir_.c_str(),     direction_.c_str(), checksum_type_.c_str(), dedupe_enabled_ ? "1" : "0",
                            identifier.c_str()};
    TV_IGNORE_RESULT(client_->hash_mset(("ym:" + snid_).c_str(), 13, fields, values),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Write_session_status(uint64_t start_time, uint64_t current_time, uint64_t total_paths,
                                         uint64_t pending_paths, uint64_t syncd_paths, uint64_t error_paths,
                                         uint64_t conflict_paths, uint64_t pot_conflict_paths, uint64_t deleted_paths,
                                         uint64_t transferred_bytes, uint64_t deleted_bytes, uint64_t deduped_bytes,
                                         const std::string& condition) {
    // Without snid the record would land under "ym:", shared by nobody.
    if (snid_.empty()) return;
    // Holds the number texts until the call is over; the pointers collected below point into these
    // strings.
    const std::string v[] = {U64(start_time),    U64(current_time),      U64(total_paths),    U64(pending_paths),
                             U64(syncd_paths),   U64(error_paths),       U64(conflict_paths), U64(pot_conflict_paths),
                             U64(deleted_paths), U64(transferred_bytes), U64(deleted_bytes),  U64(deduped_bytes),
                             condition};
    const char* fields[] = {"start_time",    "current_time",      "total_paths",    "pending_paths",
                            "syncd_paths",   "error_paths",       "conflict_paths", "pot_conflict_paths",
                            "deleted_paths", "transferred_bytes", "deleted_bytes",  "deduped_bytes",
                            "condition"};
    const char* values[13];
    for (int i = 0; i < 13; ++i) values[i] = v[i].c_str();
    // Goes into the same "ym:" hash as the session info. Setting fields of a hash leaves its other
    // fields alone, so the two writers do not erase each other's part.
    TV_IGNORE_RESULT(client_->hash_mset(("ym:" + snid_).c_str(), 13, fields, values),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Set_condition(int32_t condition) {
    if (snid_.empty()) return;
    // Writes the condition field alone, so a change of state does not need all the figures that
    // Write_session_status takes.
    const std::string& name = Session_condition_name(condition);
    if (client_->hash_set(("ym:" + snid_).c_str(), "condition", name.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Could not set condition to '" << name << "'";
}

// The arguments are amounts to add, not totals: calls with 100 and then 50 raise the stored figure
// by 150. The server does the addition, so nothing is read back first.
void Sync_kv_store::Add_cumulative_bytes(int64_t transferred, int64_t deduped, int64_t deleted) {
    if (snid_.empty()) return;
    const std::string key = "ym:" + snid_;
    int64_t out = 0;
    TV_IGNORE_RESULT(client_->hash_increment_field(key.c_str(), "cumulative_transferred_bytes", transferred, &out),
                     "the status store logs its own failures; a file status is advisory");
    TV_IGNORE_RESULT(client_->hash_increment_field(key.c_str(), "cumulative_deduped_bytes", deduped, &out),
                     "the status store logs its own failures; a file status is advisory");
    TV_IGNORE_RESULT(client_->hash_increment_field(key.c_str(), "cumulative_deleted_bytes", deleted, &out),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Trim_samples(const std::string& zkey) {
    uint32_t n = 0;
    // An unknown size counts as zero, so a failed read leaves the samples in place until a later
    // write trims them.
    if (client_->zset_size(zkey.c_str(), &n) != 0) n = 0;
    if (n <= MAX_COUNTER_SAMPLES) return;
    // The last index to remove, counted from 0 and included. With three samples too many, n -
    // MAX_COUNTER_SAMPLES - 1 is 2, and the range 0 to 2 covers those three. The scores are times,
    // so the lowest positions hold the earliest samples. The early return above keeps this from
    // wrapping below zero.
    const uint32_t last = n - static_cast<uint32_t>(MAX_COUNTER_SAMPLES) - 1;
    Texts old;
    if (client_->zset_get_by_index(zkey.c_str(), 0, false, last, false, &old.items, nullptr, &old.count) != 0 ||
        old.count == 0)
        return;
    // The sample records go before their entries in the set: the set is where their cnids are
    // found, so removing it first would leave records that no trim could reach.
    for (uint32_t i = 0; i < old.count; ++i)
        TV_IGNORE_RESULT(client_->delete_key(("yr:" + snid_ + ":" + old.items[i]).c_str()),
                         "the status store logs its own failures; a file status is advisory");
    TV_IGNORE_RESULT(client_->zset_remove_by_index(zkey.c_str(), 0, false, last, false),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Write_counters(uint64_t now, uint64_t current_time, uint64_t total_paths, uint64_t pending_paths,
                                   uint64_t syncd_paths, uint64_t error_paths, uint64_t conflict_paths,
                                   uint64_t pot_conflict_paths, uint64_t deleted_paths, uint64_t file_paths_scanned,
                                   uint64_t dir_paths_scanned, uint64_t special_paths_scanned,
                                   uint64_t symlink_paths_scanned, uint64_t error_paths_scanned,
                                   uint64_t transferred_bytes, uint64_t deduped_bytes) {
    // A current_time of zero means that there is no sample to store, and a blank snid_ would leave
    // the keys without their session.
    if (current_time == 0 || snid_.empty()) return;
    // Remembers the caller's clock for this sample; Write_byte_counters measures from it. It is
    // set before the cnid is drawn, so it moves on even if that fails.
    last_counter_time_ = now;
    const std::string cnid = Incr_id("ye:" + snid_);
    if (cnid.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Intenal error. - Could not generate cnid.  Could not write counter data this cycle.";
        return;
    }
    const std::string v[] = {U64(current_time),        U64(total_paths),           U64(pending_paths),
                             U64(syncd_paths),         U64(error_paths),           U64(conflict_paths),
                             U64(pot_conflict_paths),  U64(deleted_paths),         U64(file_paths_scanned),
                             U64(dir_paths_scanned),   U64(special_paths_scanned), U64(symlink_paths_scanned),
                             U64(error_paths_scanned), U64(transferred_bytes),     U64(deduped_bytes)};
    const char* fields[] = {"current_time",        "total_paths",           "pending_paths",
                            "syncd_paths",         "error_paths",           "conflict_paths",
                            "pot_conflict_paths",  "deleted_paths",         "file_paths_scanned",
                            "dir_paths_scanned",   "special_paths_scanned", "symlink_paths_scanned",
                            "error_paths_scanned", "transferred_bytes",     "deduped_bytes"};
    const char* values[15];
    for (int i = 0; i < 15; ++i) values[i] = v[i].c_str();
    TV_IGNORE_RESULT(client_->hash_mset(("yr:" + snid_ + ":" + cnid).c_str(), 15, fields, values),
                     "the status store logs its own failures; a file status is advisory");
    const std::string zkey = "yc:" + snid_;
    // The record is stored before its cnid is listed, so a reader who goes through the set looks
    // for a record whose write has already been tried.
    TV_IGNORE_RESULT(client_->zset_add(zkey.c_str(), static_cast<double>(current_time), cnid.c_str()),
                     "the status store logs its own failures; a file status is advisory");
    Trim_samples(zkey);
}

void Sync_kv_store::Write_byte_counters(uint64_t now, uint64_t current_time, uint64_t transferred_bytes,
                                        uint64_t deduped_bytes) {
    if (current_time == 0 || snid_.empty()) return;
    // current_time still belongs to the last full sample, so the time that has passed since then
    // is added. With current_time 1000, the last sample taken at 50 and now at 53, the result is
    // 1003. Without a full sample there is nothing to measure from, and current_time is used as it
    // is.
    const uint64_t t = last_counter_time_ != 0 ? current_time + (now - last_counter_time_) : current_time;
    const std::string cnid = Incr_id("ye:" + snid_);
    if (cnid.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Intenal error. - Could not generate cnid.  Could not write counter data this cycle.";
        return;
    }
    const std::string v[] = {U64(t), U64(transferred_bytes), U64(deduped_bytes)};
    const char* fields[] = {"current_time", "transferred_bytes", "deduped_bytes"};
    const char* values[] = {v[0].c_str(), v[1].c_str(), v[2].c_str()};
    // A short record with three fields under the same kind of key as the full samples. Both share
    // the counter and the set, so readers must expect records that lack the path figures, and both
    // count towards the sample limit.
    TV_IGNORE_RESULT(client_->hash_mset(("yr:" + snid_ + ":" + cnid).c_str(), 3, fields, values),
                     "the status store logs its own failures; a file status is advisory");
    const std::string zkey = "yc:" + snid_;
    TV_IGNORE_RESULT(client_->zset_add(zkey.c_str(), static_cast<double>(t), cnid.c_str()),
                     "the status store logs its own failures; a file status is advisory");
    Trim_samples(zkey);
}

void Sync_kv_store::Reset_counter_keys() {
    // Reset even without a session, so the next byte sample does not measure from a full sample
    // that is gone.
    last_counter_time_ = 0;
    if (snid_.empty()) return;
    const std::string zkey = "yc:" + snid_;
    Texts all;
    // The end of the range is counted from the back of the set, so the size need not be read
    // first.
    if (client_->zset_get_by_index(zkey.c_str(), 0, false, 1, true, &all.items, nullptr, &all.count) == 0) {
        for (uint32_t i = 0; i < all.count; ++i) {
            const std::string key = "yr:" + snid_ + ":" + all.items[i];
            if (client_->delete_key(key.c_str()) != 0)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "[KVRESET]: Error deleting from kv store, key = '" << key << "'";
        }
    }
    // The set goes after the records it names, and also when it could not be read.
    if (client_->delete_key(zkey.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not delete key = '" << zkey << "'from kv store";
}

// ---- file entries -------------------------------------------------------------

std::string Sync_kv_store::Get_fnid(const std::string& path) {
    // The error results differ: "0" means no session or no path, an empty text means that the
    // store failed. Callers refuse both. Redis starts a missing counter at 1, so "0" is not the
    // first number it hands out.
    if (snid_.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: Get_fnid: snid is blank.";
        return "0";
    }
    if (path.empty()) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: filename is blank.";
        return "0";
    }
    // The path key maps a path to its fnid, and the other file keys are built from that number. An
    // unknown path gets a new number further down, so asking for the fnid also creates the entry.
    const std::string key = "yt:" + snid_ + ":" + path;
    int32_t exists = 0;
    if (client_->key_exists(key.c_str(), &exists) != 0) return std::string();
    if (exists) {
        Text value;
        if (client_->get(key.c_str(), &value.p) != 0) return std::string();
        // If the key has gone since the check above, the text is empty and the caller sees it as a
        // failure.
        return value.str();
    }
    const std::string fnid = Incr_id("yd:" + snid_);
    if (fnid.empty()) return std::string();
    const std::string list = "yl:" + snid_;
    uint32_t n = 0;
    // The calls run from left to right and stop at the first failure. The size is read after the
    // new fnid has been added, so it includes this entry.
    if (client_->set(key.c_str(), fnid.c_str()) != 0 || client_->zset_add(list.c_str(), 0, fnid.c_str()) != 0 ||
        client_->zset_size(list.c_str(), &n) != 0)
        return std::string();
    if (n > max_file_entries_) {
        // The number of entries above the limit. With a limit of 1000 and 1003 entries, k is 3 and
        // the range runs from 0 to k - 1 = 2.
        const uint64_t k = n - max_file_entries_;
        Texts oldest;
        if (client_->zset_get_by_index(list.c_str(), 0, false, static_cast<uint32_t>(k - 1), false, &oldest.items,
                                       nullptr, &oldest.count) != 0 ||
            oldest.count == 0)
            return std::string();
        // Reset_file removes the keys of one fnid but leaves "yl:" alone; the same index range is
        // then taken out of the set in one call. Removing inside the loop would shift the
        // positions that this range stands for.
        for (uint32_t i = 0; i < oldest.count; ++i) Reset_file(oldest.items[i]);
        TV_IGNORE_RESULT(client_->zset_remove_by_index(list.c_str(), 0, false, static_cast<uint32_t>(k - 1), false),
                         "the status store logs its own failures; a file status is advisory");
    }
    return fnid;
}

void Sync_kv_store::Update_file(const std::string& path, const std::string& checksum, uint64_t size, int32_t status,
                                uint64_t mtime, uint64_t bytes_written) {
    const std::string fnid = Get_fnid(path);
    // "0" stands for no session or no path: nothing to file it under.
    if (fnid.empty() || fnid == "0") return;
    Write_file_record(fnid, path, checksum, size, status, mtime, bytes_written);
}

void Sync_kv_store::Write_file_record(const std::string& fnid, const std::string& path, const std::string& checksum,
                                      uint64_t size, int32_t status, uint64_t mtime, uint64_t bytes_written) {
    // The order must follow the first four field names: size, mtime, bytes_written and status.
    const std::string v[] = {U64(size), U64(mtime), U64(bytes_written),
                             U64(static_cast<uint64_t>(static_cast<int64_t>(status)))};
    const std::string sum = checksum.size() > SHORT_CHECKSUM ? checksum : "none";
    const char* fields[] = {"size", "mtime", "bytes_written", "status", "fnid", "checksum", "filename"};
    // The fnid and the filename are kept inside the record as well, because the reset methods
    // start from the fnid and need the name to find the path key.
    const char* values[] = {v[0].c_str(), v[1].c_str(), v[2].c_str(), v[3].c_str(),
                            fnid.c_str(), sum.c_str(),  path.c_str()};
    TV_IGNORE_RESULT(client_->hash_mset(("yf:" + snid_ + ":" + fnid).c_str(), 7, fields, values),
                     "the status store logs its own failures; a file status is advisory");
    Update_status_cache(fnid, status);
}

void Sync_kv_store::Update_status_cache(const std::string& fnid, int32_t status) {
    // The position key remembers the status under which the fnid was last listed, so a change
    // needs to look in one old list and not in all of them.
    const std::string p = "yp:" + snid_ + ":" + fnid;
    int32_t exists = 0;
    // A failed check counts as no known position: the fnid is then just added to its new list.
    if (client_->key_exists(p.c_str(), &exists) != 0) exists = 0;
    if (exists) {
        Text value;
        int old = 0;
        if (client_->get(p.c_str(), &value.p) == 0 && value.p && std::sscanf(value.p, "%d", &old) == 1) {
            // With an unchanged status the fnid is already listed, and adding it again would put
            // it there twice. For a change from 2 to 3, it leaves the list of 2, joins that of 3,
            // and the position key becomes 3.
            if (old == status) return;
            TV_IGNORE_RESULT(
                client_->list_remove(("yu:" + snid_ + ":" + std::to_string(old)).c_str(), 1, false, fnid.c_str()),
                "the status store logs its own failures; a file status is advisory");
        }
    }
    TV_IGNORE_RESULT(client_->list_add(("yu:" + snid_ + ":" + std::to_string(status)).c_str(), fnid.c_str(), nullptr),
                     "the status store logs its own failures; a file status is advisory");
    TV_IGNORE_RESULT(client_->set(p.c_str(), std::to_string(status).c_str()),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Set_file_status(const std::string& fnid, int32_t status) {
    // Rewrites one field of the record and nothing else; moving an fnid between the status lists
    // is the work of Update_status_cache.
    TV_IGNORE_RESULT(client_->hash_set(("yf:" + snid_ + ":" + fnid).c_str(), "status", std::to_string(status).c_str()),
                     "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Touch_file(const std::string& path, uint64_t time) {
    const std::string fnid = Get_fnid(path);
    if (fnid.empty() || fnid == "0") return;
    // Replaces the entry's score with the time. Get_fnid drops the entries with the lowest scores
    // first, so a touched file moves back in that order.
    TV_IGNORE_RESULT(client_->zset_add(("yl:" + snid_).c_str(), static_cast<double>(time), fnid.c_str()),
                     "the status store logs its own failures; a file status is advisory");
}

uint64_t Sync_kv_store::Get_file_size(const std::string& path) {
    // Get_fnid creates an entry for a path it does not know, so this query can write to the store
    // and can trim other entries.
    const std::string fnid = Get_fnid(path);
    if (fnid.empty() || fnid == "0") return 0;
    Text value;
    unsigned long long size = 0;
    // A failed read, a missing field and a text that is not a number all give 0, which a caller
    // cannot tell from an empty file.
    if (client_->hash_get(("yf:" + snid_ + ":" + fnid).c_str(), "size", &value.p) != 0 || !value.p ||
        std::sscanf(value.p, "%llu", &size) != 1)
        return 0;
    return size;
}

int32_t Sync_kv_store::Get_file_status(const std::string& path) {
    // Like Get_file_size, this may create the entry for an unknown path. The new entry has no
    // record yet, so its status comes back as KV_FILE_NONE.
    const std::string fnid = Get_fnid(path);
    if (fnid.empty() || fnid == "0") return KV_FILE_NONE;
    return Get_file_status_by_fnid(fnid);
}

// Works from the fnid directly and so creates nothing, which is why the reset and cleanup methods
// use it while they walk the list.
int32_t Sync_kv_store::Get_file_status_by_fnid(const std::string& fnid) {
    Text value;
    int status = 0;
    if (client_->hash_get(("yf:" + snid_ + ":" + fnid).c_str(), "status", &value.p) != 0 || !value.p ||
        std::sscanf(value.p, "%d", &status) != 1)
        return KV_FILE_NONE;
    return status;
}

std::string Sync_kv_store::Get_file_name(const std::string& fnid) {
    Text value;
    if (client_->hash_get(("yf:" + snid_ + ":" + fnid).c_str(), "filename", &value.p) != 0) return std::string();
    // A record without the field gives an empty text, the same as a failed read; callers treat
    // both as an unknown name.
    return value.str();
}

void Sync_kv_store::Delete_path_key(const std::string& path) {
    const std::string key = "yt:" + snid_ + ":" + path;
    if (client_->delete_key(key.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not delete key = '" << key << "' from kv store";
}

void Sync_kv_store::Delete_position_key(const std::string& fnid) {
    const std::string key = "yp:" + snid_ + ":" + fnid;
    if (client_->delete_key(key.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not delete key = '" << key << "' from kv store";
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "[KVRESET]: Removed key = '" << key << "' from position cache.";
}

int32_t Sync_kv_store::Delete_status_list(int32_t status) {
    const std::string key = "yu:" + snid_ + ":" + std::to_string(status);
    const int32_t rc = client_->delete_key(key.c_str());
    if (rc != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not delete key = '" << key << "' from kv store";
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "[KVRESET]: Deleted key = '" << key << "' from kv store successfully.";
    // Passed on so that Clean_up_transferring can choose its closing log line; the other callers
    // ignore it.
    return rc;
}

void Sync_kv_store::Remove_from_file_list(const std::string& fnid) {
    const std::string key = "yl:" + snid_;
    if (client_->zset_remove(key.c_str(), fnid.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "[KVRESET]: Could not remove fnid = '" << fnid << "' by value from file zset '" << key << "'";
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "[KVRESET]: removed fnid = '" << fnid << "' by value from file zset '" << key << "'";
}

void Sync_kv_store::Remove_from_status_list(const std::string& fnid, int32_t status) {
    const std::string key = "yu:" + snid_ + ":" + std::to_string(status);
    int32_t length = 0;
    // A failed size read ends the method here and leaves the list as it is.
    if (client_->list_size(key.c_str(), &length) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not determine list size for key='" << key << "'.";
        return;
    }
    // Removes one occurrence, searching from the head. Update_status_cache does not list an fnid
    // again while its status stays the same, so one is what is expected.
    if (client_->list_remove(key.c_str(), 1, false, fnid.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "[KVRESET]: Could not remove fnid = '" << fnid << "' by value from file status cache = '" << key << "'";
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "[KVRESET]: Remove fnid = '" << fnid << "' by value from file status cache = '" << key << "'";
}

void Sync_kv_store::Reset_file_key(const std::string& fnid) {
    // The name has to be read before the record is deleted below, because the record is where it
    // is stored. Without a name the path key cannot be built and is left, but the record still
    // goes.
    const std::string name = Get_file_name(fnid);
    if (!name.empty()) {
        Delete_path_key(name);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "[KVRESET]: Resetting file key for fnid = " << fnid << ".";
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "[KVRESET]: Could not retrieve filename for fnid = " << fnid << ".";
    }
    const std::string key = "yf:" + snid_ + ":" + fnid;
    if (client_->delete_key(key.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not delete key = '" << key << "' from kv store";
}

void Sync_kv_store::Reset_file(const std::string& fnid) {
    // Read first, since Reset_file_key deletes the record that holds the status, and the last step
    // needs it to pick the right list. The entry in "yl:" is left for the caller to remove.
    const int32_t status = Get_file_status_by_fnid(fnid);
    Delete_position_key(fnid);
    Reset_file_key(fnid);
    Remove_from_status_list(fnid, status);
}

// Removes the files whose record has the wanted status, with their path, position and list
// entries. A record that cannot be read in full is logged and skipped, so one bad entry does not
// stop the rest.
void Sync_kv_store::Reset_file_keys_with_status(int32_t wanted) {
    const std::string list = "yl:" + snid_;
    Texts all;
    if (client_->zset_get_by_index(list.c_str(), 0, false, 1, true, &all.items, nullptr, &all.count) != 0 ||
        all.count == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "[KVRESET]: Could not read from kv store, key = " << list;
    } else {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Resetting keys for files with status=" << wanted;
        // The code below relies on this order: index 0 is the status, 1 the fnid and 2 the
        // filename.
        const char* fields[] = {"status", "fnid", "filename"};
        for (uint32_t i = 0; i < all.count; ++i) {
            const std::string key = "yf:" + snid_ + ":" + all.items[i];
            // Declared inside the loop, so its texts are released at the end of each round, also
            // when a continue leaves it early.
            Texts got;
            const int32_t rc = client_->hash_mget(key.c_str(), &got.items, &got.count, 3, fields);
            if (rc != 0) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: bad hash mget. Continuing with reset.";
                continue;
            }
            if (!got.items) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "[KVRESET]: no return value from hash mget. Continuing with reset.";
                continue;
            }
            if (got.count != 3) {
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "[KVRESET]: expected 3keys, got " << got.count << "keys from hash mget.  Continuing with reset.";
                continue;
            }
            bool missing = false;
            for (uint32_t j = 0; j < 3; ++j) {
                // A missing field comes back as null. It has to be caught here, since the code
                // below reads the first character of the status and turns the other two into
                // strings.
                if (!got.items[j]) {
                    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: got null value for hash mget key #" << j;
                    missing = true;
                    break;
                }
            }
            if (missing) continue;
            const char first = got.items[0][0];
            // Reads the status from its first character: '3' gives 3, and a character outside '1'
            // to '6' gives 0.
            const int32_t status = first >= '1' && first <= '6' ? first - '0' : 0;
            if (status != wanted) continue;
            // Removing the entry does not disturb the loop, which runs over the copy of the list
            // read at the start.
            Remove_from_file_list(got.items[1]);
            Delete_position_key(got.items[1]);
            Delete_path_key(got.items[2]);
            SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "[KVRESET]: key = " << key << "status = " << status;
            if (client_->delete_key(key.c_str()) != 0)
                SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                    << "[KVRESET]: Could not delete key = '" << key << "' from kv store.";
        }
    }
    // The whole status list goes at once instead of one fnid at a time. This runs even when no
    // files were found, which also clears out a leftover list.
    TV_IGNORE_RESULT(Delete_status_list(wanted), "the status store logs its own failures; a file status is advisory");
}

void Sync_kv_store::Reset_all_file_keys() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Resetting all file keys.";
    const std::string list = "yl:" + snid_;
    Texts all;
    if (client_->zset_get_by_index(list.c_str(), 0, false, 1, true, &all.items, nullptr, &all.count) == 0) {
        for (uint32_t i = 0; i < all.count; ++i) {
            const std::string member = all.items[i];
            // Fetched before the record is deleted just below; the name is needed to build the
            // path key.
            const std::string name = Get_file_name(member);
            if (!name.empty()) {
                const std::string path_key = "yt:" + snid_ + ":" + name;
                if (client_->delete_key(path_key.c_str()) != 0)
                    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
                        << "[KVRESET]: Error deleting from kv store, key = '" << path_key << "'";
            }
            // The two key texts are temporaries that live until the loop ends, so the reference
            // stays valid in the body.
            for (const std::string& key : {"yf:" + snid_ + ":" + member, "yp:" + snid_ + ":" + member}) {
                if (client_->delete_key(key.c_str()) != 0)
                    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
                        << "[KVRESET]: Error deleting from kv store, key = '" << key << "'";
            }
        }
    }
    // No file record is left, so every status list would only name removed
    // fnids.
    for (int32_t status = FIRST_STATUS; status <= LAST_STATUS; ++status)
        TV_IGNORE_RESULT(Delete_status_list(status),
                         "the status store logs its own failures; a file status is advisory");
    // The file set goes last, after the keys that were found through it.
    if (client_->delete_key(list.c_str()) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not remove key = '" << list << "' from kv store";
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "[KVRESET]: Deleted key = '" << list << "' from kv store successfully.";
}

// Puts files whose transfer did not finish back to pending. Stop calls it, so that no record goes
// on claiming a transfer that has ended.
void Sync_kv_store::Clean_up_transferring() {
    const std::string list = "yl:" + snid_;
    uint32_t n = 0;
    if (client_->zset_size(list.c_str(), &n) != 0) n = 0;
    Texts all;
    uint32_t count = 0;
    // With n members the last index is n - 1, so the stop index lies one past the end; Redis cuts
    // such a range at the last member. An empty set gives no members.
    const int32_t rc = client_->zset_get_by_index(list.c_str(), 0, false, n, false, &all.items, nullptr, &all.count);
    if (rc != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "[KVRESET]: Could not read key = '" << list << "'.";
    } else if (all.count == 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "[KVRESET]: No transferring files found.";
    } else {
        // all.count is the number of listed files whatever their status; count, below, is the
        // number that were found transferring.
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "[KVRESET]: Cleaning up file keys still marked as transferring.Found " << all.count << " fnids.";
        for (uint32_t i = 0; i < all.count; ++i) {
            const std::string fnid = all.items[i];
            const int32_t status = Get_file_status_by_fnid(fnid);
            SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "[KVRESET]: File status=" << status;
            // Covers a record that is gone or whose status cannot be read; it is logged and left
            // unchanged.
            if (status == KV_FILE_NONE) {
                SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "[KVRESET]: got unknown status for fnid = '" << fnid << "'.";
            } else if (status == KV_FILE_TRANSFERRING) {
                SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "[KVRESET]: found a transferring file fnid = " << fnid;
                ++count;
                Set_file_status(fnid, KV_FILE_PENDING);
            }
        }
    }
    // One delete empties the transferring list, which saves a separate removal for each fnid. It
    // also runs when the file set could not be read.
    if (Delete_status_list(KV_FILE_TRANSFERRING) != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "[KVRESET]: Inconsistency with key='" << list << "'.  Could not reset " << count << " keys.";
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "[KVRESET]: Reset " << count << " keys.";
}
