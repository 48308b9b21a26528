// The streaming XML reader of the binding layer.
#include "qk/xml/XmlReader.h"

#include <algorithm>

namespace Qk {
namespace Xml {

XmlReader::XmlReader() = default;

XmlReader::~XmlReader() { clear(); }

void XmlReader::addData(const QByteArray& bytes) { m_stream.addData(bytes); }

void XmlReader::parse() {
    while (!m_stream.atEnd()) {
        switch (m_stream.readNext()) {
        case QXmlStreamReader::StartElement: startElement(); break;
        case QXmlStreamReader::Characters: {
            if (m_handlers.empty()) break;  // text outside the root cannot occur in well-formed XML
            IXmlDeserializer* top = m_handlers.back().handler;
            if (top) top->characters(this, m_stream.text());
            break;
        }
        case QXmlStreamReader::EndElement: endElement(); break;
        case QXmlStreamReader::Invalid:
            // The data ending inside the document is no error: the caller may
            // add more and parse again.
            if (m_stream.error() != QXmlStreamReader::PrematureEndOfDocumentError && m_delegate)
                m_delegate->parseError(this, static_cast<int>(m_stream.error()), m_stream.errorString());
            return;
        default: break;  // document start and end, comments, DTD, processing instructions, entity references
        }
    }
}

void XmlReader::startElement() {
    const QStringRef namespaceUri = m_stream.namespaceUri();
    const QStringRef name = m_stream.name();
    // Most elements share their parent's namespace: its string is reused.
    m_elements.emplace_back(!m_elements.empty() && m_elements.back().first == namespaceUri ? m_elements.back().first
                                                                                           : namespaceUri.toString(),
                            name.toString());

    Handler entry;
    const bool root = m_handlers.empty();
    IXmlDeserializer* asking = root ? nullptr : m_handlers.back().handler;
    if (root ? m_delegate != nullptr : asking != nullptr) {
        const QXmlStreamAttributes attributes = m_stream.attributes();
        entry.handler = root ? m_delegate->rootDeserializer(this, namespaceUri, name, attributes)
                             : asking->childDeserializer(this, namespaceUri, name, attributes);
        if (entry.handler) {
            QObject* object = dynamic_cast<QObject*>(entry.handler);
            entry.guard = object;
            entry.guarded = object != nullptr;
        }
        m_handlers.push_back(entry);
        // A handler that keeps its own child already took the element over.
        if (entry.handler && entry.handler != asking) entry.handler->startElement(this, attributes);
        return;
    }
    m_handlers.push_back(entry);
}

void XmlReader::endElement() {
    // A well-formed stream never closes more than it opened; the check keeps a
    // stream reader fault from reaching an empty stack.
    if (m_handlers.empty() || m_elements.empty()) return;
    IXmlDeserializer* top = m_handlers.back().handler;
    m_handlers.pop_back();
    if (!top) {
        m_elements.pop_back();
        return;
    }
    top->endElement(this, m_stream.namespaceUri(), m_stream.name());
    m_elements.pop_back();
    if (m_handlers.empty() && m_delegate) m_delegate->documentFinished(this);
}

QString XmlReader::parentNamespaceUri() const {
    return m_elements.size() < 2 ? QString() : m_elements[m_elements.size() - 2].first;
}

QString XmlReader::parentName() const {
    return m_elements.size() < 2 ? QString() : m_elements[m_elements.size() - 2].second;
}

void XmlReader::clear() {
    m_stream.clear();
    // Bottom first: destroying a handler may destroy the ones above it that it
    // owns; their guards then read null. A handler that is not a QObject has
    // no guard and is destroyed once by its address.
    std::vector<Handler> open;
    open.swap(m_handlers);
    std::vector<IXmlDeserializer*> destroyed;
    for (Handler& entry : open) {
        if (!entry.handler) continue;
        if (entry.guarded) {
            if (entry.guard.isNull()) continue;
            delete entry.handler;  // clears the guards of every entry of the same object
            continue;
        }
        if (std::find(destroyed.begin(), destroyed.end(), entry.handler) != destroyed.end()) continue;
        destroyed.push_back(entry.handler);
        delete entry.handler;
    }
    m_elements.clear();
}

}  // namespace Xml
}  // namespace Qk

#include "moc_XmlReader.cpp"
