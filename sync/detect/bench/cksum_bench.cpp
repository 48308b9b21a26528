// Benchmark of the checksum processor's digests (built, not run by ctest).
//
// 1. Full SHA-1 and MD5 of a file (default 256 MiB, in the page cache) in
//    MB/s, beside sha1sum and md5sum over the same file in the same run,
//    measured in alternating rounds so that a busy machine slows both alike.
// 2. The sparse SHA-1 ("sha1-sparse") of a 1 GiB file: milliseconds per
//    file (80 pieces of 64 KiB). The file is a temporary sparse file with
//    data written at the sampled offsets; it is deleted at the end.
//
// Usage: cksum_bench [MiB for the full digests (default 256)] [rounds (5)]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "TempDir.h"
#include "cksum_processor.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool Write_file(const std::string& path, uint64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    bool ok = true;
    for (uint64_t at = 0; at < size && ok; at += block.size())
        ok = write(fd, block.data(), std::min<uint64_t>(block.size(), size - at)) > 0;
    close(fd);
    return ok;
}

// Seconds of one digest of the file through the processor's routine.
double Ours(const std::string& path, int algorithm, int type, std::string& hex) {
    tv_handle h;
    TV_IGNORE_RESULT(tv_handle_init(&h), "fails only for a null argument, never passed here");
    if (tv_file_open(path.c_str(), &h, Cksum_processor::READ_OPEN_FLAGS) != 0) return -1;
    const auto t0 = Clock::now();
    const tv_err_t rc = Cksum_processor::Digest_file(&h, algorithm, type, hex);
    const double took = Seconds(t0);
    TV_IGNORE_RESULT(tv_handle_close(&h), "closing a handle only read from, or on clean-up: nothing to recover");
    return rc == 0 ? took : -1;
}

double Tool(const std::string& command) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    TempDir dir;
    const std::string file = dir.path() + "/full.bin";
    const uint64_t size = mib << 20;
    if (!Write_file(file, size)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("checksum bench: %llu MiB file, %d rounds, median of each\n", static_cast<unsigned long long>(mib),
                rounds);
    struct Kind {
        const char* name;
        int algorithm;
        const char* tool;
    } kinds[] = {{"SHA-1", Cksum_processor::ALGO_SHA1, "sha1sum"}, {"MD5", Cksum_processor::ALGO_MD5, "md5sum"}};
    for (const Kind& k : kinds) {
        std::vector<double> ours, tool;
        std::string hex;
        const std::string command = std::string(k.tool) + " '" + file + "' > /dev/null";
        Ours(file, k.algorithm, Cksum_processor::TYPE_FULL, hex);  // warm the page cache
        for (int i = 0; i < rounds; ++i) {
            ours.push_back(Ours(file, k.algorithm, Cksum_processor::TYPE_FULL, hex));
            tool.push_back(Tool(command));
        }
        const double mb = static_cast<double>(size) / 1e6;
        std::printf("  full %-6s ours %8.1f MB/s   %-8s %8.1f MB/s   ratio %.2f\n", k.name,
                    mb / benchsupport::median(ours), k.tool, mb / benchsupport::median(tool),
                    benchsupport::median(tool) / benchsupport::median(ours));
    }

    // A 1 GiB sparse file: holes everywhere but the sampled pieces.
    const std::string big = dir.path() + "/sparse.bin";
    const uint64_t gib = 1ull << 30;
    const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(gib)) != 0) return 1;
    const uint64_t piece = 65536, skip = (gib - 5 * (1ull << 20)) / 79;
    std::vector<char> data(piece, 'x');
    for (uint64_t k = 0; k < 80; ++k)
        if (pwrite(fd, data.data(), piece, static_cast<off_t>(k * (piece + skip))) != static_cast<ssize_t>(piece))
            return 1;
    close(fd);
    std::vector<double> sparse;
    std::string hex;
    for (int i = 0; i < rounds * 4; ++i)
        sparse.push_back(Ours(big, Cksum_processor::ALGO_SHA1, Cksum_processor::TYPE_SPARSE, hex));
    std::vector<double> whole;
    for (int i = 0; i < 2; ++i) whole.push_back(Ours(big, Cksum_processor::ALGO_SHA1, Cksum_processor::TYPE_FULL, hex));
    std::printf("  sparse SHA-1 of 1 GiB: %.2f ms per file (80 x 64 KiB read); full SHA-1 of the same file: %.0f ms\n",
                benchsupport::median(sparse) * 1e3, benchsupport::median(whole) * 1e3);
    unlink(big.c_str());
    unlink(file.c_str());
    return 0;
}
