// Sets the engine's debug level for one test and puts the old value back.
#pragma once

#include <cstdint>

#include "sync_control.h"

class ScopedSyncDebugLevel {
public:
    explicit ScopedSyncDebugLevel(int32_t level) : saved_(Sync_debug_level) { Sync_debug_level = level; }
    ~ScopedSyncDebugLevel() { Sync_debug_level = saved_; }
    ScopedSyncDebugLevel(const ScopedSyncDebugLevel&) = delete;
    ScopedSyncDebugLevel& operator=(const ScopedSyncDebugLevel&) = delete;

private:
    int32_t saved_;
};
