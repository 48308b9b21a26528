// The accounts paths of the local API (see AccountsHttpHandler.h).
#include "AccountsHttpHandler.h"

#include "AccountManager.h"
#include "Application.h"
#include "HttpStatus.h"
#include "QVariantJson.h"
#include "model/Account.h"
#include "model/CoreServices.h"

namespace Core {

namespace {

using namespace HttpStatus;

const QString kShowDialog = QStringLiteral("showdialog");
const QString kData = QStringLiteral("data");

// Named secrets of an account record, besides every key whose name the log
// redaction counts as secret (tokens, keys and the like).
bool isSecretProperty(const QString& key) {
    static const QStringList named = {AccountProperties::kPassword,
                                      AccountProperties::kStoragePassword,
                                      AccountProperties::kFileEncryptionPassphrase,
                                      AccountProperties::kPasswordCleartext,
                                      AccountProperties::kStoragePasswordCleartext,
                                      AccountProperties::kFileEncryptionPassphraseCleartext};
    return named.contains(key) || Tavela::Foundation::isSecretName(key.toStdString());
}

}  // namespace

AccountsHttpHandler::AccountsHttpHandler(QObject* parent) : HttpHandler(parent), m_accounts(getAccountManager()) {}

AccountsHttpHandler::~AccountsHttpHandler() = default;

QStringList AccountsHttpHandler::partsOf(const QString& path) {
    return path.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

AccountsHttpHandler::Operation AccountsHttpHandler::operationFor(const QString& method, const QStringList& parts) {
    if (method == QLatin1String("POST") && parts.size() == 1 && parts.first() == kShowDialog)
        return Operation::ShowDialog;
    if (method == QLatin1String("GET") && parts.isEmpty()) return Operation::List;
    if (method == QLatin1String("GET") && parts.size() == 1) return Operation::Get;
    if (method == QLatin1String("DELETE") && parts.size() == 1) return Operation::Remove;
    return Operation::None;
}

HttpHandler::Route AccountsHttpHandler::route(const QString& method, const QString& path) const {
    // Shapes outside the table are unknown whatever the key; every other
    // request shows or changes accounts and needs the key.
    return operationFor(method, partsOf(path)) == Operation::None ? notFound() : keyed();
}

void AccountsHttpHandler::processPath(QString method, QString path, QString requestString) {
    // The body may carry the key or a password, written in escapes too: the
    // line shows it as the handlers read it, secrets masked.
    logInfo(QStringLiteral("Accounts request: %1 %2 %3").arg(method, shownText(path), shownBody(requestString)));
    const QStringList parts = partsOf(path);
    switch (operationFor(method, parts)) {
    case Operation::ShowDialog: showDialog(requestString); return;
    case Operation::List: listAccounts(); return;
    case Operation::Get: getAccount(parts.first()); return;
    case Operation::Remove: removeAccount(parts.first()); return;
    case Operation::None: break;
    }
    sendJson(QVariantMap(), kStatusNotFound, QString(), true);
}

QVariantMap AccountsHttpHandler::accountToMap(const std::shared_ptr<Account>& account) {
    QVariantMap map;
    if (!account) return map;
    const QVariantMap values = account->values();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        if (!isSecretProperty(it.key())) map.insert(it.key(), it.value());
    return map;
}

void AccountsHttpHandler::showDialog(const QString& requestString) {
    bool ok = false;
    const QVariantMap request = qvariant_json_parse(requestString, ok).toMap();
    const QString id = request.value(QStringLiteral("account")).toString();
    sendJson(QVariantMap(), kStatusOk, QString(), true);
    // After the answer: the window may stay open for long.
    if (Application* app = Application::instance()) app->showAccountsConfiguration(id);
}

void AccountsHttpHandler::listAccounts() {
    QVariantList list;
    // The table's keys come in ascending order.
    for (const QString& id : m_accounts->keys()) list.append(accountToMap(m_accounts->item(id)));
    QVariantMap answer;
    answer.insert(kData, list);
    sendJson(answer, kStatusOk, QString(), true);
}

void AccountsHttpHandler::getAccount(const QString& id) {
    if (!m_accounts->contains(id)) {
        sendJson(QVariantMap(), kStatusNotFound, QString(), true);
        return;
    }
    QVariantMap answer;
    answer.insert(kData, accountToMap(m_accounts->item(id)));
    sendJson(answer, kStatusOk, QString(), true);
}

void AccountsHttpHandler::removeAccount(const QString& id) {
    // An id that is not held is already as asked: nothing changes, and the
    // answer is the same. One that could not be written removed nothing.
    int removed = 0;
    const Qk::Core::Error stored = m_accounts->removeStored(id, &removed);
    if (stored != 0) {
        sendNotStored(QStringLiteral("removal of the account"), stored);
        return;
    }
    sendJson(QVariantMap(), kStatusOk, QString(), true);
}

Qk::Net::Http::IHandler* AccountsHttpHandlerFactory::create() { return new AccountsHttpHandler(); }

}  // namespace Core

#include "moc_AccountsHttpHandler.cpp"
