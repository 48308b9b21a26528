// Measures the pair's local file system beside a reference in the same run
// and prints ours, the reference and their ratio (ours / reference for rates:
// 1.0 is as fast):
//   - sync_stat_file without the cache, and with every path cached, over a
//     folder of files, beside lstat of the same paths (alternating slices);
//   - Copy_node of one large file (through its temporary file and rename)
//     beside "cp" of the same file in a child process, alternating runs.
// Usage: osfs_bench [files] [copy MiB] (defaults 10000 and 1024; a copy size
// of 0, or one the disk cannot hold three times over, skips the copy).
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "TempDir.h"
#include "os_file_system.h"
#include "raza.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "osfs_bench: %s\n", what);
    std::exit(1);
}

void Print(const char* what, const benchsupport::Figures& f) {
    std::printf("%-44s ours %10.0f/s   reference %10.0f/s   ratio %5.2f (cpu %5.2f)\n", what, f.ours, f.reference,
                f.ratio, f.cpuRatio);
}

double Seconds_of(const std::function<bool()>& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!fn()) Fail("a copy failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool Run_cp(const std::string& from, const std::string& to) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Write_big(const std::string& path, uint64_t bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("cannot create the copy source");
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (uint64_t done = 0; done < bytes; done += block.size())
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) Fail("cannot write the copy source");
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 10000;
    const long copy_mib = argc > 2 ? std::atol(argv[2]) : 1024;
    if (files <= 0) Fail("the file count must be positive");
    TempDir dir("osfs_bench");
    if (dir.path().empty()) Fail("no temporary folder");
    const std::string root = dir.file("root");
    if (mkdir(root.c_str(), 0755) != 0) Fail("cannot make the root");
    std::vector<std::string> paths;
    for (long i = 0; i < files; ++i) {
        paths.push_back(root + "/file-" + std::to_string(i) + ".dat");
        FILE* f = std::fopen(paths.back().c_str(), "w");
        if (!f) Fail("cannot make the files");
        std::fclose(f);
    }

    raza_init_params params{};
    params.exec_path = "/usr/bin/osfs_bench";
    params.docroot = "";
    raza_ctx* ctx = nullptr;
    if (raza_provider_create(&ctx, raza_file_provider_init, &params, nullptr) != TV_OK) Fail("no local provider");
    OS_fs_provider provider;
    provider.ctx = ctx;

    std::printf("stats over %ld files\n", files);
    size_t ref_at = 0, our_at = 0;
    auto reference = [&] {
        struct stat st;
        return lstat(paths[ref_at++ % paths.size()].c_str(), &st) == 0;
    };
    {
        OS_file_system fs("bench", root, ".private", "", "", "", "", false, false, 0, 0, 0, provider, nullptr, nullptr,
                          nullptr);
        auto ours = [&] {
            tv_stat st{};
            return fs.sync_stat_file(paths[our_at++ % paths.size()], &st, nullptr) == 0;
        };
        Print("sync_stat_file, no cache, beside lstat", benchsupport::compare(reference, ours, 1000));
    }
    {
        OS_file_system fs("bench", root, ".private", "", "", "", "", false, false, 0, 0, static_cast<size_t>(files) + 1,
                          provider, nullptr, nullptr, nullptr);
        tv_stat st{};
        for (const std::string& p : paths)
            TV_IGNORE_RESULT(fs.sync_stat_file(p, &st, nullptr), "warming the cache; a missing file is timed as well");
        auto ours = [&] {
            tv_stat out{};
            return fs.sync_stat_file(paths[our_at++ % paths.size()], &out, nullptr) == 0;
        };
        Print("sync_stat_file, all cached, beside lstat", benchsupport::compare(reference, ours, 1000));
    }

    struct statvfs vfs {};
    const uint64_t bytes = static_cast<uint64_t>(copy_mib) << 20;
    const bool room =
        statvfs(root.c_str(), &vfs) == 0 && static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize > 3 * bytes;
    if (copy_mib <= 0 || !room) {
        std::printf("Copy_node of %ld MiB skipped (%s)\n", copy_mib, copy_mib <= 0 ? "asked" : "not enough disk");
    } else {
        const std::string source = root + "/big.dat";
        Write_big(source, bytes);
        OS_file_system fs("bench", root, ".private", "", "", "", "", false, false, 0, 0, 0, provider, nullptr, nullptr,
                          nullptr);
        double ours = 0, ref = 0;
        const int runs = 2;
        for (int r = 0; r < runs; ++r) {
            const std::string a = root + "/copy-ours.dat", b = root + "/copy-cp.dat";
            ref += Seconds_of([&] { return Run_cp(source, b); });
            ours += Seconds_of([&] { return fs.Copy_node(source, a, fs.Temp_dir(), 1) == 0; });
            unlink(a.c_str());
            unlink(b.c_str());
        }
        const double mib = static_cast<double>(copy_mib) * runs;
        std::printf("%-44s ours %10.1f MiB/s   reference %10.1f MiB/s   ratio %5.2f\n", "Copy_node beside cp",
                    mib / ours, mib / ref, ref / ours);
    }
    raza_provider_free(&ctx);
    return 0;
}
