// The least of the extension's user-interface services that the core calls:
// the error reporter, the certificate handler that takes the trusted-host
// decisions of the settings, and the download-folder dialog. Each records
// what it was asked, and the dialog answers from a script, so the core's
// callers can be followed without windows; the windowed forms replace them.
//
// Thread rule: the records and the dialog's script are process-wide and
// locked; any thread may call.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AppError.h"
#include "HttpSecurity.h"
#include "TypeName.h"
#include "com_base.h"

namespace Didez {

struct ReportedError {
    HWND owner = nullptr;
    int code = 0;
    std::string message;
};

// Shows the error to the user (recorded here; code 1000 shows nothing).
void reportError(HWND owner, const Tavela::Foundation::AppError& error);
std::vector<ReportedError> reportedErrors();
void clearReportedErrors();

// Verifies every server; holds the user's decisions from the settings.
class HttpSecurityHandler : public Tavela::Http::VerifyingHttpSecurityHandler {
public:
    void reloadHostProfiles(const std::map<std::string, bool>& profiles);
    std::map<std::string, bool> hostProfiles();

private:
    std::mutex m_mutex;
    std::map<std::string, bool> m_profiles;
};

// "Download destination": the initial folder, the chosen one ("" when
// cancelled) and the state of "Ask me every time" (checked at first).
class DownloadDlg {
public:
    struct Answer {
        std::string folder;  // "" cancels
        bool askEveryTime = true;
    };
    // The answer of the next dialogs shown, in order; without one a dialog
    // is cancelled.
    static void scriptAnswer(const Answer& answer);
    // The initial folders of the dialogs shown so far.
    static std::vector<std::string> shownFolders();
    static void clearScript();

    // Slashes are shown as backslashes.
    void setFolder(const std::string& folder);
    std::string show();
    bool askEveryTime() const { return m_askEveryTime; }

private:
    std::string m_folder;
    bool m_askEveryTime = true;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::HttpSecurityHandler)
