// The link details of a page of 1000 shared links, listed with the wait flag
// against the loopback stand-in: the wall time and the peak number of
// threads, beside the estimate (calls per link x one loopback round trip) /
// pool size, the round trip measured in the same run.
// Usage: filesystem_files_bench [links] [pool size]
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "../tests/files_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::ServiceLocator;
using Clock = std::chrono::steady_clock;

namespace {

// The calls one link costs: its target and its permissions (the creator is
// the administrative key, so no user is looked up).
constexpr int kCallsPerLink = 2;

int processThreads() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int links = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int poolSize = argc > 2 ? std::atoi(argv[2]) : FilesFS::kDefaultPrefetchThreads;
    Tavela::Testing::ApiStub stub;
    fstest::FilesWorld world(stub);
    world.services.config->setInt("fs.prefetch.threads", poolSize);
    auto files = std::make_shared<FilesFS>();
    ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls", files);

    std::string page = "[";
    for (int i = 0; i < links; ++i) {
        const std::string n = std::to_string(i);
        if (i) page += ",";
        page += R"({"id":"L)" + n + R"(","name":"l)" + n + R"(","type":"link","target_id":"T)" + n +
                R"(","target_node_id":"n2"})";
        stub.route("GET", "/node2/files/T" + n, 200, R"({"id":"T)" + n + R"(","type":"folder","access_level":"edit"})");
    }
    page += "]";
    stub.route("GET", "/node1/files/f0/files", 200, page);
    stub.route("GET", "/node2/permissions", 200, R"([{"created_by_id":"TAVELA_ACCESS_KEY_ADMIN"}])");
    stub.route("GET", "/node2/files/probe", 200, R"({"id":"probe","type":"folder"})");
    auto folder = world.item("f0", "/Acme/Team/Files");

    // One loopback round trip of the same kind, through the same client.
    auto probe = world.item("probe", "/Acme/Team/Files/probe", "link");
    probe->setProp("target_node_id", "n2");
    files->getFile(probe, "probe");
    const int trips = 50;
    auto t0 = Clock::now();
    for (int i = 0; i < trips; ++i) files->getFile(probe, "probe");
    const double roundTrip = std::chrono::duration<double>(Clock::now() - t0).count() / trips;

    std::atomic<bool> sampling{true};
    std::atomic<int> peak{processThreads()};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), processThreads());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int before = processThreads();
    ListOptions options;
    options.perPage = links;
    options.prefetchDetails = true;
    options.prefetchInParallel = true;
    t0 = Clock::now();
    auto items = files->list(folder, options);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    sampling = false;
    sampler.join();

    int complete = 0;
    for (const auto& item : items)
        if (item->getProp("shared_by") == "Administratively Shared" && item->target()) ++complete;
    const double estimate = links * kCallsPerLink * roundTrip / poolSize;
    std::printf(
        "link details of %d links, pool of %d: %.3f s wall (ours), estimate %.3f s "
        "(%d calls x %.2f ms round trip / %d), ratio %.2f; %d of %d complete\n",
        links, poolSize, wall, estimate, kCallsPerLink, roundTrip * 1e3, poolSize, estimate / wall, complete, links);
    std::printf("threads: %d before the listing, peak %d during it (the sampler included); pool busy at most %zu\n",
                before, peak.load(), files->prefetchPool().mostBusy());
    ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls", world.files);
    return 0;
}
