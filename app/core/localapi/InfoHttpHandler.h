// Core::InfoHttpHandler serves "/v5/core" of the local API: whether the
// program answers, quitting it, its name and versions, and a test of server
// credentials without a transfer.
//
//   GET  /ping           200 {}                     no key
//   GET  /version        200 {"product_name", "user_agent",
//                             "internal_version", "release_version"}   no key
//   POST /exit           200 {} when the program accepts to quit, else 403
//   any  /authenticate   200 {} when the credentials work, else 406
//   anything else        404
// Paths are matched exactly (case-sensitive), with or without one trailing
// "/"; a wrong method on "/ping", "/exit" or "/version" answers 405 with
// "Allow". Only "/ping" and "/version" go without the per-run key: they
// change nothing and show no secret, and other programs use them to see
// that the client runs. No answer is readable by other web origins.
//
// Bodies go through the base's credential parsing and are logged only with
// their secrets removed. A credential test whose transfer fails before it
// reports a result is answered 406 with the transfer's error text, so no
// request is left open.
//
// Thread rule: main thread, like every handler that calls the application.
#pragma once

#include <QPointer>
#include <QString>

#include "HttpHandler.h"

namespace Core {

class Transfer;

class InfoHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    explicit InfoHttpHandler(QObject* parent = nullptr);
    ~InfoHttpHandler() override;

public slots:
    void processPath(QString method, QString path, QString requestString) override;
    void onTestCredentialsResult(bool success);

protected:
    Route route(const QString& method, const QString& path) const override;

private slots:
    void onTestTransferStatus(const QString& id, const QString& state);

private:
    void authenticate(const QString& requestString);
    void finishTest(Transfer* transfer);

    QPointer<Transfer> m_test;
};

class InfoHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    // A handler of API version "4".
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
