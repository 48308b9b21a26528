// Coregui::NotificationsHttpHandler serves "/v5/notifications" of the local
// API: POST "/message" (any letter case, one segment) shows {"title",
// "message"} of the body as a critical tray message whose click opens
// nothing, under the tray's own rules (no text shows nothing, repeats and
// messages close together are dropped); a body that does not parse counts
// as empty. Always 200 {}. Anything else is 404. The path needs the per-run
// key.
//
// Thread rule: main thread; one handler per request.
#pragma once

#include <QString>

#include "HttpHandler.h"
#include "qk/QkHttpHandler.h"

namespace Coregui {

class NotificationsHttpHandler : public Core::HttpHandler {
    Q_OBJECT
public:
    explicit NotificationsHttpHandler(QObject* parent = nullptr);
    ~NotificationsHttpHandler() override;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;
};

class NotificationsHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Coregui
