// The Transfers page of the activity window.
//
// Coregui::TransferStatusWidgetContainer: the list of the user's transfers,
// one Coregui::TransferStatusWidget row each, following the transfer
// manager: a row comes when the manager announces a transfer and goes when
// the manager removes it. At most 100 rows exist; further transfers wait,
// in the order they came, in a hidden queue that a yellow line at the end
// of the list announces, and move up into rows as rows go. The list also
// disposes of the decryption tools that rows start. A removed row is
// reused for the next hidden transfer, and only the rows in view are
// placed: a remove costs the same with 100 rows as with a few.
//
// Coregui::TransfersWindow: the page, the list and its "Clear list" button.
//
// Coregui::TabWidget: what the activity window asks of each of its pages.
//
// Thread rule: GUI thread only. The manager's announcements arrive queued;
// its removals directly when it emits them on the GUI thread, queued
// otherwise (the slot asserts the GUI thread).
#pragma once

#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QWidget>

#include "transfers/Transfer.h"

class QListWidgetItem;
class QPushButton;
class QShortcut;

namespace Coregui {

class TransferStatusWidget;

class TabWidget {
public:
    virtual ~TabWidget() = default;
    // The page sets its translated texts again.
    virtual void retranslate() = 0;
    // Hides and drops the page's context menu if one is open.
    virtual void closeContextMenu() {}
};

// Hides, disconnects and releases a page's open context menu (if any).
template <class Menu>
void dropContextMenu(QPointer<Menu>& menu) {
    if (!menu) return;
    menu->hide();
    menu->disconnect();
    menu->deleteLater();
    menu = nullptr;
}

class TransferStatusWidgetContainer : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 100;

    explicit TransferStatusWidgetContainer(QWidget* parent = nullptr);
    ~TransferStatusWidgetContainer() override;

    int rowCount() const { return m_rows.size(); }
    TransferStatusWidget* row(const QString& transferId) const { return m_rows.value(transferId); }
    QStringList hiddenTransfers() const { return m_hidden; }
    bool informationShown() const { return m_infoShown; }
    QListWidgetItem* informationItem() const { return m_info; }

signals:
    void clearList();

public slots:
    virtual void onAdded(QString transferId, bool select = true);
    virtual void onRemoved(QString transferId);

protected slots:
    virtual void onCryptGuiLaunched(QPointer<QProcess> crypt);
    virtual void onCryptGuiFinished(int exitCode);
    virtual void onSelected(QListWidgetItem* selected);
    virtual void scrollToItem(QListWidgetItem* item);
    virtual void updateHiddenTransfers();

protected:
    virtual void updateHiddenInfo();
    // The rows are native windows, and a move of one is a request to the
    // window system: after a layout or a scroll only the rows that are or
    // were inside the viewport are placed, each one only when its place
    // changed. A row outside keeps its old place, clipped, until it is
    // scrolled or laid out into view.
    void updateEditorGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Follows the row's requests and counts it as the transfer's.
    void adopt(const QString& transferId, TransferStatusWidget* rowWidget);
    // Shows the transfer in a removed row, moved to the end of the rows;
    // false when the row cannot take it over.
    bool reuse(TransferStatusWidget* rowWidget, const Core::STransfer& transfer);

    QStringList m_hidden;
    // Removed rows, kept until the refill: a hidden transfer moves into one
    // of them instead of a row built anew.
    QList<QPointer<TransferStatusWidget>> m_spare;
    QMap<QString, TransferStatusWidget*> m_rows;
    QListWidgetItem* m_info;
    bool m_infoShown = false;
    bool m_refillPending = false;
};

class TransfersWindow : public QWidget, public TabWidget {
    Q_OBJECT
public:
    explicit TransfersWindow(QWidget* parent = nullptr);

    void retranslate() override;
    TransferStatusWidgetContainer* list() const { return _transferStatusWidgetContainer; }
    QPushButton* cleanUpButton() const { return _cleanUpBtn; }

public slots:
    void onCleanUpBtnClicked();
    void hide();
    void onTransferAdded(QString id);
    void onTransferRemoved(QString id);

protected:
    void changeEvent(QEvent* event) override;

private:
    TransferStatusWidgetContainer* _transferStatusWidgetContainer;
    QPushButton* _cleanUpBtn;
    // The Close key, enabled while the page is a window of its own.
    QList<QShortcut*> m_closeKeys;
};

}  // namespace Coregui
