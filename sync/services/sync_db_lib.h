// The engine's typed client of the local key-value server that holds the
// activity store: one connection of the node-data library's client, one
// method per server command. Every method hands its arguments to the library
// unchanged, logs a failure, and returns the library's code unchanged; it
// never retries, reconnects or throws.
//
// The client always talks to 127.0.0.1 and the connection refuses any server
// that is not on this machine.
//
// Thread rule: the connection carries its own mutex, so two threads may call
// methods at once; a sequence of commands is not atomic. connect and close
// belong to the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sync_logger.h"

struct tv_db_ctx;

class Sync_db_lib {
public:
    explicit Sync_db_lib(int32_t port);
    ~Sync_db_lib();
    Sync_db_lib(const Sync_db_lib&) = delete;
    Sync_db_lib& operator=(const Sync_db_lib&) = delete;

    const std::string& Spec() const { return spec_; }
    bool Connected() const { return handle_ != nullptr; }

    [[nodiscard]] int32_t connect();
    [[nodiscard]] int32_t close();

    [[nodiscard]] int32_t delete_key(const char* key);
    // *value is the caller's to free (null for a missing key).
    [[nodiscard]] int32_t get(const char* key, char** value);
    [[nodiscard]] int32_t hash_get(const char* hash, const char* field, char** value);
    [[nodiscard]] int32_t hash_increment_field(const char* hash, const char* field, int64_t increment, int64_t* value);
    // count values in the order of the fields (null where a field is
    // missing); freed with Free_strings.
    [[nodiscard]] int32_t hash_mget(const char* hash, char*** values, uint32_t* count, uint32_t nfields,
                                    const char** fields);
    [[nodiscard]] int32_t hash_mset(const char* hash, uint32_t npairs, const char** fields, const char** values);
    [[nodiscard]] int32_t hash_set(const char* hash, const char* field, const char* value);
    [[nodiscard]] int32_t incr(const char* key, int64_t* value);
    [[nodiscard]] int32_t key_exists(const char* key, int32_t* exists);
    [[nodiscard]] int32_t list_add(const char* key, const char* value, int32_t* length);
    [[nodiscard]] int32_t list_remove(const char* key, uint32_t count, bool from_tail, const char* value);
    [[nodiscard]] int32_t list_size(const char* key, int32_t* length);
    [[nodiscard]] int32_t set(const char* key, const char* value);
    [[nodiscard]] int32_t zset_add(const char* key, double score, const char* member);
    // Members in ascending score order (scores may be null); freed with
    // Free_strings and free.
    [[nodiscard]] int32_t zset_get_by_index(const char* key, uint32_t start, bool start_from_last, uint32_t stop,
                                            bool stop_from_last, char*** members, double** scores, uint32_t* count);
    [[nodiscard]] int32_t zset_remove(const char* key, const char* member);
    [[nodiscard]] int32_t zset_remove_by_index(const char* key, uint32_t start, bool start_from_last, uint32_t stop,
                                               bool stop_from_last);
    [[nodiscard]] int32_t zset_size(const char* key, uint32_t* count);

    static void Free_strings(char*** array, uint32_t count);

private:
    // Logs the message (built only on failure) with the code; returns rc.
    template <class Message>
    int32_t Failed(int32_t rc, Message&& message) {
        if (rc != 0) SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << message() << ", errno=" << rc;
        return rc;
    }

    tv_db_ctx* handle_ = nullptr;
    std::unique_ptr<Sync_logger> logger_;
    std::string spec_;
};
