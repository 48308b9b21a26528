// The helpers of the secure record models that need no record type: the
// key-chain id of a secret field, and the sealed form of a secret too long
// for the password store.
#pragma once

#include <QString>
#include <QVariant>

#include "qk/Error.h"

namespace Qk {
namespace Database {

// The application name that leaves key-chain ids without a prefix.
extern const QString kDefaultApplicationName;  // "Tavela Didez"

// prefix, table, record id and field joined by "_"; the prefix and its
// separator are left out when the prefix is empty.
QString keychainId(const QString& prefix, const QString& table, const QString& id, const QString& field);

// The row key that holds the sealed form of a long secret: "<field>_protected".
QString protectedKey(const QString& field);

// Whether a secret's text fits the password store (1..1024 UTF-8 bytes).
bool fitsKeychain(const QString& text);

// The text sealed with the user's data protection, as Base64.
Core::Error sealSecret(const QString& text, QString& sealed);
// The text of a sealed form; fails when it no longer opens.
Core::Error openSecret(const QString& sealed, QString& text);

// Logging of the record models ("qk.database").
void recordLog(int level, const QString& text);

}  // namespace Database
}  // namespace Qk
