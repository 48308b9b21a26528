// Transfer tokens for package downloads.
#include "qk/syndication/TokenLoader.h"

#include "HttpClient.h"
#include "frameworks/api/crateo/CrateoConstants.h"
#include "qk/Logger.h"
#include "qk/QkHttpClient.h"
#include "qk/syndication/LogText.h"
#include "qk/xml/XmlWriter.h"

namespace Qk {
namespace Syndication {

namespace {

QString proxyForLog() { return loggedText(Tavela::Http::HttpClient::proxyUrl().toString()); }

}  // namespace

// ---- url-list ----

QByteArray UrlListSerializer::serialize(const QStringList& urls) {
    m_output.clear();
    Qk::Xml::XmlWriter writer;
    writer.setDelegate(this);
    writer.writeStartElement(QStringLiteral("url-list"));
    writer.writeDefaultNamespace(QString::fromStdString(Tavela::Crateo::V2::kUrlListNamespace));
    for (const QString& url : urls) {
        writer.writeStartElement(QStringLiteral("url"));
        writer.writeAttribute(QStringLiteral("href"), url);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.flush();
    return m_output.toUtf8();
}

void UrlListSerializer::write(Qk::Xml::XmlWriter*, const QString& text) { m_output.append(text); }

// ---- worker ----

TokenThread::TokenThread(const Tavela::Http::HttpRequest& request, const QStringList& urls)
    : m_request(request), m_urls(urls) {}

TokenThread::TokenThread(std::function<Tavela::Http::HttpRequest()> makeRequest, const QStringList& urls)
    : m_makeRequest(std::move(makeRequest)), m_urls(urls) {}

TokenThread::~TokenThread() {
    Qk::Core::logTrace(
        QStringLiteral(
            "TokenThread::~TokenThread():\n  url: %1\n  user: %2\n  proxy: %3\n  status: %4\n  errorString: %5")
            .arg(loggedText(m_request.copyUrl().toString()), QString::fromStdString(m_request.user()), proxyForLog(),
                 QString::number(m_status), m_errorString));
}

void TokenThread::run() {
    if (m_makeRequest) m_request = m_makeRequest();
    const QString url = loggedText(m_request.copyUrl().toString());
    const QString user = QString::fromStdString(m_request.user());
    Qk::Core::logInfo(
        QStringLiteral("Loading token:\n  url: %1\n  user: %2\n  proxy: %3\n").arg(url, user, proxyForLog()));
    Qk::Net::Http::HttpClient client;
    m_token = client.post(m_request, &m_status, &m_errorString);
    // 300 counts as success in this line only; the loader takes 200 alone.
    if (m_status >= 200 && m_status <= 300) {
        Qk::Core::logInfo(QStringLiteral("Token success:\n  url: %1\n  user: %2\n  proxy: %3\n  status: %4\n")
                              .arg(url, user, proxyForLog(), QString::number(m_status)));
    } else {
        // The answer may be a token after all: masked and capped.
        Qk::Core::logError(
            QStringLiteral(
                "Token response:\n  url: %1\n  user: %2\n  proxy: %3\n  status: %4\n  errorString: %5  response: %6")
                .arg(url, user, proxyForLog(), QString::number(m_status), m_errorString, loggedBody(m_token)));
    }
}

// ---- loader ----

const char* const TokenLoader::kUrlListMediaType = "application/vnd.tavela.url-list+xml";
const char* const TokenLoader::kTokenMediaType = "text/plain";

TokenLoader::~TokenLoader() {
    Qk::Core::logTrace(QStringLiteral("TokenLoader::~TokenLoader()"));
    for (TokenThread* t : m_threads) {
        t->disconnect();
        // A running thread is never destroyed: it deletes itself once done.
        // The connection comes before the test, so a worker finishing in
        // between is caught by one or the other.
        connect(t, &QThread::finished, t, &QObject::deleteLater);
        if (t->isFinished()) {
            t->wait();
            delete t;  // drops a deleteLater that may already be posted
        }
    }
    m_threads.clear();
}

void TokenLoader::prepare(Tavela::Http::HttpRequest& request, const QStringList& urls) {
    request.setHeader("Content-Type", kUrlListMediaType);
    request.setHeader("Accept", kTokenMediaType);
    UrlListSerializer serializer;
    const QByteArray body = serializer.serialize(urls);
    request.setBody(std::string(body.constData(), static_cast<size_t>(body.size())));
}

void TokenLoader::load(Tavela::Http::HttpRequest request, const QStringList& urls) {
    Qk::Core::logTrace(QStringLiteral("TokenLoader::load(HttpRequest,QStringList)"));
    prepare(request, urls);
    start(new TokenThread(request, urls));
}

void TokenLoader::load(std::function<Tavela::Http::HttpRequest()> makeRequest, const QStringList& urls) {
    Qk::Core::logTrace(QStringLiteral("TokenLoader::load(maker,QStringList)"));
    start(new TokenThread(
        [makeRequest, urls] {
            Tavela::Http::HttpRequest request = makeRequest();
            prepare(request, urls);
            return request;
        },
        urls));
}

void TokenLoader::load(const QUrl& url, const QString& user, const QString& password, const QString& token,
                       const QStringList& urls, const QMap<QString, QString>& headers) {
    Qk::Core::logTrace(QStringLiteral("TokenLoader::load()"));
    Qk::Net::Http::HttpContext context;
    context.url = url;
    context.user = user;
    context.password = password;
    context.token = token;
    context.headers = headers;
    Qk::Net::Http::HttpClient client;
    start(new TokenThread(client.toHttpRequest(context), urls));
}

QString TokenLoader::loadBlocking(Tavela::Http::HttpRequest request, const QStringList& urls, int* status,
                                  QString* error) {
    prepare(request, urls);
    Qk::Net::Http::HttpClient client;
    return client.post(request, status, error);
}

void TokenLoader::start(TokenThread* thread) {
    connect(thread, &QThread::finished, this, &TokenLoader::onThreadFinished, Qt::QueuedConnection);
    m_threads.append(thread);
    thread->start();
}

void TokenLoader::abort() {
    Qk::Core::logTrace(QStringLiteral("TokenLoader::abort()"));
    for (TokenThread* t : m_threads) t->setAborted();
}

void TokenLoader::onThreadFinished() {
    Qk::Core::logTrace(QStringLiteral("TokenLoader::onThreadFinished()"));
    // Matched by address before anything is read through it: the sender of a
    // queued notification may already be gone when it is not one of ours.
    const QObject* from = sender();
    TokenThread* thread = nullptr;
    for (TokenThread* t : m_threads)
        if (t == from) thread = t;
    if (!thread) return;
    const bool report = !thread->isAborted();
    const bool success = thread->status() == 200 && !thread->token().isEmpty();
    const QString text = success ? thread->token() : thread->errorString();
    m_threads.removeOne(thread);
    thread->disconnect();
    thread->wait();  // the finished signal can arrive before the thread is wholly done
    delete thread;
    // Reported last: a receiver may delete this loader.
    if (!report) return;
    if (success)
        emit loaded(text);
    else
        emit error(text);
}

}  // namespace Syndication
}  // namespace Qk

#include "moc_TokenLoader.cpp"
