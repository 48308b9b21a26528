// The streaming XML reader of the binding layer: walks the token stream once
// and hands every element to the handler that the enclosing element's
// handler (or, for the root, the delegate) chose. No DOM; external entities
// are never fetched (their references are skipped like other tokens), and
// the stream reader's own limit stops nested entity expansion with an error.
//
// Thread rule: one thread at a time; the reader does not own its delegate.
#pragma once

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QXmlStreamReader>

#include <vector>

#include "qk/xml/Xml.h"

namespace Qk {
namespace Xml {

class XmlReader : public QObject {
    Q_OBJECT
public:
    XmlReader();
    ~XmlReader() override;
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    void setDelegate(IXmlReaderDelegate* delegate) { m_delegate = delegate; }
    // Raw bytes; the encoding is detected as XML prescribes.
    void addData(const QByteArray& bytes);
    // Dispatches tokens until the document ends, the data added so far is
    // used up, or an error stops the stream. After a premature end more data
    // may be added and the walk goes on where it stopped.
    void parse();

    // The element around the innermost open one; empty with fewer than two
    // open elements.
    QString parentNamespaceUri() const;
    QString parentName() const;

    // Back to the start (the delegate stays): destroys every handler still
    // open, each exactly once, bottom of the stack first.
    void clear();

private:
    struct Handler {
        IXmlDeserializer* handler = nullptr;
        // Goes null when the handler is destroyed elsewhere, such as by the
        // object below it that owns it.
        QPointer<QObject> guard;
        bool guarded = false;
    };

    void startElement();
    void endElement();

    QXmlStreamReader m_stream;
    std::vector<Handler> m_handlers;
    std::vector<QPair<QString, QString>> m_elements;  // (namespace URI, local name), innermost last
    IXmlReaderDelegate* m_delegate = nullptr;
};

}  // namespace Xml
}  // namespace Qk
