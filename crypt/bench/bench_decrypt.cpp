// Decrypting speed of the tool: a run of eight encrypted files (1 GiB of
// plaintext in all unless a size in MiB is given) through the decryption
// manager with 1, 2, 4 and 8 threads, the dispatcher's CPU time meanwhile,
// and in the same run the references: openssl's AES-128-ECB over 64 KiB
// buffers on one core, one ECB call per 64 KiB buffer in process, the
// runtime's chunk cipher alone, dd reading and writing the same amount, and
// memcpy.
//
// Usage: tavelacrypt_bench_decrypt [MiB] [folder]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "BenchShell.h"
#include "DecryptManager.h"
#include "SettingsDialog.h"
#include "TempDir.h"
#include "tvplatform/tv_crypt.h"
#include "tvplatform/tv_crypt_filter.h"

namespace {

constexpr int kFiles = 8;
constexpr size_t kBuffer = 65536;
constexpr double kMiB = 1024.0 * 1024.0;

// User plus system CPU seconds of this process's threads with the given name.
double threadCpuSeconds(const char* name) {
    double seconds = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream stat(base + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < text.size()) {
            const size_t space = text.find(' ', at);
            fields.push_back(text.substr(at, space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        // utime and stime are fields 14 and 15; the list starts at field 3.
        if (fields.size() > 12) seconds += (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(ticks);
    }
    closedir(tasks);
    return seconds;
}

double mbPerSecond(double bytes, double seconds) { return seconds > 0 ? bytes / kMiB / seconds : 0; }

// Best of three passes of fn over total bytes.
template <typename Fn>
double bestRate(double total, Fn fn) {
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, mbPerSecond(total, s));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const std::string parent = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    setenv("TMPDIR", parent.c_str(), 1);
    TempDir dir("crypt_bench");
    TempDir config("crypt_bench_config");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    int qtArgc = 3;
    char name[] = "tavelacrypt_bench", platform[] = "-platform", offscreen[] = "offscreen";
    char* qtArgv[] = {name, platform, offscreen, nullptr};
    QApplication app(qtArgc, qtArgv);

    const size_t perFile = mib * 1024 * 1024 / kFiles;
    const double total = static_cast<double>(perFile) * kFiles;
    std::printf("Decrypting %d files of %.0f MiB (%.0f MiB in all) in %s\n", kFiles, perFile / kMiB, total / kMiB,
                dir.path().c_str());
    QStringList inputs;
    {
        std::vector<unsigned char> plain(perFile);
        for (size_t i = 0; i < perFile; ++i) plain[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
        for (int f = 0; f < kFiles; ++f) {
            unsigned char* out = nullptr;
            size_t count = 0;
            if (tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, "bench", nullptr, plain.data(), plain.size(), &out, &count,
                                     nullptr, nullptr, 0) != TV_OK)
                return 1;
            const std::string path = dir.file("f" + std::to_string(f) + ".tavela-env");
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<long>(count));
            free(out);
            inputs << QString::fromStdString(path);
        }
    }

    DecryptManager* manager = DecryptManager::instance();
    std::printf("\n%-34s %10s %16s %16s\n", "threads", "MB/s", "dispatcher CPU s", "dispatch rounds");
    for (int threads : {1, 2, 4, 8}) {
        manager->onChangeNumThreads(threads);
        manager->addFiles(inputs);
        QEventLoop loop;
        QObject::connect(manager, &DecryptManager::allFinished, &loop, &QEventLoop::quit);
        const double cpuBefore = threadCpuSeconds("DecryptManager");
        const quint64 roundsBefore = manager->dispatchRounds();
        QElapsedTimer timer;
        timer.start();
        manager->startDecryption(QStringLiteral("bench"));
        loop.exec();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const double cpu = threadCpuSeconds("DecryptManager") - cpuBefore;
        std::printf("%-34d %10.1f %16.3f %16llu\n", threads, mbPerSecond(total, seconds), cpu,
                    static_cast<unsigned long long>(manager->dispatchRounds() - roundsBefore));
        if (manager->finishedCount() != kFiles) std::printf("  (%d files failed)\n", manager->failedCount());
        manager->clearAll();
        for (int f = 0; f < kFiles; ++f) QFile::remove(QString::fromStdString(dir.file("f" + std::to_string(f))));
    }
    manager->releaseInstance();
    SettingsDialog::release();

    std::printf("\nReferences (MB/s)\n");
    // The cipher alone: one ECB call per 64 KiB buffer, on one core.
    {
        std::vector<unsigned char> in(kBuffer, 7), out(kBuffer + 16);
        const unsigned char key[16] = {1, 2, 3};
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
        EVP_CIPHER_CTX_set_padding(c, 0);
        const size_t rounds = static_cast<size_t>(total / kBuffer);
        std::printf("%-50s %10.1f\n", "AES-128-ECB, one call per 64 KiB (in process)", bestRate(total, [&] {
                        int n = 0;
                        for (size_t r = 0; r < rounds; ++r) EVP_EncryptUpdate(c, out.data(), &n, in.data(), kBuffer);
                    }));
        // The runtime's chunk cipher over the same buffers, one thread.
        tv_crypt_key_state state;
        if (tv_crypt_key_setup("bench", nullptr, &state, nullptr, 4) == TV_OK) {
            std::printf("%-50s %10.1f\n", "chunk decryption of the runtime, 64 KiB buffers", bestRate(total, [&] {
                            for (size_t r = 0; r < rounds; ++r)
                                TV_IGNORE_RESULT(tv_crypt_decrypt_chunks(state.cipher, state.nonce, r * kBuffer,
                                                                         in.data(), out.data(), kBuffer),
                                                 "timed on a key that was just set up; the rate is what counts");
                        }));
            tv_crypt_key_state_clear(&state);
        }
        EVP_CIPHER_CTX_free(c);
    }
    {
        std::vector<char> a(64 << 20, 1), b(64 << 20);
        const size_t rounds = static_cast<size_t>(total / a.size());
        std::printf("%-50s %10.1f\n", "memcpy, 64 MiB blocks", bestRate(total, [&] {
                        for (size_t r = 0; r < rounds; ++r) {
                            std::memcpy(b.data(), a.data(), a.size());
                            a[r % a.size()] = b[(r * 7) % b.size()];
                        }
                    }));
    }
    const std::string speed = run("openssl speed -evp aes-128-ecb -bytes 65536 -seconds 3 2>/dev/null | tail -1");
    std::printf("openssl speed -evp aes-128-ecb -bytes 65536 (one core), kB/s:\n  %s", speed.c_str());
    std::string files;
    for (const QString& input : inputs) files += " " + input.toStdString();
    const std::string readAll = "for f in" + files + "; do dd if=$f of=/dev/null bs=64k 2>&1 | tail -1; done";
    std::printf("dd read of the encrypted files (page cache):\n%s", run(readAll).c_str());
    const std::string write = "dd if=/dev/zero of=" + dir.file("dd.out") +
                              " bs=64k count=" + std::to_string(static_cast<size_t>(total / kBuffer)) +
                              " 2>&1 | tail -1";
    std::printf("dd write of the same amount:\n  %s", run(write).c_str());
    return 0;
}
