// Coregui::AccountsModel and Coregui::HostsModel: the item models of the
// accounts and of the known hosts that the preferences and the wizard show.
// Least form: empty models.
//
// Thread rule: main thread only.
#pragma once

#include <QStandardItemModel>

namespace Coregui {

class AccountsModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit AccountsModel(QObject* parent = nullptr);
};

class HostsModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit HostsModel(QObject* parent = nullptr);
};

}  // namespace Coregui
