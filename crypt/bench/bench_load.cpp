// Loading and window speed of the tool, with references measured in the same
// run:
//  - files per second loading a tree (100,000 files unless a count is given,
//    one in a hundred encrypted, none with the encrypted extension, so every
//    file is probed over its last 8 KiB) with onlyEncrypted true, beside a
//    plain C++ walk doing stat and a pread of the last 8 KiB per file, and
//    `find -type f | wc -l` for the walk alone;
//  - GUI-thread CPU time per second of wall time while eight workers decrypt
//    and the window shows a table of 1000 rows, beside the same run with no
//    window.
//
// Usage: tavelacrypt_bench_load [files] [folder]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchShell.h"
#include "DecryptManager.h"
#include "MainWindow.h"
#include "SettingsDialog.h"
#include "TaskManager.h"
#include "TempDir.h"
#include "tvplatform/tv_crypt_filter.h"

namespace {

constexpr int kFilesPerFolder = 1000;
constexpr size_t kPlainFileSize = 12 * 1024;  // more than the probed tail
constexpr size_t kTail = 8 * 1024;

std::vector<unsigned char> encrypted(size_t size) {
    std::vector<unsigned char> plain(size);
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<unsigned char>(i * 131 + (i >> 12));
    unsigned char* out = nullptr;
    size_t count = 0;
    if (tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, "bench", nullptr, plain.data(), plain.size(), &out, &count, nullptr,
                             nullptr, 0) != TV_OK)
        return {};
    std::vector<unsigned char> file(out, out + count);
    free(out);
    return file;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

double seconds(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool waitFor(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
    return done();
}

// The reference walk: stat and a pread of the last 8 KiB of every file.
long g_walked = 0;
int visit(const char* path, const struct stat* st, int type, FTW*) {
    if (type != FTW_F) return 0;
    struct stat again;
    if (stat(path, &again) != 0) return 0;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static char tail[kTail];
    const off_t size = st->st_size;
    const off_t from = size > static_cast<off_t>(kTail) ? size - static_cast<off_t>(kTail) : 0;
    if (pread(fd, tail, kTail, from) >= 0) ++g_walked;
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long files = argc > 1 ? std::atol(argv[1]) : 100000;
    const char* base = argc > 2 ? argv[2] : nullptr;
    if (base) setenv("TMPDIR", base, 1);
    TempDir config("crypt_bench_config");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    int qtArgc = 3;
    char* qtArgv[] = {argv[0], platform, offscreen, nullptr};
    QApplication app(qtArgc, qtArgv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavela"));
    QCoreApplication::setApplicationName(QStringLiteral("CryptBench"));

    TempDir tree("crypt_bench_tree");
    const std::vector<unsigned char> secret = encrypted(4096);
    const std::vector<unsigned char> plain(kPlainFileSize, 'x');
    for (long i = 0; i < files; ++i) {
        const std::string folder = tree.path() + "/d" + std::to_string(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0) mkdir(folder.c_str(), 0700);
        writeFile(folder + "/f" + std::to_string(i), i % 100 == 0 ? secret : plain);
    }
    std::printf("tree: %ld files (%ld encrypted) in %ld folders\n", files, (files + 99) / 100,
                (files + kFilesPerFolder - 1) / kFilesPerFolder);

    // Best of three, the page cache warm after the first.
    TaskManager* tasks = TaskManager::instance();
    QString message;
    QObject::connect(tasks, &TaskManager::filesLoaded, tasks, [&](const QString& msg) { message = msg; });
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        DecryptManager::instance()->clearAll();
        message.clear();
        QElapsedTimer timer;
        timer.start();
        tasks->loadFiles({QString::fromStdString(tree.path())}, true);
        waitFor([&] { return !message.isEmpty() && !tasks->isRunning(); });
        best = std::min(best, seconds(timer));
    }
    std::printf("task manager load, onlyEncrypted: %.0f files/s (%.3f s; %s)\n", files / best, best,
                message.toUtf8().constData());
    double walkBest = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        g_walked = 0;
        QElapsedTimer timer;
        timer.start();
        nftw(tree.path().c_str(), visit, 64, FTW_PHYS);
        walkBest = std::min(walkBest, seconds(timer));
    }
    std::printf("reference stat + pread 8 KiB walk: %.0f files/s (%.3f s, %ld files)\n", g_walked / walkBest, walkBest,
                g_walked);
    QElapsedTimer findTimer;
    findTimer.start();
    const std::string found = run("find '" + tree.path() + "' -type f | wc -l");
    std::printf("reference find -type f | wc -l: %.3f s (%s files)\n", seconds(findTimer),
                found.substr(0, found.find('\n')).c_str());

    // GUI thread while eight workers decrypt: with and without the window.
    TempDir work("crypt_bench_run");
    std::vector<QString> inputs;
    const std::vector<unsigned char> big = encrypted(64u << 20);
    for (int i = 0; i < 8; ++i) {
        const std::string path = work.path() + "/big" + std::to_string(i) + ".tavela-env";
        writeFile(path, big);
        inputs.push_back(QString::fromStdString(path));
    }
    auto runOnce = [&](bool withWindow) {
        for (const QString& input : inputs) QFile::remove(input.left(input.size() - 11));
        DecryptManager::instance()->clearAll();
        std::unique_ptr<MainWindow> window;
        if (withWindow) {
            window = std::make_unique<MainWindow>();
            for (int i = 0; i < 1000; ++i) {
                CryptTaskPtr row(new CryptTask(QStringLiteral("/rows/file%1.tavela-env").arg(i)));
                row->setStatus(Task::FINISHED);
                window->onDecryptStatus(row);
            }
        }
        DecryptManager* manager = DecryptManager::instance();
        manager->onChangeNumThreads(8);
        QStringList paths;
        for (const QString& input : inputs) paths << input;
        manager->addFiles(paths);
        int ended = 0;
        QObject::connect(manager, &DecryptManager::allFinished, manager, [&] { ++ended; });
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        manager->startDecryption(QStringLiteral("bench"));
        waitFor([&] { return ended > 0; });
        const double wall = seconds(timer);
        const double cpu = threadCpuSeconds() - cpuBefore;
        std::printf("%s: GUI thread %.1f ms per second over %.2f s (%d finished, %d rows)\n",
                    withWindow ? "window with 1000 rows, 8 workers" : "reference, no window, 8 workers",
                    1000.0 * cpu / wall, wall, manager->finishedCount(), window ? window->_messagesTbl->rowCount() : 0);
        if (window) {
            TaskManager::instance()->releaseInstance();
            window.reset();  // releases the decryption manager
        }
    };
    runOnce(false);
    runOnce(true);
    TaskManager::instance()->releaseInstance();
    DecryptManager::instance()->releaseInstance();
    SettingsDialog::release();
    return 0;
}
