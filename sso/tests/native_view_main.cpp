// The sign-in window in a program started as the desktop program starts: its
// widgets all native windows, plain raster windows until a page is shown.
// Opens the window on a URL through an HTTP proxy on loopback and exits 0
// once the screen shows a page in the window (more than one colour where the
// page is), 1 when it has not within its guard. Started by the tests with
// the environment of their own program (display, sandbox off, a home folder
// of the run's); the browser module is beside it.
//
// Usage: sso_native_view <proxy port> <url> <picture file>
// The picture file receives the last look at the window.
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

#include "GlDrivers.h"
#include "LogonView.h"
#include "sso_frame.h"
#include "sso_screen.h"

namespace {

constexpr int kArguments = 4;
// How often and how many times the screen is looked at: the engine paints
// a page a few frames after it has loaded.
constexpr int kPaintCheckMs = 100;
constexpr int kPaintTries = 300;
// A page that never loads ends the program here.
constexpr int kGuardMs = 60000;

}  // namespace

int main(int argc, char** argv) {
    if (argc != kArguments) {
        std::fprintf(stderr, "usage: %s <proxy port> <url> <picture file>\n", argv[0]);
        return 2;
    }
    // As the desktop program's start sets them.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QCoreApplication::setAttribute(Qt::AA_NativeWindows);
    QApplication app(argc, argv);
    bool portOk = false;
    const int port = QString::fromLocal8Bit(argv[1]).toInt(&portOk);
    // The port is the test's own stand-in; anything else is a caller's fault.
    if (!portOk || port <= 0 || port > 0xffff) return 2;
    const QByteArray url(argv[2]);
    ssotest::FixedProxy provider(ssotest::FixedProxy::loopback(port));
    SsoInputRecord in{};
    in.accountId = "acc";
    in.hostType = SSO_HOST_FILES;
    in.serverUrl = url.constData();
    in.redirectUri = "http://cb.test/cb";
    in.proxyProvider = &provider;
    Sso::Window::CLogonView view(in, nullptr);
    if (!view.window()) return 2;
    bool shown = false;
    QImage shot;
    auto* painter = new QTimer(&view);
    QObject::connect(painter, &QTimer::timeout, &view, [&, tries = 0]() mutable {
        shot = QGuiApplication::primaryScreen()->grabWindow(view.window()->winId()).toImage();
        shown = !ssotest::oneColour(shot);
        if (shown || ++tries >= kPaintTries) view.closeWindow();
    });
    // Until the page is painted the window shows one colour.
    painter->start(kPaintCheckMs);
    QTimer::singleShot(kGuardMs, &view, [&view] { view.closeWindow(); });
    view.runModal(nullptr, 0);
    shot.save(QString::fromLocal8Bit(argv[3]));
    // Before the display closes and would unload it with what it holds.
    keepGlDriversLoaded();
    if (!shown) std::fprintf(stderr, "the window showed one colour where the page is\n");
    return shown ? 0 : 1;
}
