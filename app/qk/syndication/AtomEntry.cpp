// One entry of an Atom feed.
#include "qk/syndication/AtomEntry.h"

#include "qk/syndication/AtomNamespaces.h"
#include "qk/xml/XmlReader.h"

namespace Qk {
namespace Syndication {

using Qk::Xml::IXmlDeserializer;
using Qk::Xml::IXmlPayload;
using Qk::Xml::XmlReader;

namespace {
// These are compared with a link's rel exactly, including case.
const QLatin1String kAlternate("alternate");
const QLatin1String kEnclosure("enclosure");
const QLatin1String kPackage("package");
}  // namespace

AtomEntry::AtomEntry(QObject* parent) : AbstractEntry(parent) {}

// The entry owns its parts through plain pointers. Those made in childDeserializer get no QObject
// parent, so nothing else would free them. Pointers handed out by the getters end with the entry.
AtomEntry::~AtomEntry() {
    delete m_content;
    qDeleteAll(m_links);
    qDeleteAll(m_authors);
    qDeleteAll(m_contributors);
    qDeleteAll(m_categories);
    delete m_packageTo;
    qDeleteAll(m_extensions);
}

QString AtomEntry::content() const { return m_content ? m_content->value() : QString(); }

// The first matching link wins. One without a rel attribute counts too, because AtomLink starts as
// "alternate".
QString AtomEntry::link() const {
    for (const AtomLink* l : m_links)
        if (l->rel() == kAlternate) return l->href();
    return QString();
}

QStringList AtomEntry::enclosures() const {
    QStringList hrefs;
    for (const AtomLink* l : m_links)
        if (l->rel() == kEnclosure) hrefs.append(l->href());
    return hrefs;
}

// This is the first author's email, not the name, and it is empty when that author gave none, even
// if a later author did.
QString AtomEntry::author() const { return m_authors.isEmpty() ? QString() : m_authors.first()->email(); }

QStringList AtomEntry::categories() const {
    QStringList terms;
    for (const AtomCategory* c : m_categories) terms.append(c->term());
    return terms;
}

QString AtomEntry::packageToEmail() const { return m_packageTo ? m_packageTo->email() : QString(); }

// The list is new but the links still belong to the entry, so callers must not delete them.
QList<AtomLink*> AtomEntry::atomEnclosures() const {
    QList<AtomLink*> links;
    for (AtomLink* l : m_links)
        if (l->rel() == kEnclosure) links.append(l);
    return links;
}

QString AtomEntry::packageLink() const {
    for (const AtomLink* l : m_links)
        if (l->rel() == kPackage) return l->href();
    return QString();
}

// Both namespace and element name must match exactly. The first match is returned, still owned by
// the entry, or null when there is none.
IXmlPayload* AtomEntry::extension(const QString& namespaceUri, const QString& elementName) const {
    for (IXmlPayload* p : m_extensions)
        if (p->namespaceUri() == namespaceUri && p->elementName() == elementName) return p;
    return nullptr;
}

QList<IXmlPayload*> AtomEntry::extensions(const QString& namespaceUri, const QString& elementName) const {
    QList<IXmlPayload*> found;
    for (IXmlPayload* p : m_extensions)
        if (p->namespaceUri() == namespaceUri && p->elementName() == elementName) found.append(p);
    return found;
}

// Takes ownership and frees the previous recipient. Without the check for the same pointer,
// setting the current recipient again would delete it and keep a dangling pointer.
void AtomEntry::setPackageTo(AtomPackageTo* recipient) {
    if (recipient == m_packageTo) return;
    delete m_packageTo;
    m_packageTo = recipient;
}

void AtomEntry::setAuthors(const QList<AtomPerson*>& authors) {
    // With old authors p and q and new ones q and r, p is deleted, q survives and r becomes owned
    // by the entry.
    for (AtomPerson* p : m_authors)
        if (!authors.contains(p)) delete p;  // a person kept in the new list stays alive
    m_authors = authors;
}

void AtomEntry::setContent(AtomContent* content) {
    if (content == m_content) return;
    delete m_content;
    m_content = content;
}

QString AtomEntry::namespaceUri() const { return atomNamespace(); }

QString AtomEntry::elementName() const { return QStringLiteral("entry"); }

void AtomEntry::serialize(Qk::Xml::XmlWriter*) {}

// Picks the reader for a child element. Each part is attached to the entry before it is returned,
// so it has an owner even if reading stops halfway. Links, authors, contributors and categories
// add up, while a second "content" or "to" replaces and deletes the first.
IXmlDeserializer* AtomEntry::childDeserializer(XmlReader*, const QStringRef& namespaceUri, const QStringRef& name,
                                               const QXmlStreamAttributes&) {
    const bool atom = namespaceUri == atomNamespace();
    if (atom && name == QLatin1String("content")) {
        auto* content = new AtomContent();
        setContent(content);
        return content;
    }
    if (atom && name == QLatin1String("link")) {
        auto* link = new AtomLink();
        addLink(link);
        return link;
    }
    if (atom && name == QLatin1String("author")) {
        auto* person = new AtomPerson();
        addAuthor(person);
        return person;
    }
    if (namespaceUri == packageNamespace() && name == QLatin1String("to")) {
        auto* recipient = new AtomPackageTo();
        setPackageTo(recipient);
        return recipient;
    }
    if (atom && name == QLatin1String("contributor")) {
        auto* person = new AtomPerson();
        addContributor(person);
        return person;
    }
    if (atom && name == QLatin1String("category")) {
        auto* category = new AtomCategory();
        addCategory(category);
        return category;
    }
    // Other elements are read by the entry itself: their text lands in m_text and their end tag in
    // endElement.
    return this;
}

void AtomEntry::endElement(XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) {
    // Only direct Atom children of the entry set a field. An "id" nested in another element, such
    // as "source", has a different parent and must not overwrite the entry's own id. The "this->"
    // is needed because the parameter hides the method of the same name.
    const bool directAtomChild = namespaceUri == atomNamespace() &&
                                 reader->parentNamespaceUri() == this->namespaceUri() &&
                                 reader->parentName() == elementName();
    const QString text = directAtomChild ? m_text.trimmed() : QString();
    // The buffer is emptied before the early return, so text of a skipped or nested element does
    // not leak into the next field.
    m_text.clear();
    if (!directAtomChild) return;
    // Dates are read as ISO 8601, and text that does not parse gives an invalid QDateTime. A
    // "sequence_id" that is not a decimal number becomes 0.
    if (name == QLatin1String("id"))
        setId(text);
    else if (name == QLatin1String("title"))
        setTitle(text);
    else if (name == QLatin1String("summary"))
        setSummary(text);
    else if (name == QLatin1String("rights"))
        setRights(text);
    else if (name == QLatin1String("published"))
        setPublished(QDateTime::fromString(text, Qt::ISODate));
    else if (name == QLatin1String("updated"))
        setUpdated(QDateTime::fromString(text, Qt::ISODate));
    else if (name == QLatin1String("sequence_id"))
        setSequenceId(static_cast<qint64>(decimalOrZero(text)));
}

void AtomEntry::startElement(XmlReader*, const QXmlStreamAttributes&) {}

void AtomEntry::characters(XmlReader*, const QStringRef& text) { m_text.append(text); }

}  // namespace Syndication
}  // namespace Qk

#include "moc_AtomEntry.cpp"
