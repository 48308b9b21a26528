// Core::AccountsHttpHandler serves "/v5/account" of the local API: the
// list of accounts, one account, removing an account, and asking the
// program to show an account's configuration window ("showdialog"). It
// offers no way to add or change an account.
//
//   POST   /showdialog   {"account": id}  200 {}, then the window is asked for
//   GET    (nothing)                      200 {"data": [account, ...]} in id order
//   GET    /<id>                          200 {"data": account}; 404 for none
//   DELETE /<id>                          200 {}; 404 when nothing was removed
//   anything else                         404
// The path below the prefix is lower-cased and split at "/" (empty parts
// dropped). Every path needs the per-run key (the list names the accounts,
// DELETE removes them), and no answer is readable by other web origins. An
// account's answer never carries its secrets: passwords, the file
// encryption passphrase, their clear-text forms and any stored token.
//
// Thread rule: main thread, like every handler that reaches the account
// manager.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

#include "HttpHandler.h"

namespace Core {

class Account;
class AccountManager;

class AccountsHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    explicit AccountsHttpHandler(QObject* parent = nullptr);
    ~AccountsHttpHandler() override;

    // The account's properties without its secret ones.
    static QVariantMap accountToMap(const std::shared_ptr<Account>& account);

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;

private:
    // Which operation the method and path parts name.
    enum class Operation { None, ShowDialog, List, Get, Remove };
    static Operation operationFor(const QString& method, const QStringList& parts);
    static QStringList partsOf(const QString& path);

    void showDialog(const QString& requestString);
    void listAccounts();
    void getAccount(const QString& id);
    void removeAccount(const QString& id);

    QSharedPointer<AccountManager> m_accounts;
};

class AccountsHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
