// What the shell's local API handlers share (see DriveHandlerFactories.h).
#include "DriveHandlerFactories.h"

#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>

#include "Application.h"
#include "GuiApplication.h"
#include "TrayHandler.h"
#include "model/CoreServices.h"

namespace Coregui {

GuiApplication* guiApplication() { return qobject_cast<GuiApplication*>(Core::Application::instance()); }

void queueOnApplication(std::function<void(GuiApplication&)> work) {
    const QPointer<GuiApplication> app = guiApplication();
    if (!app) return;
    QMetaObject::invokeMethod(
        app.data(),
        [app, work = std::move(work)] {
            if (app) work(*app);
        },
        Qt::QueuedConnection);
}

void logShellRequest(const char* kind, const QString& method, const QString& path, const QString& body) {
    using Core::HttpHandler;
    Core::logInfo(QStringLiteral("%1 request: %2 %3 %4")
                      .arg(QString::fromLatin1(kind), HttpHandler::shownText(method), HttpHandler::shownText(path),
                           HttpHandler::shownBody(body)));
}

}  // namespace Coregui
