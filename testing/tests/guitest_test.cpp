// The window tests' frame: the program runs on its own X server with the
// xcb platform; the box answerer presses the button of its role and keeps
// what the box said; the URL recorder keeps what would have been opened;
// the accessibility recorder sees the events widgets post; a screenshot of
// one colour is refused.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QUrl>

#include <cstdlib>

#include "GuiTest.h"

using namespace Tavela::Testing;

TEST(GuiTestFrame, RunsOnItsOwnXServer) {
    EXPECT_EQ(QStringLiteral("xcb"), QGuiApplication::platformName());
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(nullptr, display);
    EXPECT_EQ(':', display[0]);
    EXPECT_STREQ("C", std::getenv("LC_ALL"));
}

TEST(GuiTestFrame, BoxAnswererPressesTheButtonOfItsRole) {
    struct Case {
        QMessageBox::ButtonRole role;
        QMessageBox::StandardButton expected;
    } cases[] = {
        {QMessageBox::YesRole, QMessageBox::Yes},
        {QMessageBox::NoRole, QMessageBox::No},
    };
    for (const Case& c : cases) {
        BoxAnswerer answerer(c.role);
        const auto pressed = QMessageBox::question(nullptr, QStringLiteral("Confirm"), QStringLiteral("Go on?"),
                                                   QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(c.expected, pressed);
        EXPECT_EQ(QStringList{"Confirm"}, answerer.titles());
        EXPECT_EQ(QStringList{"Go on?"}, answerer.texts());
    }
}

TEST(GuiTestFrame, UrlRecorderKeepsWhatWouldOpen) {
    UrlRecorder recorder;
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl(QStringLiteral("https://files.test/a"))));
    EXPECT_TRUE(QDesktopServices::openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp/x.txt"))));
    EXPECT_EQ((QList<QUrl>{QUrl("https://files.test/a"), QUrl("file:///tmp/x.txt")}), recorder.urls());
}

TEST(GuiTestFrame, AccessibilityRecorderSeesPostedEvents) {
    ASSERT_TRUE(AccessibleEventRecorder::available());
    QLabel label;
    AccessibleEventRecorder recorder;
    QAccessibleEvent event(&label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    EXPECT_EQ(1, recorder.count(QAccessible::NameChanged, &label));
}

TEST(GuiTestFrame, AScreenshotOfOneColourIsRefused) {
    QWidget blank;
    blank.resize(40, 30);
    blank.setAutoFillBackground(true);
    ASSERT_TRUE(showAndWait(&blank));
    EXPECT_NONFATAL_FAILURE(keepScreenshot(&blank, "testing/blank"), "is one colour");
    QLabel text(QStringLiteral("Some text"));
    ASSERT_TRUE(showAndWait(&text));
    const QString file = keepScreenshot(&text, "testing/label");
    EXPECT_TRUE(QFile::exists(file));
}
