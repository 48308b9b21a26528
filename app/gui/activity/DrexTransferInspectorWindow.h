// Coregui::DrexTransferInspectorWindow: the "Transfer Monitor" window of one
// transfer. From top to bottom: the transfer's row, the rate graph on which
// the user drags the target and minimum rates, and the rate policy list.
// Every change the user makes is written into the transfer's properties and
// applied to the running transfer; every change the transfer reports is
// shown again. The application keeps at most one per transfer.
//
// With close-when-done set the window goes away one second after its
// transfer finished or stopped, and closing it early stops the transfer.
//
// Thread rule: main thread only.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "transfers/Transfer.h"

class QComboBox;
class QVBoxLayout;

namespace Tav {
namespace Gui {
class TransferMonitor;
}
}  // namespace Tav

namespace Coregui {

class TransferStatusWidget;

class DrexTransferInspectorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDelayedCloseMs = 1000;

    explicit DrexTransferInspectorWindow(Core::STransfer transfer, QWidget* parent = nullptr);
    ~DrexTransferInspectorWindow() override;

    // Shows and activates the window.
    void showWindow() { show(); }
    Core::STransfer transfer() const { return m_transfer; }
    bool closeWhenDone() const { return m_closeWhenDone; }
    bool progressTimerActive() const { return m_progressTimer && m_progressTimer->isActive(); }

    TransferStatusWidget* row() const { return _transferStatusWidget; }
    Tav::Gui::TransferMonitor* monitor() const { return _transferMonitor; }
    QComboBox* policyList() const { return _policyCmb; }

public slots:
    void onStateChanged(QString id, QString state);
    void onTransferProgress(float progress);
    void onRatesChanged(QString id);
    void onMeasuredBandwidth(qulonglong download, qulonglong upload);
    void onRatesSlid(qulonglong target, qulonglong minimum);
    void onPolicyChosen(int policy);
    void show();
    void retranslate();
    void setCloseWhenDone(bool val) { m_closeWhenDone = val; }
    void delayedClose();

protected slots:
    void onProgressTimer();
    void onDelayedClose();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setupUi();
    void updateProgress();
    void updateRates();
    void updateControls();

    Core::STransfer m_transfer;
    std::shared_ptr<QTimer> m_progressTimer;
    bool m_closeWhenDone = false;
    bool m_closeScheduled = false;
    QVBoxLayout* verticalLayout = nullptr;
    TransferStatusWidget* _transferStatusWidget = nullptr;
    Tav::Gui::TransferMonitor* _transferMonitor = nullptr;
    QComboBox* _policyCmb = nullptr;
};

}  // namespace Coregui
