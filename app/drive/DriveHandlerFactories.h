// The handler factories of the local API paths that the desktop shell adds
// to the core's: "/v5/crateo" (package exchange), "/v5/sync" (sync tasks),
// "/v4/windows" (opening the program's windows) and "/v5/notifications"
// (tray notifications). Until their handlers are filled in, each path
// answers every request with 404, as the base does for a path a handler
// does not serve, and admits nothing else.
//
// Thread rule: the factories are called on the server's thread (the main
// thread); each handler serves one request.
#pragma once

#include "HttpHandler.h"
#include "qk/QkHttpHandler.h"

namespace Core {

// A handler that serves no path of its prefix.
class UnservedHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    using HttpHandler::HttpHandler;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;
};

class CrateoHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

class SyncHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core

namespace Coregui {

class WindowsHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

class NotificationsHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Coregui
