// The engine's C entry points (sync_engine.h): argument and handle checks,
// the "SYNC API" log lines, and the process's one current instance. The
// work itself is the instance's.
#include <cstdint>
#include <mutex>
#include <string>

#include "sync_engine.h"
#include "sync_instance.h"
#include "tv_uac.h"
#include "tvplatform/tv_log.h"

namespace {

// The instance of the last successful sync_initialize, until sync_terminate,
// and the token its handle carries. A handle is the instance's generation,
// never its address: a new instance may be allocated where a terminated one
// lay, and the old handle must not reach it.
//
// Thread rule: the host calls sync_initialize and sync_terminate only while
// no other entry point runs; the mutex still makes a stale handle on another
// thread read a whole slot.
struct Current_slot {
    std::mutex mutex;
    uintptr_t token = 0;  // 0: no instance
    uintptr_t last_token = 0;
    Sync_instance* instance = nullptr;
};

Current_slot& Slot() {
    static Current_slot slot;
    return slot;
}

constexpr int32_t ERR_GENERIC = SYNC_ERR_GENERIC;
constexpr int32_t SYMLINK_NOT_ALLOWED = 0xB039;  // 45113
constexpr const char* SYMLINK_NOT_ALLOWED_TEXT = "Requested symlink action not allowed per server side configuration";

// The instance behind a handle: null unless it is the current one's.
Sync_instance* Current(void* handle) {
    Current_slot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    const bool current = handle && slot.token != 0 && reinterpret_cast<uintptr_t>(handle) == slot.token;
    return current ? slot.instance : nullptr;
}

bool Has_current() {
    Current_slot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    return slot.instance != nullptr;
}

// Makes instance the current one; its handle.
void* Install(Sync_instance* instance) {
    Current_slot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    slot.instance = instance;
    slot.token = ++slot.last_token;
    return reinterpret_cast<void*>(slot.token);
}

// From here on every call with the current handle is refused.
void Uninstall() {
    Current_slot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.mutex);
    slot.instance = nullptr;
    slot.token = 0;
}

void Refuse(const char* text, char* error_buffer, int32_t error_buffer_size) {
    tv_log_err("%s", text);
    Sync_copy_error_text(error_buffer, error_buffer_size, text);
}

}  // namespace

Sync_instance* Sync_instance_for_handle(void* handle) { return Current(handle); }

extern "C" {

int32_t sync_initialize(void** instance_out, const char* init_text, int32_t init_length, tv_feed* client_channel,
                        const char* program_path, char* error_buffer, int32_t error_buffer_size) {
    tv_log_msg("SYNC API INIT");
    if (!instance_out || !init_text || init_length <= 0) {
        Refuse("sync_initialize: Invalid parameters", error_buffer, error_buffer_size);
        return ERR_GENERIC;
    }
    if (Has_current()) {
        Refuse("sync_initialize: Already initialized", error_buffer, error_buffer_size);
        return ERR_GENERIC;
    }
    *instance_out = nullptr;
    // The configuration library's process-wide state, counted: only the
    // first reference sets it up.
    tv_uac_initialize();
    auto* instance = new Sync_instance;
    const int32_t rc =
        instance->Start(program_path, client_channel, init_text, init_length, error_buffer, error_buffer_size);
    if (rc != 0) {
        delete instance;
        tv_uac_deinitialize();
        return rc;
    }
    *instance_out = Install(instance);
    return 0;
}

void register_callback(void* instance, Sync_callback_fn callback, void* context) {
    tv_log_msg("SYNC API CBK REGISTER i=%p f=%p", instance, reinterpret_cast<void*>(callback));
    if (!instance) {
        tv_log_err("register_callback: Invalid parameter");
        return;
    }
    Sync_instance* current = Current(instance);
    if (!current) {
        tv_log_err("register_callback: Invalid instance");
        return;
    }
    current->Register_callback(callback, context);
}

void deregister_callback(void* instance, Sync_callback_fn callback) {
    tv_log_msg("SYNC API CBK DEREGISTER i=%p f=%p", instance, reinterpret_cast<void*>(callback));
    if (!instance) {
        tv_log_err("deregister_callback: Invalid parameter");
        return;
    }
    Sync_instance* current = Current(instance);
    if (!current) {
        tv_log_err("deregister_callback: Invalid instance");
        return;
    }
    current->Deregister_callback(callback);
}

int32_t sync_start(void* instance, void** session_out, tv_feed* peer_channel, const char* init_text,
                   int32_t init_length, const char* transfer_password, char* error_buffer, int32_t error_buffer_size) {
    if (!error_buffer || error_buffer_size <= 0) return ERR_GENERIC;
    if (!instance || !session_out || !init_text || init_length <= 0) {
        Sync_copy_error_text(error_buffer, error_buffer_size, "sync_start: Invalid parameter");
        return ERR_GENERIC;
    }
    Sync_instance* current = Current(instance);
    if (!current) {
        Sync_copy_error_text(error_buffer, error_buffer_size, "sync_start: Invalid instance");
        return ERR_GENERIC;
    }
    const int32_t rc = current->Start_sync(session_out, peer_channel, init_text, init_length, transfer_password,
                                           error_buffer, error_buffer_size);
    tv_log_msg("SYNC API SESSION START i=%p s=%p", instance, *session_out);
    return rc;
}

int32_t sync_stop(void* instance, void* session, int32_t error_code, const char* message, int32_t force) {
    tv_log_msg("SYNC API SESSION STOP i=%p s=%p e=%d", instance, session, error_code);
    if (!instance || !session) {
        tv_log_err("sync_stop: Invalid parameter");
        return ERR_GENERIC;
    }
    Sync_instance* current = Current(instance);
    if (!current) {
        tv_log_err("sync_stop: Invalid instance");
        return ERR_GENERIC;
    }
    return current->Stop_sync(session, error_code, message ? message : "", force);
}

int32_t sync_terminate(void* instance) {
    tv_log_msg("SYNC API TERMINATE i=%p", instance);
    if (!instance) {
        tv_log_err("sync_terminate: Invalid parameter");
        return ERR_GENERIC;
    }
    Sync_instance* current = Current(instance);
    if (!current) {
        tv_log_err("sync_terminate: Invalid handle");
        return ERR_GENERIC;
    }
    // Emptied first: from here on every call with this handle is refused.
    Uninstall();
    // A stop that had to force sessions down is visible in the engine's log
    // only; the host's termination goes on either way.
    TV_IGNORE_RESULT(current->Stop(),
                     "stopping on tear-down: a forced stop is in the log, and the caller ends either way");
    delete current;
    tv_uac_deinitialize();
    return 0;
}

const char* sync_error_text(int32_t code, const char* default_text) {
    return code == SYMLINK_NOT_ALLOWED ? SYMLINK_NOT_ALLOWED_TEXT : default_text;
}

}  // extern "C"
