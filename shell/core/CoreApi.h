// The extension's road to the desktop program: Didez::CoreApi finds the
// program's local API through the file "var/run/http.uri" in the program's
// data folder (base URL, line feed, per-run authorization key), starts the
// program from its install tree when it is not running, sends the
// extension's requests (windows, dialogs, notifications, settings, transfer
// starts) and holds the program's settings as the extension reads them from
// the shared data file.
//
// The URL file is trusted only when it names "http://127.0.0.1:<port>" and
// the listener on that port runs for this user: before the first request
// after a read, one connection is made and its other end checked with the
// platform's peer check. A refused file or listener sends no request; the
// file is read again on the next call.
//
// Failures are AppError: the HTTP status (0 when nothing answered), the
// system error of a failed launch, 87 "empty response from core" for an
// empty 2xx answer, or the code of the program's "error" object.
//
// Thread rule: any thread may call. The URL and key are kept under one
// lock, launches are serialised by another, settings loads by a third; the
// held settings are handed out as shared, never changed, objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriveSettings.h"
#include "Records.h"
#include "TypeName.h"
#include "Url.h"
#include "node/TransferSpec.h"

namespace Tavela {
namespace Http {
class HttpClient;
}
}  // namespace Tavela

namespace Didez {

// The methods of callCore's requests.
constexpr char kCoreGet[] = "GET";
constexpr char kCorePost[] = "POST";

// The program's per-user data folder: "<local app data>/Tavela/Tavela Didez".
std::string driveDataDir();
// The install folder named by "InstallDir" of "SOFTWARE\Tavela\Tavela
// Didez\v2", looked for under the user's hive, the machine's, then the
// machine's 32-bit view, each miss logged. AppError "Unable to find Didez
// installation directory." (code: the last look-up's error) when none holds
// a non-empty value.
std::string findInstallDir();
// The install folder of the machine's hive (64-bit view, then 32-bit), ""
// when it names none; no log lines.
std::string findMachineInstallDir();
// The install tree a library file lies in: the folder holding "bin" for a
// file in "bin" or in a folder directly below "bin"; otherwise two folders
// above the file's folder.
std::string installRootOf(const std::string& libraryFile);
// Whether the desktop program runs in the caller's session (in the process
// table under procRoot).
bool isDriveRunning(const std::string& procRoot = "/proc");
// Lets the program bring the windows it opens for a request to the front
// (nothing to grant on this system beyond finding it).
void allowDriveForeground(const std::string& procRoot = "/proc");
// Whether this library is loaded inside the desktop program itself.
bool isLoadedInCore();

class CoreApi {
public:
    static constexpr int kEmptyAnswerCode = 87;
    static constexpr char kEmptyAnswerText[] = "empty response from core";
    static constexpr int kLaunchWaitMs = 15000;
    static constexpr int kAttempts = 2;
    static constexpr char kProgramArgument[] = "-shell";
    // The one host and scheme the published URL may name.
    static constexpr char kTrustedBase[] = "http://127.0.0.1:";

    static constexpr char kTransfersStart[] = "/v5/transfers/start";
    static constexpr char kTransferInfo[] = "/v5/transfers/info/";
    static constexpr char kTransferRemove[] = "/v5/transfers/remove/";
    static constexpr char kTransferManager[] = "/v4/windows/transfer-manager/";
    static constexpr char kTransferMonitor[] = "/v4/windows/transfer-monitor/";
    static constexpr char kPreferences[] = "/v4/windows/preferences/";
    static constexpr char kAccountDialog[] = "/v5/account/showdialog";
    static constexpr char kSendPackageDialog[] = "/v5/crateo/sendpackage/showdialog";
    static constexpr char kNotification[] = "/v5/notifications/message";
    static constexpr char kSettings[] = "/v5/settings/";

    struct Options {
        // The library whose install tree alone the program is started from;
        // "" means this library's own file.
        std::string libraryFile;
        // The longest a request may take; 0 means the HTTP client's own.
        int32_t requestTimeoutMs = 0;
        int launchWaitMs = kLaunchWaitMs;
        // The process table the program is looked for in, and the event it
        // announces itself on (tests keep theirs apart from a real program's).
        std::string procRoot = "/proc";
        std::string startupEvent;  // "" means the program's own
    };

    // The HTTP client comes from the service container at the first request
    // (its error then when none is registered).
    CoreApi();
    explicit CoreApi(Options options);
    CoreApi(const CoreApi&) = delete;
    CoreApi& operator=(const CoreApi&) = delete;
    // Raises the extension's shutting-down flag first.
    virtual ~CoreApi();

    // The pipe client's start, called whenever the program is made sure of.
    void setPipeStarter(std::function<void()> start);

    // The base URL, reading the URL file when none is held; empty parts when
    // the file is missing, short or names anything but our loopback form.
    Url readCoreUrl();
    // Drops the URL (not the key): the next request reads the file again.
    void resetCoreUrl();
    std::string authorizationKey();
    // "<install folder>/bin/TavelaDrive", kept once found.
    std::string driveProgramPath();
    // Starts the program unless it runs; true when it returns. AppError when
    // the install folder is unknown, the program lies outside this library's
    // install tree, or it cannot be started.
    bool launchDrive();
    // Whether the program runs, looked for in this client's process table.
    bool isProgramRunning() const { return Didez::isDriveRunning(m_options.procRoot); }
    // Outside the program and at normal integrity: starts the program when it
    // is not running, then the pipe client.
    void ensureDriveRunning();
    // One request ("GET" or "POST" to path under the base URL): the answer's
    // body. Two attempts, the program made sure of before each.
    std::string callCore(const std::string& path, const std::string& method, const std::string& body);

    // Requests to the program.
    std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> startTransfers(
        const std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>& collection);
    std::shared_ptr<TransferMonitorResponse> showTransferMonitor(const std::string& transferId);
    // The transfer's "state" and "previous_state" as the program keeps
    // them; AppError with the program's status (404: it knows no such
    // transfer).
    std::pair<std::string, std::string> transferState(const std::string& transferId);
    // Removes the transfer in the program; AppError as above.
    void removeTransfer(const std::string& transferId);
    void showTransferManager();
    void showPreferences();
    void showAccountDialog(const std::string& accountId);
    void showSendPackageDialog(const std::string& accountId, const std::vector<std::string>& paths);
    void showNotification(const std::string& title, const std::string& message);
    void setDefaultDownloadDir(const std::string& folder);
    void setPromptForDownloadDir(bool prompt);
    void saveTrustedHosts(const std::map<std::string, std::string>& hostProfiles);

    // Settings (see DriveSettings.h): never empty.
    std::shared_ptr<DriveSettings> getSettings();
    void loadSettings();
    std::string getDownloadDir();
    bool isPromptForDownloadDir();
    // The folder a download goes to; "" when the user cancelled the prompt.
    std::string chooseDownloadDir();

private:
    static bool isSuccessStatus(int32_t status);

    struct Target {
        Url url;
        std::string key;
        bool checked = false;  // the listener was found to be ours
    };
    struct Exchange {
        int32_t status = 0;
        std::string body;
        std::string error;
    };

    Tavela::Http::HttpClient& httpClient();
    Target currentTarget();
    // Makes sure the listener of the held URL is ours (once per read).
    // AppError when it is not; false when nothing listens.
    bool checkListener(const Target& target);
    Exchange send(const Target& target, const std::string& path, const std::string& method, const std::string& body);
    std::string installDir();
    std::string libraryRoot() const;
    void applySettings(const std::shared_ptr<DriveSettings>& settings);

    Options m_options;
    std::once_flag m_httpClientOnce;
    std::shared_ptr<Tavela::Http::HttpClient> m_httpClient;
    std::function<void()> m_startPipe;
    std::string m_dataDir;

    std::mutex m_urlMutex;
    Target m_target;

    std::mutex m_launchMutex;
    std::string m_installDir;
    std::string m_programPath;

    std::mutex m_settingsMutex;
    std::shared_ptr<DriveSettings> m_settings;
};

// The xfer_id tag of the first spec of a collection, "" when any link of
// that chain is missing.
std::string firstTransferId(const std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>& collection);

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::CoreApi)
