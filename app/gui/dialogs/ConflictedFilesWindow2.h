// The sync conflicts window: the conflicted files of one account's sync
// task (at most 200), each with its folder and a button that shows it in
// the file viewer, and the resolve action that sets the local copies aside
// under a "conflict-mine" name and restarts the task so that the other
// side's version arrives under the file's own name.
//   Coregui::ConflictedFilesWindow2  the window;
//   Coregui::ConflictItemDelegate2   puts a helper widget into every
//                                    "Location" cell when it is painted;
//   Coregui::ConflictedHelperWidget  the folder (elided) and find button.
//
// Thread rule: main thread only; the sync module's events arrive there.
#pragma once

#include <QMainWindow>
#include <QModelIndex>
#include <QSharedPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

#include "model/SyncEvent.h"

class QAction;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace Core {
class Account;
}
namespace Tav {
namespace Gui {
class ElidedLabel;
class RollOverButton;
}  // namespace Gui
}  // namespace Tav
namespace tavelamirra {
class SyncModule;
class SyncTask;
}  // namespace tavelamirra

namespace Coregui {

class ConflictedHelperWidget : public QWidget {
    Q_OBJECT
public:
    ConflictedHelperWidget(const QString& text, const QString& path, QWidget* parent = nullptr);
    QString path() const { return m_path; }

public slots:
    void onFindTriggered();

private:
    Tav::Gui::ElidedLabel* m_text;
    Tav::Gui::RollOverButton* m_find;
    QString m_path;
};

class ConflictItemDelegate2 : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ConflictItemDelegate2(QObject* parent = nullptr);
    void setView(QTableView* view) { m_view = view; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QTableView* m_view = nullptr;
};

class ConflictedFilesWindow2 : public QMainWindow {
    Q_OBJECT
public:
    // The table's columns.
    enum Column { NameColumn = 0, LocationColumn = 1, OwnerColumn = 2, PathColumn = 3 };

    explicit ConflictedFilesWindow2(QWidget* parent = nullptr);
    ~ConflictedFilesWindow2() override;

    void setAccount(const std::shared_ptr<Core::Account>& account);
    std::shared_ptr<Core::Account> account() const { return m_account; }
    QSharedPointer<tavelamirra::SyncTask> task() const { return m_task; }
    QStandardItemModel* model() const { return m_model; }
    QTableView* view() const { return m_view; }
    QAction* refreshAction() const { return m_refresh; }
    // Shows the window, activated and raised.
    void showWindow();

public slots:
    void onCopyClicked();
    void onRefreshClicked();
    void onSyncEvent(tavelamirra::SSyncEvent event);
    void onViewLocal();
    void onViewRemote();
    void showContextMenu(QPoint pos);
    void updateConflicts();
    void onTableViewVScroll(int value);

public:
    // The row the context menu was opened on (tests set it as a right
    // click would).
    void setContextIndex(const QModelIndex& index) { m_contextIndex = index; }

private:
    // A set-aside file's records leave the sessions of its pair, so a
    // refresh before the next run does not list it again.
    void forgetConflict(const QString& localdir, const QString& record);

    std::shared_ptr<Core::Account> m_account;
    QSharedPointer<tavelamirra::SyncModule> m_syncModule;
    QSharedPointer<tavelamirra::SyncTask> m_task;
    QStandardItemModel* m_model;
    ConflictItemDelegate2* m_delegate;
    QModelIndex m_contextIndex;
    QAction* m_resolve;
    QAction* m_refresh;
    QAction* m_showLocal;
    QAction* m_showRemote;
    QAction* m_close;
    QPushButton* m_resolveButton;
    QTableView* m_view;
};

}  // namespace Coregui
