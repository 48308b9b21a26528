// The interfaces of the XML binding layer: element handlers that build
// model objects while a document streams past, objects that write
// themselves, and the delegates of the reader and the writer.
//
// Strings handed to a handler are views into the stream reader's buffers and
// are valid only during the call.
#pragma once

#include <QString>
#include <QStringRef>
#include <QXmlStreamAttributes>

namespace Qk {
namespace Xml {

class XmlReader;
class XmlWriter;

// The handler of one element and, as it decides, of its descendants.
class IXmlDeserializer {
public:
    virtual ~IXmlDeserializer() = default;
    // The handler of a child element: a new object, this object itself (it
    // then sees the child's text and end as its own), or null (the child's
    // whole subtree is skipped).
    virtual IXmlDeserializer* childDeserializer(XmlReader* reader, const QStringRef& namespaceUri,
                                                const QStringRef& name, const QXmlStreamAttributes& attributes) = 0;
    virtual void endElement(XmlReader* reader, const QStringRef& namespaceUri, const QStringRef& name) = 0;
    // Called once, right after this object was returned for a new element.
    virtual void startElement(XmlReader* reader, const QXmlStreamAttributes& attributes) = 0;
    virtual void characters(XmlReader* reader, const QStringRef& text) = 0;
};

class IXmlSerializer {
public:
    virtual ~IXmlSerializer() = default;
    virtual void serialize(XmlWriter* writer) = 0;
};

// An object that stands for one element of a known namespace and name; it
// uses them to tell its own direct children from deeper elements.
class IXmlPayload : public IXmlDeserializer, public IXmlSerializer {
public:
    virtual QString namespaceUri() const = 0;
    virtual QString elementName() const = 0;
};

class IXmlReaderDelegate {
public:
    virtual ~IXmlReaderDelegate() = default;
    // The handler of the root element, or null to ignore the document.
    virtual IXmlDeserializer* rootDeserializer(XmlReader* reader, const QStringRef& namespaceUri,
                                               const QStringRef& name, const QXmlStreamAttributes& attributes) = 0;
    virtual void documentFinished(XmlReader* reader) = 0;
    // code is the stream reader's error (QXmlStreamReader::Error).
    virtual void parseError(XmlReader* reader, int code, const QString& message) = 0;
};

class IXmlWriterDelegate {
public:
    virtual ~IXmlWriterDelegate() = default;
    virtual void write(XmlWriter* writer, const QString& text) = 0;
};

}  // namespace Xml
}  // namespace Qk
