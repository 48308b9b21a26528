// The mirrored transfer and its watchdog.
#include "ExternalTransfer.h"

#include "model/CoreServices.h"
#include "qk/Localisation.h"

namespace Core {

namespace {

const QString kExternalTypeName = QStringLiteral("external");

// The manager admits external transfers by this type, unchecked. Set before
// the transfer watches the record, so it counts as no update.
std::shared_ptr<TransferProperties> typed(std::shared_ptr<ExternalTransferProperties> properties) {
    if (properties) properties->setType(kExternalTypeName);
    return properties;
}

}  // namespace

ExternalTransfer::ExternalTransfer(std::shared_ptr<ExternalTransferProperties> properties, QObject* parent)
    : Transfer(typed(std::move(properties)), parent) {
    m_updateWatchdog.setSingleShot(true);
    m_updateWatchdog.setInterval(kWatchdogIntervalMs);
    connect(&m_updateWatchdog, &QTimer::timeout, this, &ExternalTransfer::onTimeOut);
}

ExternalTransfer::~ExternalTransfer() = default;

QString ExternalTransfer::displayName() { return m_properties ? m_properties->destinationRoot() : QString(); }

void ExternalTransfer::start() {
    if (m_properties) m_properties->setState(TaskState::Initializing);
    m_updateWatchdog.start();
}

void ExternalTransfer::stop() {
    m_updateWatchdog.stop();
    if (m_properties) m_properties->setState(TaskState::Stopped);
}

void ExternalTransfer::onStatusChanged(const QString&, const QString&) {
    if (isActive())
        m_updateWatchdog.start();
    else
        m_updateWatchdog.stop();
}

void ExternalTransfer::onPropertyChanged(const QString& key, const QVariant& value) {
    Transfer::onPropertyChanged(key, value);
    // State changes are handled above; any other update of an active
    // transfer shows that it still reports.
    if (key != TaskProperties::kState && isActive()) m_updateWatchdog.start();
}

void ExternalTransfer::onTimeOut() {
    if (!isActive()) return;
    setFailed(kSilentCode,
              QString::fromStdString(TVLOCAL::format("External transfer failed to update before timeout.")));
}

}  // namespace Core

#include "moc_ExternalTransfer.cpp"
