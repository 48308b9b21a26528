// The frame of the preferences window:
// - Coregui::PreferencesWidget, the base of every pane, with the contract the
//   window drives: validateInput (throws Core::Exception naming every
//   problem, one a line), apply (save, then the changed flag cleared),
//   discardChanges (flag cleared, then a reload), loadSettings, retranslate;
// - Coregui::IPreferencesWindow, what the shell holds: showWindow and
//   selectAccount;
// - Coregui::PreferencesWindow, the pane-independent window: the next and
//   previous pane actions (wrapping), the Close key sequence, revert on
//   close, retranslation on a language change and each pane's wiring to the
//   window and to the settings' settingsStored().
//
// Thread rule: GUI thread only.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QWidget>

class QAction;

namespace Coregui {

class PreferencesWidget : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesWidget(QWidget* parent = nullptr);

    // Throws Core::Exception whose message tells every problem, one per
    // line, when the pane's input cannot be saved.
    virtual void validateInput() = 0;
    virtual void retranslate() = 0;
    // save(); a pane that saved is no longer changed.
    virtual void apply();
    // Drops the pane's edits: the flag cleared, then a reload.
    virtual void discardChanges();
    bool isChanged() const { return m_changed; }

signals:
    // The user edited something.
    void changed();
    // The pane asks the window to revert every pane.
    void requestRevert();

public slots:
    virtual void loadSettings() = 0;

protected slots:
    virtual void onChanged();

protected:
    // Writes the pane's values; true when it did.
    virtual bool save() = 0;
    void setChangedFlag(bool on) { m_changed = on; }

private:
    bool m_changed = false;
};

class IPreferencesWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit IPreferencesWindow(QWidget* parent = nullptr) : QMainWindow(parent) {}
    // Shows, restores and raises the window.
    virtual void showWindow() = 0;
    // Shows the Accounts pane on that account.
    virtual void selectAccount(QString id) = 0;
};

class PreferencesWindow : public IPreferencesWindow {
    Q_OBJECT
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);

    void showWindow() override;

    virtual int paneCount() const = 0;
    virtual int currentPaneIndex() const = 0;
    virtual PreferencesWidget* paneAt(int index) const = 0;
    virtual void setCurrentPaneIndex(int index) = 0;

    QAction* nextPaneAction() const { return m_next; }
    QAction* previousPaneAction() const { return m_previous; }

public slots:
    virtual void onSelectAccount(QString id) { selectAccount(id); }

protected slots:
    virtual void onPageChanged() {}
    // Every pane drops its edits, first to last.
    virtual void revert();
    virtual void nextPage();
    virtual void prevPage();

protected:
    virtual void retranslatePanes();
    // Wires the pane to the window and to the settings' stores; a null pane
    // is logged and left out.
    virtual void setupPane(QWidget* pane);
    virtual void createPanes() = 0;

    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // While the panes are saved one after the other, a settings store made
    // by one pane (the logging level stores at once) reloads no pane: the
    // later ones would lose their edits before saving them.
    void setSavingPanes(bool on) { m_savingPanes = on; }

private:
    bool m_savingPanes = false;
    QAction* m_next;
    QAction* m_previous;
};

}  // namespace Coregui
