// The activity views' links to the application.
#include "ApplicationLinks.h"

#include <QDesktopServices>
#include <QMetaObject>

#include "Application.h"
#include "model/CoreServices.h"
#include "widgets/GuiResources.h"

namespace Coregui {

namespace {

// Sorts a transfer's back link into web, drex or nothing, opens the result, and passes requests on
// to the application object. backLinkTarget decides and openBackLink acts on its answer, so a link
// that fails the checks ends as None and opens nothing. The application's slots are reached by
// name through the meta-object.
const QString kHttp = QStringLiteral("http");
const QString kHttps = QStringLiteral("https");
const QString kDrex = QStringLiteral("drex");

// Looks for Unicode category Cc, which includes tab, line feed and NUL.
bool hasControlCharacters(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

}  // namespace

BackLink backLinkTarget(const QString& link) {
    BackLink target;
    // Trimming comes first, so a trailing line break is dropped, while one inside the link makes
    // it lead nowhere. The length limit also counts the trimmed text.
    const QString text = link.trimmed();
    // The link comes from whoever started the transfer (a web page).
    if (text.isEmpty() || text.size() > kMaxBackLinkLength || hasControlCharacters(text)) return target;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return target;
    const QString scheme = url.scheme();
    if (scheme.isEmpty()) {
        // Plain http would send the user over the open network unprotected.
        const QUrl web(QStringLiteral("https://") + text, QUrl::StrictMode);
        if (!web.isValid() || web.host().isEmpty()) return target;
        target.kind = BackLink::Web;
        target.url = web;
    } else if (scheme == kHttp || scheme == kHttps) {
        if (url.host().isEmpty()) return target;
        target.kind = BackLink::Web;
        target.url = url;
    } else if (scheme == kDrex) {
        target.kind = BackLink::Drex;
        target.url = url;
    }
    return target;
}

void openBackLink(const BackLink& link) {
    switch (link.kind) {
    case BackLink::Web: QDesktopServices::openUrl(link.url); break;
    case BackLink::Drex:
        if (QObject* app = Core::Application::instance())
            QMetaObject::invokeMethod(app, "onMessageReceived", Q_ARG(QString, link.url.toString()));
        break;
    case BackLink::None: break;
    }
}

bool connectMonitorRequests(QObject* sender) {
    QObject* app = Core::Application::instance();
    // Looking the slot up first lets the caller learn of a missing one from the result.
    if (!app || !sender || app->metaObject()->indexOfSlot("showTransferMonitor(QString)") < 0) return false;
    // A repeated call adds no second connection, and still returns true.
    QObject::connect(sender, SIGNAL(openMonitor(QString)), app, SLOT(showTransferMonitor(QString)),
                     Qt::UniqueConnection);
    return true;
}

bool exploreTransfer(const QString& transferId) {
    QObject* app = Core::Application::instance();
    // True means that the call was delivered, not that a folder was shown.
    if (app && app->metaObject()->indexOfMethod("exploreTransfer(QString)") >= 0 &&
        QMetaObject::invokeMethod(app, "exploreTransfer", Q_ARG(QString, transferId)))
        return true;
    Core::logWarning(QStringLiteral("The application cannot show the folder of transfer %1").arg(transferId));
    return false;
}

QIcon applicationWindowIcon() {
    // Must come before the icon is made, since a ":/" path is found only among registered
    // resources.
    Tav::Gui::initResources();
    return QIcon(QStringLiteral(":/images/window_icon.png"));
}

}  // namespace Coregui
