// The key-value client (see sync_db_lib.h).
#include "sync_db_lib.h"

#include <cstdio>
#include <sstream>

#include "tvdb/tv_db.h"

namespace {

// The fixed text, the longest 32-bit port and the timeout stay well below this size, so the
// connection text is not cut.
constexpr size_t SPEC_BUFFER = 128;
constexpr int32_t CONNECT_TIMEOUT_SEC = 5;
// A mutex on the connection, the library's own log lines, and no server but
// one on this machine.
constexpr uint32_t CONNECT_FLAGS = TV_DB_CONNECT_MUTEX | TV_DB_CONNECT_LOCAL | TV_DB_CONNECT_LOG;

// Building a std::string from a null pointer is undefined, so the log messages take their
// arguments through here.
std::string Q(const char* text) { return text ? text : "(null)"; }

}  // namespace

// Only prepares the connection text; nothing is contacted until connect is called.
Sync_db_lib::Sync_db_lib(int32_t port) : logger_(new Sync_logger("Sync_db_lib")) {
    char spec[SPEC_BUFFER];
    std::snprintf(spec, sizeof spec, "type:redis:url:127.0.0.1:%d:%d", port, CONNECT_TIMEOUT_SEC);
    spec_ = spec;
}

Sync_db_lib::~Sync_db_lib() = default;

// handle_ is set on success alone, so Connected() stays false after a failed attempt. Close an
// open connection before calling this again, because a new success replaces handle_ without
// disconnecting the old one.
int32_t Sync_db_lib::connect() {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "kv_spec='" << spec_ << "'";
    tv_db_ctx* ctx = nullptr;
    const int32_t rc = tv_db_connect(spec_.c_str(), nullptr, nullptr, CONNECT_FLAGS, &ctx);
    if (rc != 0) {
        // The library may hand back a context together with an error; it is released here because
        // handle_ never receives it.
        if (ctx) TV_IGNORE_RESULT(tv_db_disconnect(ctx), "closing a connection: nothing to recover");
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Could not connect to DB with spec '" << spec_ << "', errno=" << rc;
        return rc;
    }
    handle_ = ctx;
    SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Connected to DB with spec '" << spec_ << "'";
    return 0;
}

int32_t Sync_db_lib::close() {
    if (!handle_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "redis context is null, skipping close";
        return TV_EINVAL;
    }
    const int32_t rc = tv_db_disconnect(handle_);
    // The handle is dropped even when the disconnect reports an error, so a second close returns
    // TV_EINVAL instead of passing the same context to the library twice.
    handle_ = nullptr;
    if (rc != 0)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "error closing kv store. errno=" << rc;
    else
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "kv store closed successfully";
    return rc;
}

int32_t Sync_db_lib::delete_key(const char* key) {
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << "Deleting key='" << Q(key) << "'";
    // The message lambda captures by reference; this works because Failed calls it, if at all,
    // before it returns.
    return Failed(tv_db_del(handle_, key),
                  [&] { return std::string("Error calling delete_key key='" + Q(key) + "'"); });
}

int32_t Sync_db_lib::get(const char* key, char** value) {
    // Cleared before the call, so the caller finds null and not an old pointer if the library
    // fails without writing to it.
    if (value) *value = nullptr;
    return Failed(tv_db_get(handle_, key, value),
                  [&] { return std::string("Error calling get key='" + Q(key) + "'"); });
}

int32_t Sync_db_lib::hash_get(const char* hash, const char* field, char** value) {
    if (value) *value = nullptr;
    return Failed(tv_db_hget_str(handle_, hash, field, value), [&] {
        return std::string("Error calling hash_get hash='" + Q(hash) + "', field='" + Q(field) + "'");
    });
}

int32_t Sync_db_lib::hash_increment_field(const char* hash, const char* field, int64_t increment, int64_t* value) {
    return Failed(tv_db_hincrby(handle_, hash, field, increment, value), [&] {
        return std::string("Error calling hash_increment_field hash='" + Q(hash) + "', field='" + Q(field) +
                           "', incr=" + std::to_string(increment));
    });
}

int32_t Sync_db_lib::hash_mget(const char* hash, char*** values, uint32_t* count, uint32_t nfields,
                               const char** fields) {
    // Unlike get, this does not preset the outputs; callers start them at null and zero, so that
    // their cleanup has defined values after a failure.
    return Failed(tv_db_hmget_copy(handle_, hash, values, count, nfields, fields),
                  [&] { return std::string("Error calling hash_mget hash='" + Q(hash) + "'"); });
}

int32_t Sync_db_lib::hash_mset(const char* hash, uint32_t npairs, const char** fields, const char** values) {
    // npairs counts pairs, not strings: 13 pairs mean 13 entries in fields and 13 in values,
    // matched by index. The library takes the count last, this method takes it second.
    return Failed(tv_db_hmset(handle_, hash, fields, values, npairs),
                  [&] { return std::string("Error calling hash_mset hash='" + Q(hash) + "'"); });
}

int32_t Sync_db_lib::hash_set(const char* hash, const char* field, const char* value) {
    return Failed(tv_db_hset(handle_, hash, field, value), [&] {
        return std::string("Error calling hash_set hash='" + Q(hash) + "', field='" + Q(field) + "'");
    });
}

int32_t Sync_db_lib::incr(const char* key, int64_t* value) {
    return Failed(tv_db_incrby(handle_, key, 1, value),
                  [&] { return std::string("Error calling incr key='" + Q(key) + "'"); });
}

int32_t Sync_db_lib::key_exists(const char* key, int32_t* exists) {
    // The answer goes through a local, so *exists is written just on success, as 0 or 1. After a
    // failure the caller's own starting value stands, which callers use as their default.
    int found = 0;
    const int32_t rc = tv_db_exists(handle_, key, &found);
    if (rc == 0 && exists) *exists = found ? 1 : 0;
    return Failed(rc, [&] { return std::string("Error calling key_exists key='" + Q(key) + "'"); });
}

// Appends at the tail. length may be null when the caller does not need the new size.
int32_t Sync_db_lib::list_add(const char* key, const char* value, int32_t* length) {
    int n = 0;
    const int32_t rc = tv_db_rpush_str(handle_, key, value, &n);
    if (rc == 0 && length) *length = n;
    return Failed(rc,
                  [&] { return std::string("Error calling list_add key='" + Q(key) + "', value='" + Q(value) + "'"); });
}

int32_t Sync_db_lib::list_remove(const char* key, uint32_t count, bool from_tail, const char* value) {
    return Failed(tv_db_lrem(handle_, key, count, from_tail ? 1 : 0, value), [&] {
        return std::string("Error calling list_remove key='" + Q(key) + "', count=" + std::to_string(count) +
                           ", from_tail=" + std::to_string(from_tail ? 1 : 0) + ", value='" + Q(value) + "'");
    });
}

int32_t Sync_db_lib::list_size(const char* key, int32_t* length) {
    int n = 0;
    const int32_t rc = tv_db_llen(handle_, key, &n);
    if (rc == 0 && length) *length = n;
    return Failed(rc, [&] { return std::string("Error calling list_size key='" + Q(key) + "'"); });
}

int32_t Sync_db_lib::set(const char* key, const char* value) {
    return Failed(tv_db_set(handle_, key, value),
                  [&] { return std::string("Error calling set key='" + Q(key) + "', value='" + Q(value) + "'"); });
}

int32_t Sync_db_lib::zset_add(const char* key, double score, const char* member) {
    const int32_t rc = tv_db_zadd(handle_, key, score, member);
    if (rc != 0) {
        // The score goes through a stream because std::to_string would print a double with six
        // decimals, 0 as 0.000000. The error branch keeps the stream from being built on success.
        std::ostringstream message;
        message << "Error calling zset_add key='" << Q(key) << "', score=" << score << ", member='" << Q(member) << "'";
        return Failed(rc, [&] { return message.str(); });
    }
    return 0;
}

int32_t Sync_db_lib::zset_get_by_index(const char* key, uint32_t start, bool start_from_last, uint32_t stop,
                                       bool stop_from_last, char*** members, double** scores, uint32_t* count) {
    // Both ends belong to the range, and each has its own flag for counting from the end of the
    // set: start 0 and stop 2, both from the front, cover three members.
    return Failed(tv_db_zrange(handle_, key, start, start_from_last ? 1 : 0, stop, stop_from_last ? 1 : 0, members,
                               scores, count),
                  [&] {
                      // The message shows from_last twice; the first belongs to the start index
                      // and the second to the stop index.
                      return std::string("Error calling zset_get_by_index key='" + Q(key) +
                                         "', start_index=" + std::to_string(start) +
                                         ", from_last=" + std::to_string(start_from_last ? 1 : 0) +
                                         ", stop_index=" + std::to_string(stop) +
                                         ", from_last=" + std::to_string(stop_from_last ? 1 : 0));
                  });
}

int32_t Sync_db_lib::zset_remove(const char* key, const char* member) {
    return Failed(tv_db_zrem(handle_, key, member), [&] {
        return std::string("Error calling zset_remove key='" + Q(key) + "', member='" + Q(member) + "'");
    });
}

int32_t Sync_db_lib::zset_remove_by_index(const char* key, uint32_t start, bool start_from_last, uint32_t stop,
                                          bool stop_from_last) {
    // Takes its range in the same form as zset_get_by_index, so a caller can read members and then
    // remove them with the same four numbers, as long as the set has not changed in between.
    return Failed(
        tv_db_zremrangebyrank(handle_, key, start, start_from_last ? 1 : 0, stop, stop_from_last ? 1 : 0), [&] {
            return std::string(
                "Error calling zset_remove_by_index key='" + Q(key) + "', start_index=" + std::to_string(start) +
                ", from_last=" + std::to_string(start_from_last ? 1 : 0) + ", stop_index=" + std::to_string(stop) +
                ", from_last=" + std::to_string(stop_from_last ? 1 : 0));
        });
}

int32_t Sync_db_lib::zset_size(const char* key, uint32_t* count) {
    unsigned n = 0;
    const int32_t rc = tv_db_zcard(handle_, key, &n);
    if (rc == 0 && count) *count = n;
    return Failed(rc, [&] { return std::string("Error calling zset_size key='" + Q(key) + "'"); });
}

// count must be the one that came back with the array, since the array alone does not tell its
// length.
void Sync_db_lib::Free_strings(char*** array, uint32_t count) { tv_db_free_string_array(array, count); }
