// The built tool stopped during a decryption as a user stops it, on a private
// X display: the passphrase typed into its window and Return, then a kill or
// a stop signal while the file is half written. Nothing may be left under
// the output's name, a stop signal ends the program as its stop path does
// (the stopped file pending again: 253 in a shell), and the next run writes
// the plain name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "CryptTestSupport.h"
#include "XWindowKeys.h"

namespace {

// Big enough that a decryption is still writing when it is seen to write.
constexpr size_t kPlainBytes = 48u << 20;
constexpr int kShellSomePending = 253;

using crypttest::namesIn;

// The child's descriptor of a file it writes in folder other than source
// ("/proc/PID/fd/N"), or empty.
std::string writtenIn(int pid, const std::string& folder, const std::string& source) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::string found;
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string fd = fds + "/" + entry->d_name;
            char target[4096];
            const ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const std::string path(target, static_cast<size_t>(n));
            if (path.rfind(folder + "/", 0) == 0 && path != source) found = fd;
        }
        closedir(d);
    }
    return found;
}

class StoppedTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        plain = new crypttest::Bytes(crypttest::pattern(kPlainBytes));
        encrypted = new crypttest::Bytes(crypttest::encrypt(*plain, "secret"));
    }
    static void TearDownTestSuite() {
        delete plain;
        delete encrypted;
    }
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        ASSERT_NE(nullptr, display);
        env = tvtest::onTheTestsDisplay(tvtest::userFolderEnvironment(root.path()));
        crypttest::writeFile(input, *encrypted);
    }

    // Starts the tool on the input and types the passphrase into its window.
    void startDecrypting(tvtest::ChildProcess& child) {
        ASSERT_TRUE(child.start({TAVELACRYPT_PROGRAM, input}, env, dir.file("stderr.txt")));
        const std::string title = "Tavela Crypt - " + input;
        ASSERT_TRUE(tvtest::waitFor([&] { return tvx11::hasWindowTitled(title, true); }))
            << tvtest::readWhole(dir.file("stderr.txt"));
        ASSERT_TRUE(tvx11::typeIn(title, "secret", true));
    }

    TempDir root{"crypt_stop_user"};
    // The tool's standard error apart from the files it decrypts.
    TempDir dir{"crypt_stop_logs"};
    TempDir files{"crypt_stop"};
    std::string input = files.file("big.bin.tavela-env");
    std::vector<std::string> env;
    static crypttest::Bytes* plain;
    static crypttest::Bytes* encrypted;
};

crypttest::Bytes* StoppedTool::plain = nullptr;
crypttest::Bytes* StoppedTool::encrypted = nullptr;

TEST_F(StoppedTool, AKillOrAStopSignalLeavesNothingUnderTheName) {
    for (const int signal : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        tvtest::ChildProcess child;
        startDecrypting(child);
        if (HasFatalFailure()) return;
        // Looked for every millisecond, so the run is caught early in the
        // file however fast it decrypts.
        std::string written;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((written = writtenIn(child.pid(), files.path(), input)).empty() &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(written.empty()) << tvtest::readWhole(dir.file("stderr.txt"));
        // Held still while the file is half written, then stopped there.
        ASSERT_EQ(0, kill(child.pid(), SIGSTOP));
        struct stat partial;
        ASSERT_EQ(0, stat(written.c_str(), &partial));
        ASSERT_LT(static_cast<size_t>(partial.st_size), kPlainBytes) << "the decryption ended before the stop";
        ASSERT_EQ(0, kill(child.pid(), signal));
        kill(child.pid(), SIGCONT);
        const int status = child.wait();
        if (signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            EXPECT_EQ(kShellSomePending, tvtest::ChildProcess::exitCode(status))
                << tvtest::readWhole(dir.file("stderr.txt"));
        }
        EXPECT_EQ(std::vector<std::string>{"big.bin.tavela-env"}, namesIn(files.path()));
    }

    // The next run takes the plain name and writes the whole file there.
    tvtest::ChildProcess child;
    startDecrypting(child);
    if (HasFatalFailure()) return;
    const std::string output = files.file("big.bin");
    ASSERT_TRUE(tvtest::waitFor([&] {
        struct stat whole;
        return stat(output.c_str(), &whole) == 0 && static_cast<size_t>(whole.st_size) == kPlainBytes;
    })) << tvtest::readWhole(dir.file("stderr.txt"));
    EXPECT_EQ(*plain, crypttest::readFile(output));
    // Nothing pending and nothing failed: the stop ends with 0.
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(child.stop(SIGTERM)));
    EXPECT_EQ((std::vector<std::string>{"big.bin", "big.bin.tavela-env"}), namesIn(files.path()));
}

// A folder of a side-file pair, decrypted through the window: the pair gives
// its file and the side file is no task of its own, so nothing fails and the
// stop ends with 0.
TEST_F(StoppedTool, AFolderOfASideFilePairEndsWithoutAFailure) {
    const crypttest::Bytes small = crypttest::pattern(4000);
    crypttest::Bytes trailer;
    const std::string folder = files.file("pair");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    crypttest::writeFile(folder + "/side.bin.tavela-env", crypttest::encryptApart(small, "secret", &trailer));
    crypttest::writeFile(folder + "/side.bin.tavela-env.tav-meta", trailer);
    input = folder;
    tvtest::ChildProcess child;
    startDecrypting(child);
    if (HasFatalFailure()) return;
    const std::string output = folder + "/side.bin";
    ASSERT_TRUE(tvtest::waitFor([&] {
        struct stat whole;
        return stat(output.c_str(), &whole) == 0 && static_cast<size_t>(whole.st_size) == small.size();
    })) << tvtest::readWhole(dir.file("stderr.txt"));
    EXPECT_EQ(small, crypttest::readFile(output));
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(child.stop(SIGTERM))) << tvtest::readWhole(dir.file("stderr.txt"));
}

}  // namespace
