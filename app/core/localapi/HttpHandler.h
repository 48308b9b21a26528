// Core::HttpHandler: the base of every handler of the local HTTP API. One
// object serves one request: it admits the request (the handler names which
// paths and methods it serves, which of them need no key, and which may be
// read by any web page), checks the per-run authorization key on every other
// path before any work, and then hands method, path and body to the
// subclass. It gives every handler the same JSON answers with one error
// object, the same response headers, response logs and request copies with
// secrets left out, the one way any part of a request is repeated in a log
// line or an answer, and the mapping of a request's credential keys onto
// transfer properties.
//
// Web pages of other origins: a path any page may read answers with
// "Access-Control-Allow-Origin: *". Every other path is readable only by
// the origins listed in the setting "api.allowedOrigins" (compared
// exactly), whose admitted requests are answered with their own origin.
// The base answers CORS preflights ("OPTIONS" with
// "Access-Control-Request-Method") itself: for a method the path serves,
// from a listed origin (any origin on a path any page may read), with the
// methods and headers the path accepts; any other preflight is refused with
// 403 and no permission headers, so the browser sends nothing.
//
// Thread rule: a handler lives on its connection's thread (the main thread
// unless runsOnWorkerThread answers true) and is used only there.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "qk/Error.h"
#include "qk/QkHttpHandler.h"

namespace Core {

class HttpHandler : public Qk::Net::Http::IHandler {
    Q_OBJECT
public:
    // How a handler serves one method and path, decided before any work.
    struct Route {
        enum Kind {
            NotFound,     // 404: no such path here
            WrongMethod,  // 405 with "Allow": the path takes another method
            Keyed,        // served after the authorization key is checked
            Keyless,      // served without a key (changes nothing, shows no secret)
        };
        Kind kind = Keyed;
        QString allow;           // the method a WrongMethod path accepts
        bool anyOrigin = false;  // answers carry "Access-Control-Allow-Origin: *"
    };
    static Route keyed() { return Route(); }
    static Route keyless(bool anyOrigin = false) { return Route{Route::Keyless, QString(), anyOrigin}; }
    static Route notFound() { return Route{Route::NotFound, QString(), false}; }
    static Route wrongMethod(const QString& allow) { return Route{Route::WrongMethod, allow, false}; }

    explicit HttpHandler(QObject* parent = nullptr);
    ~HttpHandler() override;

    void process(Qk::Net::Http::AbstractHttpRequest* request, Qk::Net::Http::AbstractHttpResponse* response) override;
    void cancel() override;
    // A copy of the request without its secrets, at every depth: the
    // authorization key, passwords and passphrases, tokens, cookies and the
    // other names the log redaction counts as secret are left out, and the
    // run's key is replaced wherever else it stands.
    virtual QVariantMap redactSecrets(const QVariantMap& request);
    virtual bool isValidRequest(Qk::Net::Http::AbstractHttpRequest* request);
    // Fills properties from the request's credential keys; false with a
    // status and a message when a value is refused (what was copied before
    // stays). Secret values never reach the log.
    virtual bool parseCredentials(const QVariantMap& request, QVariantMap* properties, quint16* status,
                                  QString* message);
    // Sends the headers of every answer, then the status and body (UTF-8).
    virtual void respond(const QByteArray& body, quint16 status);
    // The one way handlers answer: data as a JSON object, with the error
    // object added for every status but 200 and 202 (its message shown as
    // shownText shows a request's text); logged with secrets left out
    // (errors always, successes when log is set and debug logging is on).
    virtual void sendJson(QVariantMap data, quint16 status, const QString& userMessage = QString(), bool log = true);
    // The answer to a change that could not be written to the data file
    // (a full disk, say): 500 with "The <what> could not be saved: <why>".
    // The handler has left its records as they were stored.
    void sendNotStored(const QString& what, const Qk::Core::Error& error);
    static QString notStoredText(const QString& what, const Qk::Core::Error& error);

    // Reads a body that must be one JSON object: "" with object filled when
    // it is one, else what is wrong (and where) in words fit for an answer.
    // The body itself is never repeated: it may hold the key or a password.
    static QString parseObjectBody(const QString& body, QVariantMap* object);

    // What a log line or an answer may repeat of a request's body. Secrets
    // are found by their member names, so only a JSON object is shown: as
    // the handlers read it (escapes resolved, text after it dropped), with
    // the values of secret members masked and the run's key replaced
    // wherever it stands. Any other body is not shown, only its length.
    static QString shownBody(const QString& body);
    // A text taken from a request (a method, a path, a member's value) with
    // its secrets masked and the run's key replaced, in any letter case.
    static QString shownText(const QString& text);

    bool isCancelled() const { return m_cancelled; }
    // True once the handler serves a request of a connection; a handler
    // called directly answers nobody and must end before it returns.
    bool answersAConnection() const { return m_answersAConnection; }
    QString apiVersion() const { return m_apiVersion; }
    void setApiVersion(const QString& version) { m_apiVersion = version; }

    static const QString kContentType;
    static const QString kAllowHeaders;
    // What a preflight allows on a keyed path: the plain headers and the key's.
    static const QString kPreflightHeaders;
    static const QString kAuthorizationKey;  // "authorization_key"

public slots:
    // The handler's own work; it ends by answering through sendJson, or
    // arranges for a later answer.
    virtual void processPath(QString method, QString path, QString requestString) = 0;
    // Admits and processes a request whose body arrived after the handler
    // was created, then emits processDone.
    virtual void processPathHelper(QString method, QString path, QString requestString);

protected:
    // Every request needs the key unless the handler says otherwise.
    virtual Route route(const QString& method, const QString& path) const;

private:
    // The route and key checks, then processPath; false when the request
    // was answered with a refusal instead.
    bool admit(const QString& method, const QString& path, const QString& requestString);
    bool hasValidKey(const QString& requestString);
    // Answers a request whose head alone refuses it (unknown path, wrong
    // method); true when it did.
    bool refusedByHead(const QString& method, const QString& path);
    // Answers a CORS preflight for the path (see the top of this file).
    void answerPreflight(const QString& path, const QString& requestedMethod);
    // The request's "Origin" when the settings list it, else empty.
    static QString listedOrigin(const QString& origin);

    bool m_cancelled = false;
    bool m_answersAConnection = false;
    bool m_anyOrigin = false;
    bool m_bareRefusal = false;  // a refused preflight: no permission headers at all
    QString m_origin;            // the request's "Origin", trimmed
    QString m_echoOrigin;        // the listed origin an admitted request is answered with
    QString m_apiVersion = QStringLiteral("1");
    QString m_authorizationHeader;
};

// Whether presented equals the expected key, compared in constant time for
// keys of the same length; an empty expected key accepts nothing.
bool isSameKey(const QString& presented, const QString& expected);

}  // namespace Core
