// Node records, node tokens and user records of Files accounts, cached.
#include "FilesNodeProvider.h"

#include <algorithm>
#include <vector>

#include "Account.h"
#include "AppError.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_time.h"

namespace Tavela {
namespace FileSystem {

using Files::V2::FilesApi;
using Files::V2::Self;
using Files::V2::SelfQuery;
using Files::V2::Token;
using Files::V2::TokenQuery;
using Foundation::AppError;
using FilesNode = Files::V2::Node;

namespace {

constexpr int kUnauthorized = 401;
constexpr int kFilesNodeProviderNotFound = 404;
constexpr int kAccountNotFound = 1000;
constexpr int kFilesNodeProviderInvalidArgument = 22;
const std::string kDefaultOrganisation = "tavela";
const std::string kNotFoundStatus = "not_found";

std::string nodeKey(const std::string& accountId, const std::string& nodeId) { return accountId + ":" + nodeId; }

int64_t monotonicUsec() {
    tv_timeval now{};
    TV_IGNORE_RESULT(tv_clock_get_usec(&now), "the monotonic clock does not fail on this platform");
    return now.tv_sec * 1000000LL + now.tv_usec;
}

}  // namespace

FilesNodeProvider::FilesNodeProvider()
    : m_accounts(Foundation::ServiceLocator::resolveNamed<AccountProvider>()),
      m_api(Foundation::ServiceLocator::resolveNamed<FilesApi>()),
      m_clock(monotonicUsec) {}

FilesNodeProvider::~FilesNodeProvider() = default;

void FilesNodeProvider::setClock(Clock clock) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_clock = clock ? std::move(clock) : Clock(monotonicUsec);
}

int64_t FilesNodeProvider::now() const { return m_clock(); }

Http::HttpRequest FilesNodeProvider::createRequest(const std::string& accountId) {
    auto account = m_accounts->getAccount(accountId);
    if (!account) throw AppError(kAccountNotFound, "Account not found");
    // Without its Files services an account has no API to address.
    if (!account->filesServices) throw AppError(kFilesNodeProviderInvalidArgument, "Account has no Files services");
    const std::string bearer = m_accounts->getBearerToken(accountId);
    return Http::HttpRequest(Http::HttpUrl(account->filesServices->apiUrl), "", "", bearer, "");
}

FilesApi::Response<Self> FilesNodeProvider::fetchSelf(const std::string& accountId) {
    return m_api->getSelf(createRequest(accountId), SelfQuery());
}

FilesApi::Response<FilesNode> FilesNodeProvider::fetchNode(const std::string& accountId, const std::string& nodeId) {
    return m_api->getNode(createRequest(accountId), nodeId);
}

FilesApi::Response<Token> FilesNodeProvider::fetchNodeToken(const std::string& accountId,
                                                            const std::shared_ptr<FilesNode>& node) {
    Http::HttpRequest request = createRequest(accountId);
    auto account = m_accounts->getAccount(accountId);
    if (!account || !account->filesServices) throw AppError(kAccountNotFound, "Account not found");
    const std::string org = account->filesServices->org.empty() ? kDefaultOrganisation : account->filesServices->org;
    auto query = std::make_shared<TokenQuery>();
    query->clientId = account->filesServices->clientId;
    query->grantType = "access_token";
    query->scope = "node." + (node ? node->accessKey : std::string()) + ":user:all";
    return m_api->requestToken(request, org, query);
}

template <class Fetch>
auto FilesNodeProvider::fetchWithReauth(const std::string& accountId, Fetch fetch) -> decltype(fetch()) {
    auto answer = fetch();
    if (answer.status != kUnauthorized) return answer;
    invalidateAccount(accountId);
    return fetch();
}

std::shared_ptr<Self> FilesNodeProvider::getSelfRecord(const std::string& accountId) {
    const std::string key = accountId + ":self";
    auto keyLock = m_keyLock.lock(key);
    keyLock.lock();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto found = m_selfRecords.find(accountId);
        if (found != m_selfRecords.end()) return found->second;
    }
    auto answer = fetchWithReauth(accountId, [&] { return fetchSelf(accountId); });
    answer.checkStatus(accountId);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_selfRecords[accountId] = answer.item;
    return answer.item;
}

void FilesNodeProvider::prefetchNodes(const std::string& accountId) {
    auto keyLock = m_keyLock.lock(accountId + ":nodes");
    keyLock.lock();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_nodesListed.count(accountId)) return;
    }
    auto answer = m_api->getNodes(createRequest(accountId));
    // A failed or empty listing marks nothing; the next look-up tries again.
    if (answer.isError() || answer.items.empty()) return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_nodesListed[accountId] = true;
    for (const auto& node : answer.items) {
        if (!node) continue;
        const std::string key = nodeKey(accountId, node->id);
        m_nodes[key] = node;
        m_notFoundTimes.erase(key);
    }
}

std::shared_ptr<FilesNode> FilesNodeProvider::getNode(const std::string& accountId, const std::string& nodeId) {
    prefetchNodes(accountId);
    const std::string key = nodeKey(accountId, nodeId);
    auto keyLock = m_keyLock.lock(key);
    keyLock.lock();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto found = m_nodes.find(key);
        if (found != m_nodes.end()) {
            if (!found->second || found->second->status != kNotFoundStatus) return found->second;
            // A not-found marker is believed for a while, then asked again.
            auto filed = m_notFoundTimes.find(key);
            if (filed != m_notFoundTimes.end() && now() - filed->second < kNotFoundTtlUsec) return nullptr;
            m_nodes.erase(found);
            m_notFoundTimes.erase(key);
        }
    }
    auto answer = fetchWithReauth(accountId, [&] { return fetchNode(accountId, nodeId); });
    if (answer.status == kFilesNodeProviderNotFound) {
        auto marker = std::make_shared<FilesNode>();
        marker->id = nodeId;
        marker->status = kNotFoundStatus;
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_nodes[key] = marker;
        m_notFoundTimes[key] = now();
        return nullptr;
    }
    answer.checkStatus(accountId);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_nodes[key] = answer.item;
    return answer.item;
}

std::shared_ptr<Token> FilesNodeProvider::getNodeToken(const std::string& accountId, const std::string& nodeId) {
    auto node = getNode(accountId, nodeId);
    if (!node) return nullptr;
    const std::string key = nodeKey(accountId, nodeId) + ":token";
    auto keyLock = m_keyLock.lock(key);
    keyLock.lock();
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        auto token = m_tokens.find(key);
        auto fetched = m_tokenTimes.find(key);
        if (token != m_tokens.end() && fetched != m_tokenTimes.end() && token->second) {
            // Never past the token's own lifetime (less a margin), and at
            // most the reuse window.
            int64_t reuse = kTokenReuseUsec;
            if (token->second->expiresIn > 0) {
                const int64_t lifetime =
                    static_cast<int64_t>(std::min<uint64_t>(token->second->expiresIn, 86400u)) * 1000000LL -
                    kTokenExpiryMarginUsec;
                reuse = std::min(reuse, lifetime);
            }
            if (now() - fetched->second < reuse) return token->second;
        }
    }
    auto answer = fetchWithReauth(accountId, [&] { return fetchNodeToken(accountId, node); });
    answer.checkStatus(accountId);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_tokens[key] = answer.item;
    m_tokenTimes[key] = now();
    return answer.item;
}

void FilesNodeProvider::invalidateAccount(const std::string& accountId) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_selfRecords.erase(accountId);
    m_nodesListed.erase(accountId);
    std::vector<std::string> keys;
    for (const auto& entry : m_nodes)
        if (entry.first.compare(0, accountId.size(), accountId) == 0) keys.push_back(entry.first);
    for (const auto& entry : m_tokens)
        if (entry.first.compare(0, accountId.size(), accountId) == 0) keys.push_back(entry.first);
    for (const std::string& key : keys) {
        m_nodes.erase(key);
        m_notFoundTimes.erase(key);
        m_tokens.erase(key);
        m_tokenTimes.erase(key);
    }
}

}  // namespace FileSystem
}  // namespace Tavela
