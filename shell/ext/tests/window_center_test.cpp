// The transfer monitor placed over the folder's window: two real top-level
// windows on the test's display, the one moved by its window-system id as
// another program's window would be, centred over the other and kept on the
// screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "GuiTest.h"
#include "OsUtils.h"

namespace {

namespace OS = Didez::OS;

struct Shown {
    Shown(const QRect& at) {
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window.setGeometry(at);
        window.show();
    }
    uint64_t id() { return static_cast<uint64_t>(window.winId()); }
    QWidget window;
};

TEST(WindowCenter, TheMonitorGoesOverTheFolderWindowAndStaysOnTheScreen) {
    const struct {
        QRect monitor;
        QRect folder;
        QPoint expected;
    } cases[] = {
        {{10, 10, 300, 200}, {100, 100, 1000, 800}, {450, 400}},
        {{10, 10, 300, 200}, {1100, 900, 150, 100}, {980, 824}},  // kept inside the 1280x1024 screen
    };
    for (const auto& c : cases) {
        Shown monitor(c.monitor);
        Shown folder(c.folder);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor.window));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&folder.window));
        EXPECT_NE(0, OS::centerWindow(monitor.id(), folder.id()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.window.pos() == c.expected; }, 3000))
            << monitor.window.pos().x() << "," << monitor.window.pos().y();
    }
    // A window that does not exist is not moved, and says so.
    EXPECT_EQ(0, OS::centerWindow(0x7ffffff0u, 0));
    EXPECT_EQ(0, OS::centerWindow(uint64_t(1) << 40, 0));
}

}  // namespace
