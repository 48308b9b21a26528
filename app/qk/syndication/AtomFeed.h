// An Atom feed as the package-exchange server delivers its inbox feeds, and
// the abstract feed that the inbox processing reads. The feed owns its
// links, persons, categories and generator but not its entries: whoever
// takes the entries destroys them.
//
// Thread rule: a feed is built and read by one thread at a time.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "qk/syndication/AtomElements.h"
#include "qk/syndication/AtomEntry.h"
#include "qk/xml/Xml.h"

namespace Qk {
namespace Syndication {

class AbstractFeed : public QObject {
    Q_OBJECT
public:
    explicit AbstractFeed(QObject* parent = nullptr) : QObject(parent) {}

    virtual QString title() const = 0;
    virtual QString subtitle() const = 0;
    virtual QString icon() const = 0;
    virtual QString link() const = 0;
    virtual QList<AbstractEntry*> entries() const = 0;
};

class AtomFeed : public AbstractFeed, public Qk::Xml::IXmlDeserializer {
    Q_OBJECT
public:
    explicit AtomFeed(QObject* parent = nullptr);
    ~AtomFeed() override;

    QString title() const override { return m_title; }
    QString subtitle() const override { return m_subtitle; }
    QString icon() const override { return m_icon; }
    // The alternate link, its rel compared ignoring case.
    QString link() const override;
    QList<AbstractEntry*> entries() const override;

    // The entries in document order; the feed does not own them.
    QList<AtomEntry*> atomEntries() const { return m_entries; }
    // The href of the first link whose rel equals rel ignoring case.
    QString link(const QString& rel) const;

    QString id() const { return m_id; }
    QString logo() const { return m_logo; }
    QString rights() const { return m_rights; }
    QDateTime updated() const { return m_updated; }
    AtomGenerator* generator() const { return m_generator; }
    QList<AtomLink*> atomLinks() const { return m_links; }
    QList<AtomPerson*> authors() const { return m_authors; }
    QList<AtomPerson*> contributors() const { return m_contributors; }
    QList<AtomCategory*> categories() const { return m_categories; }

    Qk::Xml::IXmlDeserializer* childDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                 const QStringRef& name,
                                                 const QXmlStreamAttributes& attributes) override;
    // Reads only the feed's direct Atom children.
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
    void startElement(Qk::Xml::XmlReader* reader, const QXmlStreamAttributes& attributes) override;
    void characters(Qk::Xml::XmlReader* reader, const QStringRef& text) override;

private:
    QString m_id;
    QString m_title;
    QString m_subtitle;
    QList<AtomLink*> m_links;
    QList<AtomEntry*> m_entries;
    QString m_icon;
    QString m_logo;
    QList<AtomPerson*> m_authors;
    QList<AtomPerson*> m_contributors;
    QList<AtomCategory*> m_categories;
    QDateTime m_updated;
    QString m_rights;
    AtomGenerator* m_generator = nullptr;
    QString m_text;
};

}  // namespace Syndication
}  // namespace Qk
