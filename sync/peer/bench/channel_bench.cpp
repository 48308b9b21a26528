// The transfer channel alone, with the tvcp stand-in's two halves as its
// program: an initiator pushes to a responder in this process (they share
// the transfer manager), each file ending in the responder's result queue.
// Each figure is printed beside a reference measured in the same run:
//   - many small files (default 10000 of 4 KiB) per second, beside `cp -a`
//     of the same tree;
//   - one large file (default 1024 MiB) in MB/s, beside `cp`;
//   - the push compression of a file (MB/s of input), beside `gzip -6` of
//     the same data.
// Built, never run by ctest.
//
// Usage: syncpeer_channel_bench [files] [big-file MiB] [compression MiB]
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DrexManager.h"
#include "TempDir.h"
#include "TvcpHarness.h"
#include "drex_transport.h"
#include "sync_file_helpers.h"
#include "sync_session_base.h"

using namespace Tavela::DrexManager;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Measures in three separate blocks of main, each writing its input under a temporary local folder
// and starting a fresh Channel_pair before the clock. Work enters as Transfer_item objects given
// to the initiator's Add and comes out through Take, which polls the responder until the expected
// number has arrived. The shell reference runs after the channel's time is taken, so the two don't
// overlap. The shared transfer manager has to exist before the first pair is built and is
// destroyed after the last pair has left its block.
double Seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The least a channel end needs of a session: parameter lookups answered from a map fixed at
// construction, with no statistics kept.
class Bench_session : public Sync_session_base {
public:
    using Params = std::map<std::string, std::string>;
    explicit Bench_session(Params params) : params_(std::move(params)) {}
    Sync_stats_base* Stats() override { return nullptr; }
    // An unknown name gives an empty string, not an error. The responder's map holds just
    // local-cache, so asking it for compression comes back empty.
    std::string Get_param(const std::string& name) override {
        auto it = params_.find(name);
        return it == params_.end() ? std::string() : it->second;
    }
    // Reports success but leaves the list and its items untouched, so they stay with the caller.
    int Handle_peer_update_items(std::list<Update_item*>&) override { return 0; }

private:
    std::map<std::string, std::string> params_;
};

// A shell command's run time in seconds, or a negative figure when it failed.
double Timed_command(const std::string& command) {
    const auto start = Clock::now();
    // Blocks until the shell has finished, so the figure includes the shell's own start-up.
    const int rc = std::system(command.c_str());
    const double took = Seconds_since(start);
    // Callers test for a figure above zero before dividing, so a failed command prints a rate of 0
    // beside a time of -1.00 s.
    return rc == 0 ? took : -1;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// An initiator pushing into a responder's cache, both started.
class Channel_pair {
public:
    Channel_pair(const std::string& local, const std::string& remote, bool compressed)
        : initiator_session_(
              {{"remote-cache", "1"}, {"local-cache", "1"}, {"compression", compressed ? "zlib" : "none"}}),
          responder_session_(Bench_session::Params{{"local-cache", "1"}}) {
        // The two folders are swapped for the responder: what is remote to the initiator is local
        // here.
        responder_ = Make(false, remote, local, &responder_session_);
        initiator_ = Make(true, local, remote, &initiator_session_);
        // The responder starts on a thread of its own, so that the initiator's start can go ahead
        // while the responder's call is still pending.
        auto waiting = std::async(std::launch::async, [this] { return responder_->Start(); });
        ok_ = initiator_->Start(true, GetInstance(false)->managementPort(), false, false, false, "") == 0;
        // get() stands before ok_ so that short-circuiting can't skip it: the responder's result
        // is collected even when the initiator failed to start.
        ok_ = waiting.get() == 0 && ok_;
    }
    ~Channel_pair() {
        if (initiator_) TV_IGNORE_RESULT(initiator_->Stop(), "tear-down after the figure is printed");
        if (responder_) TV_IGNORE_RESULT(responder_->Stop(), "tear-down after the figure is printed");
    }
    bool ok() const { return ok_; }
    DREX_transport_manager& Initiator() { return *initiator_; }
    // Waits until count files reached the responder and takes them;
    // false when they did not within the limit.
    bool Take(size_t count, double limit_seconds, size_t* failed) {
        // The limit covers the whole batch, not one file, and is checked only when the queue gives
        // nothing, so results already waiting are still drained after it has passed. failed is
        // added to and never reset here, so the caller has to set it to zero first.
        const auto start = Clock::now();
        size_t taken = 0;
        while (taken < count) {
            Event_item* item = nullptr;
            if (responder_->Get(&item) == 0) {
                // The cast relies on this queue delivering nothing but Transfer_item objects.
                auto* t = static_cast<Transfer_item*>(item);
                // A file that ended in an error still counts as taken; otherwise one failure would
                // keep the loop waiting until the limit.
                if (t->ferr != 0) ++*failed;
                delete t;
                ++taken;
                continue;
            }
            if (Seconds_since(start) > limit_seconds) return false;
            // The pause keeps polling from using up a core, at the price of noticing the last
            // arrival roughly 200 microseconds late.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

private:
    std::unique_ptr<DREX_transport_manager> Make(bool initiator, const std::string& mine, const std::string& theirs,
                                                 Sync_session_base* session) {
        auto* p = new DREX_transport_params;
        p->logger_name = initiator ? "Xfer/1" : "Xfer/2";
        // Both ends carry the same session id, while their logger names and manager names differ.
        p->init_session_id = "bench-1";
        p->session = session;
        p->host_ip = "127.0.0.1";
        p->user = "bench";
        p->local_dir = mine;
        p->remote_dir = theirs;
        // The cache paths mirror each other: the initiator's remote cache and the responder's
        // local cache both come out as the remote folder plus "/~private-tav", which main removes
        // between blocks.
        p->local_cache_dir = mine + "/~private-tav";
        p->remote_cache_dir = theirs + "/~private-tav";
        p->options = DREX_transport_options{"bench", initiator, true, false};
        auto m = std::make_unique<DREX_transport_manager>(initiator ? "1" : "2", p);
        // The strategy takes a pointer to the manager, so it can only be attached once the manager
        // exists.
        m->Set_strategy(new DREX_transport_size_strategy(m.get(), {}));
        return m;
    }

    // Sessions are declared before the managers that hold pointers to them. Members are destroyed
    // in reverse order, so the managers go first.
    Bench_session initiator_session_, responder_session_;
    std::unique_ptr<DREX_transport_manager> initiator_, responder_;
    bool ok_ = false;
};

// The temporary stream is closed at the end of the statement, so the data has left its buffer
// before the function returns.
void Write_file(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Text-like data: words from a small vocabulary, so that it compresses
// the way ordinary documents do.
std::string Text_like(size_t size, unsigned seed) {
    static const char* const words[] = {"transfer", "channel", "record", "folder", "session", "peer",  "file",
                                        "the",      "of",      "and",    "to",     "sync",    "12345", "data"};
    // A fixed seed gives the same text on each run, which keeps compression ratios comparable.
    std::mt19937 rng(seed);
    std::string out;
    // The loop can overshoot: at size - 1 bytes, "transfer" and its separator bring the text to
    // size + 8. The 16 spare bytes cover that without a reallocation.
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[rng() % (sizeof words / sizeof *words)];
        out += (rng() % 9 == 0) ? '\n' : ' ';
    }
    // Cuts the overshoot to the exact size, possibly in mid-word.
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const size_t big_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    const size_t packed_mib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
    tvcpharness::TvcpFolder tvcp;
    if (!tvcp.ok()) {
        std::fprintf(stderr, "cannot place the tvcp stand-in\n");
        return 1;
    }
    tvcp.setScenario("query-password no\n");
    SetTvcpPath(tvcp.program().c_str());
    SetHandlerWaitMs(50);
    // Creates the shared manager up front; Channel_pair uses the returned pointer unchecked to
    // read the management port.
    if (!GetInstance(false)) return 1;
    TempDir dir("channel_bench");
    const std::string local = dir.path() + "/local", remote = dir.path() + "/remote";
    fs::create_directories(local + "/tree");
    fs::create_directories(remote);

    // Line buffering shows each result as soon as its block is done, even when the output goes to
    // a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("transfer channel with the tvcp stand-in (machine shared with other builds: figures are noisy)\n");

    // Many small files.
    {
        const std::string block = Text_like(4096, 1);
        for (size_t i = 0; i < files; ++i) {
            // A hundred files share a folder: file 250 becomes d2/f250, and d2 was created when i
            // was 200.
            const std::string sub = local + "/tree/d" + std::to_string(i / 100);
            if (i % 100 == 0) fs::create_directories(sub);
            Write_file(sub + "/f" + std::to_string(i), block);
        }
        Channel_pair pair(local, remote, false);
        if (!pair.ok()) {
            std::fprintf(stderr, "the channel did not start\n");
            return 1;
        }
        const auto start = Clock::now();
        for (size_t i = 0; i < files; ++i) {
            const std::string rel = "/tree/d" + std::to_string(i / 100) + "/f" + std::to_string(i);
            // Numbering starts at 1, so file 0 carries 1.
            auto* item = new Transfer_item(static_cast<int64_t>(i + 1), 0, static_cast<int64_t>(i + 1), 0, 0, rel,
                                           local + rel, 4096);
            if (pair.Initiator().Add(item) != 0) {
                // A refused item still belongs to this code; an accepted one is not touched again
                // here.
                delete item;
                std::fprintf(stderr, "file %zu refused\n", i);
                return 1;
            }
        }
        size_t failed = 0;
        if (!pair.Take(files, 3600, &failed)) {
            std::fprintf(stderr, "the small files did not all arrive\n");
            return 1;
        }
        const double took = Seconds_since(start);
        const double reference =
            Timed_command("cp -a " + Quoted(local + "/tree") + " " + Quoted(dir.path() + "/cp-tree"));
        std::printf("%zu files of 4 KiB: channel %.0f files/s (%.2f s, %zu failed); cp -a %.0f files/s (%.2f s)\n",
                    files, files / took, took, failed, reference > 0 ? files / reference : 0.0, reference);
        fs::remove_all(local + "/tree");
        fs::remove_all(dir.path() + "/cp-tree");
        fs::remove_all(remote + "/~private-tav");
    }

    // One large file.
    {
        const std::string big = local + "/big.bin";
        {
            std::ofstream out(big, std::ios::binary);
            // One block is repeated for the whole file, which is harmless because this push runs
            // with compression set to none.
            const std::string chunk = Text_like(1 << 20, 2);
            for (size_t i = 0; i < big_mib; ++i) out << chunk;
        }
        Channel_pair pair(local, remote, false);
        if (!pair.ok()) return 1;
        const auto start = Clock::now();
        // Shifting by 20 turns MiB into bytes: 1024 becomes 1073741824.
        auto* item = new Transfer_item(1, 0, 1, 0, 0, "/big.bin", big, static_cast<int64_t>(big_mib) << 20);
        if (pair.Initiator().Add(item) != 0) return 1;
        size_t failed = 0;
        if (!pair.Take(1, 3600, &failed)) return 1;
        const double took = Seconds_since(start);
        const double reference = Timed_command("cp " + Quoted(big) + " " + Quoted(dir.path() + "/cp-big"));
        // The factor converts MiB to decimal megabytes: 1024 MiB is about 1073.7 MB, so 2 seconds
        // would print 536.9 MB/s.
        std::printf("one file of %zu MiB: channel %.1f MB/s (%.2f s, %zu failed); cp %.1f MB/s (%.2f s)\n", big_mib,
                    big_mib * 1.048576 / took, took, failed, reference > 0 ? big_mib * 1.048576 / reference : 0.0,
                    reference);
        fs::remove(big);
        fs::remove(dir.path() + "/cp-big");
        fs::remove_all(remote + "/~private-tav");
    }

    // Push compression: the channel's compression step, and a whole
    // compressed push, beside gzip -6.
    {
        const std::string source = local + "/packed.txt";
        {
            std::ofstream out(source, std::ios::binary);
            // A new seed for each MiB keeps the file from being one block repeated.
            for (size_t i = 0; i < packed_mib; ++i) out << Text_like(1 << 20, 3 + static_cast<unsigned>(i));
        }
        const double mb = packed_mib * 1.048576;
        auto start = Clock::now();
        if (Sync_compress_file(source, dir.path() + "/packed.z") != 0) return 1;
        // Taken before the pair exists, so it times compression with no channel running.
        const double step = Seconds_since(start);
        const double packed_size = static_cast<double>(fs::file_size(dir.path() + "/packed.z"));

        Channel_pair pair(local, remote, true);
        if (!pair.ok()) return 1;
        start = Clock::now();
        auto* item = new Transfer_item(1, 0, 2, 0, 0, "/packed.txt", source, static_cast<int64_t>(packed_mib) << 20);
        if (pair.Initiator().Add(item) != 0) return 1;
        size_t failed = 0;
        if (!pair.Take(1, 3600, &failed)) return 1;
        const double push = Seconds_since(start);
        const double reference =
            Timed_command("gzip -6 -c " + Quoted(source) + " > " + Quoted(dir.path() + "/packed.gz"));
        const double gzip_size = static_cast<double>(fs::file_size(dir.path() + "/packed.gz"));
        // Speeds are measured on input bytes, not compressed ones. A ratio is input over output,
        // so 64 MiB packed into 16 MiB prints 4.00.
        std::printf(
            "push compression of %zu MiB of text-like data: compression step %.1f MB/s (ratio %.2f), whole "
            "compressed push %.1f MB/s (%zu failed); gzip -6 %.1f MB/s (ratio %.2f)\n",
            packed_mib, mb / step, (packed_mib << 20) / packed_size, mb / push, failed,
            reference > 0 ? mb / reference : 0.0, (packed_mib << 20) / gzip_size);
    }
    Destroy();
    return 0;
}
