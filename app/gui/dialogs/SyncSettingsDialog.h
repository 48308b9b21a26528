// Coregui::SyncSettingsDialog: the sync task of one account: the remote
// folders (check boxes in the tree of the account's remote folders), the
// local folder, the direction and a reset of the sync history. OK writes
// the task's properties, makes the local folders a local-to-remote sync
// needs (only inside the local folder), hands the task to the sync module
// and tells the Explorer extensions. One instance serves every account.
//
// Thread rule: main thread only; the tree's model lists folders on its own
// worker thread and reports back by queued signals.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>

#include <memory>

#include "CheckboxItemDelegate.h"
#include "model/Serializeable.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace Core {
class Account;
class NodeFileSystemModel;
}  // namespace Core
namespace tavelamirra {
class SyncModule;
class SyncTask;
}  // namespace tavelamirra

namespace Coregui {

// The checked paths of a task's remote selections: a selection without
// includes gives its folder, otherwise each include inside it; cleaned, so
// without a trailing "/" (the root stays "/").
QStringList selectionPaths(const QList<tavelamirra::RemoteSelection>& selections);
// The local folders a local-to-remote sync of these selections needs:
// localdir/remotedir/include for every include, cleaned. Entries that
// would lead outside the local folder go to *refused instead.
QStringList pushFolders(const QString& localdir, const QList<tavelamirra::RemoteSelection>& selections,
                        QStringList* refused);

class SyncSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SyncSettingsDialog(QWidget* parent = nullptr);
    ~SyncSettingsDialog() override;

    // Loads the account's sync task into the form; a task that cannot be
    // loaded clears and disables the form.
    void loadTask(const std::shared_ptr<Core::Account>& account);
    bool validate();

    common::CheckboxItemDelegate* delegate() { return &m_delegate; }
    Core::NodeFileSystemModel* model() const;
    QSharedPointer<tavelamirra::SyncTask> task() const { return m_task; }

public slots:
    int exec() override;

private slots:
    void handleCheckedPathsChanged();
    void handleFinished(int result);
    void onTreeContextMenu(QPoint pos);
    void refreshTree();
    void on_okButton__clicked();
    void on_cancelButton__clicked();
    void on_browseButton__clicked();

private:
    void releaseModel();
    void setFormEnabled(bool enabled);

    std::shared_ptr<Core::Account> m_account;
    common::CheckboxItemDelegate m_delegate;
    QPointer<Core::NodeFileSystemModel> m_model;
    QSharedPointer<tavelamirra::SyncModule> m_syncModule;
    QSharedPointer<tavelamirra::SyncTask> m_task;
    QAction* m_refresh;
    QFrame* m_contentFrame;
    QTreeView* m_tree;
    QLineEdit* m_localPath;
    QPushButton* m_browse;
    QComboBox* m_direction;
    QCheckBox* m_reset;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

}  // namespace Coregui
