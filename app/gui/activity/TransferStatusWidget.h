// Coregui::TransferStatusWidget: the row that shows one transfer, in the
// activity window's transfer list and, as a single embedded row, at the top
// of the transfer inspector. It shows the transfer's name, current file,
// progress, a status line with sizes, rate and remaining time, the elapsed
// time, a file-type icon and four image buttons (action, inspect, find,
// delete), and offers a context menu. It follows the transfer through its
// signals and changes it only through the transfer's own operations.
//
// The delete button and the decryption offer of a finished encrypted
// download live in TransferStatusWidgetFiles.cpp.
//
// Texts shown pass the secret redaction first: titles, paths and error
// texts come from servers and web pages.
//
// Thread rule: GUI thread only. The encryption check runs on the global
// thread pool and reports through the watcher on the GUI thread.
#pragma once

#include <QFutureWatcher>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "ListItemWidget.h"
#include "TransferRowTexts.h"
#include "transfers/Transfer.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace Tav {
namespace Gui {
class ElidedLabel;
}
}  // namespace Tav

namespace Coregui {

class TransferStatusWidget : public ListItemWidget {
    Q_OBJECT
public:
    // A row of the list.
    explicit TransferStatusWidget(QListWidget* list);
    // A row embedded in another window.
    explicit TransferStatusWidget(QWidget* parent);
    ~TransferStatusWidget() override;

    virtual void setup(Core::STransfer transfer, bool standalone, bool noConnections);
    virtual void setTransfer(Core::STransfer transfer);
    // A row of the list that was let go of its transfer (see release()) and
    // shows another one, as a row built for it would: a row that is built
    // anew costs its native windows and a layout of the whole list.
    // False, and nothing changed, while its decryption tool is starting or
    // running: the tool's end still belongs to this row's offer.
    bool takeOver(Core::STransfer transfer);
    // Stops following the transfer; the row shows it until it is deleted
    // or takes over another.
    void release();
    virtual bool isValid();
    virtual void setShowInspect(bool show);
    virtual void setAlwaysShowProgress(bool on);
    virtual void setDecryptEnabled(bool on);

    Core::STransfer transfer() const { return m_transfer; }
    bool progressTimerActive() const { return m_progressTimer && m_progressTimer->isActive(); }
    bool cryptRunning() const { return m_cryptRunning; }
    bool encryptionCheckRunning() const { return m_encryptWatcher.isRunning(); }
    QMenu* menu() { return &m_menu; }
    // Fills the context menu as a right-click would, without showing it.
    void fillMenu();

signals:
    void launchedCrypt(QPointer<QProcess> crypt);
    void openMonitor(QString id);
    void clearList();

public slots:
    void onTransferPropertyChanged(QString id, QString key, QVariant value);
    void onStateChanged(QString id, QString state);
    void onTransferProgress(float progress);
    void onRetryTimerTick(int seconds);
    void onStartTriggered();
    void onStopTriggered();
    void onRemoveTriggered();
    void onInspectTriggered();
    void onFindTriggered();
    void onDeleteTriggered();
    void onActionBtnRolledOver();
    void onActionBtnRolledOut();
    void onInspectBtnRolledOver();
    void onInspectBtnRolledOut();
    void onFindBtnRolledOver();
    void onFindBtnRolledOut();
    void onDeleteBtnRolledOver();
    void onDeleteBtnRolledOut();
    void updateStatus();
    void onDecryptClick();
    void onCryptGuiStarted();
    void onCryptGuiFinished(int exitCode, QProcess::ExitStatus status);
    void retranslate();
    QString getAccessibleTitle();
    QString getAccessibleStatus();
    void setTitleLabel(QString title);
    void setStatusLabel(QString status);

public:
    virtual void disableActionButton();
    virtual void disableFindButton();
    virtual void disableInspectButton();
    virtual void disableDeleteButton();
    virtual void showDeleteButton(bool visible);
    virtual void resetButtons();
    virtual void contextMenuEvent(const QPoint& globalPos);
    virtual void clearMenu();
    virtual void showProgressPage();
    virtual void showDecryptPage();

protected slots:
    void onProgressTimer();
    void onEncryptCheckFinished();
    void onBackLinkClicked();
    void contextAboutToClose();

protected:
    virtual void updateTitles();
    virtual void updateIcon();
    virtual void updateActions();

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void buildForm();
    QString state() const;
    void setActionClick(int click);
    void setDeleteEnabledByState();
    void startEncryptionCheck();
    void setHover(bool& flag, const QString& text);
    void disableButton(MultiButton* button, bool& hover);
    void endHover(bool& flag, MultiButton* button);
    // The enabled, visible image buttons in child order (the inspector's
    // focus ring).
    QList<MultiButton*> focusRing() const;
    bool inInspector() const;

    Core::STransfer m_transfer;
    QPointer<QTimer> m_progressTimer;
    QMenu m_menu;
    QFutureWatcher<bool> m_encryptWatcher;
    QPointer<QProcess> m_crypt;
    bool m_cryptRunning = false;
    bool m_actionHover = false;
    bool m_inspectHover = false;
    bool m_findHover = false;
    bool m_deleteHover = false;
    bool m_noConnections = false;
    bool m_standalone = false;
    int m_focusIndex = 1;
    bool m_showInspect = true;
    bool m_alwaysShowProgress = false;
    bool m_decryptEnabled = true;
    QString m_rememberedError;
    // The redaction runs on every tick's texts; it is done again only when
    // the text changed.
    RedactedCache m_redactedTitle;
    RedactedCache m_redactedFile;

    // The form.
    QLabel* _iconLbl = nullptr;
    Tav::Gui::ElidedLabel* _titleLbl = nullptr;
    Tav::Gui::ElidedLabel* _subtitleLbl = nullptr;
    QStackedWidget* _progressStack = nullptr;
    QWidget* _progressPage = nullptr;
    QWidget* _decryptPage = nullptr;
    QProgressBar* _progressBar = nullptr;
    QPushButton* _decryptBtn = nullptr;
    MultiButton* _deleteBtn = nullptr;
    MultiButton* _inspectBtn = nullptr;
    MultiButton* _findBtn = nullptr;
    MultiButton* _actionBtn = nullptr;
    Tav::Gui::ElidedLabel* _statusLbl = nullptr;
    QLabel* _elapsedLbl = nullptr;
};

}  // namespace Coregui
