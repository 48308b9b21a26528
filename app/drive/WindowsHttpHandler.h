// Coregui::WindowsHttpHandler serves "/v4/windows" of the local API: other
// local programs open the program's windows through it.
//
//   /transfer-manager, /sync-manager, /inbox-manager
//                              the activity window on its transfers, syncs
//                              or inboxes page
//   /preferences, /about       the preferences or about window
//   /finder/<id>               reveals the transfer's first file (404 when
//                              the transfer does not exist)
//   POST /transfer-monitor/<id>
//                              opens the transfer's monitor: 200
//                              {"window_handle": n} (or {} when none
//                              opens), 404 when the transfer does not
//                              exist; {"close_when_done": true} makes the
//                              window close itself when the transfer ends
//   DELETE /transfer-monitor/<id>
//                              closes that monitor while it is the active
//                              window; 404 for an empty id
//   anything else              404; another method on /transfer-monitor/
//                              gets 405 with "Allow: POST, DELETE"
// The window paths take every method, with or without one trailing "/", and
// are compared case-sensitively. The transfer id is the path's last
// segment. Every path needs the per-run key; no answer is readable by
// other web origins. Windows and dialogs open after the answer is sent.
//
// Thread rule: main thread; one handler per request, no state between
// requests.
#pragma once

#include <QString>

#include "HttpHandler.h"
#include "qk/QkHttpHandler.h"

namespace Coregui {

class WindowsHttpHandler : public Core::HttpHandler {
    Q_OBJECT
public:
    explicit WindowsHttpHandler(QObject* parent = nullptr);
    ~WindowsHttpHandler() override;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;

private:
    void reveal(const QString& transferId);
    void openMonitor(const QString& transferId, const QString& body);
    void closeMonitor(const QString& transferId);
};

class WindowsHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Coregui
