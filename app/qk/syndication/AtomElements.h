// The small parts of the Atom model: persons (authors and contributors),
// the package recipient, content, links, categories and the generator. Each
// is the handler of its own element while a feed is read.
//
// Thread rule: an object is built and read by one thread at a time.
#pragma once

#include <QObject>
#include <QString>

#include "qk/xml/Xml.h"

namespace Qk {
namespace Syndication {

class AtomPerson : public QObject, public Qk::Xml::IXmlDeserializer {
    Q_OBJECT
public:
    AtomPerson() = default;

    virtual QString id() const { return m_id; }
    virtual QString name() const { return m_name; }
    virtual QString uri() const { return m_uri; }
    virtual QString email() const { return m_email; }
    virtual QString type() const { return m_type; }
    virtual void setId(const QString& id) { m_id = id; }
    virtual void setName(const QString& name) { m_name = name; }
    virtual void setUri(const QString& uri) { m_uri = uri; }
    virtual void setEmail(const QString& email) { m_email = email; }
    virtual void setType(const QString& type) { m_type = type; }

    // Every element inside a person is read by the person itself.
    Qk::Xml::IXmlDeserializer* childDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                 const QStringRef& name,
                                                 const QXmlStreamAttributes& attributes) override;
    // "name", "uri" and "email" in the Atom namespace, at any depth.
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
    void startElement(Qk::Xml::XmlReader* reader, const QXmlStreamAttributes& attributes) override;
    void characters(Qk::Xml::XmlReader* reader, const QStringRef& text) override;

protected:
    // Sets the field that a "name", "uri" or "email" element of the given
    // namespace names; always empties the text buffer.
    void endField(const QString& fieldNamespace, const QStringRef& namespaceUri, const QStringRef& name);

private:
    QString m_id;
    QString m_name;
    QString m_uri;
    QString m_email;
    QString m_type;
    QString m_text;
};

// The recipient of a package: a person whose fields are in the package
// namespace.
class AtomPackageTo : public AtomPerson {
    Q_OBJECT
public:
    AtomPackageTo() = default;
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
};

class AtomContent : public QObject, public Qk::Xml::IXmlDeserializer {
    Q_OBJECT
public:
    AtomContent() = default;

    QString type() const { return m_type; }
    QString src() const { return m_src; }
    QString value() const { return m_value; }
    void setValue(const QString& value) { m_value = value; }

    // Markup inside content is skipped, text and all.
    Qk::Xml::IXmlDeserializer* childDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                 const QStringRef& name,
                                                 const QXmlStreamAttributes& attributes) override;
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
    void startElement(Qk::Xml::XmlReader* reader, const QXmlStreamAttributes& attributes) override;
    void characters(Qk::Xml::XmlReader* reader, const QStringRef& text) override;

private:
    QString m_type = QStringLiteral("text");
    QString m_src;
    QString m_value;
    QString m_text;
};

class AtomLink : public QObject, public Qk::Xml::IXmlDeserializer {
    Q_OBJECT
public:
    AtomLink() = default;

    QString href() const { return m_href; }
    // "alternate" unless the element named another.
    QString rel() const { return m_rel; }
    QString type() const { return m_type; }
    QString hreflang() const { return m_hreflang; }
    QString title() const { return m_title; }
    quint64 length() const { return m_length; }

    Qk::Xml::IXmlDeserializer* childDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                 const QStringRef& name,
                                                 const QXmlStreamAttributes& attributes) override;
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
    void startElement(Qk::Xml::XmlReader* reader, const QXmlStreamAttributes& attributes) override;
    void characters(Qk::Xml::XmlReader* reader, const QStringRef& text) override;

private:
    QString m_href;
    QString m_rel = QStringLiteral("alternate");
    QString m_type;
    QString m_hreflang;
    QString m_title;
    quint64 m_length = 0;
};

class AtomCategory : public QObject, public Qk::Xml::IXmlDeserializer {
    Q_OBJECT
public:
    AtomCategory() = default;

    QString term() const { return m_term; }
    QString scheme() const { return m_scheme; }
    QString label() const { return m_label; }

    Qk::Xml::IXmlDeserializer* childDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                 const QStringRef& name,
                                                 const QXmlStreamAttributes& attributes) override;
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
    void startElement(Qk::Xml::XmlReader* reader, const QXmlStreamAttributes& attributes) override;
    void characters(Qk::Xml::XmlReader* reader, const QStringRef& text) override;

private:
    QString m_term;
    QString m_scheme;
    QString m_label;
};

class AtomGenerator : public QObject, public Qk::Xml::IXmlDeserializer {
    Q_OBJECT
public:
    AtomGenerator() = default;

    QString uri() const { return m_uri; }
    QString version() const { return m_version; }
    QString value() const { return m_value; }

    Qk::Xml::IXmlDeserializer* childDeserializer(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri,
                                                 const QStringRef& name,
                                                 const QXmlStreamAttributes& attributes) override;
    void endElement(Qk::Xml::XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) override;
    void startElement(Qk::Xml::XmlReader* reader, const QXmlStreamAttributes& attributes) override;
    void characters(Qk::Xml::XmlReader* reader, const QStringRef& text) override;

private:
    QString m_uri;
    QString m_version;
    QString m_value;
    QString m_text;
};

// A decimal unsigned 64-bit number, or 0 when the text is not one.
quint64 decimalOrZero(const QString& text);

}  // namespace Syndication
}  // namespace Qk
