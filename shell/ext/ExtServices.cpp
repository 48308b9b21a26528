// Registration of the user-interface services (see ExtServices.h).
#include "ExtServices.h"

#include <memory>
#include <string>

#include "CoreApi.h"
#include "DownloadDlg.h"
#include "ErrorReport.h"
#include "ExtensionUi.h"
#include "FileDialogHelper.h"
#include "HttpSecurityHandler.h"
#include "IconOverlay.h"
#include "LocalFilesHandler.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// The core's failed requests shown as the extension shows its own.
class ErrorReportService : public ErrorReporter {
public:
    void report(HWND owner, const Tavela::Foundation::AppError& error) override { reportError(owner, error); }
};

// The module's view of the watched dialog: the helper as registered now.
class WatchedDialogService : public WatchedDialog {
public:
    bool hasActiveDialog() override { return helper()->hasActiveDialog(); }
    void refreshActiveDialog() override { helper()->refreshFolderView(); }

private:
    static std::shared_ptr<FileDialogHelper> helper() {
        return Tavela::Foundation::ServiceLocator::resolveNamed<FileDialogHelper>();
    }
};

constexpr char kLocalesFolder[] = "locales";
constexpr char kStringsSuffix[] = ".utf8";
constexpr char kLoadFailedLine[] = "Failed to load locale resources: %s";

// The parser's failure texts end with a line break the log adds itself.
std::string withoutLineBreak(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

void loadExtensionTexts() {
    try {
        const std::string folder = joinPath(findInstallDir(), kLocalesFolder);
        TVLOCAL::localisation_table_instance().load(new TVLOCAL::KVParser(kStringsSuffix), OS::preferredUiLocale(),
                                                    folder);
    } catch (const std::exception& e) {
        tv_log_err(kLoadFailedLine, withoutLineBreak(e.what()).c_str());
    } catch (const std::string& text) {
        tv_log_err(kLoadFailedLine, withoutLineBreak(text).c_str());
    }
}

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
    ServiceLocator::registerFactory<WatchedDialog>(
        kShared, [](const std::string&) { return std::make_shared<WatchedDialogService>(); });
    registerExtensionIcons();
}

}  // namespace Didez
