// Coregui::ActivityWindow: the program's one window for everything going
// on: a tab widget with up to three pages, Transfers (always there), Sync
// (while the sync module holds a task) and Inboxes (while a package inbox
// task exists). The window only adds, removes and selects the pages, marks
// the Sync and Inboxes tabs with a warning icon when something there
// failed, and offers the application menu from a button in the tab bar's
// corner. The Sync and Inboxes pages are SyncWidget and CrateoInboxWindow.
//
// Coregui::IActivityWindow: how other code holds the window.
// Coregui::MenuTabWidget: the tab widget with the menu button.
//
// Thread rule: main thread only; the managers' signals arrive through
// ordinary connections from objects of the same thread.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <QTabWidget>

#include <functional>

#include "CrateoInboxWindow.h"
#include "SyncWidget.h"
#include "TransfersWindow.h"

class QCloseEvent;
class QMenu;
class QToolButton;

namespace Coregui {

class IActivityWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
    virtual void bringToFront() = 0;
    virtual void showPage(int page) = 0;
};

class MenuTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit MenuTabWidget(QWidget* parent = nullptr);
    ~MenuTabWidget() override;

    // Puts the menu button in the corner (once) and gives it the menu; a
    // menu given before is deleted. The menu shown last is not the widget's:
    // its owner deletes it (the program's is the tray's).
    void setMenu(QMenu* menu);
    QMenu* menu() const;
    QToolButton* menuButton() const { return m_button; }

    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QToolButton* m_button;
};

// What the window's tab icons and tabs depend on of one sync task.
struct SyncTaskSummary {
    int errors = 0;
    int recoverableErrors = 0;
    bool stopped = false;
};
// A task calls for the warning icon when some of its current errors cannot
// be recovered from and it is not stopped.
bool syncTaskWarns(const SyncTaskSummary& task);

// A page without content yet.
class PlaceholderPage : public QWidget, public TabWidget {
    Q_OBJECT
public:
    explicit PlaceholderPage(QWidget* parent = nullptr);
    void retranslate() override {}
};

class ActivityWindow : public IActivityWindow {
    Q_OBJECT
public:
    enum PAGE {
        PAGE_TRANSFERS = 0,
        PAGE_SYNC = 1,
        PAGE_INBOXES = 2,
        // The names the application shell uses.
        TRANSFERS = PAGE_TRANSFERS,
        SYNCS = PAGE_SYNC,
        INBOXES = PAGE_INBOXES
    };

    // Where the window learns about sync and inbox tasks; the default one
    // reads the sync module and the inbox manager.
    struct Sources {
        std::function<bool()> syncReady;
        std::function<QList<SyncTaskSummary>()> syncTasks;
        // One error text per inbox task (empty for a task without error).
        std::function<QStringList()> inboxErrors;
    };
    static Sources coreSources();

    explicit ActivityWindow(QWidget* parent = nullptr);
    ActivityWindow(Sources sources, QWidget* parent);
    ~ActivityWindow() override;

    void bringToFront() override;
    void showPage(int page) override;

    // The shell's names for the same operations.
    void showWindow() { bringToFront(); }
    void selectPage(int page) { showPage(page); }
    int currentPage() const;
    int pageCount() const;
    void setApplicationMenu(QMenu* menu);
    QMenu* applicationMenu() const;

    MenuTabWidget* tabs() const { return _tab; }
    TransfersWindow* transfersPage() const { return m_transfers; }
    SyncWidget* syncPage() const { return m_sync; }
    CrateoInboxWindow* inboxPage() const { return m_inbox; }
    bool syncWarning() const { return m_syncWarning; }
    bool inboxWarning() const { return m_inboxWarning; }

public slots:
    void onSyncEvent();
    void onSyncAdded(QString id);
    void onSyncRemoved(QString id);
    void onInboxEvent(QString id, QString prop);
    void onInboxAdded(QString id);
    void onInboxRemoved(QString id);

protected slots:
    void onPageChanged(int index);
    void updateTabs();
    void nextPage();
    void prevPage();

protected:
    void changeEvent(QEvent* event) override;
    // Closing only hides the window (see the .cpp).
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void closeContextMenus();
    QWidget* pageWidget(int page) const;
    void refreshSyncIcon();
    void refreshInboxIcon();

    Sources m_sources;
    MenuTabWidget* _tab = nullptr;
    TransfersWindow* m_transfers = nullptr;
    SyncWidget* m_sync = nullptr;
    CrateoInboxWindow* m_inbox = nullptr;
    int m_syncTab = -1;
    int m_inboxTab = -1;
    bool m_syncWarning = false;
    bool m_inboxWarning = false;
};

}  // namespace Coregui
