// The Sync page of the activity window:
//   Coregui::SyncItemWidget2  one configured sync task: its account, its
//                             direction and totals, its conflicts and file
//                             errors, the current or last file, the
//                             progress and a status line, and one button
//                             that starts or stops it; redrawn every second;
//   Coregui::SyncWidget       the list of rows, one per task whose account
//                             is complete, following the sync module's
//                             announcements and the accounts' changes.
// The texts are made by syncRowTexts (SyncRowTexts.h) from the task's facts.
//
// Thread rule: GUI thread only; the sync module posts its events there.
#pragma once

#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>

#include "ListItemWidget.h"
#include "SyncRowTexts.h"
#include "TransfersWindow.h"

class QLabel;
class QListWidget;

class QProgressBar;
class QStackedWidget;

namespace Core {
class AccountManager;
}
namespace tavelamirra {
class SyncModule;
class SyncTask;
}  // namespace tavelamirra

namespace Coregui {

class SyncErrorDialog;

// The facts a row shows, read from the task and its statistics.
SyncRowFacts syncRowFacts(const tavelamirra::SyncTask& task);

class SyncItemWidget2 : public ListItemWidget {
    Q_OBJECT
public:
    SyncItemWidget2(QSharedPointer<tavelamirra::SyncTask> task, QListWidget* list);
    ~SyncItemWidget2() override;

    QSharedPointer<tavelamirra::SyncTask> task() const { return m_task; }
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The error dialog, once a click made it.
    SyncErrorDialog* errorDialog() const;

public slots:
    void updateWidgets(bool isSelected) override;

protected slots:
    void onControlButtonPressed();
    void onTaskStateChanged(QString taskId);
    void onUpdateTimeout();

private:
    void refresh();

    QSharedPointer<tavelamirra::SyncTask> m_task;
    QTimer m_timer;
    QIcon m_errorIcon, m_warningIcon, m_syncIcon;
    QPointer<SyncErrorDialog> m_errorDialog;
    QLabel* _errorIcon;
    QLabel* _nameLabel;
    MultiButton* _startStopButton;
    QLabel* _taskStatsLabel;
    QLabel* _fileErrorsLabel;
    QLabel* _fileConflictsLabel;
    QStackedWidget* _sessionIconStack;
    QLabel* _sessionIcon;
    QLabel* _pathLabel;
    QProgressBar* _progressBar;
    QLabel* _sessionStatsLabel;
};

class SyncWidget : public QWidget, public TabWidget {
    Q_OBJECT
public:
    explicit SyncWidget(QWidget* parent = nullptr);
    ~SyncWidget() override;

    void retranslate() override {}
    void closeContextMenu() override;

    QListWidget* list() const { return _listWidget; }
    SyncItemWidget2* row(const QString& taskId) const { return m_rows.value(taskId); }
    int rowCount() const;

protected slots:
    void onAccountChanged(QString id, QString key, QVariant value);
    void onAdded(QString taskId);
    void onRemoved(QString taskId);
    void onSelected(QListWidgetItem* selected);
    void onSettingsAction();
    void onViewLocal();
    void showContextMenuForItem(QPoint p);

public:
    // The context row as a right click on it would set it (tests).
    void setContextRow(SyncItemWidget2* row) { m_contextRow = row; }
    QMenu* contextMenu() const { return m_contextMenu; }

private:
    void addTask(const QSharedPointer<tavelamirra::SyncTask>& task);

    QSharedPointer<Core::AccountManager> m_accounts;
    QPointer<SyncItemWidget2> m_contextRow;
    QPointer<QMenu> m_contextMenu;
    QAction* m_settings;
    QAction* m_showLocal;
    QSharedPointer<tavelamirra::SyncModule> m_module;
    QListWidget* _listWidget;
    QMap<QString, QPointer<SyncItemWidget2>> m_rows;
};

}  // namespace Coregui
