// Key-chain ids and sealed long secrets of the secure record models.
#include "SecureFields.h"

#include <QByteArray>

#include "qk/Keychain.h"
#include "qk/Logger.h"

namespace Qk {
namespace Database {

const QString kDefaultApplicationName = QStringLiteral("Tavela Didez");

QString keychainId(const QString& prefix, const QString& table, const QString& id, const QString& field) {
    QStringList parts{table, id, field};
    if (!prefix.isEmpty()) parts.prepend(prefix);
    return parts.join(QLatin1Char('_'));
}

QString protectedKey(const QString& field) { return field + QStringLiteral("_protected"); }

bool fitsKeychain(const QString& text) {
    const int size = text.toUtf8().size();
    return size > 0 && size <= Core::Keychain::kMaxPasswordBytes;
}

Core::Error sealSecret(const QString& text, QString& sealed) {
    QByteArray plain = text.toUtf8();
    QByteArray blob;
    Core::Error e = Core::Keychain::instance()->protect(plain, blob);
    plain.fill('\0');
    if (e == 0) sealed = QString::fromLatin1(blob.toBase64());
    return e;
}

Core::Error openSecret(const QString& sealed, QString& text) {
    QByteArray plain;
    Core::Error e = Core::Keychain::instance()->unprotect(QByteArray::fromBase64(sealed.toLatin1()), plain);
    if (e == 0) text = QString::fromUtf8(plain);
    plain.fill('\0');
    return e;
}

void recordLog(int level, const QString& text) {
    Core::Logger::instance()->log(level, QStringLiteral("qk.database"), text);
}

}  // namespace Database
}  // namespace Qk
