#include "NodeFileSystemModelDelegateTreeView.h"

#include <QMessageBox>
#include <QTreeView>

#include "LocalText.h"

namespace Core {

NodeFileSystemModelDelegateTreeView::NodeFileSystemModelDelegateTreeView(QTreeView* view, NodeFileSystemModel* model)
    : NodeFileSystemModelDelegate(nullptr), m_view(view), m_model(model) {}

void NodeFileSystemModelDelegateTreeView::browseErrorPrompt(const QString& error, NodeFileModelItem* item,
                                                            bool* retry) {
    bool again = false;
    browseError(error, item, &again);
    if (retry) *retry = again;
}

bool NodeFileSystemModelDelegateTreeView::browseError(const QString& message, NodeFileModelItem* item, bool* retry) {
    if (retry) *retry = false;
    if (!item) return false;
    if (isReporting(item)) return true;
    m_reporting.append(item);
    const int answer =
        QMessageBox::critical(m_view, Coregui::localText("Error"), message, QMessageBox::Retry | QMessageBox::Cancel);
    if (answer == QMessageBox::Retry) {
        if (retry) *retry = true;
    } else if (m_view) {
        m_view->setExpanded(indexOf(item), false);
    }
    const QString path = item->path();
    for (int i = 0; i < m_reporting.size(); ++i) {
        if (m_reporting.at(i)->path() != path) continue;
        m_reporting.removeAt(i);
        return true;
    }
    return false;
}

bool NodeFileSystemModelDelegateTreeView::isReporting(const NodeFileModelItem* item) const {
    if (!item) return false;
    const QString path = item->path();
    for (const NodeFileModelItem* open : m_reporting)
        if (open->path() == path) return true;
    return false;
}

void NodeFileSystemModelDelegateTreeView::onBusyStart() {
    if (m_view) m_view->setCursor(Qt::WaitCursor);
}

void NodeFileSystemModelDelegateTreeView::onBusyEnd() {
    if (m_view) m_view->unsetCursor();
}

QModelIndex NodeFileSystemModelDelegateTreeView::indexOf(NodeFileModelItem* item) const {
    // The root item stands for the invisible top of the model.
    if (!m_model || !item || item == m_model->rootItem() || item->row() < 0) return QModelIndex();
    return m_model->index(item->row(), 0, indexOf(item->parent()));
}

}  // namespace Core

#include "moc_NodeFileSystemModelDelegateTreeView.cpp"
