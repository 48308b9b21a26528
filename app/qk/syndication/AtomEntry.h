// One entry of an Atom feed (one package of an inbox feed) and the abstract
// entry that the inbox processing reads. The entry owns everything it holds:
// content, links, persons, categories, the package recipient and extension
// payloads.
//
// Thread rule: an entry is built and read by one thread at a time.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "qk/syndication/AtomElements.h"
#include "qk/xml/Xml.h"

namespace Qk {
namespace Syndication {

class AbstractEntry : public QObject {
    Q_OBJECT
public:
    explicit AbstractEntry(QObject* parent = nullptr) : QObject(parent) {}

    virtual QString id() const = 0;
    virtual QString title() const = 0;
    virtual QString content() const = 0;
    virtual QString link() const = 0;
    virtual QStringList enclosures() const = 0;
    virtual QString author() const = 0;
    virtual QStringList categories() const = 0;
    virtual QDateTime published() const = 0;
    virtual QDateTime updated() const = 0;
};

class AtomEntry : public AbstractEntry, public Qk::Xml::IXmlPayload {
    Q_OBJECT
public:
    explicit AtomEntry(QObject* parent = nullptr);
    ~AtomEntry() override;

    QString id() const override { return m_id; }
    QString title() const override { return m_title; }
    // The content's value; empty without content.
    QString content() const override;
    // The first link whose rel is exactly "alternate".
    QString link() const override;
    QStringList enclosures() const override;
    // The first author's e-mail address (not the name).
    QString author() const override;
    QStringList categories() const override;
    QDateTime published() const override { return m_published; }
    QDateTime updated() const override { return m_updated; }

    virtual QString packageToEmail() const;
    virtual AtomPackageTo* packageTo() const { return m_packageTo; }
    virtual QString summary() const { return m_summary; }
    virtual QList<AtomLink*> atomLinks() const { return m_links; }
    virtual QList<AtomLink*> atomEnclosures() const;
    virtual QString packageLink() const;
    virtual AtomPerson* atomAuthor() const { return m_authors.isEmpty() ? nullptr : m_authors.first(); }
    virtual QList<AtomPerson*> atomAuthors() const { return m_authors; }
    virtual QList<AtomPerson*> atomContributors() const { return m_contributors; }
    virtual QList<AtomCategory*> atomCategories() const { return m_categories; }
    virtual QString rights() const { return m_rights; }
    virtual qint64 sequenceId() const { return m_sequenceId; }
    virtual Qk::Xml::IXmlPayload* extension(const QString& namespaceUri, const QString& elementName) const;
    virtual QList<Qk::Xml::IXmlPayload*> extensions() const { return m_extensions; }
    virtual QList<Qk::Xml::IXmlPayload*> extensions(const QString& namespaceUri, const QString& elementName) const;
    virtual void setId(const QString& id) { m_id = id; }
    virtual void setTitle(const QString& title) { m_title = title; }
    // Takes the recipient; the previous one is destroyed.
    virtual void setPackageTo(AtomPackageTo* recipient);
    virtual void setSummary(const QString& summary) { m_summary = summary; }
    virtual void setPublished(const QDateTime& published) { m_published = published; }
    virtual void setUpdated(const QDateTime& updated) { m_updated = updated; }
    virtual void setRights(const QString& rights) { m_rights = rights; }
    virtual void setSequenceId(qint64 sequenceId) { m_sequenceId = sequenceId; }
    // Destroys every current author, then takes the list.
    virtual void setAuthors(const QList<AtomPerson*>& authors);
    virtual void addExtension(Qk::Xml::IXmlPayload* payload) { m_extensions.append(payload); }
    // Destroys the current content, then takes the new one.
    virtual void setContent(AtomContent* content);
    virtual void addLink(AtomLink* link) { m_links.append(link); }
    virtual void addAuthor(AtomPerson* person) { m_authors.append(person); }
    virtual void addContributor(AtomPerson* person) { m_contributors.append(person); }
    virtual void addCategory(AtomCategory* category) { m_categories.append(category); }

    // The Atom "entry" element.
    QString namespaceUri() const override;
    QString elementName() const override;
    // An entry is never written back.
    void serialize(Qk::Xml::XmlWriter* writer) override;

    Qk::Xml::IXmlDeserializer* childDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                 const QStringRef& name,
                                                 const QXmlStreamAttributes& attributes) override;
    // Reads only the entry's direct Atom children; the text buffer is
    // emptied at every end, so text of deeper elements is dropped.
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
    void startElement(Qk::Xml::XmlReader* reader, const QXmlStreamAttributes& attributes) override;
    void characters(Qk::Xml::XmlReader* reader, const QStringRef& text) override;

private:
    QString m_id;
    QString m_title;
    QString m_summary;
    AtomContent* m_content = nullptr;
    QList<AtomLink*> m_links;
    QList<AtomPerson*> m_authors;
    QList<AtomPerson*> m_contributors;
    QList<AtomCategory*> m_categories;
    QDateTime m_published;
    QDateTime m_updated;
    QString m_rights;
    qint64 m_sequenceId = 0;
    AtomPackageTo* m_packageTo = nullptr;
    QList<Qk::Xml::IXmlPayload*> m_extensions;
    QString m_text;
};

}  // namespace Syndication
}  // namespace Qk
