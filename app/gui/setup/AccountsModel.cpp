#include "AccountsModel.h"

#include <QColor>

#include "AccountManager.h"
#include "LocalText.h"
#include "PreferenceTexts.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/SignedOnUsers.h"

namespace Coregui {

namespace {

// The roles under which a model cell answers its text.
bool isTextRole(int role) { return role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole; }

}  // namespace

AccountsModel::AccountsModel(QObject* parent) : QAbstractListModel(parent), m_accounts(Core::getAccountManager()) {
    setObjectName(QStringLiteral("AccountsModel"));
    if (!m_accounts) return;
    for (const auto& account : m_accounts->itemList()) onAccountAdded(account->id());
    connect(m_accounts.data(), &Core::AccountManager::added, this, &AccountsModel::onAccountAdded);
    connect(m_accounts.data(), &Core::AccountManager::removed, this, &AccountsModel::onAccountRemoved);
    connect(m_accounts.data(), &Core::AccountManager::changed, this,
            [this](QString id, QString, QVariant) { onDataChanged(id); });
}

int AccountsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_ids.size(); }

QVariant AccountsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !m_accounts || index.row() >= m_ids.size()) return QVariant();
    const Core::SAccount account = m_accounts->findById(m_ids.at(index.row()));
    if (!account) return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return account->name();
    case Qt::ForegroundRole: {
        const bool faulty = !m_accounts->isAccountValid(account) || !account->properties()->errorMessage().isEmpty();
        return QColor(faulty ? Qt::red : Qt::black);
    }
    default: return QVariant();
    }
}

QVariant AccountsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole) return localText("Accounts");
    return QVariant();
}

void AccountsModel::onAccountAdded(QString id) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("AccountsModel::onAccountAdded()"));
    if (m_ids.contains(id)) return;
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    m_ids.append(id);
    endInsertRows();
}

void AccountsModel::onAccountRemoved(QString id) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("AccountsModel::onAccountRemoved()"));
    const int row = m_ids.indexOf(id);
    if (row < 0) return;
    beginRemoveRows(QModelIndex(), row, row);
    m_ids.removeAt(row);
    endRemoveRows();
}

void AccountsModel::onDataChanged(QString) {
    if (m_ids.isEmpty()) return;
    emit dataChanged(index(0), index(rowCount() - 1));
}

HostsModel::HostsModel(QObject* parent) : QAbstractTableModel(parent), m_accounts(Core::getAccountManager()) {
    setObjectName(QStringLiteral("HostsModel"));
    if (!m_accounts) return;
    connect(m_accounts.data(), &Core::AccountManager::changed, this, &HostsModel::onAccountChanged);
    connect(m_accounts.data(), &Core::AccountManager::added, this, &HostsModel::onAccountAdded);
    connect(m_accounts.data(), &Core::AccountManager::removed, this, &HostsModel::onAccountRemoved);
    // A signed-on account's user is shown as last learned off this thread,
    // and again when a lookup learns it anew.
    connect(&Core::signedOnUsers(), &Core::SignedOnUsers::learned, this, &HostsModel::onUserLearned,
            Qt::QueuedConnection);
}

void HostsModel::onUserLearned(QString id) {
    if (!m_accounts) return;
    for (int row = 0; row < m_accounts->count(); ++row) {
        const Core::SAccount account = m_accounts->at(row);
        if (account && account->id() == id) emit dataChanged(index(row, USER), index(row, USER));
    }
}

int HostsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_accounts ? 0 : m_accounts->count();
}

int HostsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QModelIndex HostsModel::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return QModelIndex();
    return createIndex(row, column);
}

QModelIndex HostsModel::parent(const QModelIndex&) const { return QModelIndex(); }

QVariant HostsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !isTextRole(role) || !m_accounts || index.row() >= m_accounts->count()) return QVariant();
    const Core::SAccount account = m_accounts->at(index.row());
    if (!account) return QVariant();
    const auto properties = account->properties();
    switch (index.column()) {
    case NAME: return properties->name();
    case HOST: return properties->host();
    case USER: return properties->knownUser();
    case TRUST_STATE: return properties->hostTrustState();
    case PASSWORD:
    case PASSPHRASE:
        // Never the secret itself: models reach views, accessibility and logs.
        return secretAt(index.row(), index.column()).isEmpty() ? QString() : secretMask();
    default: return QVariant();
    }
}

QString HostsModel::secretAt(int row, int column) const {
    if (!m_accounts) return QString();
    const Core::SAccount account = m_accounts->at(row);
    if (!account) return QString();
    if (column == PASSWORD) return account->properties()->password();
    if (column == PASSPHRASE) return account->properties()->fileEncryptionPassphrase();
    return QString();
}

QVariant HostsModel::headerData(int section, Qt::Orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    switch (section) {
    case NAME: return localText("Name");
    case HOST: return localText("Host");
    case USER: return localText("User");
    case PASSWORD: return localText("Password");
    case TRUST_STATE: return localText("Trust State");
    case PASSPHRASE: return localText("Passphrase");
    default: return QVariant();
    }
}

bool HostsModel::hasHost(QString host) { return m_accounts && m_accounts->findByHost(host) != nullptr; }

bool HostsModel::isHostTrusted(QString host) {
    const Core::SAccount account = m_accounts ? m_accounts->findByHost(host) : Core::SAccount();
    return account && account->isHostTrusted();
}

bool HostsModel::isHostRestricted(QString host) {
    const Core::SAccount account = m_accounts ? m_accounts->findByHost(host) : Core::SAccount();
    return account && account->isHostRestricted();
}

void HostsModel::onAccountChanged(QString, QString, QVariant) { resetAll(); }
void HostsModel::onAccountAdded(QString) { resetAll(); }
void HostsModel::onAccountRemoved(QString) { resetAll(); }

void HostsModel::resetAll() {
    beginResetModel();
    endResetModel();
}

}  // namespace Coregui

#include "moc_AccountsModel.cpp"
