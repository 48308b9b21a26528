// A plain Qt WebEngine view, with nothing of the sign-in window, that the
// window's form tests compare with: opens a URL through an HTTP proxy on
// loopback in an off-the-record profile of its own and exits 0 once a page
// titled "done" has loaded, 1 when none has within its guard. When the page
// takes the title "ready", Return is pressed into it as the user would.
// Started by the tests with the environment of their own program (display,
// sandbox off, a home folder of the run's).
//
// Usage: sso_plain_view <proxy port> <url> <press: 0 or 1>
#include <QApplication>
#include <QKeyEvent>
#include <QNetworkProxy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <memory>

#include "GlDrivers.h"

namespace {

constexpr int kArguments = 4;
// A page that never reaches its answer ends the program here.
constexpr int kGuardMs = 60000;
// The sign-in window's size at 96 dots per inch.
constexpr int kViewWidth = 800;
constexpr int kViewHeight = 600;

void pressReturn(QWidget* view) {
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(target, &key);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != kArguments) {
        std::fprintf(stderr, "usage: %s <proxy port> <url> <press: 0 or 1>\n", argv[0]);
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    bool portOk = false;
    const int port = QString::fromLocal8Bit(argv[1]).toInt(&portOk);
    // The port is the test's own stand-in; anything else is a caller's fault.
    if (!portOk || port <= 0 || port > 0xffff) return 2;
    const bool press = QByteArray(argv[3]) == "1";
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(port)));
    int code = 1;
    {
        QWebEngineProfile profile;
        auto* page = new QWebEnginePage(&profile);
        auto view = std::make_unique<QWebEngineView>();
        view->setPage(page);
        view->resize(kViewWidth, kViewHeight);
        view->show();
        QObject::connect(page, &QWebEnginePage::titleChanged, &app, [&](const QString& title) {
            if (title == QLatin1String("ready") && press) pressReturn(view.get());
            if (title != QLatin1String("done")) return;
            code = 0;
            app.quit();
        });
        QTimer::singleShot(kGuardMs, &app, &QCoreApplication::quit);
        page->load(QUrl(QString::fromLocal8Bit(argv[2])));
        app.exec();
        // Before the display closes and would unload it with what it holds.
        keepGlDriversLoaded();
        // The view and its page go before the profile.
        view.reset();
        delete page;
    }
    return code;
}
