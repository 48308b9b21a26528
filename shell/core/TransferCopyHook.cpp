// The transfer controller's copy to a local folder and its task group (see
// TransferController.h): the shell's copy hook, the copy-hook data file and
// the task that starts the saved download.
#include <fcntl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "AppError.h"
#include "CoreApi.h"
#include "ExtensionUi.h"
#include "JsonText.h"
#include "ShellUtils.h"
#include "StringUtils.h"
#include "TransferController.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_paths.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

constexpr char kVarFolder[] = "var";
constexpr char kExpiresKey[] = "expires_at";
constexpr char kNonceKey[] = "nonce";
constexpr char kRequestKey[] = "request";
constexpr mode_t kOwnerOnly = 0600;

// Writes the whole text to the file, readable by its owner only, replacing
// it in one step (a reader never sees half a file).
bool writePrivateFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
    if (fd < 0) return false;
    bool ok = fchmod(fd, kOwnerOnly) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

}  // namespace

TaskGroup::~TaskGroup() { wait(); }

void TaskGroup::run(std::function<void()> task) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_threads.emplace_back([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            tv_log_err("TaskGroup - task failed: %s", e.what());
        } catch (...) {
            tv_log_err("TaskGroup - task failed: %s", "unknown exception");
        }
    });
}

void TaskGroup::wait() {
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        running.swap(m_threads);
    }
    for (std::thread& t : running) t.join();
}

std::string TransferController::copyHookFile() const {
    if (!m_options.copyHookFile.empty()) return m_options.copyHookFile;
    return joinPath(joinPath(driveDataDir(), kVarFolder), kCopyHookFileName);
}

void TransferController::saveCopyHookData(const std::string& request) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key(kExpiresKey);
    writer.Int64(now() + kCopyHookLifetimeSeconds);
    writer.Key(kNonceKey);
    writer.String(Tavela::Foundation::generateUuid().c_str());
    writer.Key(kRequestKey);
    writer.String(request.c_str(), static_cast<rapidjson::SizeType>(request.size()));
    writer.EndObject();
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!writePrivateFile(copyHookFile(), std::string(buffer.GetString(), buffer.GetSize())))
        tv_log_err("TransferController - the copy-hook data could not be saved");
}

std::string TransferController::loadCopyHookData() {
    std::string text;
    const std::string path = copyHookFile();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // One paste per copy: the request is used once.
        std::remove(path.c_str());
    }
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    const auto member = [&doc](const char* key) -> const rapidjson::Value* {
        if (doc.HasParseError() || !doc.IsObject()) return nullptr;
        const auto found = doc.FindMember(key);
        return found == doc.MemberEnd() ? nullptr : &found->value;
    };
    const rapidjson::Value* expires = member(kExpiresKey);
    const rapidjson::Value* nonce = member(kNonceKey);
    const rapidjson::Value* request = member(kRequestKey);
    if (!expires || !expires->IsInt64() || !nonce || !nonce->IsString() || nonce->GetStringLength() == 0 || !request ||
        !request->IsString()) {
        tv_log_err("TransferController - refused copy-hook data that this extension did not write");
        return {};
    }
    // Expired, or dated further ahead than a save makes it: not this copy's.
    const int64_t at = now();
    if (expires->GetInt64() <= at || expires->GetInt64() > at + kCopyHookLifetimeSeconds) {
        tv_log_err("TransferController - refused stale copy-hook data (nonce %s)", nonce->GetString());
        return {};
    }
    return std::string(request->GetString(), request->GetStringLength());
}

int TransferController::copyCallback(HWND window, UINT operation, UINT, const WCHAR* source, DWORD,
                                     const WCHAR* destination, DWORD) {
    if (operation != kShellCopy) return kLetShellGoOn;
    if (!destination || !*destination) {
        tv_log_msg("Skipping copyCallback. destination is empty");
        return kLetShellGoOn;
    }
    const std::string from = source ? tvcom::utf16ToUtf8(source) : std::string();
    if (!tvshell::isCopyHookMarker(from) || isLoadedInCore()) return kLetShellGoOn;
    // The shell was about to copy the marker into this folder: the paste
    // target, as the shell itself names it.
    const std::string to = replaceAll(tvcom::utf16ToUtf8(destination), "\\", "/");
    const size_t slash = to.rfind('/');
    if (slash == std::string::npos) {
        tv_log_err("TransferController - copy hook without a destination folder: %s", to.c_str());
        return kLetShellGoOn;
    }
    const std::string folder = to.substr(0, slash + 1);
    m_copyHookTasks.run([this, folder, window] { runCopyHookTransfer(folder, window); });
    return kSkipItem;
}

void TransferController::runCopyHookTransfer(const std::string& folder, HWND window) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) tv_log_err("ShowLongRunningDlg() - CoInitialize failed: %x", static_cast<unsigned>(hr));
    try {
        const CollectionPtr request = fromJsonText<Collection>(loadCopyHookData());
        validateRequest(request);
        // The result is dropped: nothing waits for this download here.
        requestTransfer(request, folder);
    } catch (const Tavela::Foundation::AppError& e) {
        reportErrorToUser(window, e);
    } catch (const std::exception& e) {
        tv_log_err("TransferController - copy-hook transfer failed: %s", e.what());
    }
    if (SUCCEEDED(hr)) CoUninitialize();
}

}  // namespace Didez
