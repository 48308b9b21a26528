// The transfer inspector.
#include "DrexTransferInspectorWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QVBoxLayout>

#include "ApplicationLinks.h"
#include "GuiShow.h"
#include "TransferMonitor.h"
#include "TransferStatusWidget.h"
#include "TransferTables.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"

namespace Coregui {

namespace {

constexpr int kTickMs = 1000;

QString formText(const char* text) { return QCoreApplication::translate("DrexTransferInspectorWindow", text); }

}  // namespace

DrexTransferInspectorWindow::DrexTransferInspectorWindow(Core::STransfer transfer, QWidget* parent)
    : QWidget(parent), m_transfer(std::move(transfer)) {
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("DrexTransferInspectorWindow::DrexTransferInspectorWindow()"));
    setupUi();
    setWindowIcon(applicationWindowIcon());

    m_progressTimer = std::make_shared<QTimer>(this);
    m_progressTimer->setInterval(kTickMs);
    connect(m_progressTimer.get(), &QTimer::timeout, this, &DrexTransferInspectorWindow::onProgressTimer);
    connect(_transferMonitor, &Tav::Gui::TransferMonitor::ratesChanged, this,
            &DrexTransferInspectorWindow::onRatesSlid);
    connect(_policyCmb, QOverload<int>::of(&QComboBox::activated), this, &DrexTransferInspectorWindow::onPolicyChosen);

    _transferStatusWidget->setShowInspect(false);
    _transferStatusWidget->setAlwaysShowProgress(true);
    _transferStatusWidget->setDecryptEnabled(false);
    _transferStatusWidget->setMinimumWidth(20);
    if (m_transfer) {
        connect(m_transfer.get(), &Core::Transfer::statusChanged, this, &DrexTransferInspectorWindow::onStateChanged);
        connect(m_transfer.get(), &Core::Transfer::ratesChanged, this, &DrexTransferInspectorWindow::onRatesChanged);
        _transferStatusWidget->setTransfer(m_transfer);
    }
    // A shortcut, not an action: the window's actions are the application's.
    addCloseKey(this);
}

DrexTransferInspectorWindow::~DrexTransferInspectorWindow() {
    if (m_progressTimer) m_progressTimer->stop();
    if (m_transfer) disconnect(m_transfer.get(), nullptr, this, nullptr);
}

void DrexTransferInspectorWindow::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("DrexTransferInspectorWindow"));
    resize(600, 450);
    setMinimumSize(350, 200);
    setFocusPolicy(Qt::TabFocus);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(6, 6, 6, 12);
    _transferStatusWidget = new TransferStatusWidget(static_cast<QWidget*>(this));
    _transferStatusWidget->setObjectName(QStringLiteral("_transferStatusWidget"));
    _transferStatusWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _transferMonitor = new Tav::Gui::TransferMonitor(this);
    _transferMonitor->setObjectName(QStringLiteral("_transferMonitor"));
    _transferMonitor->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    _transferMonitor->setFrameShape(QFrame::Box);
    _transferMonitor->setFrameShadow(QFrame::Sunken);
    _policyCmb = new QComboBox(this);
    _policyCmb->setObjectName(QStringLiteral("_policyCmb"));
    verticalLayout->addWidget(_transferStatusWidget);
    verticalLayout->addWidget(_transferMonitor);
    verticalLayout->addWidget(_policyCmb);
    retranslate();
}

void DrexTransferInspectorWindow::retranslate() {
    setWindowTitle(formText("Transfer Monitor"));
    _policyCmb->clear();
    const char* const names[kPolicyCount] = {"Fixed", "High", "Fair", "Low"};
    for (int i = kPolicyCount - 1; i >= 0; --i) _policyCmb->insertItem(0, formText(names[i]));
}

void DrexTransferInspectorWindow::show() { showAndRaise(this); }

void DrexTransferInspectorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_transfer) return;
    updateProgress();
    updateRates();
    updateControls();
}

void DrexTransferInspectorWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void DrexTransferInspectorWindow::onStateChanged(QString /*id*/, QString /*state*/) {
    updateProgress();
    updateControls();
}

void DrexTransferInspectorWindow::onTransferProgress(float /*progress*/) { updateProgress(); }

void DrexTransferInspectorWindow::onRatesChanged(QString /*id*/) {
    updateRates();
    updateControls();
}

void DrexTransferInspectorWindow::onProgressTimer() { updateProgress(); }

void DrexTransferInspectorWindow::onMeasuredBandwidth(qulonglong download, qulonglong upload) {
    if (!m_transfer) return;
    _transferMonitor->setMaximum(m_transfer->isDownload() ? download : upload);
}

void DrexTransferInspectorWindow::updateProgress() {
    if (!m_transfer) return;
    _transferMonitor->setSamples(m_transfer->rateHistory());
    const QString state = m_transfer->state();
    if (state == Core::TaskState::Finished) {
        _transferMonitor->setFinished(true);
        if (m_closeWhenDone) delayedClose();
    } else if (state == Core::TaskState::Stopped && m_closeWhenDone) {
        delayedClose();
    }
    if (state == Core::TaskState::Running) {
        if (!m_progressTimer->isActive()) m_progressTimer->start(kTickMs);
    } else {
        m_progressTimer->stop();
    }
}

void DrexTransferInspectorWindow::updateRates() {
    if (!m_transfer) return;
    const auto p = m_transfer->properties();
    quint64 target = p->targetRate();
    const quint64 cap = p->bandwidthCap();
    quint64 minimum = p->minimumRate();
    const int priority = p->ratePriority();
    quint64 capacity = m_transfer->rateScaleMaximum(target);
    // Shown widened, never written back.
    if (target > capacity) {
        capacity = target;
        if (minimum > target) minimum = target;
    }
    Core::logInfo(QStringLiteral("TransferMonitor: Rates Updated: %1, capacity: %2, bwcap: %3, min: %4, policy: %5, "
                                 "priority: %6, transfer id: %7")
                      .arg(target)
                      .arg(capacity)
                      .arg(cap)
                      .arg(minimum)
                      .arg(p->ratePolicy())
                      .arg(priority)
                      .arg(m_transfer->id()));
    _transferMonitor->setMaximum(capacity);
    _transferMonitor->setCap(cap);
    _transferMonitor->setTarget(target);
    _transferMonitor->setMinimum(minimum);
    const int index = policyIndex(p->ratePolicy(), priority);
    if (index >= 0) _policyCmb->setCurrentIndex(index);
}

void DrexTransferInspectorWindow::updateControls() {
    if (!m_transfer) return;
    const auto p = m_transfer->properties();
    const InspectorControls c =
        inspectorControls(m_transfer->state(), p->targetRateLocked(), p->minimumLocked(), p->ratePolicyLocked(),
                          p->ratePolicy(), m_transfer->inHttpFallbackMode());
    _transferMonitor->setShowTarget(c.showTarget);
    _transferMonitor->setShowMinimum(c.showMinimum);
    _transferMonitor->setTargetAdjustable(c.targetAdjustable);
    _transferMonitor->setMinimumAdjustable(c.minimumAdjustable);
    _policyCmb->setEnabled(c.policyEnabled);
}

void DrexTransferInspectorWindow::onRatesSlid(qulonglong target, qulonglong minimum) {
    if (!m_transfer) return;
    const auto p = m_transfer->properties();
    p->setTargetRate(target);
    p->setMinimumRate(minimum);
    m_transfer->updateRates();
    Core::logInfo(QStringLiteral("Transfer monitor target rate %1, min rate %2, requested for transfer: %3 ")
                      .arg(target)
                      .arg(minimum)
                      .arg(m_transfer->id()));
}

void DrexTransferInspectorWindow::onPolicyChosen(int policy) {
    if (!m_transfer) return;
    const PolicyChoice choice = policyChoice(policy);
    const auto p = m_transfer->properties();
    if (!choice.policy.isEmpty()) {
        p->setRatePolicy(choice.policy);
        if (choice.priority >= 0) p->setRatePriority(choice.priority);
    }
    m_transfer->updateRates();
    updateControls();
}

void DrexTransferInspectorWindow::delayedClose() {
    // Every tick after the end would ask again; one close is enough.
    if (m_closeScheduled) return;
    m_closeScheduled = true;
    QTimer::singleShot(kDelayedCloseMs, this, &DrexTransferInspectorWindow::onDelayedClose);
}

void DrexTransferInspectorWindow::onDelayedClose() {
    m_closeScheduled = false;
    close();
}

void DrexTransferInspectorWindow::closeEvent(QCloseEvent* event) {
    // The program shows the same window again on the next request: closing
    // only hides it.
    hideInsteadOfClosing(this, event);
    if (!m_closeWhenDone || !m_transfer) return;
    const auto properties = m_transfer->properties();
    const QString state = properties ? properties->state() : QString();
    using namespace Core::TaskState;
    if (state != Stopped && state != Stopping && state != Finished) m_transfer->stop();
}

}  // namespace Coregui

#include "moc_DrexTransferInspectorWindow.cpp"
