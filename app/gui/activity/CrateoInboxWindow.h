// The Inboxes page of the activity window:
//   Coregui::CrateoInboxItemWidget  one package inbox: its name, what its
//                                   automatic checking does, the package
//                                   downloads of its account that run, and
//                                   a play/stop button that follows whether
//                                   its check timer is active;
//   Coregui::CrateoInboxWindow      the list of rows, one per inbox task of
//                                   the inbox manager, with a context menu
//                                   per row and "Check now" for all.
// The status line is made by inboxStatusText (SyncRowTexts.h).
//
// Thread rule: GUI thread only.
#pragma once

#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "ListItemWidget.h"
#include "TransfersWindow.h"

class QLabel;
class QListWidget;

class QProgressBar;
class QPushButton;

namespace Core {
class CrateoInboxTask;
}

namespace Coregui {

class CrateoInboxItemWidget : public ListItemWidget {
    Q_OBJECT
public:
    explicit CrateoInboxItemWidget(QListWidget* list);
    ~CrateoInboxItemWidget() override;

    virtual void setTask(std::shared_ptr<Core::CrateoInboxTask> task);
    std::shared_ptr<Core::CrateoInboxTask> task() const { return m_task; }
    void updateWidgets(bool) override {}

protected slots:
    virtual void onTaskPropertyChanged(QString key, QVariant value);
    virtual void updateInboxStatus();
    virtual void updateTransfersStatus();
    virtual void onCheckTimeout();
    virtual void onControlButtonPressed();
    virtual void onStopButtonPressed();
    virtual void onStartButtonPressed();

private:
    std::shared_ptr<Core::CrateoInboxTask> m_task;
    QPointer<QTimer> m_timer;
    QLabel* _icon;
    QLabel* _inboxNameLbl;
    MultiButton* _controlBtn;
    QWidget* widget_3;
    QLabel* _currentTitle;
    QProgressBar* _progressBar;
    QLabel* _statusLbl;
};

class CrateoInboxWindow : public QWidget, public TabWidget {
    Q_OBJECT
public:
    explicit CrateoInboxWindow(QWidget* parent = nullptr);
    ~CrateoInboxWindow() override;

    void retranslate() override;
    void closeContextMenu() override;

    QListWidget* list() const { return _listWidget; }
    CrateoInboxItemWidget* row(const QString& id) const { return m_rows.value(id); }
    QMenu* contextMenu() const { return m_contextMenu; }

protected slots:
    void onAdded(QString id);
    void onRemoved(QString id);
    void onSelected(QListWidgetItem* selected);
    void showContextMenuForItem(QPoint p);
    void onCheckItem();
    void onCheckAll();
    void onOpenFolder();
    void onSettingsAction();

private:
    QMap<QString, QPointer<CrateoInboxItemWidget>> m_rows;
    QListWidget* _listWidget;
    QPushButton* _checkNow;
    QAction* m_checkItem;
    QAction* m_openFolder;
    QAction* m_settings;
    QPointer<CrateoInboxItemWidget> m_contextRow;
    QPointer<QMenu> m_contextMenu;
};

}  // namespace Coregui
