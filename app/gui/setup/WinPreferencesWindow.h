// Coregui::WinPreferencesWindow: the program's preferences, one pane per
// area. Least form: the panes are empty; the accounts pane remembers which
// account it shows.
//
// Thread rule: main thread only.
#pragma once

#include <QString>
#include <QWidget>

class QTabWidget;

namespace Coregui {

class WinPreferencesWindow : public QWidget {
    Q_OBJECT
public:
    enum Pane { GENERAL = 0, ACCOUNTS = 1, TRANSFERS = 2 };

    explicit WinPreferencesWindow(QWidget* parent = nullptr);

    // Shows the window, activated and raised.
    void showWindow();
    // Shows the window on its accounts pane with the account selected (an
    // empty identifier selects none).
    void accounts(const QString& accountId);

    int currentPane() const;
    QString selectedAccount() const { return m_selectedAccount; }

private:
    QTabWidget* m_panes;
    QString m_selectedAccount;
};

}  // namespace Coregui
