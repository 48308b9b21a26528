// The cost of removing one transfer while the Transfers page is shown, with
// 10 and 1,000 transfers kept, on a display (a private X server) and on
// Qt's offscreen platform, each beside one idle turn of the event loop in
// the same run (medians of 20 removes, in milliseconds). The remove is
// timed until the page has settled: the row deleted, the list refilled
// from the hidden transfers and repainted.
//
// Run without arguments: the program runs itself once per platform. One
// run on a shared 15-core machine gave, display / offscreen: 34 / 19 ms
// with 10 kept, 149 / 72 ms with 1,000 kept, while each remove with more
// than the page's 100 rows kept built the next hidden transfer's row (its
// native windows among it) and the list then placed all 100 rows again.
// A later run gave 17 / 10 ms and 109 / 64 ms that way; with the removed
// row reused for the next hidden transfer and only the rows in view
// placed, a run right after it gave 20 / 8 ms with 10 kept and 33 / 14 ms
// with 1,000. Most of what is left at 1,000 is the manager's remove itself
// (its record, and its counts over all transfers).
#include <QApplication>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ActivityFixture.h"
#include "PrivateDisplay.h"
#include "TempDir.h"
#include "TransfersWindow.h"

namespace {

using Coregui::TransfersWindow;

std::string g_platform;
// Removes timed per case (RB_REMOVES overrides it, for a profile).
const int kRemoves = getenv("RB_REMOVES") ? atoi(getenv("RB_REMOVES")) : 20;

double medianMs(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

double timed(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    settle();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

class RemoveBench : public activitytest::ActivityFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RemoveBench, OneRemove) {
    const int kept = GetParam();
    auto db = Core::getKVDatabase();
    ASSERT_EQ(db->createTable(Core::TransferManager::kTable).code(), 0);
    for (int i = 0; i < kept + kRemoves; ++i) {
        const QString id = QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_EQ(db->put(Core::TransferManager::kTable, id, values(id, {{"state", "stopped"}})).code(), 0);
    }
    TransfersWindow page;
    page.resize(560, 500);
    ASSERT_EQ(manager->load().code(), 0);
    settle();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    std::vector<double> removes, idle;
    for (int i = 0; i < kRemoves; ++i) {
        const QString id = QStringLiteral("s%1").arg(i, 4, 10, QLatin1Char('0'));
        removes.push_back(timed([&] { manager->remove(id); }));
        idle.push_back(timed([] {}));
    }
    std::printf("%-10s remove with %5d kept %9.3f ms   one idle turn of the event loop %9.3f ms\n", g_platform.c_str(),
                kept, medianMs(removes), medianMs(idle));
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Kept, RemoveBench, ::testing::Values(10, 1000));

int runOn(const std::string& platform, int argc, char** argv) {
    g_platform = platform;
    TempDir home("tv_removebench");
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
    setenv("TV_REGISTRY_DIR", (home.path() + "/registry").c_str(), 1);
    setenv("TV_DATAPROTECT_DIR", (home.path() + "/keys").c_str(), 1);
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    Tavela::Testing::PrivateDisplay* display = nullptr;
    if (platform == "xcb") {
        display = new Tavela::Testing::PrivateDisplay();
        if (display->display().empty()) {
            std::fprintf(stderr, "removebench: %s\n", display->error().c_str());
            return 1;
        }
        setenv("DISPLAY", display->display().c_str(), 1);
        setenv("XAUTHORITY", display->authority().c_str(), 1);
    }
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    delete display;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(brief) = true;
    if (argc > 1 && std::strncmp(argv[1], "--platform=", 11) == 0) return runOn(argv[1] + 11, argc, argv);
    int failed = 0;
    for (const char* platform : {"xcb", "offscreen"}) {
        const pid_t child = fork();
        if (child == 0) {
            const std::string flag = std::string("--platform=") + platform;
            execl("/proc/self/exe", argv[0], flag.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}
