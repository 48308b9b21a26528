// The package submission document and the upload's source list.
#include "CrateoSendRequest.h"

#include <QVariantMap>
#include <QXmlStreamWriter>

#include "CrateoConstants.h"

namespace Core {

namespace {

constexpr int kIndent = 2;

}  // namespace

QString CrateoSendRequest::toPackageXml() const {
    const QString ns = QString::fromStdString(Tavela::Crateo::V2::kPackageNamespace);
    QString out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(kIndent);
    writer.setCodec("UTF-8");
    writer.writeStartDocument(QStringLiteral("1.0"));
    // Must come before the start element: the writer then declares ns as the default namespace on
    // "package", and the elements in it are written without a prefix.
    writer.writeDefaultNamespace(ns);
    writer.writeStartElement(ns, QStringLiteral("package"));
    // One "to" element per recipient, in list order; an empty list writes none.
    for (const QString& recipient : to) writer.writeTextElement(ns, QStringLiteral("to"), recipient);
    writer.writeTextElement(ns, QStringLiteral("from"), from);
    writer.writeTextElement(ns, QStringLiteral("subject"), subject);
    writer.writeTextElement(ns, QStringLiteral("body"), body);
    writer.writeEmptyElement(ns, QStringLiteral("form"));
    writer.writeEndElement();
    writer.writeEndDocument();
    return out;
}

QVariantList CrateoSendRequest::sources() const {
    QVariantList list;
    for (const std::string& path : paths) {
        QVariantMap entry;
        // The path's bytes are read as UTF-8 with their explicit length. Two paths give a list of
        // two maps in the same order, each with the single key "source".
        entry.insert(QStringLiteral("source"), QString::fromUtf8(path.data(), static_cast<int>(path.size())));
        list.append(entry);
    }
    return list;
}

}  // namespace Core
