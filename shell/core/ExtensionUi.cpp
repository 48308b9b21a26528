// The core's road to the extension's error report (see ExtensionUi.h).
#include "ExtensionUi.h"

#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"

namespace Didez {

void reportErrorToUser(HWND owner, const Tavela::Foundation::AppError& error) {
    using Tavela::Foundation::ServiceLocator;
    if (!ServiceLocator::isRegistered<ErrorReporter>()) {
        tv_log_err("Request failed (%d): %s", error.code(), error.what());
        return;
    }
    ServiceLocator::resolveNamed<ErrorReporter>()->report(owner, error);
}

}  // namespace Didez
