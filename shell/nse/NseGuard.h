/* The one way a COM method or a thread body of the framework keeps
 * exceptions inside: every exception is logged with the method's name and
 * becomes E_FAIL. */
#ifndef TV_NSE_GUARD_H
#define TV_NSE_GUARD_H

#include <exception>

#include "com_base.h"

namespace nse {

void logFailure(const char* where, const char* what);

template <class F>
HRESULT guarded(const char* where, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        logFailure(where, e.what());
    } catch (...) {
        logFailure(where, "unknown exception");
    }
    return E_FAIL;
}

}  // namespace nse

#endif
