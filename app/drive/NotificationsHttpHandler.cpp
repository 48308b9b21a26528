// The "/v5/notifications" path of the local API (see
// NotificationsHttpHandler.h).
#include "NotificationsHttpHandler.h"

#include <QSystemTrayIcon>
#include <QVariantMap>

#include "DriveHandlerFactories.h"
#include "HttpStatus.h"
#include "QVariantJson.h"
#include "TrayHandler.h"

namespace Coregui {

namespace {

using namespace Core::HttpStatus;

const QString kNotificationsPost = QStringLiteral("POST");
const QString kMessage = QStringLiteral("message");
const QString kTitle = QStringLiteral("title");

bool isMessagePath(const QString& path) {
    return path.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts) == QStringList{kMessage};
}

}  // namespace

NotificationsHttpHandler::NotificationsHttpHandler(QObject* parent) : Core::HttpHandler(parent) {}

NotificationsHttpHandler::~NotificationsHttpHandler() = default;

Core::HttpHandler::Route NotificationsHttpHandler::route(const QString& method, const QString& path) const {
    return method == kNotificationsPost && isMessagePath(path) ? keyed() : notFound();
}

void NotificationsHttpHandler::processPath(QString method, QString path, QString requestString) {
    logShellRequest("Notification", method, path, requestString);
    if (method != kNotificationsPost || !isMessagePath(path)) {
        sendJson(QVariantMap(), kStatusNotFound);
        return;
    }
    // A body that does not parse counts as empty: nothing is shown.
    const QVariantMap body = qvariant_json_parse(requestString).toMap();
    if (TrayHandler* tray = DriveTrayHandler::instance())
        tray->showTrayMessage(QSystemTrayIcon::Critical, body.value(kMessage).toString(), body.value(kTitle).toString(),
                              TrayHandler::ClickNothing, false);
    sendJson(QVariantMap(), kStatusOk);
}

Qk::Net::Http::IHandler* NotificationsHttpHandlerFactory::create() { return new NotificationsHttpHandler(); }

}  // namespace Coregui

#include "moc_NotificationsHttpHandler.cpp"
