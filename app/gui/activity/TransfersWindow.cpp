// The transfer list and the Transfers page.
#include "TransfersWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "ApplicationLinks.h"
#include "GuiShow.h"
#include "TransferStatusWidget.h"
#include "TransferTables.h"
#include "TransferTexts.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"
#include "transfers/TransferManager.h"
#include "widgets/TvQWidgets.h"

namespace Coregui {

// ---- the list ----

TransferStatusWidgetContainer::TransferStatusWidgetContainer(QWidget* parent)
    : QListWidget(parent), m_info(new QListWidgetItem(nullptr, 0)) {
    m_info->setFlags(Qt::NoItemFlags);
    m_info->setBackground(Qt::yellow);
    // The line is disabled, but must stay readable on its yellow.
    m_info->setForeground(Qt::black);
    m_info->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

TransferStatusWidgetContainer::~TransferStatusWidgetContainer() {
    if (m_infoShown) takeItem(QListWidget::row(m_info));
    delete m_info;
}

void TransferStatusWidgetContainer::onAdded(QString transferId, bool select) {
    const auto manager = Core::getTransferManager();
    const Core::STransfer transfer = manager ? manager->item(transferId) : nullptr;
    if (!transfer || transfer->state() == Core::TaskState::Removed) return;
    if (m_rows.contains(transferId)) {
        Core::logWarning(QStringLiteral("Adding to transfers window aborted. Already exists."));
        return;
    }
    if (m_rows.size() >= kMaxRows) {
        if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("Reached maximum visible transfers"));
        if (!m_hidden.contains(transferId)) m_hidden.append(transferId);
        updateHiddenInfo();
        return;
    }
    if (m_infoShown) takeItem(QListWidget::row(m_info));
    m_infoShown = false;
    auto* rowWidget = new TransferStatusWidget(this);
    rowWidget->setTransfer(transfer);
    adopt(transferId, rowWidget);
    if (select) rowWidget->select();
    updateHiddenInfo();
}

void TransferStatusWidgetContainer::adopt(const QString& transferId, TransferStatusWidget* rowWidget) {
    connect(rowWidget, &TransferStatusWidget::launchedCrypt, this, &TransferStatusWidgetContainer::onCryptGuiLaunched);
    connect(rowWidget, &ListItemWidget::selected, this, &TransferStatusWidgetContainer::onSelected,
            Qt::QueuedConnection);
    connect(rowWidget, &TransferStatusWidget::clearList, this, &TransferStatusWidgetContainer::clearList);
    m_rows.insert(transferId, rowWidget);
}

void TransferStatusWidgetContainer::onRemoved(QString transferId) {
    // The manager may announce a removal from another thread; the rows are
    // this thread's.
    if (QThread::currentThread() != thread()) {
        Q_ASSERT_X(false, "TransferStatusWidgetContainer::onRemoved", "called off the GUI thread");
        QMetaObject::invokeMethod(this, "onRemoved", Qt::QueuedConnection, Q_ARG(QString, transferId));
        return;
    }
    if (TransferStatusWidget* rowWidget = m_rows.take(transferId)) {
        if (Core::isTraceLogging())
            Core::logTrace(QStringLiteral("Removing item from transfers window: ") + transferId);
        rowWidget->disconnect();
        rowWidget->release();
        // Its item stays in the list until the refill reuses or deletes the
        // row; the information line must stay after it until then.
        m_spare.append(rowWidget);
    } else if (m_hidden.removeAll(transferId) == 0 && Core::isTraceLogging()) {
        Core::logTrace(QStringLiteral("Could not find item for removal: ") + transferId);
    }
    if (!m_refillPending) {
        m_refillPending = true;
        QMetaObject::invokeMethod(this, "updateHiddenTransfers", Qt::QueuedConnection);
    }
    updateHiddenInfo();
}

void TransferStatusWidgetContainer::updateHiddenTransfers() {
    m_refillPending = false;
    while (m_rows.size() < kMaxRows && !m_hidden.isEmpty()) {
        const QString id = m_hidden.takeFirst();
        const auto manager = Core::getTransferManager();
        const Core::STransfer transfer = manager ? manager->item(id) : nullptr;
        if (!transfer || transfer->state() == Core::TaskState::Removed) continue;
        bool reused = false;
        while (!reused && !m_spare.isEmpty()) {
            const QPointer<TransferStatusWidget> spare = m_spare.takeFirst();
            if (!spare) continue;
            reused = reuse(spare, transfer);
            if (reused)
                adopt(id, spare);
            else
                spare->deleteLater();
        }
        if (!reused) onAdded(id, false);
    }
    for (const QPointer<TransferStatusWidget>& spare : qAsConst(m_spare))
        if (spare) spare->deleteLater();
    m_spare.clear();
    updateHiddenInfo();
}

bool TransferStatusWidgetContainer::reuse(TransferStatusWidget* rowWidget, const Core::STransfer& transfer) {
    const int from = QListWidget::row(rowWidget);
    if (from < 0 || !rowWidget->takeOver(transfer)) return false;
    // The list's current row moves on as it would from a deleted row: to
    // the next row that can be chosen, or else to the one before.
    if (currentItem() == rowWidget) {
        QListWidgetItem* next = item(from + 1);
        if (!next || !(next->flags() & Qt::ItemIsEnabled)) next = item(from - 1);
        if (next)
            setCurrentItem(next);
        else
            setCurrentItem(nullptr);
    }
    const int end = m_infoShown ? QListWidget::row(m_info) : count();
    // A move keeps the row's widget and native windows; taking the item out
    // and in again would delete them.
    if (from + 1 != end) model()->moveRow(QModelIndex(), from, QModelIndex(), end);
    return true;
}

void TransferStatusWidgetContainer::updateHiddenInfo() {
    if (!m_infoShown && !m_hidden.isEmpty()) {
        addItem(m_info);
        m_infoShown = true;
        scrollToItem(m_info);
    } else if (m_infoShown && m_hidden.isEmpty()) {
        takeItem(QListWidget::row(m_info));
        m_infoShown = false;
    }
    m_info->setText(hiddenTransfersText(m_hidden.size()));
    viewport()->update();
}

void TransferStatusWidgetContainer::updateEditorGeometries() {
    const QRect view = viewport()->rect();
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* entry = item(i);
        QWidget* rowWidget = itemWidget(entry);
        if (!rowWidget) continue;
        const QRect place = visualItemRect(entry);
        if (!place.isValid()) continue;
        const QRect now = rowWidget->geometry();
        if (now != place && (place.intersects(view) || now.intersects(view))) rowWidget->setGeometry(place);
        if (rowWidget->isHidden()) rowWidget->show();
    }
}

void TransferStatusWidgetContainer::scrollContentsBy(int dx, int dy) {
    QListWidget::scrollContentsBy(dx, dy);
    // A scroll bar that comes or goes while the list lays its items out
    // scrolls before the places are known; the layout's end places the
    // rows.
    if (state() != QAbstractItemView::ExpandingState) updateEditorGeometries();
}

void TransferStatusWidgetContainer::onSelected(QListWidgetItem* selected) {
    scrollToItem(selected);
    setCurrentItem(selected);
}

void TransferStatusWidgetContainer::scrollToItem(QListWidgetItem* item) {
    QListWidget::scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void TransferStatusWidgetContainer::onCryptGuiLaunched(QPointer<QProcess> crypt) {
    if (!crypt) return;
    connect(crypt.data(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus) { onCryptGuiFinished(exitCode); });
}

void TransferStatusWidgetContainer::onCryptGuiFinished(int /*exitCode*/) {
    if (QObject* process = sender()) process->deleteLater();
}

// ---- the page ----

TransfersWindow::TransfersWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TransfersWindow"));
    resize(600, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumSize(200, 101);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(8, 8, 8, 0);
    _transferStatusWidgetContainer = new TransferStatusWidgetContainer(this);
    _transferStatusWidgetContainer->setObjectName(QStringLiteral("_transferStatusWidgetContainer"));
    _transferStatusWidgetContainer->setFrameShape(QFrame::NoFrame);
    layout->addWidget(_transferStatusWidgetContainer);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("_buttonsWidget"));
    buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setObjectName(QStringLiteral("horizontalLayout"));
    buttonRow->setContentsMargins(0, 8, 0, 8);
    buttonRow->addStretch();
    _cleanUpBtn = new Tav::Gui::TvQPushButton(buttons);
    _cleanUpBtn->setObjectName(QStringLiteral("_cleanUpBtn"));
    _cleanUpBtn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _cleanUpBtn->setMinimumWidth(75);
    buttonRow->addWidget(_cleanUpBtn);
    layout->addWidget(buttons);
    retranslate();

    setWindowIcon(applicationWindowIcon());
    setWindowTitle(localText("Transfers - %s", applicationName()));
    connect(_cleanUpBtn, &QPushButton::clicked, this, &TransfersWindow::onCleanUpBtnClicked);
    connect(_transferStatusWidgetContainer, &TransferStatusWidgetContainer::clearList, this,
            &TransfersWindow::onCleanUpBtnClicked);
    if (const auto manager = Core::getTransferManager()) {
        connect(manager.data(), &Core::TransferManager::transferAdded, this, &TransfersWindow::onTransferAdded,
                Qt::QueuedConnection);
        // Direct when emitted on this thread, so the row is gone before the
        // removal call returns; queued from any other thread.
        connect(manager.data(), &Core::TransferManager::transferRemoved, this, &TransfersWindow::onTransferRemoved,
                Qt::AutoConnection);
    }
    line->hide();
    // Only while the page is a window of its own: inside the activity
    // window that window's key closes it, and a second one would make the
    // key ambiguous there.
    m_closeKeys = addCloseKey(this);
    for (QShortcut* key : m_closeKeys) {
        // The page hides with its menus.
        disconnect(key, nullptr, this, nullptr);
        connect(key, &QShortcut::activated, this, &TransfersWindow::hide);
        key->setEnabled(isWindow());
    }
}

void TransfersWindow::onTransferAdded(QString id) { _transferStatusWidgetContainer->onAdded(id, true); }

void TransfersWindow::onTransferRemoved(QString id) { _transferStatusWidgetContainer->onRemoved(id); }

void TransfersWindow::onCleanUpBtnClicked() {
    if (const auto manager = Core::getTransferManager()) manager->cleanUp();
}

void TransfersWindow::hide() {
    for (QMenu* menu : findChildren<QMenu*>()) menu->hide();
    QWidget::hide();
}

void TransfersWindow::retranslate() {
    _cleanUpBtn->setText(QCoreApplication::translate("TransfersWindow", "Clear list"));
}

void TransfersWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    if (event->type() == QEvent::ParentChange)
        for (QShortcut* key : m_closeKeys) key->setEnabled(isWindow());
    QWidget::changeEvent(event);
}

}  // namespace Coregui

#include "moc_TransfersWindow.cpp"
