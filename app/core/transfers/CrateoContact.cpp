// The contact list reader (see CrateoContact.h).
#include "CrateoContact.h"

#include <QDomDocument>
#include <QDomNodeList>

#include "model/Exceptions.h"

namespace Core {

namespace {

constexpr int kXmlError = 3;

QString childText(const QDomElement& parent, const QString& name) { return parent.firstChildElement(name).text(); }

}  // namespace

QList<CrateoContact> CrateoContact::listFromXml(const QString& text) {
    QDomDocument document;
    // No namespace processing: element names are compared as written.
    if (!document.setContent(text, false)) throw ApplicationException(kXmlError, QString());
    const QDomElement root = document.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("response"))
        throw ApplicationException(kXmlError, QStringLiteral("Couldn't find response element"));
    QList<CrateoContact> contacts;
    for (QDomElement entry = root.firstChildElement(QStringLiteral("entry")); !entry.isNull();
         entry = entry.nextSiblingElement(QStringLiteral("entry"))) {
        CrateoContact contact;
        contact.fromXml(entry);
        contacts.append(contact);
    }
    return contacts;
}

void CrateoContact::fromXml(const QDomElement& entry) {
    id = childText(entry, QStringLiteral("id"));
    displayName = childText(entry, QStringLiteral("displayName"));
    preferredUsername = childText(entry, QStringLiteral("preferredUsername"));
    for (QDomElement address = entry.firstChildElement(QStringLiteral("emails")); !address.isNull();
         address = address.nextSiblingElement(QStringLiteral("emails"))) {
        const QDomElement value = address.firstChildElement(QStringLiteral("value"));
        if (!value.isNull()) emails.append(value.text());
        if (childText(address, QStringLiteral("primary")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            primaryEmail = value.text();
    }
    const QDomNodeList tagNodes = entry.firstChildElement(QStringLiteral("tags")).childNodes();
    for (int i = 0; i < tagNodes.size(); ++i) {
        const QDomNode node = tagNodes.at(i);
        tags.append(node.isCharacterData() ? node.toCharacterData().data() : QString());
    }
}

QString CrateoContact::email() const {
    if (!primaryEmail.isEmpty()) return primaryEmail;
    return emails.isEmpty() ? QString() : emails.first();
}

}  // namespace Core
