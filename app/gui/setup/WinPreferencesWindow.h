// Coregui::WinPreferencesWindow: the program's preferences window, the five
// panes as tabs (General, Accounts, Transfers, Network, Bandwidth) over the
// OK, Apply and Cancel buttons. Apply validates every pane, then saves every
// pane and stores the settings; a pane that refuses its input decides the
// question whether to revert all edits. Closing reverts without asking.
// Its form (Ui::WinPreferencesWindow) is built in code with the object
// names the style sheets and tests find.
//
// Thread rule: GUI thread only.
#pragma once

#include <functional>

#include <QString>

#include "PreferencesWindow.h"

class QDialogButtonBox;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace Tav {
namespace Gui {
class TvQTabWidget;
}
}  // namespace Tav

namespace Ui {

struct WinPreferencesWindow {
    QWidget* _contentWidget = nullptr;
    QVBoxLayout* _contentLayout = nullptr;
    QWidget* widget = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    Tav::Gui::TvQTabWidget* _tab = nullptr;
    QWidget* widget_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QDialogButtonBox* _buttonBox = nullptr;

    void setupUi(QMainWindow* window);
};

}  // namespace Ui

namespace Coregui {

class WinPreferencesWindow : public PreferencesWindow, protected Ui::WinPreferencesWindow {
    Q_OBJECT
public:
    enum Pane { GENERAL = 0, ACCOUNTS = 1, TRANSFERS = 2, NETWORK = 3, BANDWIDTH = 4 };

    explicit WinPreferencesWindow(QWidget* parent = nullptr);

    void selectAccount(QString id) override;
    // The shell's name for selectAccount.
    void accounts(const QString& accountId) { selectAccount(accountId); }

    int paneCount() const override;
    int currentPaneIndex() const override;
    PreferencesWidget* paneAt(int index) const override;
    void setCurrentPaneIndex(int index) override;
    int currentPane() const { return currentPaneIndex(); }
    // The id last asked for through selectAccount.
    QString selectedAccount() const { return m_selectedAccount; }

    // OK saves, then closes the window; the save may check an account with
    // its server in a modal run, during which the program cannot show the
    // window. Asked to show it meanwhile, the window stays open after the
    // save instead. Outside an OK this does nothing.
    void stayOpenAfterSave() { m_stayOpen = m_closingAfterSave; }

    QPushButton* okButton() const { return m_ok; }
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }

protected slots:
    // Apply: true when every pane validated and was saved.
    virtual bool onSaveButtonClicked();
    virtual void onOkButtonClicked();
    virtual void onCancelButtonClicked() { close(); }
    void onPageChanged() override;
    void revert() override;
    virtual void onApplyTimeout();

protected:
    void createPanes() override;

private:
    // Steps 3 to 5 of a save: Apply off, the changes made and the settings
    // stored (every pane reloads), the Apply button repainted a moment later.
    // false, with the changes undone and the user told, when the settings
    // could not be stored.
    bool storeAll(const std::function<void()>& changes);

    QPushButton* m_ok = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
    QString m_selectedAccount;
    bool m_closingAfterSave = false;  // OK is saving
    bool m_stayOpen = false;          // asked to show while OK saved
};

}  // namespace Coregui
