// Core::CrateoHttpHandler serves "/v5/crateo" of the local API: the shell
// extension and web pages open the package-sending dialog with a list of
// files, open an account's inbox settings, list the inbox tasks, mark
// packages of an inbox as downloaded, and close the browser window that ends
// a single sign-on.
//
//   POST /sendpackage/showdialog    200 {}; the dialog opens for "account"
//                                   with the first value of each non-empty
//                                   member of "paths" (a body that is no
//                                   JSON object opens nothing)
//   POST /autodownload/showdialog   200 {}, 400 (no JSON), 404 (no account)
//   POST /autodownload/skip         200 {}, 400 (no JSON, no "packages"),
//                                   404 (no inbox task of "account")
//   GET  /autodownload              200 {"data": [task properties]}
//   GET  /saml_completion...        200, a page that closes its window
//   anything else                   404
// Paths are matched on their non-empty segments, methods exactly.
//
// Every path needs the per-run key except the sign-on page (fixed text, no
// effect) and the two dialog paths when the request's "Origin" is listed in
// the setting "api.allowedOrigins": such answers name that origin in
// "Access-Control-Allow-Origin", and the user decides in the dialog. No
// answer is readable by every origin. The listed inbox tasks carry no
// passphrase nor any other secret. Answers and the log repeat a request only
// as the handler base shows one (HttpHandler::shownBody, shownText): never
// the run's key, and nothing of a body that is no JSON object. Dialogs open
// after the answer is sent.
//
// Thread rule: main thread; one handler per request, no state between
// requests.
#pragma once

#include <QString>

#include "HttpHandler.h"
#include "qk/QkHttpHandler.h"

namespace Core {

class CrateoHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    explicit CrateoHttpHandler(QObject* parent = nullptr);
    ~CrateoHttpHandler() override;

    // Notes the request's origin, then admits and processes as the base does.
    void process(Qk::Net::Http::AbstractHttpRequest* request, Qk::Net::Http::AbstractHttpResponse* response) override;
    // Adds the listed origin to the answers of the dialog paths.
    void respond(const QByteArray& body, quint16 status) override;

    // The sign-on page's text.
    static const QString kSignOnPage;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;

private:
    enum class Action { None, SendPackageDialog, InboxDialog, SkipPackages, ListInboxes, SignOnEnd };
    static Action actionOf(const QString& method, const QString& path);

    void showSendPackageDialog(const QString& body);
    void showInboxDialog(const QString& body);
    void skipPackages(const QString& body);
    void listInboxes();
    void endSignOn();
    // The body as a map: true with an empty map for an empty body; false
    // (and answered 400) for a body that is no JSON object.
    bool parseBody(const QString& body, QVariantMap* map);

    QString m_listedOrigin;  // the request's Origin when the settings list it
    bool m_echoOrigin = false;
};

class CrateoHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
