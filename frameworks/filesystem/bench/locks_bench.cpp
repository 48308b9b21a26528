// Speed of the Files node provider and the lock table, each figure beside a
// reference measured in the same run:
//   1. cached getNode and getNodeToken calls per second from 8 threads,
//      against 8 threads doing an uncontended mutex plus map look-up each;
//   2. getLocks with 1000 stored locks, against a plain select of the same
//      1000 rows from the store plus a JSON parse of each.
// Usage: filesystem_locks_bench [calls per thread] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "../tests/lock_test_support.h"
#include "ApiStub.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "node/NodeApi.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::ServiceLocator;
using Clock = std::chrono::steady_clock;

namespace {

// The name of the function below and the printed labels spell out the 8, so they have to change
// together with this value.
constexpr int kThreads = 8;
constexpr int kLocks = 1000;

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs call(thread, i) the given number of times on each thread and returns the total rate: 20,000
// calls each are 160,000 calls, and in 0.1 s that is 1.6 million per second. Starting and joining
// the threads is inside the timed span, so very small call counts lower the figure. All threads
// share one call object, which must therefore stand concurrent use.
template <class F>
double perSecondFrom8Threads(int calls, F call) {
    std::vector<std::thread> threads;
    auto start = Clock::now();
    // The index is captured by value because the loop changes it while threads already run. The
    // other captures may be references, since every thread is joined before the function returns.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) call(t, i);
        });
    for (auto& t : threads) t.join();
    return kThreads * static_cast<double>(calls) / secondsSince(start);
}

// Hides nothing, so no stored lock is left out on account of its name.
class NoHidden : public IHiddenFileFilter {
public:
    bool isHidden(const std::string&) const override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
    // More calls per thread make the thread start-up weigh less; more rounds give the best-of
    // figures more chances at an undisturbed run.
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    TempDir home("tv_locks_bench");
    ScopedEnv homeEnv("HOME", home.path());
    Tavela::Foundation::detail::resetUserProfileDirCache();
    fstest::registerHttpClient();
    fstest::BuilderServices services;
    ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
    ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
    Tavela::Testing::ApiStub stub;
    // The provider's node and token requests are answered here. The token's lifetime is in
    // seconds, so it stays valid for an hour.
    stub.route("GET", "/api/nodes", 200, R"([{"id":"n1","access_key":"ak","url":"https://n1.example.test"}])");
    stub.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
    services.accounts->add("acc", "h", stub.baseUrl() + "/api");

    // 1. cached node and token look-ups
    auto provider = std::make_shared<FilesNodeProvider>();
    // Done once on the main thread, so the requests to the stub stay out of the timed rounds.
    provider->getNodeToken("acc", "n1");  // fills the cache
    std::mutex refLock;
    std::map<std::string, std::shared_ptr<std::string>> refMap;
    // Gives the map 64 keys, acc:n0 to acc:n63, of which the reference looks up only acc:n1.
    for (int i = 0; i < 64; ++i) refMap["acc:n" + std::to_string(i)] = std::make_shared<std::string>("v");
    double nodeBest = 0, tokenBest = 0, refBest = 0;
    // The three measurements alternate within each round, so a slow phase of the machine is less
    // likely to hit just one of them. The highest rate of each is kept.
    for (int r = 0; r < rounds; ++r) {
        nodeBest = std::max(nodeBest, perSecondFrom8Threads(calls, [&](int, int) { provider->getNode("acc", "n1"); }));
        tokenBest =
            std::max(tokenBest, perSecondFrom8Threads(calls, [&](int, int) { provider->getNodeToken("acc", "n1"); }));
        // All eight threads take the same mutex, so this rate includes the time they wait for each
        // other.
        refBest = std::max(refBest, perSecondFrom8Threads(calls, [&](int, int) {
                               std::lock_guard<std::mutex> guard(refLock);
                               // The volatile write keeps the compiler from removing a look-up
                               // whose result is not otherwise used.
                               volatile bool found = refMap.find("acc:n1") != refMap.end();
                               (void)found;
                           }));
    }
    std::printf("cached getNode, 8 threads:      %12.0f calls/s\n", nodeBest);
    std::printf("cached getNodeToken, 8 threads: %12.0f calls/s\n", tokenBest);
    // Reference rate over ours, so a value above 1 means our call is slower.
    std::printf("reference mutex + map, 8 threads: %10.0f calls/s  (ratio node %.2f, token %.2f)\n", refBest,
                refBest / nodeBest, refBest / tokenBest);

    // 2. getLocks of 1000 locks
    auto store = std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/bench.db");
    // The store registered here is also the one read directly below, so both sides work on the
    // same rows.
    ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);
    ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<NoHidden>());
    ServiceLocator::registerInstance<FilesNodeProvider>(provider);
    auto manager = std::make_shared<FileLocksManager>();
    for (int i = 0; i < kLocks; ++i) {
        auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
        // A different file id for each lock; the count checks below expect exactly 1000 entries.
        lock->fileId = "f" + std::to_string(i);
        lock->createdById = "u1";
        lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
        lock->tags->accountId = "acc";
        lock->tags->name = "file" + std::to_string(i) + ".txt";
        lock->tags->remotePath = "/ws/folder/file" + std::to_string(i) + ".txt";
        // The local path is the remote path below the manager's cache root.
        lock->tags->localPath = manager->cacheRoot() + lock->tags->remotePath;
        lock->tags->nodeId = "n1";
        lock->tags->parentFileId = "p1";
        lock->tags->ownerName = "Me";
        lock->tags->transferCompleted = true;
        manager->addLock(lock);
    }
    // Times are in seconds and the smallest wins, so the start value only has to exceed any real
    // measurement.
    double oursBest = 1e9, selectBest = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        auto locks = manager->getLocks();
        // The time is taken before the count is checked, so a printed warning does not count
        // towards it.
        oursBest = std::min(oursBest, secondsSince(start));
        if (locks.size() != static_cast<size_t>(kLocks)) std::printf("unexpected lock count %zu\n", locks.size());
        start = Clock::now();
        size_t parsed = 0;
        // The select itself is inside the timed span, as is copying out each row's text.
        for (const auto& row : store->list(FileLocksManager::kCollection)) {
            rapidjson::Document doc;
            const std::string data = row->getData();
            doc.Parse(data.data(), data.size());
            // Text that does not parse to an object is not counted, so a damaged row shows up in
            // the check below.
            if (doc.IsObject()) ++parsed;
        }
        selectBest = std::min(selectBest, secondsSince(start));
        if (parsed != static_cast<size_t>(kLocks)) std::printf("unexpected row count %zu\n", parsed);
    }
    // Where the time goes: the record binding's read of the same rows alone.
    double bindBest = 1e9;
    // Read once outside the timing, so what remains is taking each row's text and turning it into
    // a lock record.
    auto rows = store->list(FileLocksManager::kCollection);
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        for (const auto& row : rows) Tavela::Foundation::fromJsonString<Tavela::Node::V3::FileLock>(row->getData());
        bindBest = std::min(bindBest, secondsSince(start));
    }
    std::printf("of which binding reads alone:   %8.3f ms\n", bindBest * 1000);
    std::printf("getLocks of %d locks:           %8.3f ms\n", kLocks, oursBest * 1000);
    // This ratio divides times where the earlier ones divide rates; in both cases a value above 1
    // means our side is slower.
    std::printf("reference select + JSON parse:  %8.3f ms  (ratio %.2f)\n", selectBest * 1000, oursBest / selectBest);
    Tavela::Foundation::detail::resetUserProfileDirCache();
    return 0;
}
