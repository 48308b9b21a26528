// Coregui::Sync2WizardPage (id 12): the remote folders the sync task
// follows, ticked in a tree of the account's folders, and the direction;
// or "choose later". Next is enabled once a folder is ticked (or "later"
// is chosen).
//
// Thread rule: GUI thread only; the folder model browses on its own thread
// and reports through the tree-view delegate.
#pragma once

#include <QPointer>
#include <QSharedPointer>

#include "MyWizardPage.h"
#include "SetupPages.h"
#include "model/NodeFileSystemModel.h"

class QComboBox;
class QTreeView;

namespace common {
class CheckboxItemDelegate;
}
namespace tavelamirra {
class RemoteSelection;
class SyncModule;
}  // namespace tavelamirra

namespace Coregui {

class Sync2WizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit Sync2WizardPage(QWidget* parent = nullptr);
    ~Sync2WizardPage() override;

    bool isComplete() const override;
    // A new folder model on every entry.
    void updateWidgets() override;
    bool validatePage() override;
    int nextId() const override;

    QTreeView* treeView() const { return m_tree; }
    QComboBox* directionCombo() const { return m_direction; }
    common::CheckboxItemDelegate* checkboxDelegate() const { return m_checkboxes; }
    Core::NodeFileSystemModel* folderModel() const { return m_model; }
    QRadioButton* radio1() const { return m_radios.first; }
    QRadioButton* radio2() const { return m_radios.second; }

public slots:
    virtual void onRadio1Clicked();
    virtual void onRadio2Clicked();
    void reset() override;

private:
    QTreeView* m_tree;
    QComboBox* m_direction;
    RadioPair m_radios;
    common::CheckboxItemDelegate* m_checkboxes;
    QSharedPointer<tavelamirra::SyncModule> m_module;
    QPointer<Core::NodeFileSystemModel> m_model;
};

}  // namespace Coregui
