// tavelamirra::EngineApi: the seven entry points of the embedded sync engine
// as one table of function pointers, through which the sync side calls the
// engine. The table defaults to the real engine; setEngineApi installs
// another (a test's stand-in engine) and null puts the real one back.
//
// Thread rule: engineApi may be read from any thread; setEngineApi is called
// while no engine call is in flight (a test's set-up and tear-down).
#pragma once

#include <cstdint>

#include "sync_engine.h"

namespace tavelamirra {

struct EngineApi {
    int32_t (*syncInitialize)(void** instanceOut, const char* block, int32_t blockLength, tv_feed* options,
                              const char* programPath, char* errorBuffer, int32_t errorBufferSize);
    void (*registerCallback)(void* instance, Sync_callback_fn callback, void* context);
    void (*deregisterCallback)(void* instance, Sync_callback_fn callback);
    int32_t (*syncStart)(void* instance, void** sessionOut, tv_feed* channel, const char* block, int32_t blockLength,
                         const char* password, char* errorBuffer, int32_t errorBufferSize);
    int32_t (*syncStop)(void* instance, void* session, int32_t errorCode, const char* message, int32_t force);
    int32_t (*syncTerminate)(void* instance);
    const char* (*syncErrorText)(int32_t code, const char* defaultText);
};

// The real engine's entry points.
const EngineApi& realEngineApi();
// The table in use.
const EngineApi& engineApi();
// Installs api (kept by pointer: it must outlive its use); null restores the
// real engine.
void setEngineApi(const EngineApi* api);

}  // namespace tavelamirra
