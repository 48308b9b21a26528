// What the decryption tool's tests share: encrypted fixtures made by the
// runtime's own encrypt filter, whole-file reads and writes, and the one
// offscreen Qt application of a test process with its settings in a
// temporary configuration folder.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "CryptVersion.h"
#include "DrexDecryptWorker.h"
#include "TempDir.h"
#include "tvplatform/tv_crypt_filter.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace crypttest {

using Bytes = std::vector<unsigned char>;

// Plaintext whose every byte depends on its position and the seed.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return b;
}

// Ciphertext followed by its trailer, as the runtime writes an encrypted file.
inline Bytes encrypt(const Bytes& plain, const char* passphrase) {
    unsigned char* out = nullptr;
    size_t count = 0;
    EXPECT_EQ(TV_OK, tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, passphrase, nullptr, plain.data(), plain.size(), &out,
                                          &count, nullptr, nullptr, 0));
    Bytes file(out, out + count);
    free(out);
    return file;
}

// The ciphertext alone, with the trailer in *trailer (for a side file).
inline Bytes encryptApart(const Bytes& plain, const char* passphrase, Bytes* trailer) {
    unsigned char* out = nullptr;
    size_t count = 0;
    unsigned char context[TV_CRYPTO_TAIL];
    size_t contextLength = 0;
    EXPECT_EQ(TV_OK, tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, passphrase, nullptr, plain.data(), plain.size(), &out,
                                          &count, context, &contextLength, sizeof context));
    Bytes file(out, out + count);
    free(out);
    trailer->assign(context, context + contextLength);
    return file;
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    writeFile(path, Bytes(text.begin(), text.end()));
}

// The names in a folder, hidden ones included, sorted.
inline std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process's Qt application. Offscreen, unless TV_SCREENSHOT_DIR asks for
// screenshots on the display (xvfb-run -a). Its settings go to a temporary
// configuration folder, set before Qt first looks for it.
inline QApplication* ensureCryptApp() {
    static TempDir config("crypt_config");
    static QApplication* app = [] {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        static int argc = 3;
        static char name[] = "tavelacrypt_tests";
        static char platform[] = "-platform";
        static char offscreen[] = "offscreen";
        static char* argv[] = {name, platform, offscreen, nullptr};
        if (std::getenv("TV_SCREENSHOT_DIR")) argc = 1;
        auto* created = new QApplication(argc, argv);
        QCoreApplication::setOrganizationName(QLatin1String(Crypt::kOrganisation));
        QCoreApplication::setApplicationName(QLatin1String(Crypt::kApplication));
        return created;
    }();
    return app;
}

// Runs the event loop until the condition holds; the bound only keeps a
// broken test from hanging.
inline bool waitUntil(const std::function<bool()>& condition, int boundMs = 60000) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) loop.quit();
    });
    QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
    poll.start(2);
    if (!condition()) loop.exec();
    return condition();
}

// Holds workers inside their first piece until opened, or until `release`
// workers are inside at once; counts how many were inside together.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int release = 1000;
    int entered = 0;
    int inside = 0;
    int mostInside = 0;

    DrexDecryptWorker::PieceObserver observer() {
        return [this](const CryptTask&, quint64 done) {
            if (done > DrexDecryptWorker::kPieceSize) return;  // not the first piece
            std::unique_lock<std::mutex> hold(lock);
            ++entered;
            ++inside;
            mostInside = std::max(mostInside, inside);
            if (inside >= release) open = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::seconds(60), [this] { return open; });
            changed.notify_all();
            --inside;
        };
    }
    void openAll() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
    int enteredCount() {
        std::lock_guard<std::mutex> hold(lock);
        return entered;
    }
};

// Holds a job at its start until released.
struct JobGate {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    std::function<void()> observer() {
        return [this] {
            std::unique_lock<std::mutex> hold(lock);
            entered = true;
            changed.notify_all();
            changed.wait_for(hold, std::chrono::seconds(60), [this] { return open; });
        };
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [this] { return entered; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

// Shows the window, lets it settle and saves a picture of its frame as
// folder/name (for a person to look at; the display is Xvfb's).
inline void screenshot(QWidget* window, const char* folder, const char* name) {
    window->show();
    waitUntil([window] { return window->isVisible(); }, 2000);
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    const QRect frame = window->frameGeometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QDir(QString::fromLocal8Bit(folder)).filePath(QString::fromLatin1(name)));
}

}  // namespace crypttest
