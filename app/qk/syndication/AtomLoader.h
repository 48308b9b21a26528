// Fetches an inbox feed with one blocking GET and turns it into entries of
// the Atom model; and the static credential test against the discovery
// document.
//
// Thread rule: one loader serves one thread; both calls block that thread
// for the whole request.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "HttpRequest.h"
#include "qk/syndication/AtomEntry.h"
#include "qk/syndication/AtomFeed.h"
#include "qk/xml/XmlReader.h"

namespace Qk {
namespace Syndication {

class AtomLoader : public QObject, public Qk::Xml::IXmlReaderDelegate {
    Q_OBJECT
public:
    AtomLoader() = default;
    ~AtomLoader() override;

    static const char* const kAtomMediaType;       // "Accept" of a feed load
    static const char* const kDiscoveryMediaType;  // "Accept" of a credential test

    // The feed's entries in document order, owned by the caller. Only the
    // loader's copy of the request gets the "Accept" header.
    QList<AtomEntry*> loadBlocking(Tavela::Http::HttpRequest request, int* status, QString* error);

    // True for any 2xx answer to a discovery request; the body is not read.
    static bool testCredentials(const QUrl& url, const QString& user, const QString& password, const QString& token,
                                const QMap<QString, QString>& headers, int* status, QString* error);

    // Creates the feed for an Atom "feed" root; ignores any other document.
    Qk::Xml::IXmlDeserializer* rootDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                const QStringRef& name,
                                                const QXmlStreamAttributes& attributes) override;
    void documentFinished(Qk::Xml::XmlReader* reader) override;
    void parseError(Qk::Xml::XmlReader* reader, int code, const QString& message) override;

private:
    // The entries of a complete feed in body; none otherwise.
    bool parse(const QString& body, QList<AtomEntry*>* entries);

    QPointer<Qk::Xml::XmlReader> m_reader;
    QPointer<AtomFeed> m_feed;
};

}  // namespace Syndication
}  // namespace Qk
