// The tray icon as a desktop's tray gets it, on a real X display (the test
// runs under xvfb-run): the image the handler gives the tray slot is a
// drawing of its own, neither empty nor one colour, at every tray size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSet>

#include "TrayHandler.h"

namespace {

TEST(TrayIcon, TheSlotGetsADrawingAtEveryTraySize) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run";
    // The X display's platform, whatever QT_QPA_PLATFORM the caller set: the
    // option wins over the variable.
    int argc = 3;
    char name[] = "drive_tray_icon_tests";
    char option[] = "-platform";
    char platform[] = "xcb";
    char* argv[] = {name, option, platform, nullptr};
    QApplication app(argc, argv);
    ASSERT_EQ(QStringLiteral("xcb"), QApplication::platformName());

    Coregui::DriveTrayHandler handler;
    const QIcon icon = handler.trayIcon();
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 22, 24, 32, 48, 64}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_FALSE(image.isNull());
        QSet<QRgb> colours;
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                colours.insert(pixel);
                if (qAlpha(pixel) == 255) ++opaque;
            }
        }
        // A drawing: several colours, and most of the slot covered.
        EXPECT_GT(colours.size(), 2);
        EXPECT_GT(opaque, image.width() * image.height() / 2);
    }
}

}  // namespace
