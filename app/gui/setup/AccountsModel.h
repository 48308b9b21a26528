// Coregui::AccountsModel and Coregui::HostsModel: the registered accounts as
// item models, read from the account manager on every call (no copy of
// account data is kept), in the manager's order (by account id).
// - AccountsModel: the one-column list of the preferences' Accounts pane:
//   the name, red for an account that is not valid or carries an error.
//   Its rows are the accounts in the order it announced them (the manager's
//   order at construction, then each added one last); a row answers for
//   the account announced there, so views never see another account's
//   values under a row while rows come and go;
// - HostsModel: a six-column table of the accounts' hosts and credentials
//   with look-ups by host. The "Password" and "Passphrase" columns only
//   ever answer a mask (set or not); the secret itself comes from secretAt.
//   The "User" column of a signed-on account is its user as last learned
//   (AccountProperties::knownUser): the sign-on lookup may ask the server.
//
// Thread rule: GUI thread only; the manager's signals reach them there.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Core {
class AccountManager;
}

namespace Coregui {

class AccountsModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit AccountsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The account id of a row; empty outside the rows.
    QString accountId(int row) const { return m_ids.value(row); }
    // The row of an account id; -1 when the model never announced it.
    int rowOf(const QString& id) const { return m_ids.indexOf(id); }

protected slots:
    virtual void onAccountAdded(QString id);
    virtual void onAccountRemoved(QString id);
    virtual void onDataChanged(QString id);

private:
    QSharedPointer<Core::AccountManager> m_accounts;
    QStringList m_ids;  // the announced accounts, by row
};

class HostsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NAME = 0, HOST, USER, PASSWORD, TRUST_STATE, PASSPHRASE, COLUMN_COUNT };

    explicit HostsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    // Display, edit and accessible text: the column's value as text, a mask
    // for the two secret columns; nothing for other roles.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The clear secret of a row's "Password" or "Passphrase" column, for
    // the code that must use it; empty for other columns.
    QString secretAt(int row, int column) const;

    virtual bool isHostTrusted(QString host);
    virtual bool isHostRestricted(QString host);
    virtual bool hasHost(QString host);

protected slots:
    virtual void onAccountChanged(QString id, QString key, QVariant value);
    virtual void onAccountAdded(QString id);
    virtual void onAccountRemoved(QString id);

private:
    void onUserLearned(QString id);
    void resetAll();

    QSharedPointer<Core::AccountManager> m_accounts;
};

}  // namespace Coregui
