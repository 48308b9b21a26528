// The thin XML writer of the binding layer.
#include "qk/xml/XmlWriter.h"

namespace Qk {
namespace Xml {

// Passes each write call to a QXmlStreamWriter that appends to m_buffer; flush() gives that text
// to the delegate, so the next flush holds only what was written since.
XmlWriter::XmlWriter() : m_stream(new QXmlStreamWriter(&m_buffer)) { m_stream->setAutoFormatting(false); }

// Runs before the members are destroyed, while the buffer the stream points to still exists.
XmlWriter::~XmlWriter() { delete m_stream; }

void XmlWriter::writeStartElement(const QString& name) { m_stream->writeStartElement(name); }

void XmlWriter::writeDefaultNamespace(const QString& namespaceUri) { m_stream->writeDefaultNamespace(namespaceUri); }

void XmlWriter::writeAttribute(const QString& name, const QString& value) { m_stream->writeAttribute(name, value); }

void XmlWriter::writeEndElement() { m_stream->writeEndElement(); }

void XmlWriter::flush() {
    if (m_delegate) m_delegate->write(this, m_buffer);
    m_buffer.clear();
}

}  // namespace Xml
}  // namespace Qk

#include "moc_XmlWriter.cpp"
