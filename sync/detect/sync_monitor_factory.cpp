/*
 * Turns a spec into a running monitor: an empty one goes straight to New_windows_monitor, any
 * other to the maker held in an atomic pointer. Set_watch_monitor_maker swaps that pointer and
 * New_change_monitor loads it once, so the null check and the call see the same function. A
 * watch-service monitor is started before it is handed out.
 */
#include "sync_monitor_factory.h"

#include <atomic>

#include "sync_monitor_remote.h"
#include "sync_monitor_windows.h"
#include "sync_params.h"

namespace {

int32_t Make_remote_monitor(const std::string& spec, std::unique_ptr<Sync_watch_monitor>* out) {
    std::unique_ptr<Sync_monitor_remote> monitor;
    const int rc = Sync_monitor_remote::Create(spec, &monitor);
    // Ownership passes to the base type only on success; on failure out stays as the caller left
    // it.
    if (rc == 0) out->reset(monitor.release());
    return rc;
}

std::atomic<Sync_watch_monitor_maker> watch_monitor_maker{&Make_remote_monitor};

}  // namespace

Sync_watch_monitor_maker Set_watch_monitor_maker(Sync_watch_monitor_maker maker) {
    return watch_monitor_maker.exchange(maker);
}

std::unique_ptr<Sync_monitor> New_windows_monitor(int32_t* error) {
    if (error) *error = 0;
    return std::make_unique<Sync_monitor_windows>(Sync_mbuf_units);
}

std::unique_ptr<Sync_monitor> New_change_monitor(const std::string& spec, int32_t* error, std::string* text) {
    if (spec.empty()) return New_windows_monitor(error);
    int32_t code = 0;
    // The spec is never repeated in a text: it may carry the key-value
    // server's password.
    const Sync_watch_monitor_maker maker = watch_monitor_maker.load();
    if (!maker) {
        if (error) *error = SYNC_MONITOR_ERR_CREATE;
        if (text) *text = "the file-watch service monitor is not available in this engine";
        return nullptr;
    }
    std::unique_ptr<Sync_watch_monitor> monitor;
    if (maker(spec, &monitor) != 0 || !monitor) {
        if (error) *error = SYNC_MONITOR_ERR_CREATE;
        if (text) *text = "the file-watch service monitor could not be built";
        return nullptr;
    }
    // A failed start still returns the monitor, so a caller must look at error and not only at the
    // pointer.
    if (monitor->Start_worker() != 0) {
        code = SYNC_MONITOR_ERR_THREAD;
        if (text) *text = "the file-watch service monitor's thread could not be started";
    }
    if (error) *error = code;
    return monitor;
}
