// The check of a downloaded update package: an Ed25519 signature over the
// package's bytes, verified with the publisher's public key (PEM).
//
// Thread rule: plain functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace Core {

// The raw signature from its Base64 text (blanks and line breaks around it
// allowed); empty when the text is not Base64 of a 64-byte signature.
QByteArray decodeUpdateSignature(const QByteArray& base64);

// Whether signature is a valid Ed25519 signature of the file's bytes under
// the key. *error says why not.
bool verifyUpdatePackage(const QString& packagePath, const QByteArray& signature, const QString& publicKeyPem,
                         QString* error);

}  // namespace Core
