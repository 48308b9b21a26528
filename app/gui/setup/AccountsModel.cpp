#include "AccountsModel.h"

namespace Coregui {

AccountsModel::AccountsModel(QObject* parent) : QStandardItemModel(parent) {
    setObjectName(QStringLiteral("AccountsModel"));
}

HostsModel::HostsModel(QObject* parent) : QStandardItemModel(parent) { setObjectName(QStringLiteral("HostsModel")); }

}  // namespace Coregui
