// The extension's windowed services as its core reaches them: the trusted
// hosts the settings loader hands to the certificate handler, the prompt
// that asks where a download goes, and the report of a failed request. The extension's user interface
// implements both and registers them in the service container before the
// module configures itself; the core never builds a window.
//
// Thread rule: as each implementation's; the core calls them on any thread.
#pragma once

#include <string>

#include "AppError.h"
#include "DriveSettings.h"
#include "TypeName.h"
#include "com_base.h"

namespace Didez {

// Implemented by a certificate handler that keeps the user's decisions:
// the settings loader hands it every record it loads.
class HostProfileLoader {
public:
    virtual ~HostProfileLoader() = default;
    virtual void loadHostProfiles(const DriveSettings& settings) = 0;
};

// Asks the user for the download folder, showing the proposed one.
class DownloadFolderPrompt {
public:
    struct Answer {
        std::string folder;  // "" when the user cancelled
        bool askEveryTime = true;
    };
    virtual ~DownloadFolderPrompt() = default;
    virtual Answer ask(const std::string& proposedFolder) = 0;
};

// Shows the user why a request failed, owned by the given window.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void report(HWND owner, const Tavela::Foundation::AppError& error) = 0;
};

// The file dialog the extension watches, as the module's lock refresh
// reaches it: while one is open a lock change redraws only its folder.
class WatchedDialog {
public:
    virtual ~WatchedDialog() = default;
    virtual bool hasActiveDialog() = 0;
    virtual void refreshActiveDialog() = 0;
};

// Hands the error to the registered reporter; without one (a host that
// shows no windows) the error is only logged.
void reportErrorToUser(HWND owner, const Tavela::Foundation::AppError& error);

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::DownloadFolderPrompt)
TAVELA_CLASS_NAME(Didez::ErrorReporter)
TAVELA_CLASS_NAME(Didez::WatchedDialog)
