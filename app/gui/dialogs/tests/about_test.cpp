// The about window: its texts, the width of twice its title, centred and
// fixed on the primary screen, the ways it closes, and the icon drawn at
// the screen's pixel ratio. The program runs a second time with
// QT_SCALE_FACTOR=2 (its screenshot is then about-scale2).
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "AboutWindow.h"
#include "DialogsFixture.h"

using Tavela::Testing::keepScreenshot;
using Tavela::Testing::showAndWait;

class AboutTest : public DialogsFixture {};

TEST_F(AboutTest, WidthCentreTextsAndIcon) {
    QCoreApplication::setApplicationName(QStringLiteral("Tavela Zerozoz Desktop With A Long Name"));
    app->setReleaseVersion(QStringLiteral("3.1.5"));
    Coregui::AboutWindow window;
    EXPECT_EQ(QStringLiteral("About - Tavela Zerozoz Desktop With A Long Name"), window.windowTitle());
    EXPECT_EQ(QStringLiteral("Release (3.1.5)"), window.releaseVersionText());
    EXPECT_TRUE(window.versionText().startsWith(QStringLiteral("Internal (")));
    EXPECT_EQ(QStringLiteral("About Tavela Zerozoz"), window.accessibleName());
    EXPECT_EQ(QCoreApplication::applicationName(), window.findChild<QLabel*>("appLbl")->text());
    // Applied again on a language change, the name stays.
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&window, &change);
    EXPECT_EQ(QCoreApplication::applicationName(), window.findChild<QLabel*>("appLbl")->text());

    window.prepareModal();
    auto* version = window.findChild<QLabel*>("versionLbl");
    const int twice = 2 * QFontMetrics(version->font()).horizontalAdvance(window.windowTitle());
    EXPECT_EQ(twice, window.minimumWidth());
    EXPECT_GE(window.width(), twice);
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(qAbs(window.geometry().center().x() - area.center().x()), 1);
    EXPECT_LE(qAbs(window.geometry().center().y() - area.center().y()), 1);

    ASSERT_TRUE(showAndWait(&window));
    // The icon is made in device pixels: sharp at any pixel ratio.
    auto* image = window.findChild<QLabel*>("imageLbl");
    const QPixmap icon = image->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(icon.isNull());
    const qreal ratio = window.devicePixelRatioF();
    EXPECT_EQ(ratio, icon.devicePixelRatio());
    EXPECT_EQ(qRound(image->height() * ratio), icon.height());
    keepScreenshot(&window, ratio > 1.5 ? "dialogs/about-scale2" : "dialogs/about");
}

TEST_F(AboutTest, EscapeAndTheCloseKeysEndItsLoop) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> close;
    } cases[] = {
        {"escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close keys", [](QWidget* w) { QTest::keySequence(w, QKeySequence(QKeySequence::Close)); }},
        {"title bar", [](QWidget* w) { w->close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coregui::AboutWindow window;
        bool wasShown = false;
        QTimer::singleShot(0, &window, [&] {
            wasShown = window.isVisible();
            QApplication::setActiveWindow(&window);
            c.close(&window);
            // A key that does not close leaves the loop to the bound below.
            if (window.isVisible()) QTimer::singleShot(0, &window, [&] { window.done(42); });
        });
        EXPECT_NE(42, window.showModal());
        EXPECT_TRUE(wasShown);
        EXPECT_FALSE(window.isVisible());
    }
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DialogsFixture.cpp"
