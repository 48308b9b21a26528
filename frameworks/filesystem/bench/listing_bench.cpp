// Speed of the caching handler and the root level, each figure beside a
// reference measured in the same run:
//   1. listing a cached folder of 10,000 children in pages of 1000 and of
//      25, against as many std::unordered_map look-ups as children listed
//      (a whole-list scan per page would grow with the number of pages);
//   2. the root listing with 10 Node accounts on the loopback stand-in
//      (one browse per account), against 10 loopback browse round trips.
// Usage: filesystem_listing_bench [seconds per measurement]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../tests/lock_test_support.h"
#include "ApiStub.h"
#include "AsyncNodeInfoProvider.h"
#include "CacheFSHandler.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesNodeProvider.h"
#include "IHiddenFileFilter.h"
#include "NodeFS.h"
#include "PairedBench.h"
#include "RootFS.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "node/NodeApi.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::ServiceLocator;

namespace {

// One figure serves as the folder's size, the list limit, the cap on pages and the number of
// reference look-ups, so both sides keep doing equal work when it changes. Both page sizes used
// below divide it evenly, giving 10 pages and 400 pages.
constexpr int kChildren = 10000;
// Also the number of browse calls in one reference run, so that listing and reference stay at one
// browse per account.
constexpr int kAccounts = 10;

// The service behind the cache: one folder's children, paged.
class Folder : public IFileSystemHandler {
public:
    // Cuts the range from offset to offset + perPage out of the children, with both ends clamped
    // to the list size. It does not move offset, and finished becomes true only for an empty
    // slice: offset 0 with 10,000 per page returns everything with finished false, and offset
    // 10,000 then returns nothing with finished true.
    ItemList list(const ItemPtr&, ListOptions& options) override {
        const size_t start = std::min(children.size(), static_cast<size_t>(options.offset));
        const size_t end = std::min(children.size(), start + static_cast<size_t>(options.perPage));
        options.total = static_cast<int32_t>(children.size());
        options.finished = start == end;
        return ItemList(children.begin() + start, children.begin() + end);
    }
    // Filled by the benchmark before the first listing. The reference look-ups walk this same list
    // for their keys.
    ItemList children;
};

// Answers no for every name, so no entry of the root listing is dropped by this filter.
class NoHidden : public IHiddenFileFilter {
public:
    bool isHidden(const std::string&) const override { return false; }
};

void cachedPaging() {
    fstest::BuilderServices services;
    // The limit equals the number of children, so it is not below the size of the folder.
    services.config->setInt("fs.list.limit", kChildren);
    services.config->setInt("fs.cache.ttl", 3600);
    auto cache = std::make_shared<FSCache>(services.config, nullptr);
    ServiceLocator::registerInstance<FSCache>(cache);
    ServiceLocator::registerInstance<FSCacheWorker>(std::make_shared<FSCacheWorker>());
    auto folder = std::make_shared<Folder>();
    // The name has to match the "bench" given to the parent item below.
    ServiceLocator::registerNamedInstance<IFileSystemHandler>("bench", folder);
    auto parent = fstest::item("rv", "p", "/p", "bench");
    cache->addItem(parent);
    // Keyed by the id path of the very items the service returns, so each look-up of a child finds
    // exactly one entry.
    std::unordered_map<std::string, std::shared_ptr<FSItem>> reference;
    for (int i = 0; i < kChildren; ++i) {
        auto child = fstest::item("rv>p", "c" + std::to_string(i), "/p/c" + std::to_string(i));
        folder->children.push_back(child);
        reference[child->idPath()] = child;
    }
    CacheFSHandler handler;
    handler.setNext(folder);

    for (int perPage : {1000, 25}) {
        // Walks all pages with fresh options, since finished must start out unset for each run. A
        // run counts as good only if the page sizes add up to 10,000. The bound on page ends the
        // loop even if finished is never set; one child per page would still fit within it.
        auto listing = [&]() {
            ListOptions options;
            options.perPage = perPage;
            size_t n = 0;
            for (options.page = 1; !options.finished && options.page <= kChildren; ++options.page)
                n += handler.list(parent, options).size();
            return n == static_cast<size_t>(kChildren);
        };
        // Run outside the comparison, so the cost of filling is not part of the measured figures.
        listing();  // the first listing fills the cache from the service
        // Kept outside the lambda, it runs on from one call to the next and wraps from 9999 to 0.
        // Building the id path is part of each look-up's cost.
        size_t index = 0;
        auto lookups = [&]() {
            size_t found = 0;
            for (int i = 0; i < kChildren; ++i) {
                found += reference.count(folder->children[index]->idPath());
                index = (index + 1) % folder->children.size();
            }
            return found == static_cast<size_t>(kChildren);
        };
        auto f = benchsupport::compare(lookups, listing, 1);
        // The cast avoids integer division. Both figures are divided by the same page count, so it
        // has no effect on the ratio.
        const double pages = static_cast<double>(kChildren) / perPage;
        // The rates are runs per second: 50 listings per second are 20,000 us per listing, or 50
        // us per page at 400 pages.
        std::printf(
            "cached folder of %d, pages of %4d: %8.2f us per page (ours), %8.2f us per page of look-ups "
            "(reference), ratio %.2f (cpu %.2f)\n",
            kChildren, perPage, 1e6 / f.ours / pages, 1e6 / f.reference / pages, f.ratio, f.cpuRatio);
    }
}

void rootListing() {
    TempDir home;
    ScopedEnv homeEnv("HOME", home.path());
    // Has to follow the change of HOME, so that a profile directory remembered from before is not
    // used for what is set up next.
    Tavela::Foundation::detail::resetUserProfileDirCache();
    fstest::registerHttpClient();
    ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
    ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
    fstest::BuilderServices services;
    Tavela::Testing::ApiStub stub;
    // One stub plays the node of every account. These two routes answer the info request and the
    // browse, the latter with a single file entry.
    stub.route("GET", "/node/info", 200, R"({"application":"node"})");
    stub.route("POST", "/node/files/browse", 200,
               R"({"self":{"permissions":[{"name":"edit"}]},"items":[{"path":"/a","basename":"a","type":"file"}],)"
               R"("total_count":1})");
    ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(
        std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/data.db"));
    ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<NoHidden>());
    ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
    ServiceLocator::registerInstance<FileLocksManager>(std::make_shared<FileLocksManager>());
    ServiceLocator::registerInstance<Tavela::Node::NodeInfoCache>(std::make_shared<Tavela::Node::NodeInfoCache>());
    ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
    // Registered under "node" once the services above are in place.
    ServiceLocator::registerNamedInstance<IFileSystemHandler>("node", std::make_shared<NodeFS>());
    for (int i = 0; i < kAccounts; ++i)
        services.accounts->addNode("acc" + std::to_string(i), "Node " + std::to_string(i), stub.baseUrl() + "/node");
    RootFS rootFs;
    auto root = services.facade->getRoot("rv");
    auto api = ServiceLocator::resolveNamed<Tavela::Node::V2::NodeApi>();
    // The same address as the accounts', so both sides of the comparison talk to the same stub.
    const Tavela::Http::HttpRequest request(Tavela::Http::HttpUrl(stub.baseUrl() + "/node"), "", "", "", "");

    // A run is good only if the listing has one entry for each of the 10 accounts.
    auto ours = [&]() {
        ListOptions options;
        return rootFs.list(root, options).size() == static_cast<size_t>(kAccounts);
    };
    // Sends the browses one after another and gives up at the first status other than 200, so a
    // successful run is exactly 10 round trips.
    auto trips = [&]() {
        for (int i = 0; i < kAccounts; ++i) {
            auto browse = std::make_shared<Tavela::Node::V2::NodeBrowseRequest>();
            browse->path = "/";
            browse->count = 1;
            if (api->browse(request, browse).status != 200) return false;
        }
        return true;
    };
    auto f = benchsupport::compare(trips, ours, 5);
    // Milliseconds for the whole listing and for all ten trips together, not per account: a rate
    // of 200 runs per second prints as 5 ms.
    std::printf(
        "root listing of %d Node accounts: %8.2f ms (ours), %8.2f ms for %d loopback browse round trips "
        "(reference), ratio %.2f (cpu %.2f)\n",
        kAccounts, 1e3 / f.ours, 1e3 / f.reference, kAccounts, f.ratio, f.cpuRatio);
    // Forgets the temporary home before it goes out of scope, so that later code does not get its
    // path from the cache.
    Tavela::Foundation::detail::resetUserProfileDirCache();
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument the harness keeps its own default duration.
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    cachedPaging();
    rootListing();
    return 0;
}
