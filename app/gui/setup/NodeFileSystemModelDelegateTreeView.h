// Core::NodeFileSystemModelDelegateTreeView: what the remote-folder model
// asks of a tree view: the wait cursor while the model browses, and an
// error box asking whether to retry a folder whose listing failed. One box
// per folder at a time: a second failure of a folder whose box is open is
// answered at once without another box.
//
// Thread rule: GUI thread only; the model hands its worker's results to
// the GUI thread before it calls the delegate.
#pragma once

#include <QList>
#include <QPointer>

#include "model/NodeFileSystemModel.h"

class QTreeView;

namespace Core {

class NodeFileSystemModelDelegateTreeView : public NodeFileSystemModelDelegate {
    Q_OBJECT
public:
    NodeFileSystemModelDelegateTreeView(QTreeView* view, NodeFileSystemModel* model);

    // Asks the user about a failed listing; *retry true means browse the
    // folder again, anything else collapses its row. True when the box was
    // shown and its folder taken off the reported list, or when a box for
    // the folder is already open.
    virtual bool browseError(const QString& message, NodeFileModelItem* item, bool* retry);
    void browseErrorPrompt(const QString& error, NodeFileModelItem* item, bool* retry) override;
    // Whether a box for a folder with the item's path is open.
    bool isReporting(const NodeFileModelItem* item) const;

public slots:
    void onBusyStart() override;
    void onBusyEnd() override;

private:
    QModelIndex indexOf(NodeFileModelItem* item) const;

    QPointer<QTreeView> m_view;
    QPointer<NodeFileSystemModel> m_model;
    QList<const NodeFileModelItem*> m_reporting;
};

}  // namespace Core
