// Registration of the user-interface services (see ExtServices.h).
#include "ExtServices.h"

#include <memory>

#include "DownloadDlg.h"
#include "HttpSecurityHandler.h"
#include "IconOverlay.h"
#include "ServiceContainer.h"

namespace Didez {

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
    registerExtensionIcons();
}

}  // namespace Didez
