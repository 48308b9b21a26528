// The engine's entry-point table (see EngineApi.h).
#include "EngineApi.h"

#include <atomic>

namespace tavelamirra {

namespace {

const EngineApi kRealEngine = {sync_initialize, register_callback, deregister_callback, sync_start,
                               sync_stop,       sync_terminate,    sync_error_text};

std::atomic<const EngineApi*> g_engine{&kRealEngine};

}  // namespace

const EngineApi& realEngineApi() { return kRealEngine; }

const EngineApi& engineApi() { return *g_engine.load(); }

void setEngineApi(const EngineApi* api) { g_engine.store(api ? api : &kRealEngine); }

}  // namespace tavelamirra
