// What the shell's local API handlers share (see DriveHandlerFactories.h).
#include "DriveHandlerFactories.h"

#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>

#include "Application.h"
#include "GuiApplication.h"
#include "MaskSecrets.h"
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

QString maskedText(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}

void logShellRequest(const char* kind, const QString& method, const QString& path, const QString& body) {
    Core::logInfo(QStringLiteral("%1 request: %2 %3 %4")
                      .arg(QString::fromLatin1(kind), maskedText(method), maskedText(path), maskedText(body)));
}

}  // namespace Coregui
