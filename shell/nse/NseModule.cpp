// The module pointer and the framework's failure log.
#include "NseModule.h"

#include <atomic>

#include "NseGuard.h"
#include "tvplatform/tv_log.h"

namespace {
std::atomic<CNseModule*> g_module{nullptr};
}

void NseSetModule(CNseModule* module) { g_module = module; }

CNseModule& NseGetModule() {
    CNseModule* m = g_module.load();
    if (!m) throw NseNoModule();
    return *m;
}

namespace nse {

void logFailure(const char* where, const char* what) { tv_log_err("%s: %s", where, what); }

}  // namespace nse
