// The feed loader and the credential test.
#include "qk/syndication/AtomLoader.h"

#include "HttpClient.h"
#include "qk/Logger.h"
#include "qk/QkHttpClient.h"
#include "qk/syndication/AtomNamespaces.h"
#include "qk/syndication/LogText.h"

namespace Qk {
namespace Syndication {

using Qk::Xml::IXmlDeserializer;
using Qk::Xml::XmlReader;

const char* const AtomLoader::kAtomMediaType = "application/atom+xml";
const char* const AtomLoader::kDiscoveryMediaType = "application/xrds+xml";

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The proxy the blocking client currently uses, for the log lines only.
QString proxyForLog() { return loggedText(Tavela::Http::HttpClient::proxyUrl().toString()); }

// The texts a failed request leaves for its caller.
void setFailureText(int status, QString* error) {
    if (status == 401)
        *error = QStringLiteral("Invalid credentials.");
    else if (error->isEmpty())
        *error = QStringLiteral("Server responded with status: %1").arg(status);
}

}  // namespace

AtomLoader::~AtomLoader() {
    delete m_reader.data();
    delete m_feed.data();
}

QList<AtomEntry*> AtomLoader::loadBlocking(Tavela::Http::HttpRequest request, int* status, QString* error) {
    if (status) *status = 0;
    if (error) error->clear();
    int code = 0;
    QString text;
    request.setHeader("Accept", kAtomMediaType);
    Qk::Net::Http::HttpClient client;
    const QString body = client.get(request, &code, &text);
    const QString url = loggedText(request.copyUrl().toString());
    const QString user = QString::fromStdString(request.user());
    QList<AtomEntry*> entries;

    if (!isSuccess(code)) {
        Qk::Core::logError(QStringLiteral("AtomLoader - loadBlocking Response status %1for %2@%3. proxy: %4. %5, %6")
                               .arg(code)
                               .arg(user, url, proxyForLog(), text, loggedBody(body)));
        setFailureText(code, &text);
    } else {
        // The whole body only at trace level; both lines masked, since feeds
        // carry drex URLs with passwords and tokens.
        const int threshold = Qk::Core::Logger::instance()->threshold();
        if (threshold <= Qk::Core::LevelInfo)
            Qk::Core::logInfo(
                QStringLiteral("\n----- Atom feed: %1 -----\n%2\n----- End feed -----").arg(url, loggedBody(body)));
        if (threshold <= Qk::Core::LevelTrace && static_cast<size_t>(body.size()) > Tavela::Foundation::kLogBodyCap)
            Qk::Core::logTrace(QStringLiteral("\n----- Whole Atom feed: %1 -----\n%2\n----- End feed -----")
                                   .arg(url, loggedText(body)));
        if (!body.isEmpty() && !parse(body, &entries)) {
            Qk::Core::logError(
                QStringLiteral("Could not parse feed from %1 for user %2:\n%3").arg(url, user, loggedBody(body)));
            code = 404;
        }
    }
    if (status) *status = code;
    if (error) *error = text;
    return entries;
}

bool AtomLoader::parse(const QString& body, QList<AtomEntry*>* entries) {
    delete m_reader.data();
    m_reader = new XmlReader();
    m_reader->setDelegate(this);
    m_reader->addData(body.toUtf8());
    m_reader->parse();

    // The feed does not own its entries: when the reader destroys an
    // incomplete feed, the entries it had completed are freed here.
    QList<QPointer<AtomEntry>> built;
    if (m_feed)
        for (AtomEntry* e : m_feed->atomEntries()) built.append(e);
    delete m_reader.data();  // destroys whatever is still open, an incomplete feed included

    if (m_feed) {
        *entries = m_feed->atomEntries();
        delete m_feed.data();
        return true;
    }
    for (const QPointer<AtomEntry>& e : built) delete e.data();
    return false;
}

IXmlDeserializer* AtomLoader::rootDeserializer(XmlReader*, const QStringRef& namespaceUri, const QStringRef& name,
                                               const QXmlStreamAttributes&) {
    if (namespaceUri != atomNamespace() || name != QLatin1String("feed")) return nullptr;
    delete m_feed.data();
    m_feed = new AtomFeed();
    return m_feed.data();
}

void AtomLoader::documentFinished(XmlReader*) {}

void AtomLoader::parseError(XmlReader*, int, const QString&) {}

bool AtomLoader::testCredentials(const QUrl& url, const QString& user, const QString& password, const QString& token,
                                 const QMap<QString, QString>& headers, int* status, QString* error) {
    if (status) *status = 0;
    if (error) error->clear();
    Qk::Net::Http::HttpContext context;
    context.url = url;
    context.user = user;
    context.password = password;
    context.token = token;
    context.headers = headers;
    Qk::Net::Http::HttpClient client;
    Tavela::Http::HttpRequest request = client.toHttpRequest(context);

    int code = 0;
    QString text;
    request.setHeader("Accept", kDiscoveryMediaType);
    const QString body = client.get(request, &code, &text);
    const bool ok = isSuccess(code);
    if (!ok) {
        Qk::Core::logError(
            QStringLiteral("AtomLoader - Test Credentials Response status %1for %2@%3. proxy: %4. %5, %6")
                .arg(code)
                .arg(user, loggedText(request.copyUrl().toString()), proxyForLog(), text, loggedBody(body)));
        setFailureText(code, &text);
    }
    if (status) *status = code;
    if (error) *error = text;
    return ok;
}

}  // namespace Syndication
}  // namespace Qk

#include "moc_AtomLoader.cpp"
