// The nodes, node tokens and user records of cloud Files accounts, fetched
// through the Files API and kept in memory: the first node look-up of an
// account lists all its nodes at once, node tokens are reused for a short
// while, and a node the server does not know is remembered for a while too.
// A 401 answer drops what is cached for the account and retries once.
//
// Thread rule: callable from any thread. The key lock serialises fetches of
// one key (two threads missing the same node fetch it once); the map lock is
// held only while a map is read or written, never during a server call. The
// key lock is always taken before the map lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FilesApi.h"
#include "HttpRequest.h"
#include "MultiMutex.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class AccountProvider;

class FilesNodeProvider {
public:
    using Clock = std::function<int64_t()>;  // monotonic microseconds

    // Longest reuse of a node token.
    static constexpr int64_t kTokenReuseUsec = 60 * 1000 * 1000;
    // A token is dropped this long before its own "expires_in" runs out.
    static constexpr int64_t kTokenExpiryMarginUsec = 10 * 1000 * 1000;
    // How long the answer "no such node" is believed.
    static constexpr int64_t kNotFoundTtlUsec = 5 * 60 * 1000 * 1000LL;

    // The account provider and the Files API client from the service
    // container (the container's error when either is missing).
    FilesNodeProvider();
    virtual ~FilesNodeProvider();
    FilesNodeProvider(const FilesNodeProvider&) = delete;
    FilesNodeProvider& operator=(const FilesNodeProvider&) = delete;

    // A request to the account's Files API with its bearer token. AppError
    // 1000 "Account not found"; AppError 22 for an account without Files
    // services.
    Http::HttpRequest createRequest(const std::string& accountId);
    std::shared_ptr<Files::V2::Self> getSelfRecord(const std::string& accountId);
    // Empty when the server does not know the node.
    std::shared_ptr<Files::V2::Node> getNode(const std::string& accountId, const std::string& nodeId);
    // Empty when the server does not know the node; callers read "access_token".
    std::shared_ptr<Files::V2::Token> getNodeToken(const std::string& accountId, const std::string& nodeId);
    void prefetchNodes(const std::string& accountId);
    // Drops the account's user record, nodes, markers and tokens (and those
    // of every account whose id starts with the same text).
    void invalidateAccount(const std::string& accountId);

    // One server call each, the answer unchecked.
    Files::V2::FilesApi::Response<Files::V2::Self> fetchSelf(const std::string& accountId);
    Files::V2::FilesApi::Response<Files::V2::Node> fetchNode(const std::string& accountId, const std::string& nodeId);
    Files::V2::FilesApi::Response<Files::V2::Token> fetchNodeToken(const std::string& accountId,
                                                                   const std::shared_ptr<Files::V2::Node>& node);

    // Replaces the monotonic clock (tests).
    void setClock(Clock clock);

private:
    template <class Fetch>
    auto fetchWithReauth(const std::string& accountId, Fetch fetch) -> decltype(fetch());
    int64_t now() const;

    std::recursive_mutex m_lock;
    Foundation::MultiMutex m_keyLock;
    std::shared_ptr<AccountProvider> m_accounts;
    std::map<std::string, std::shared_ptr<Files::V2::Self>> m_selfRecords;
    std::map<std::string, std::shared_ptr<Files::V2::Node>> m_nodes;
    std::map<std::string, int64_t> m_notFoundTimes;  // node key -> when the marker was filed
    std::map<std::string, bool> m_nodesListed;
    std::map<std::string, std::shared_ptr<Files::V2::Token>> m_tokens;
    std::map<std::string, int64_t> m_tokenTimes;
    std::shared_ptr<Files::V2::FilesApi> m_api;
    Clock m_clock;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FilesNodeProvider)
