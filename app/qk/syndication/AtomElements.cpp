// The small parts of the Atom model.
#include "qk/syndication/AtomElements.h"

#include "qk/syndication/AtomNamespaces.h"

namespace Qk {
namespace Syndication {

using Qk::Xml::IXmlDeserializer;
using Qk::Xml::XmlReader;

// The whole text must be a number in base 10. "1024" gives 1024, while empty text, "-1", "0x10",
// "12 KB" and a value over 64 bits give 0. A caller cannot tell a real 0 from a failure.
quint64 decimalOrZero(const QString& text) {
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

// ---- persons ----

IXmlDeserializer* AtomPerson::childDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                                const QXmlStreamAttributes&) {
    // Returning itself means that the end of each nested element arrives in endElement, which is
    // where the fields are set.
    return this;
}

void AtomPerson::endField(const QString& fieldNamespace, const QStringRef& namespaceUri, const QStringRef& name) {
    if (namespaceUri == fieldNamespace) {
        // The buffer also holds the line breaks and indentation before the element, since nothing
        // clears it at a start tag. Trimming removes them.
        const QString value = m_text.trimmed();
        if (name == QLatin1String("name"))
            setName(value);
        else if (name == QLatin1String("uri"))
            setUri(value);
        else if (name == QLatin1String("email"))
            setEmail(value);
    }
    // Cleared for unknown elements too, or their text would run into the next field:
    // "<x>foo</x><name>bar</name>" would give the name "foobar".
    m_text.clear();
}

void AtomPerson::endElement(XmlReader*, const QStringRef& namespaceUri, const QStringRef& name) {
    endField(atomNamespace(), namespaceUri, name);
}

void AtomPerson::startElement(XmlReader*, const QXmlStreamAttributes&) {}

// Text is appended because the reader may deliver one element's text in several pieces.
void AtomPerson::characters(XmlReader*, const QStringRef& text) { m_text.append(text); }

void AtomPackageTo::endElement(XmlReader*, const QStringRef& namespaceUri, const QStringRef& name) {
    // Only the namespace differs from a plain person, so an Atom "email" inside the recipient sets
    // nothing.
    endField(packageNamespace(), namespaceUri, name);
}

// ---- content ----

IXmlDeserializer* AtomContent::childDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                                 const QXmlStreamAttributes&) {
    return nullptr;
}

void AtomContent::endElement(XmlReader*, const QStringRef&, const QStringRef&) {
    // The value appears when the element ends; until then value() does not reflect the text
    // collected so far.
    m_value = m_text.trimmed();
    m_text.clear();
}

void AtomContent::startElement(XmlReader*, const QXmlStreamAttributes& attributes) {
    const QStringRef type = attributes.value(QLatin1String("type"));
    // A missing or empty type keeps the default "text", whereas src is overwritten in any case and
    // becomes empty when absent.
    if (!type.isEmpty()) m_type = type.toString();
    m_src = attributes.value(QLatin1String("src")).toString();
}

void AtomContent::characters(XmlReader*, const QStringRef& text) { m_text.append(text); }

// ---- links ----

IXmlDeserializer* AtomLink::childDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                              const QXmlStreamAttributes&) {
    return nullptr;
}

void AtomLink::endElement(XmlReader*, const QStringRef&, const QStringRef&) {}

void AtomLink::startElement(XmlReader*, const QXmlStreamAttributes& attributes) {
    // The attribute values are references into the reader's data, so they are copied into strings
    // the link can keep.
    m_href = attributes.value(QLatin1String("href")).toString();
    m_type = attributes.value(QLatin1String("type")).toString();
    m_hreflang = attributes.value(QLatin1String("hreflang")).toString();
    m_title = attributes.value(QLatin1String("title")).toString();
    const QStringRef rel = attributes.value(QLatin1String("rel"));
    // Without a rel the link stays "alternate", and AtomEntry::link() relies on that to find it.
    if (!rel.isEmpty()) m_rel = rel.toString();
    // A missing or malformed length becomes 0.
    m_length = decimalOrZero(attributes.value(QLatin1String("length")).toString());
}

void AtomLink::characters(XmlReader*, const QStringRef&) {}

// ---- categories ----

IXmlDeserializer* AtomCategory::childDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                                  const QXmlStreamAttributes&) {
    return nullptr;
}

void AtomCategory::endElement(XmlReader*, const QStringRef&, const QStringRef&) {}

void AtomCategory::startElement(XmlReader*, const QXmlStreamAttributes& attributes) {
    // An absent attribute leaves an empty string, which looks the same as one given empty.
    m_term = attributes.value(QLatin1String("term")).toString();
    m_scheme = attributes.value(QLatin1String("scheme")).toString();
    m_label = attributes.value(QLatin1String("label")).toString();
}

void AtomCategory::characters(XmlReader*, const QStringRef&) {}

// ---- generator ----

IXmlDeserializer* AtomGenerator::childDeserializer(XmlReader*, const QStringRef&, const QStringRef&,
                                                   const QXmlStreamAttributes&) {
    return nullptr;
}

void AtomGenerator::endElement(XmlReader*, const QStringRef&, const QStringRef&) {
    // The generator's name is the element's text, complete only at the end tag; uri and version
    // were already taken from the start tag.
    m_value = m_text.trimmed();
    m_text.clear();
}

void AtomGenerator::startElement(XmlReader*, const QXmlStreamAttributes& attributes) {
    m_uri = attributes.value(QLatin1String("uri")).toString();
    m_version = attributes.value(QLatin1String("version")).toString();
}

void AtomGenerator::characters(XmlReader*, const QStringRef& text) { m_text.append(text); }

}  // namespace Syndication
}  // namespace Qk

#include "moc_AtomElements.cpp"
