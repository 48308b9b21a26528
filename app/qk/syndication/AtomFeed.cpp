// An Atom feed.
#include "qk/syndication/AtomFeed.h"

#include "qk/syndication/AtomNamespaces.h"
#include "qk/xml/XmlReader.h"

namespace Qk {
namespace Syndication {

using Qk::Xml::IXmlDeserializer;
using Qk::Xml::XmlReader;

AtomFeed::AtomFeed(QObject* parent) : AbstractFeed(parent) {}

AtomFeed::~AtomFeed() {
    qDeleteAll(m_links);
    qDeleteAll(m_authors);
    qDeleteAll(m_contributors);
    qDeleteAll(m_categories);
    delete m_generator;
}

QString AtomFeed::link() const { return link(QStringLiteral("alternate")); }

QString AtomFeed::link(const QString& rel) const {
    const QString wanted = rel.toLower();
    for (const AtomLink* l : m_links)
        if (l->rel().toLower() == wanted) return l->href();
    return QString();
}

QList<AbstractEntry*> AtomFeed::entries() const {
    QList<AbstractEntry*> all;
    all.reserve(m_entries.size());
    for (AtomEntry* e : m_entries) all.append(e);
    return all;
}

IXmlDeserializer* AtomFeed::childDeserializer(XmlReader*, const QStringRef& namespaceUri, const QStringRef& name,
                                              const QXmlStreamAttributes&) {
    if (namespaceUri != atomNamespace()) return this;
    if (name == QLatin1String("entry")) {
        auto* entry = new AtomEntry();
        m_entries.append(entry);
        return entry;
    }
    if (name == QLatin1String("link")) {
        auto* link = new AtomLink();
        m_links.append(link);
        return link;
    }
    if (name == QLatin1String("author")) {
        auto* person = new AtomPerson();
        m_authors.append(person);
        return person;
    }
    if (name == QLatin1String("contributor")) {
        auto* person = new AtomPerson();
        m_contributors.append(person);
        return person;
    }
    if (name == QLatin1String("category")) {
        auto* category = new AtomCategory();
        m_categories.append(category);
        return category;
    }
    if (name == QLatin1String("generator")) {
        delete m_generator;
        m_generator = new AtomGenerator();
        return m_generator;
    }
    return this;
}

void AtomFeed::endElement(XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) {
    const QString& atom = atomNamespace();
    const bool directAtomChild =
        namespaceUri == atom && reader->parentNamespaceUri() == atom && reader->parentName() == QLatin1String("feed");
    const QString text = directAtomChild ? m_text.trimmed() : QString();
    m_text.clear();
    if (!directAtomChild) return;
    if (name == QLatin1String("id"))
        m_id = text;
    else if (name == QLatin1String("title"))
        m_title = text;
    else if (name == QLatin1String("subtitle"))
        m_subtitle = text;
    else if (name == QLatin1String("icon"))
        m_icon = text;
    else if (name == QLatin1String("logo"))
        m_logo = text;
    else if (name == QLatin1String("rights"))
        m_rights = text;
    else if (name == QLatin1String("updated"))
        m_updated = QDateTime::fromString(text, Qt::ISODate);
}

void AtomFeed::startElement(XmlReader*, const QXmlStreamAttributes&) {}

void AtomFeed::characters(XmlReader*, const QStringRef& text) { m_text.append(text); }

}  // namespace Syndication
}  // namespace Qk

#include "moc_AtomFeed.cpp"
