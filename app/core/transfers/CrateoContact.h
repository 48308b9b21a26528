// Core::CrateoContact: one contact of the signed-in user of a
// package-exchange server (a person or group a package can be sent to), and
// the reader of the server's contact list: a document whose root is
// "response" with one "entry" per contact.
//
// Thread rule: a plain value; the reader keeps no state, so any thread may
// read a list.
#pragma once

#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

namespace Core {

class CrateoContact {
public:
    // The contacts of the document, in document order. Text that is not XML
    // raises Core::ApplicationException 3 with its default text; another
    // root raises code 3 "Couldn't find response element".
    static QList<CrateoContact> listFromXml(const QString& text);
    // Fills the record from one "entry" element.
    void fromXml(const QDomElement& entry);
    // The primary address, else the first one, else "".
    QString email() const;

    QString id;
    QString displayName;
    QString preferredUsername;
    QStringList emails;    // every "emails" element's "value", in order
    QString primaryEmail;  // the last address marked primary
    QStringList tags;
};

}  // namespace Core
