// Transfer tokens for package downloads: the url-list document of the
// files a transfer will fetch, the worker thread that POSTs it, and the
// loader that starts workers and reports each answer through a signal.
//
// Thread rule: a loader lives on the thread that created it; its signals,
// onThreadFinished and the worker list are only touched there. Each worker
// runs its request on its own thread with its own copy of the request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <functional>

#include "HttpRequest.h"
#include "qk/xml/Xml.h"

namespace Qk {
namespace Syndication {

// Writes the url-list document: no declaration, no white space, a root
// "url-list" in the url-list namespace and one empty "url" per URL.
class UrlListSerializer : public QObject, public Qk::Xml::IXmlWriterDelegate {
    Q_OBJECT
public:
    UrlListSerializer() = default;

    // The document in UTF-8.
    QByteArray serialize(const QStringList& urls);
    void write(Qk::Xml::XmlWriter* writer, const QString& text) override;

private:
    QString m_output;
};

class TokenThread : public QThread {
    Q_OBJECT
public:
    TokenThread(const Tavela::Http::HttpRequest& request, const QStringList& urls);
    // The request is made on the thread, before it is sent.
    TokenThread(std::function<Tavela::Http::HttpRequest()> makeRequest, const QStringList& urls);
    ~TokenThread() override;

    // Read once the thread has finished.
    virtual int status() const { return m_status; }
    virtual QString token() const { return m_token; }
    virtual QString errorString() const { return m_errorString; }

    // Set and read on the loader's thread only.
    bool isAborted() const { return m_aborted; }
    void setAborted() { m_aborted = true; }

protected:
    void run() override;

private:
    int m_status = 0;
    QString m_token;  // the answer text
    QString m_errorString;
    std::function<Tavela::Http::HttpRequest()> m_makeRequest;
    Tavela::Http::HttpRequest m_request;
    QStringList m_urls;  // kept with the request; the worker does not send it
    bool m_aborted = false;
};

class TokenLoader : public QObject {
    Q_OBJECT
public:
    static const char* const kUrlListMediaType;  // "Content-Type" of the url-list
    static const char* const kTokenMediaType;    // "Accept": the token comes as plain text

    TokenLoader() = default;
    // Finished workers are destroyed; running ones are disconnected and
    // delete themselves when they finish.
    ~TokenLoader() override;

    // Starts a token request for the URLs on a worker and returns at once;
    // the answer arrives through loaded or error on this loader's thread.
    virtual void load(Tavela::Http::HttpRequest request, const QStringList& urls);
    // The same with the request made on the worker by makeRequest: its
    // credentials may wait on a sign-on provider.
    virtual void load(std::function<Tavela::Http::HttpRequest()> makeRequest, const QStringList& urls);
    // A worker for a request built from the values, sent as it is: no media
    // type headers and no url-list body.
    virtual void load(const QUrl& url, const QString& user, const QString& password, const QString& token,
                      const QStringList& urls, const QMap<QString, QString>& headers);
    // The same request as load, on the calling thread: the answer text, with
    // status and error as the HTTP adapter left them; no log, no signal.
    virtual QString loadBlocking(Tavela::Http::HttpRequest request, const QStringList& urls, int* status,
                                 QString* error);
    // The running workers go on, but their answers are dropped.
    virtual void abort();

    // The workers not yet reported, oldest first.
    QList<TokenThread*> workers() const { return m_threads; }

public slots:
    virtual void onThreadFinished();

signals:
    void loaded(const QString& token);
    void error(const QString& errorString);

private:
    static void prepare(Tavela::Http::HttpRequest& request, const QStringList& urls);
    void start(TokenThread* thread);

    QList<TokenThread*> m_threads;
};

}  // namespace Syndication
}  // namespace Qk
