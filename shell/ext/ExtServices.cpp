// Registration of the user-interface services (see ExtServices.h).
#include "ExtServices.h"

#include <memory>

#include "DownloadDlg.h"
#include "ErrorReport.h"
#include "ExtensionUi.h"
#include "FileDialogHelper.h"
#include "HttpSecurityHandler.h"
#include "IconOverlay.h"
#include "LocalFilesHandler.h"
#include "ServiceContainer.h"
#include "StringUtils.h"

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
    // The watched file dialog of the module, sharing the lock store's
    // local cache folder.
    ServiceLocator::registerFactory<FileDialogHelper>(kShared, [](const std::string&) {
        return std::make_shared<FileDialogHelper>(Tavela::Foundation::joinPath(
            Tavela::Foundation::userProfileDir(), Tavela::FileSystem::LocalFilesHandler::kLocalCacheFolder));
    });
    registerExtensionIcons();
}

}  // namespace Didez
