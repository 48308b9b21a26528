// Registration of the user-interface services (see ExtServices.h).
#include "ExtServices.h"

#include <memory>

#include "DownloadDlg.h"
#include "ErrorReport.h"
#include "ExtensionUi.h"
#include "HttpSecurityHandler.h"
#include "IconOverlay.h"
#include "ServiceContainer.h"

namespace Didez {

namespace {

// The core's failed requests shown as the extension shows its own.
class ErrorReportService : public ErrorReporter {
public:
    void report(HWND owner, const Tavela::Foundation::AppError& error) override { reportError(owner, error); }
};

}  // namespace

void registerExtensionUi() {
    using Tavela::Foundation::ServiceLocator;
    // One of each per process, made on first use.
    constexpr bool kShared = false;
    ServiceLocator::registerFactory<Tavela::Http::IHttpSecurityHandler>(
        kShared, [](const std::string&) { return std::make_shared<HttpSecurityHandler>(); });
    ServiceLocator::registerFactory<DownloadFolderPrompt>(
        kShared, [](const std::string&) { return std::make_shared<DownloadDlgPrompt>(); });
    ServiceLocator::registerFactory<IconCache>(kShared,
                                               [](const std::string&) { return std::make_shared<IconCache>(); });
    ServiceLocator::registerFactory<ErrorReporter>(
        kShared, [](const std::string&) { return std::make_shared<ErrorReportService>(); });
    registerExtensionIcons();
}

}  // namespace Didez
