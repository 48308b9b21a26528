// Measures the local storage provider beside references run on the same
// machine in the same run, and prints ours, the reference and their ratio
// (reference time / our time: 1.0 is as fast, above 0.7 meets the initial
// scan's goal):
//   - a recursive listing with a stat of every entry (raza_dir_next and
//     raza_dir_stat) of a tree of many files, beside a bare openat/readdir/
//     fstatat walk of the same tree;
//   - writing a file in 1 MiB chunks with direct I/O, beside
//     "dd oflag=direct", and with synchronous I/O, beside "dd oflag=dsync".
// Usage: raza_bench [files] [direct MiB] [sync MiB] (default 100000 256 64).
// The tree and the files go to $TMPDIR (or /tmp); direct I/O needs a file
// system that takes O_DIRECT there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "TempDir.h"
#include "raza.h"

namespace {

double Seconds(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of n runs, so one slow run of a busy machine does not decide.
double Best(int n, const std::function<void()>& fn) {
    double best = 1e30;
    for (int i = 0; i < n; ++i) best = std::min(best, Seconds(fn));
    return best;
}

void Report(const char* what, double ours, double reference) {
    std::printf("%-46s ours %9.4f s   reference %9.4f s   ratio %6.2f\n", what, ours, reference,
                ours > 0 ? reference / ours : 0.0);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "raza_bench: %s\n", what);
    std::exit(1);
}

// ---- the tree ----

void Make_tree(const std::string& root, long files) {
    const long per_dir = 1000;
    for (long d = 0; d * per_dir < files; ++d) {
        std::string dir = root + "/d" + std::to_string(d);
        if (mkdir(dir.c_str(), 0755) != 0) Fail("cannot make a folder of the tree");
        for (long i = d * per_dir; i < std::min(files, (d + 1) * per_dir); ++i) {
            std::string f = dir + "/file-" + std::to_string(i) + ".dat";
            int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) Fail("cannot make a file of the tree");
            if (i % 7 == 0 && write(fd, "data", 4) != 4) Fail("cannot write a file of the tree");
            close(fd);
        }
    }
}

// The reference: every entry read and stat'ed without following links.
long Bare_walk(int parent, const char* name) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    long n = 0;
    while (struct dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        struct stat s;
        if (fstatat(dirfd(dir), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
        ++n;
        if (S_ISDIR(s.st_mode)) n += Bare_walk(dirfd(dir), e->d_name);
    }
    closedir(dir);
    return n;
}

long Provider_walk(raza_ctx* ctx) {
    raza_dir* d = nullptr;
    if (raza_dir_open(ctx, "", &d, RAZA_DIR_RECURSIVE) != TV_OK) Fail("cannot open the listing");
    long n = 0;
    const char* name = nullptr;
    tv_stat st;
    while (raza_dir_next(ctx, d, &name) == TV_OK) {
        if (raza_dir_stat(ctx, d, &st, RAZA_STAT_FOLLOW | RAZA_STAT_FULL) != TV_OK) Fail("stat failed");
        ++n;
    }
    TV_IGNORE_RESULT(raza_dir_close(ctx, &d), "the listing is counted; a failed close changes no figure");
    return n;
}

// ---- writes ----

// The provider's settings for the write runs, handed over by the application.
const char* g_io_setting = nullptr;

tv_err_t Bench_getenv(raza_ctx*, raza_vio*, const char* name, char* buf, size_t size, size_t* len) {
    if (g_io_setting && std::strcmp(name, g_io_setting) == 0) {
        std::snprintf(buf, size, "yes");
        if (len) *len = 3;
        return TV_OK;
    }
    return TV_ERANGE;
}

raza_ctx* Make_ctx(const std::string& docroot, const char* setting) {
    g_io_setting = setting;
    raza_init_params p{};
    p.exec_path = "raza_bench";
    p.docroot = docroot.c_str();
    p.getenv_fn = Bench_getenv;
    raza_ctx* ctx = nullptr;
    if (raza_provider_create(&ctx, raza_file_provider_init, &p, nullptr) != TV_OK) Fail("cannot make a provider");
    return ctx;
}

void Provider_write(raza_ctx* ctx, const char* name, long mib, unsigned char* chunk) {
    void* h = nullptr;
    if (ctx->ops.openwrite(ctx, nullptr, &h, name, mib << 20, 0, nullptr, nullptr, nullptr) ||
        ctx->ops.startwrite(ctx, nullptr, h, 0))
        Fail("cannot open the file to write");
    for (long i = 0; i < mib; ++i) {
        raza_buf b{1u << 20, chunk};
        if (ctx->ops.write(ctx, nullptr, h, 0, i << 20, &b) != TV_OK) Fail("a write failed");
    }
    if (ctx->ops.write(ctx, nullptr, h, 0, mib << 20, nullptr) != TV_EEND) Fail("the end of the file failed");
    ctx->ops.close(ctx, nullptr, h);
}

void Dd(const std::string& path, long mib, const char* flag) {
    std::string cmd = "dd if=/dev/zero of='" + path + "' bs=1M count=" + std::to_string(mib) + " oflag=" + flag +
                      " conv=notrunc status=none";
    if (std::system(cmd.c_str()) != 0) Fail("dd failed");
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 100000;
    const long direct_mib = argc > 2 ? std::atol(argv[2]) : 256;
    const long sync_mib = argc > 3 ? std::atol(argv[3]) : 64;

    TempDir tree("raza_bench_tree");
    if (tree.path().empty()) Fail("cannot make a temporary folder");
    std::printf("making a tree of %ld files ...\n", files);
    Make_tree(tree.path(), files);
    raza_ctx* list_ctx = Make_ctx(tree.path(), nullptr);
    long ours_n = 0, ref_n = 0;
    // warm the caches once for both
    Provider_walk(list_ctx);
    double ref = Best(5, [&] { ref_n = Bare_walk(AT_FDCWD, tree.path().c_str()); });
    double ours = Best(5, [&] { ours_n = Provider_walk(list_ctx); });
    if (ours_n != ref_n) Fail("the listings disagree");
    char what[96];
    std::snprintf(what, sizeof what, "recursive listing + stat, %ld entries", ours_n);
    Report(what, ours, ref);
    raza_provider_free(&list_ctx);

    TempDir out("raza_bench_out");
    unsigned char* chunk = nullptr;
    if (posix_memalign(reinterpret_cast<void**>(&chunk), 4096, 1u << 20) != 0) Fail("no memory");
    std::memset(chunk, 0x5a, 1u << 20);
    {
        raza_ctx* ctx = Make_ctx(out.path(), RAZA_ENV_IO_DIRECT);
        std::string ref_file = out.file("dd_direct");
        ours = Best(3, [&] { Provider_write(ctx, "ours_direct", direct_mib, chunk); });
        ref = Best(3, [&] { Dd(ref_file, direct_mib, "direct"); });
        std::snprintf(what, sizeof what, "direct write of %ld MiB", direct_mib);
        Report(what, ours, ref);
        raza_provider_free(&ctx);
    }
    {
        raza_ctx* ctx = Make_ctx(out.path(), RAZA_ENV_IO_SYNC);
        std::string ref_file = out.file("dd_dsync");
        ours = Best(3, [&] { Provider_write(ctx, "ours_sync", sync_mib, chunk); });
        ref = Best(3, [&] { Dd(ref_file, sync_mib, "dsync"); });
        std::snprintf(what, sizeof what, "synchronous write of %ld MiB", sync_mib);
        Report(what, ours, ref);
        raza_provider_free(&ctx);
    }
    free(chunk);
    return 0;
}
