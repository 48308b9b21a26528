// Speed of the local-files handler's merge, beside a reference measured in
// the same run: one listing of a remote folder of 10,000 files in pages of
// 25 while the local copy of the folder holds 10,000 local-only files (the
// names interleave, so every page takes local files), against `ls -f` of
// the same local folder (one process reading the folder once). The handler
// scans the folder once per listing, not once per page; the program checks
// that and prints the time per page and per listing.
// Usage: filesystem_local_files_bench [seconds per measurement]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/lock_test_support.h"
#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FilesApi.h"
#include "FilesNodeProvider.h"
#include "LocalFilesHandler.h"
#include "PairedBench.h"
#include "PatternHiddenFileFilter.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "TempDir.h"
#include "node/NodeApi.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::ServiceLocator;

namespace {

// The number of files on each side, so a full listing has 20,000 entries and needs at least 800
// pages of 25.
constexpr int kEntries = 10000;
constexpr int kPageSize = 25;

// The remote folder: its files in name order, paged.
class RemoteFolder : public IFileSystemHandler {
public:
    // Pages by offset and moves it on itself, so the caller passes the same options back for the
    // next page. The last page with entries already reports finished: offset 9975 with 25 per page
    // ends at 10,000. An empty folder finishes on the first call.
    ItemList list(const ItemPtr& parent, ListOptions& options) override {
        const size_t start = std::min(children.size(), static_cast<size_t>(options.offset));
        const size_t end = std::min(children.size(), start + static_cast<size_t>(options.perPage));
        ItemList page;
        for (size_t i = start; i < end; ++i) {
            // Each page gets its own copies, so setting fields on a returned item leaves the
            // stored one as it was for the next run.
            auto item = std::make_shared<FSItem>(parent);
            *item = *children[i];
            page.push_back(item);
        }
        // The next call starts here; without this step every call would return the first page
        // again.
        options.offset = static_cast<int32_t>(end);
        options.total = static_cast<int32_t>(children.size());
        options.finished = end >= children.size();
        return page;
    }
    // Must be filled in name order, because list() does not sort.
    std::vector<std::shared_ptr<FSItem>> children;
};

// The zero padding makes text order equal number order, and 'l' sorts before 'r': f00007-l.txt,
// f00007-r.txt, f00008-l.txt. Names have 12 characters up to index 99999, well within the buffer.
std::string name(int i, char kind) {
    char text[32];
    std::snprintf(text, sizeof text, "f%05d-%c.txt", i, kind);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    TempDir home("tv_localbench");
    ScopedEnv homeEnv("HOME", home.path());
    // Comes after HOME is set and before the handler is made, so that a path remembered earlier
    // does not decide where the files below are written.
    Tavela::Foundation::detail::resetUserProfileDirCache();
    fstest::registerHttpClient();
    ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
    ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
    fstest::BuilderServices services;
    ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(
        std::make_shared<Tavela::Foundation::SimpleDbSqlite>(home.path() + "/data.db"));
    ServiceLocator::registerInstance<IHiddenFileFilter>(std::make_shared<PatternHiddenFileFilter>());
    ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
    ServiceLocator::registerInstance<FileLocksManager>(std::make_shared<FileLocksManager>());

    auto handler = std::make_shared<LocalFilesHandler>();
    auto remote = std::make_shared<RemoteFolder>();
    // The handler gets the remote files from this next handler and adds the local ones to them.
    handler->setNext(remote);
    auto folder = std::make_shared<FSItem>();
    folder->m_idPath = "rv>acc>docs";
    folder->m_path = "/Acme/docs";
    folder->m_childFileSystem = "node";
    folder->m_type = "directory";

    // The folder's own path below the cache root. It must stay equal to m_path, which ties the
    // local directory to the remote folder.
    const std::string local = handler->cacheRoot() + "/Acme/docs";
    std::filesystem::create_directories(local);
    for (int i = 0; i < kEntries; ++i) {
        // The stream is a temporary and closes at the end of the statement, so the loop never
        // holds more than one of the 10,000 files open.
        std::ofstream(local + "/" + name(i, 'l')) << "x";
        auto item = std::make_shared<FSItem>(folder);
        // Remote names end in -r and local ones in -l, so no name occurs on both sides. The
        // expected total of twice kEntries rests on this.
        item->m_name = name(i, 'r');
        item->m_id = "r" + std::to_string(i);
        item->m_idPath = folder->m_idPath + ">" + item->m_id;
        item->m_path = folder->m_path + "/" + item->m_name;
        item->m_type = "file";
        item->m_valid = true;
        remote->children.push_back(item);
    }

    size_t pages = 0, listed = 0;
    // The two counters live outside the lambda and restart with each run, so after the measurement
    // they describe the last listing. The options are shared by all pages of one run, because they
    // carry the position from page to page.
    auto listing = [&] {
        ListOptions options;
        options.perPage = kPageSize;
        pages = 0;
        listed = 0;
        do {
            listed += handler->list(folder, options).size();
            ++pages;
        } while (!options.finished);
        return listed == 2 * static_cast<size_t>(kEntries);
    };
    // With -f, ls does not sort, which leaves mostly the reading of the directory. The figure
    // includes starting a shell and the process.
    const std::string command = "ls -f '" + local + "' > /dev/null";
    auto ls = [&] { return std::system(command.c_str()) == 0; };

    // Only the difference is printed, so scans made before this point do not count.
    const uint64_t scansBefore = handler->scanCount();
    // A checked run before any timing: a merge that loses or repeats entries stops the program
    // here instead of yielding a speed figure.
    if (!listing()) {
        std::printf("listing gave %zu entries, expected %d\n", listed, 2 * kEntries);
        return 1;
    }
    std::printf("one listing: %zu pages, %zu entries, %llu folder scan(s)\n", pages, listed,
                static_cast<unsigned long long>(handler->scanCount() - scansBefore));

    auto f = benchsupport::compare(ls, listing, 1);
    // Also keeps a zero rate out of the divisions below.
    if (f.ours <= 0) {
        std::printf("measurement failed\n");
        return 1;
    }
    // From runs per second to milliseconds: 200 listings per second are 5 ms each, and over 800
    // pages that is 6.25 us per page.
    const double listingMs = 1000.0 / f.ours;
    const double lsMs = 1000.0 / f.reference;
    std::printf("merge of %d local into %d remote, pages of %d:\n", kEntries, kEntries, kPageSize);
    std::printf("  ours: %.3f ms per listing, %.1f us per page\n", listingMs, listingMs * 1000.0 / pages);
    std::printf("  reference `ls -f` of the folder: %.3f ms per run\n", lsMs);
    // The first ratio sets one page against a whole run of ls, the second the whole listing, so
    // they differ by the factor of the page count.
    std::printf("  ratio per page / ls -f run: %.3f; whole listing / ls -f run: %.2f\n", listingMs / pages / lsMs,
                listingMs / lsMs);
    Tavela::Foundation::detail::resetUserProfileDirCache();
    return 0;
}
