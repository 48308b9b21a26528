// The transport to the desktop program: finding its install folder and its
// local API, starting it, and one request (see CoreApi.h).
#include "CoreApi.h"
#include "JsonText.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "AppError.h"
#include "HttpClient.h"
#include "MaskSecrets.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "os_facts.h"
#include "os_process.h"
#include "plat_exe.h"
#include "plat_peer.h"
#include "plat_registry.h"
#include "plat_startup_event.h"
#include "tvplatform/tv_log.h"

extern char** environ;

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::maskSecrets;

constexpr char kDataFolder[] = "Tavela/Tavela Didez";
constexpr char kUrlFile[] = "var/run/http.uri";
constexpr char kInstallKey[] = "SOFTWARE\\Tavela\\Tavela Didez\\v2";
constexpr char kInstallValue[] = "InstallDir";
constexpr size_t kInstallValueMax = 1040;  // bytes the value may take, terminator included
constexpr char kBinFolder[] = "bin";
constexpr char kDriveProgramName[] = "TavelaDrive";
constexpr char kAcceptHeader[] = "Accept";
constexpr char kAcceptValue[] = "application/vnd.tavela.xferreq+json";
constexpr char kContentTypeHeader[] = "Content-Type";
constexpr char kContentTypeValue[] = "application/json";
// The program's local API takes its per-run key as a bearer token.
constexpr char kAuthorizationHeader[] = "Authorization";
constexpr char kBearerPrefix[] = "Bearer ";
constexpr char kNoInstallText[] = "Unable to find Didez installation directory.";
constexpr int kFirstFd = 3;  // the program keeps standard input, output and error only
constexpr int kMaxPort = 65535;
constexpr int32_t kFirstSuccess = 200;
constexpr int32_t kLastSuccess = 299;

// The published URL is ours only in exactly this form: anything else (other
// hosts, user parts, paths, a kept "\r") could send the key elsewhere.
bool isTrustedBase(const Url& url) {
    return url.port >= 1 && url.port <= kMaxPort && url.url == CoreApi::kTrustedBase + std::to_string(url.port);
}

std::string driveProgramName() { return std::string(kDriveProgramName) + plat_exe_suffix(); }

// One place of the registry: its value, or "" with *rc set. The log line
// names the place when its key is missing.
struct RegistryPlace {
    plat_reg_root root;
    plat_reg_view view;
    const char* missingLine;
};

constexpr RegistryPlace kInstallPlaces[] = {
    {PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "binPath: Failed to find HKCU install dir [err=%d]"},
    {PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, "binPath: Failed to find HKLM install dir [err=%d]"},
    {PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_32, "binPath: Failed to find HKLM Wow6432 install dir [err=%d]"},
};

// The value of the key at a place; *keyFound tells whether the key exists.
int readInstallValue(const RegistryPlace& place, bool* keyFound, std::string* value) {
    *keyFound = false;
    const int rc = plat_reg_key_exists(place.root, place.view, kInstallKey);
    if (rc != 0) return rc;
    *keyFound = true;
    char buffer[kInstallValueMax] = {};
    size_t len = sizeof buffer;
    plat_reg_kind kind = PLAT_REG_NONE;
    const int qrc = plat_reg_query(place.root, place.view, kInstallKey, kInstallValue, &kind, buffer, &len);
    if (qrc != 0) return qrc;
    // Only text values name a folder; the text ends at its first NUL.
    if (kind == PLAT_REG_SZ || kind == PLAT_REG_EXPAND_SZ) *value = std::string(buffer, strnlen(buffer, len));
    return 0;
}

// Children this process started: reaped before every look at the process
// table, so an ended program never counts as running.
struct Launched {
    std::mutex mutex;
    std::vector<pid_t> pids;
};

Launched& launched() {
    static Launched l;
    return l;
}

void reapLaunched() {
    Launched& l = launched();
    std::lock_guard<std::mutex> guard(l.mutex);
    for (auto it = l.pids.begin(); it != l.pids.end();) {
        const pid_t done = waitpid(*it, nullptr, WNOHANG);
        if (done == *it || (done < 0 && errno == ECHILD))
            it = l.pids.erase(it);
        else
            ++it;
    }
}

// Starts the program in a process group of its own with the caller's
// environment and folder and only the standard handles: 0, or the errno
// of the failed start.
int startProgram(const std::string& program) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0) return ENOMEM;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return ENOMEM;
    }
    int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, kFirstFd);
    pid_t pid = -1;
    if (rc == 0) {
        std::string name = program;
        std::string argument = CoreApi::kProgramArgument;
        char* argv[] = {name.data(), argument.data(), nullptr};
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc == 0) {
        Launched& l = launched();
        std::lock_guard<std::mutex> guard(l.mutex);
        l.pids.push_back(pid);
    }
    return rc;
}

// Whether path lies inside the folder root (both made absolute and freed of
// "." and ".." and links as far as they exist).
bool liesInside(const std::string& path, const std::string& root) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path r = std::filesystem::weakly_canonical(root, ec);
    if (ec || r.empty()) return false;
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

std::string driveDataDir() {
    std::string folder;
    const int rc = tvos::knownFolderPath(tvos::KnownFolder::LocalAppData, &folder);
    if (rc != 0 || folder.empty())
        throw AppError(E_FAIL, "Failed to determine application data directory (" + std::to_string(rc) + ")");
    return joinPath(toForwardSlashes(folder), kDataFolder);
}

std::string findInstallDir() {
    int rc = 0;
    const RegistryPlace* found = nullptr;
    for (const RegistryPlace& place : kInstallPlaces) {
        rc = plat_reg_key_exists(place.root, place.view, kInstallKey);
        if (rc == 0) {
            found = &place;
            break;
        }
        tv_log_msg(place.missingLine, rc);
    }
    std::string value;
    if (found) {
        bool keyFound = false;
        rc = readInstallValue(*found, &keyFound, &value);
        if (rc != 0) tv_log_msg("binPath: Failed to read reg value [err=%d]", rc);
    }
    if (value.empty()) throw AppError(rc, kNoInstallText);
    return toForwardSlashes(value);
}

std::string findMachineInstallDir() {
    for (const RegistryPlace& place : kInstallPlaces) {
        if (place.root != PLAT_REG_LOCAL_MACHINE) continue;
        bool keyFound = false;
        std::string value;
        if (readInstallValue(place, &keyFound, &value) == 0 && !value.empty()) return toForwardSlashes(value);
    }
    return {};
}

std::string installRootOf(const std::string& libraryFile) {
    std::filesystem::path folder = std::filesystem::path(libraryFile).parent_path();
    if (folder.filename() != kBinFolder) folder = folder.parent_path();
    return folder.parent_path().string();
}

bool isDriveRunning(const std::string& procRoot) {
    reapLaunched();
    return tvos::findProcessInSession(driveProgramName(), procRoot) != 0;
}

void allowDriveForeground(const std::string& procRoot) {
    const uint32_t pid = tvos::findProcessInSession(driveProgramName(), procRoot);
    if (pid != 0 && tv_log_get_level() >= 2) tv_log_dbg("Tavela Didez runs as process %u", pid);
}

bool isLoadedInCore() { return OS::isDriveProcessName(OS::currentProcessName()); }

bool CoreApi::isSuccessStatus(int32_t status) { return status >= kFirstSuccess && status <= kLastSuccess; }

CoreApi::CoreApi() : CoreApi(Options()) {}

CoreApi::CoreApi(Options options) : m_options(std::move(options)), m_dataDir(driveDataDir()) {}

Tavela::Http::HttpClient& CoreApi::httpClient() {
    // Taken at the first request, not at construction: the configuration may
    // make this object (for the settings) while services are still being
    // registered.
    std::call_once(m_httpClientOnce, [this] {
        m_httpClient = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Http::HttpClient>();
    });
    return *m_httpClient;
}

CoreApi::~CoreApi() { setUnloading(true); }

void CoreApi::setPipeStarter(std::function<void()> start) { m_startPipe = std::move(start); }

CoreApi::Target CoreApi::currentTarget() {
    std::lock_guard<std::mutex> guard(m_urlMutex);
    if (!m_target.url.url.empty()) return m_target;
    m_target = Target();
    const std::string file = joinPath(m_dataDir, kUrlFile);
    if (tv_log_get_level() > 1) tv_log_dbg("Reading Tavela Didez URL from %s", file.c_str());
    const std::vector<std::string> lines = splitLines(readWholeFile(file));
    if (lines.size() < 2) {
        tv_log_err("Failed to read Tavela Didez URL from %s", file.c_str());
        return m_target;
    }
    Url url;
    url.parse(lines[0]);
    if (!isTrustedBase(url)) {
        tv_log_err("Refusing the Tavela Didez URL of %s: not %s<port>", file.c_str(), kTrustedBase);
        return m_target;
    }
    m_target.url = url;
    m_target.key = lines[1];
    return m_target;
}

Url CoreApi::readCoreUrl() { return currentTarget().url; }

void CoreApi::resetCoreUrl() {
    std::lock_guard<std::mutex> guard(m_urlMutex);
    m_target.url.clear();
    m_target.checked = false;
}

std::string CoreApi::authorizationKey() {
    std::lock_guard<std::mutex> guard(m_urlMutex);
    return m_target.key;
}

bool CoreApi::checkListener(const Target& target) {
    if (target.checked) return true;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(target.url.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    const int peer = plat_peer_check(fd);
    close(fd);
    std::lock_guard<std::mutex> guard(m_urlMutex);
    if (peer != PLAT_PEER_SAME) {
        // Someone else listens on the published port: the key goes nowhere,
        // and the file is read afresh next time.
        m_target.url.clear();
        m_target.checked = false;
        const std::string message = "The local API at " + target.url.url + " is not Tavela Didez of this user";
        tv_log_err("%s", message.c_str());
        throw AppError(0, message);
    }
    if (m_target.url.url == target.url.url) m_target.checked = true;
    return true;
}

CoreApi::Exchange CoreApi::send(const Target& target, const std::string& path, const std::string& method,
                                const std::string& body) {
    Tavela::Http::HttpRequest request(target.url.url + path);
    request.setHeader(kAcceptHeader, kAcceptValue);
    request.setHeader(kContentTypeHeader, kContentTypeValue);
    // Only to the listener the peer check found to be the program of this user.
    if (!target.key.empty()) request.setHeader(kAuthorizationHeader, std::string(kBearerPrefix) + target.key);
    request.setBody(body);
    if (m_options.requestTimeoutMs > 0) request.setTimeoutMs(m_options.requestTimeoutMs);
    if (tv_log_get_level() >= 2)
        tv_log_dbg("CoreApi - %s %s %s", method.c_str(), path.c_str(),
                   maskSecrets(body, Tavela::Foundation::kLogBodyCap).c_str());
    Exchange ex;
    if (method == kCorePost)
        ex.body = httpClient().post(request, ex.status, ex.error);
    else
        ex.body = httpClient().get(request, ex.status, ex.error);
    return ex;
}

std::string CoreApi::libraryRoot() const {
    return installRootOf(m_options.libraryFile.empty() ? tvOwnModuleFile() : m_options.libraryFile);
}

std::string CoreApi::installDir() {
    if (!m_installDir.empty()) return m_installDir;
    // A machine install is run from the machine's hive: a user's own value
    // must not redirect it to another program.
    const std::string machine = findMachineInstallDir();
    if (!machine.empty() && liesInside(libraryRoot(), machine) && liesInside(machine, libraryRoot()))
        m_installDir = machine;
    else
        m_installDir = findInstallDir();
    return m_installDir;
}

std::string CoreApi::driveProgramPath() {
    std::lock_guard<std::mutex> guard(m_launchMutex);
    if (m_programPath.empty())
        m_programPath = joinPath(installDir(), std::string(kBinFolder) + "/" + driveProgramName());
    return m_programPath;
}

bool CoreApi::launchDrive() {
    const std::string program = driveProgramPath();
    std::lock_guard<std::mutex> guard(m_launchMutex);
    if (isDriveRunning(m_options.procRoot)) return true;
    resetCoreUrl();
    const std::string commandLine = "\"" + program + "\" " + kProgramArgument;
    if (!liesInside(program, libraryRoot())) {
        const std::string message = "Not launching Tavela Didez outside this install: " + commandLine;
        tv_log_err("%s", message.c_str());
        throw AppError(EACCES, message);
    }
    tv_log_msg("Launching Didez: %s", commandLine.c_str());
    const int rc = startProgram(program);
    if (rc != 0) {
        const std::string message =
            "Failed to launch Tavela Didez: " + systemErrorText(rc) + " (" + std::to_string(rc) + ")";
        tv_log_err("%s", message.c_str());
        throw AppError(rc, message);
    }
    allowDriveForeground(m_options.procRoot);
    // Not ready in time is no error: the request goes on, and a failure then
    // brings the retry.
    const std::string event = m_options.startupEvent.empty() ? PLAT_STARTUP_EVENT_NAME : m_options.startupEvent;
    if (plat_event_wait(event.c_str(), m_options.launchWaitMs) != PLAT_EVENT_OK)
        tv_log_msg("Tavela Didez did not announce itself within %d ms", m_options.launchWaitMs);
    return true;
}

void CoreApi::ensureDriveRunning() {
    if (OS::isLowIntegrityProcess() || isLoadedInCore()) return;
    if (!isDriveRunning(m_options.procRoot)) {
        TV_IGNORE_RESULT(launchDrive(), "it answers true or throws");
    } else {
        // The program may be one another caller has just started and is still
        // waiting for: that caller holds the launch lock until the program has
        // announced itself (or the wait ended), and asking before then finds
        // no URL published yet.
        std::lock_guard<std::mutex> startsEnded(m_launchMutex);
    }
    if (m_startPipe) m_startPipe();
}

std::string CoreApi::callCore(const std::string& path, const std::string& method, const std::string& body) {
    if (isLoadedInCore()) {
        tv_log_err("Making a call to core while loaded in core...");
        return {};
    }
    ensureDriveRunning();
    allowDriveForeground(m_options.procRoot);
    Exchange last;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const Target target = currentTarget();
        if (target.url.url.empty()) {
            last = Exchange{0, {}, "Failed to read Tavela Didez URL from " + joinPath(m_dataDir, kUrlFile)};
        } else if (!checkListener(target)) {
            last = Exchange{0, {}, "Could not connect to " + target.url.url};
        } else {
            last = send(target, path, method, body);
            if (isSuccessStatus(last.status)) {
                if (last.body.empty()) throw AppError(kEmptyAnswerCode, kEmptyAnswerText);
                return last.body;
            }
        }
        resetCoreUrl();
        if (attempt < kAttempts) ensureDriveRunning();
    }
    throw AppError(last.status, programMessage(last.body, last.error));
}

}  // namespace Didez
