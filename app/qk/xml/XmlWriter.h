// The thin XML writer of the binding layer: accumulates one line of XML
// (no declaration, no indentation, empty elements as empty-element tags,
// attribute values escaped) and hands it to its delegate when flushed.
//
// Thread rule: one thread at a time; the writer does not own its delegate.
#pragma once

#include <QObject>
#include <QString>
#include <QXmlStreamWriter>

#include "qk/xml/Xml.h"

namespace Qk {
namespace Xml {

class XmlWriter : public QObject {
    Q_OBJECT
public:
    XmlWriter();
    ~XmlWriter() override;
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    void setDelegate(IXmlWriterDelegate* delegate) { m_delegate = delegate; }

    void writeStartElement(const QString& name);
    void writeDefaultNamespace(const QString& namespaceUri);
    void writeAttribute(const QString& name, const QString& value);
    void writeEndElement();

    // Hands the text written so far to the delegate and empties the buffer;
    // without a delegate the text is dropped.
    void flush();

private:
    QXmlStreamWriter* m_stream = nullptr;
    QString m_buffer;
    IXmlWriterDelegate* m_delegate = nullptr;
};

}  // namespace Xml
}  // namespace Qk
