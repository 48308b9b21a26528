// Download specs from drex URLs, and their tokens.
#include "CrateoTransferBuilder.h"

#include "Account.h"
#include "AppError.h"
#include "CheckedConversions.h"
#include "CrateoApi.h"
#include "DrexUrl.h"
#include "FSItem.h"
#include "HttpUrl.h"
#include "MaskSecrets.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;
using namespace Node::V2;

namespace {

constexpr int kCrateoTransferBuilderInvalidArgument = 22;
constexpr int kCrateoTransferBuilderMissingData = 0;
const std::string kPackageType = "package";
const std::string kDrexUrlProperty = "drex_url";

// An option's decimal value. A negative number is no rate or port either.
uint64_t optionNumber(const std::string& text) {
    const int value = checkedStoi(text);
    if (value < 0) throw std::out_of_range("stoi argument out of range");
    return static_cast<uint64_t>(value);
}

std::shared_ptr<NodePath> pathFrom(const std::string& source) {
    auto path = std::make_shared<NodePath>();
    path->source = source;
    return path;
}

}  // namespace

CrateoTransferBuilder::CrateoTransferBuilder() : m_api(ServiceLocator::resolveNamed<Crateo::V2::CrateoApi>()) {}

CrateoTransferBuilder::~CrateoTransferBuilder() = default;

void CrateoTransferBuilder::setItem(const std::shared_ptr<FSItem>& item, bool isDestination) {
    (void)isDestination;  // always the source: these are downloads
    m_item = item;
}

std::shared_ptr<TransferSpecWrapper> CrateoTransferBuilder::specFrom(const Crateo::V2::DrexUrl& url) {
    auto wrapper = std::make_shared<TransferSpecWrapper>();
    wrapper->tavelaConnectSettings = std::make_shared<TavelaConnectSettings>();
    wrapper->tavelaConnectSettings->accountId = m_item->accountId();
    auto spec = std::make_shared<TransferSpec>();
    wrapper->transferSpec = spec;

    spec->remoteHost = url.host;
    spec->drexPort = static_cast<uint64_t>(url.udpPort);
    spec->sshPort = static_cast<uint64_t>(url.sshPort);
    spec->direction = "receive";
    spec->remoteUser = url.user;
    if (url.tokenAuth) {
        spec->authentication = "token";
    } else {
        spec->authentication = "password";
        spec->hostPassword = url.password;
    }
    spec->cipher = url.cipher;
    spec->httpFallback = url.fallback;

    const std::string httpPort = url.queryValue("httpport");
    if (!httpPort.empty()) spec->httpFallbackPort = optionNumber(httpPort);
    spec->ratePolicy = url.queryValue("policy");
    const std::string targetRate = url.queryValue("targetrate");
    if (!targetRate.empty()) spec->targetRateKbps = optionNumber(targetRate);
    const std::string cap = url.queryValue("bwcap");
    if (!cap.empty()) spec->targetRateCapKbps = optionNumber(cap);
    spec->cookie = url.queryValue("cookie");

    const std::string tags64 = url.queryValue("tags64");
    if (!tags64.empty()) {
        // Tags that do not decode, or are not a JSON object, leave none.
        const std::string text = Foundation::base64DecodeToString(tags64);
        spec->tags = Foundation::fromJsonString<Tags>(text);
    }
    if (!spec->tags) spec->tags = std::make_shared<Tags>();
    if (!spec->tags->tavela) spec->tags->tavela = std::make_shared<TagsTavela>();
    spec->tags->tavela->drive = createDriveTags(m_item);
    return wrapper;
}

void CrateoTransferBuilder::addItems(const std::vector<std::shared_ptr<FSItem>>& items) {
    m_collection->transferSpecs.clear();
    if (items.empty()) return;
    if (!m_item) throw AppError(kCrateoTransferBuilderInvalidArgument, "Remote item not set");
    if (items.front() && items.front()->type() == kPackageType) {
        for (const auto& item : items) {
            if (!item) continue;
            const std::string text = item->getProp(kDrexUrlProperty);
            const Crateo::V2::DrexUrl url(text);
            auto wrapper = specFrom(url);
            if (text.empty()) {
                // The name only; a package's address could carry a password.
                tv_log_msg("CrateoTransferBuilder - warning package without drex url: %s",
                           Foundation::maskSecrets(m_item->name()).c_str());
                continue;
            }
            wrapper->transferSpec->paths.push_back(pathFrom(text));
            m_collection->transferSpecs.push_back(wrapper);
        }
        return;
    }
    const std::string packageUrl = m_item->getProp(kDrexUrlProperty);
    for (const auto& item : items) {
        if (!item || packageUrl.empty()) continue;
        auto wrapper = specFrom(Crateo::V2::DrexUrl(packageUrl));
        wrapper->transferSpec->paths.push_back(pathFrom(item->getProp(kDrexUrlProperty)));
        m_collection->transferSpecs.push_back(wrapper);
    }
}

void CrateoTransferBuilder::setDestination(const std::string& folder) {
    for (const auto& wrapper : m_collection->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec) continue;
        for (const auto& path : wrapper->transferSpec->paths)
            if (path) path->destination = folder;
    }
}

void CrateoTransferBuilder::finalize() {
    const auto& specs = m_collection->transferSpecs;
    if (specs.empty()) return;
    std::string accountId;
    const auto& first = specs.front();
    if (first && first->transferSpec && first->transferSpec->tags && first->transferSpec->tags->tavela &&
        first->transferSpec->tags->tavela->drive)
        accountId = first->transferSpec->tags->tavela->drive->accountId;

    const std::string token = m_accounts->getBearerToken(accountId);
    const std::string password = m_accounts->getPassword(accountId);
    auto account = m_accounts->getAccount(accountId);
    if (!account || !account->crateoServices)
        throw AppError(kCrateoTransferBuilderMissingData, "Invalid crateo account");
    const Http::HttpRequest request(Http::HttpUrl(account->host), account->user, password, token, std::string());

    for (const auto& wrapper : specs) {
        if (!wrapper || !wrapper->transferSpec) continue;
        TransferSpec& spec = *wrapper->transferSpec;
        std::vector<std::string> sources;
        for (const auto& path : spec.paths)
            if (path) sources.push_back(path->source);
        spec.token = m_api->issueToken(request, sources);
        for (const auto& path : spec.paths) {
            if (!path) continue;
            path->source = Crateo::V2::DrexUrl(path->source).path;
            path->destination = Foundation::joinPath(path->destination, Foundation::baseName(path->source));
        }
    }
}

}  // namespace FileSystem
}  // namespace Tavela
