// Core::CrateoSendRequest: one package to send to a package-exchange
// server: the sending account, the message (subject, body, sender,
// recipients) and the local files and folders that go with it. It writes
// the submission document the server receives and the source list of the
// upload transfer that carries the content.
//
// Thread rule: a plain value shared through a shared pointer; whoever holds
// it serialises changes (the send-package window fills it, the client only
// reads it).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <string>
#include <vector>

namespace Core {

class CrateoSendRequest {
public:
    CrateoSendRequest() = default;

    // The document: declaration, "package" in the package namespace (the
    // default namespace), one "to" per recipient, "from", "subject",
    // "body", then an empty "form"; indented by 2. As a string it carries no
    // encoding in its declaration; it is sent as UTF-8.
    QString toPackageXml() const;
    // One map {"source": path} per entry of paths, in order.
    QVariantList sources() const;

    QString account;  // the sending account, as its creator names it
    QString subject;
    QString body;
    QString from;
    QStringList to;                  // recipients, in order
    std::vector<std::string> paths;  // local paths in UTF-8, in order
};

}  // namespace Core
