// The extension's requests to the desktop program (see CoreApi.h): transfer
// starts, windows, dialogs, notifications and the settings it may change.
#include <cerrno>

#include <rapidjson/document.h>

#include "AppError.h"
#include "CoreApi.h"
#include "HttpClient.h"
#include "JsonText.h"
#include "UriEncoding.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Node::V2::TransferSpecCollection;
using Tavela::Node::V2::TransferSpecWrapper;

constexpr char kTimeoutText[] = "Timeout was reached";
constexpr char kAccountMember[] = "account";
constexpr char kDownloadDirMember[] = "downloads.defaultDir";
constexpr char kPromptMember[] = "downloads.promptForDir";

std::string transferIdOf(const std::shared_ptr<TransferSpecWrapper>& wrapper) {
    if (!wrapper || !wrapper->transferSpec || !wrapper->transferSpec->tags || !wrapper->transferSpec->tags->tavela)
        return {};
    return wrapper->transferSpec->tags->tavela->xferId;
}

bool allowsDialogs(const std::shared_ptr<TransferSpecWrapper>& wrapper) {
    return wrapper && wrapper->tavelaConnectSettings && wrapper->tavelaConnectSettings->allowDialogs;
}

std::string joined(const std::vector<std::string>& ids) {
    if (ids.empty()) return "none";
    std::string text;
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + (id.empty() ? std::string("(no id)") : id);
    return text;
}

}  // namespace

std::string firstTransferId(const std::shared_ptr<TransferSpecCollection>& collection) {
    if (!collection || collection->transferSpecs.empty()) return {};
    return transferIdOf(collection->transferSpecs.front());
}

std::shared_ptr<TransferSpecCollection> CoreApi::startTransfers(
    const std::shared_ptr<TransferSpecCollection>& collection) {
    ensureDriveRunning();
    allowDriveForeground(m_options.procRoot);
    auto result = std::make_shared<TransferSpecCollection>();
    if (!collection) return result;
    bool managerShown = false;
    std::vector<std::string> started;
    for (const std::shared_ptr<TransferSpecWrapper>& wrapper : collection->transferSpecs) {
        const Target target = currentTarget();
        if (target.url.url.empty()) {
            resetCoreUrl();
            throw AppError(0, "Failed to read Tavela Didez URL");
        }
        if (!checkListener(target)) {
            resetCoreUrl();
            throw AppError(0, "Could not connect to " + target.url.url);
        }
        auto request = std::make_shared<TransferSpecCollection>();
        request->authorizationKey = target.key;
        request->transferSpecs.push_back(wrapper);
        const Exchange ex = send(target, kTransfersStart, kCorePost, toJsonText(request));
        if (!isSuccessStatus(ex.status)) {
            resetCoreUrl();
            if (ex.error.find(kTimeoutText) != std::string::npos) {
                // The program may still start the transfer it was sent; the
                // caller learns which ones are surely running.
                const std::string message = ex.error + "; transfers already started: " + joined(started);
                tv_log_err("%s", message.c_str());
                throw AppError(ETIMEDOUT, message);
            }
            throw AppError(ex.status, programMessage(ex.body, ex.error));
        }
        // An answer without a collection (empty, not JSON) started nothing we
        // can follow.
        const auto answer = fromJsonText<TransferSpecCollection>(ex.body);
        if (answer && answer->error) throw AppError(static_cast<int>(answer->error->code), answer->error->userMessage);
        if (answer && !answer->transferSpecs.empty()) {
            result->transferSpecs.push_back(answer->transferSpecs.front());
            started.push_back(transferIdOf(answer->transferSpecs.front()));
        }
        if (!managerShown && allowsDialogs(wrapper)) {
            managerShown = true;
            // A courtesy: a window that cannot be shown leaves the started
            // transfer, and whatever its caller built on it, as it is.
            try {
                showTransferManager();
            } catch (const std::exception& e) {
                tv_log_err("CoreApi - the transfer window could not be shown: %s", e.what());
            }
        }
    }
    return result;
}

std::pair<std::string, std::string> CoreApi::transferState(const std::string& transferId) {
    const std::string body = callCore(kTransferInfo + Tavela::Http::encodePathSegment(transferId), kCorePost, "{}");
    rapidjson::Document doc;
    doc.Parse(body.c_str(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) throw AppError(EBADMSG, "The program's transfer answer is not JSON.");
    auto info = doc.FindMember("transfer_info");
    if (info == doc.MemberEnd() || !info->value.IsObject())
        throw AppError(EBADMSG, "The program's transfer answer has no transfer.");
    const auto text = [&](const char* name) {
        auto member = info->value.FindMember(name);
        return member != info->value.MemberEnd() && member->value.IsString()
                   ? std::string(member->value.GetString(), member->value.GetStringLength())
                   : std::string();
    };
    return {text("state"), text("previous_state")};
}

void CoreApi::removeTransfer(const std::string& transferId) {
    callCore(kTransferRemove + Tavela::Http::encodePathSegment(transferId), kCorePost, "{}");
}

std::shared_ptr<TransferMonitorResponse> CoreApi::showTransferMonitor(const std::string& transferId) {
    allowDriveForeground(m_options.procRoot);
    auto request = std::make_shared<TransferMonitorRequest>();
    request->close_when_done = true;
    return fromJsonText<TransferMonitorResponse>(
        callCore(std::string(kTransferMonitor) + transferId, kCorePost, toJsonText(request)));
}

void CoreApi::showTransferManager() { callCore(kTransferManager, kCoreGet, {}); }

void CoreApi::showPreferences() { callCore(kPreferences, kCoreGet, {}); }

void CoreApi::showAccountDialog(const std::string& accountId) {
    callCore(kAccountDialog, kCorePost,
             Tavela::Foundation::toJsonString(std::map<std::string, std::string>{{kAccountMember, accountId}}));
}

void CoreApi::showSendPackageDialog(const std::string& accountId, const std::vector<std::string>& paths) {
    auto request = std::make_shared<DriveRequest>();
    request->account = accountId;
    for (const std::string& path : paths) {
        requireSendableName(path);
        auto entry = std::make_shared<DriveRequestPath>();
        entry->path = path;
        request->paths.push_back(entry);
    }
    callCore(kSendPackageDialog, kCorePost, toJsonText(request));
}

void CoreApi::showNotification(const std::string& title, const std::string& message) {
    auto request = std::make_shared<NotificationRequest>();
    request->title = title;
    request->message = message;
    callCore(kNotification, kCorePost, toJsonText(request));
}

void CoreApi::setDefaultDownloadDir(const std::string& folder) {
    callCore(kSettings, kCorePost,
             Tavela::Foundation::toJsonString(std::map<std::string, std::string>{{kDownloadDirMember, folder}}));
    loadSettings();
}

void CoreApi::setPromptForDownloadDir(bool prompt) {
    callCore(kSettings, kCorePost,
             Tavela::Foundation::toJsonString(std::map<std::string, bool>{{kPromptMember, prompt}}));
    loadSettings();
}

void CoreApi::saveTrustedHosts(const std::map<std::string, std::string>& hostProfiles) {
    auto request = std::make_shared<DriveTrustedHostsRequest>();
    request->hostProfiles = hostProfiles;
    callCore(kSettings, kCorePost, toJsonText(request));
}

}  // namespace Didez
