// The shell's local API paths that serve nothing yet (see
// DriveHandlerFactories.h).
#include "DriveHandlerFactories.h"

#include <QVariantMap>

namespace Core {

namespace {
constexpr quint16 kStatusNotFound = 404;
}

HttpHandler::Route UnservedHttpHandler::route(const QString&, const QString&) const { return notFound(); }

// Never reached: route refuses every request before it.
void UnservedHttpHandler::processPath(QString, QString, QString) { sendJson(QVariantMap(), kStatusNotFound); }

Qk::Net::Http::IHandler* CrateoHttpHandlerFactory::create() { return new UnservedHttpHandler(); }

Qk::Net::Http::IHandler* SyncHttpHandlerFactory::create() { return new UnservedHttpHandler(); }

}  // namespace Core

namespace Coregui {

Qk::Net::Http::IHandler* WindowsHttpHandlerFactory::create() { return new Core::UnservedHttpHandler(); }

Qk::Net::Http::IHandler* NotificationsHttpHandlerFactory::create() { return new Core::UnservedHttpHandler(); }

}  // namespace Coregui
