// The transfer object: construction, the worker it owns, the reaction to
// changes of its record, and the questions about its state and errors.
#include "Transfer.h"

#include <QMetaObject>
#include <QThread>

#include "NodeTransferWorker.h"
#include "Settings.h"
#include "TransferWorker.h"
#include "model/CoreServices.h"
#include "tv_mgmt.h"
#include "tvmgmt/MaskSecrets.h"

namespace Core {

namespace {

const QString kModeNormal = QStringLiteral("normal");
const QString kModeNode = QStringLiteral("node");

bool stateIn(const QString& state, std::initializer_list<const QString*> states) {
    for (const QString* s : states)
        if (state == *s) return true;
    return false;
}

}  // namespace

Transfer::Transfer(const QVariantMap& values, QObject* parent)
    : QObject(parent), Qk::Core::PropertiesModel<TransferProperties>(std::make_shared<TransferProperties>(values)) {
    initialize();
}

Transfer::Transfer(std::shared_ptr<TransferProperties> properties, QObject* parent)
    : QObject(parent), Qk::Core::PropertiesModel<TransferProperties>(std::move(properties)) {
    initialize();
}

Transfer::~Transfer() {
    // The worker has no Qt parent: it goes with the transfer, and nothing it
    // emits while it goes may reach this half-destroyed object.
    if (m_worker) {
        m_worker->disconnect();
        delete m_worker.data();
    }
}

void Transfer::initialize() {
    m_connectingTimer.setSingleShot(true);
    m_connectingTimer.setInterval(kConnectingTimeoutMs);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(kRetryDelayMs);
    m_retriesLeft = int(Settings::getRetryAttempts());

    createWorker();
    if (m_properties)
        connect(m_properties.get(), &Properties::propertyChanged, this, &Transfer::onPropertyChanged,
                Qt::DirectConnection);
    connect(this, &Transfer::statusChanged, this, &Transfer::onStatusChanged);
    connect(&m_retryCountDown, &StopWatch::tick, this, &Transfer::retryTimerTick);
    connect(&m_retryCountDown, &StopWatch::stopped, this, &Transfer::onRetryCountDownFinished);
    connect(&m_retryTimer, &QTimer::timeout, this, &Transfer::setStateRetrying);
    connect(&m_connectingTimer, &QTimer::timeout, this, &Transfer::onConnectingTimeout);
}

void Transfer::createWorker() {
    if (m_worker || !m_properties) return;
    const QString mode = m_properties->transferMode();
    if (mode == kModeNormal || mode.isEmpty())
        m_worker = new TransferWorker(m_properties);
    else if (mode == kModeNode)
        m_worker = new NodeTransferWorker(m_properties);
    else
        return;
    connect(m_worker.data(), &ITransferWorker::testCredentialsResult, this, &Transfer::onTestCredentialsFinished);
}

QString Transfer::state() const { return m_properties ? m_properties->state() : QString(); }

void Transfer::onPropertyChanged(const QString& key, const QVariant& value) {
    const QString transferId = id();
    emit propertyChanged(transferId, key, value);
    if (key == TaskProperties::kState) {
        const QString newState = value.toString();
        // The whole record goes to the log, its credentials masked at any
        // depth (fields, nested maps, passwords inside URLs).
        const std::string record = m_properties ? m_properties->toJson().toStdString() : std::string();
        logInfo(QStringLiteral("TRANSFER %1 %2")
                    .arg(newState.toUpper(), QString::fromStdString(Tavela::Foundation::maskSecrets(record))));
        emit statusChanged(transferId, newState);
        if (newState == TaskState::Removed && m_worker) m_worker->remove();
    } else if (key == TransferProperties::kMinimumRate || key == TransferProperties::kTargetRate ||
               key == TransferProperties::kRatePolicy) {
        emit ratesChanged(transferId);
    }
}

void Transfer::onConnectingTimeout() {
    const QString s = state();
    if (s != TaskState::Initializing && s != TaskState::Authenticating) return;
    if (m_worker) m_worker->cancel();
    setFailed(TransferError::ConnectTimeout, QStringLiteral("Timed out while connecting"));
}

void Transfer::setFailed(int code, const QString& message) {
    if (m_properties) m_properties->setFailed(code, message);
}

void Transfer::updateRates() {
    if (m_worker) m_worker->updateRate();
}

bool Transfer::isActive() const {
    const QString s = state();
    return stateIn(s, {&TaskState::New, &TaskState::Queued, &TaskState::Initializing, &TaskState::Authenticating,
                       &TaskState::Measuring, &TaskState::Running, &TaskState::Retrying, &TaskState::Stopping});
}

bool Transfer::isOpen() const {
    return !stateIn(state(), {&TaskState::Finished, &TaskState::Failed, &TaskState::Stopped, &TaskState::Removed});
}

bool Transfer::isRemoved() const { return state() == TaskState::Removed; }

bool Transfer::canRetry() const {
    if (state() != TaskState::Failed) return false;
    const int code = m_properties->errorCode();
    if (code == -1 || code == TransferError::ProgramFailedToStart || (code >= 1004 && code <= 1009) ||
        code == TransferError::DiskSpace)
        return false;
    if (code == TransferError::ChannelClosed || code == TransferError::NoInit ||
        code == TransferError::ConnectTimeout || code == TransferError::ProgramCrashed)
        return true;
    return code >= 0 && tv_mgmt_err_is_retryable(unsigned(code)) != 0;
}

bool Transfer::canResume() const {
    if (state() != TaskState::Failed) return false;
    const int code = m_properties->errorCode();
    if (code == -1 || code == TransferError::ProgramFailedToStart || code == TransferError::ChannelClosed ||
        code == TransferError::NoInit || code == TransferError::ConnectTimeout || code == TransferError::ProgramCrashed)
        return true;
    if (code >= 1004 && code <= 1009) return false;
    return tv_mgmt_err_is_resumable(unsigned(code)) != 0;
}

bool Transfer::isRetryable() const { return canResume(); }

bool Transfer::isDownload() const { return m_properties && m_properties->operation() == QLatin1String("pull"); }

bool Transfer::isUpload() const { return !isDownload(); }

bool Transfer::inHttpFallbackMode() const { return m_worker && m_properties->inHttpFallbackMode(); }

bool Transfer::inEncryptionMode() const { return m_worker && m_properties->inEncryptionMode(); }

QList<quint64> Transfer::rateHistory() const { return m_worker ? m_worker->rateHistory() : QList<quint64>(); }

qint64 Transfer::elapsedSeconds() const {
    return m_properties ? qint64(m_properties->microSecondsElapsed() / 1000000) : 0;
}

int Transfer::estimatedSecondsRemaining() const { return m_worker ? m_worker->secondsRemaining() : 0; }

QString Transfer::errorText() const {
    if (!m_properties) return QString();
    const QString message = m_properties->errorMessage();
    if (message.isEmpty()) return QString();
    if (m_properties->errorCode() == TransferError::MissingHostOrUser)
        return QStringLiteral("Error: Authentication failed.");
    return QStringLiteral("Error: ") + message;
}

}  // namespace Core

#include "moc_Transfer.cpp"
