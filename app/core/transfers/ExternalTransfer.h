// Core::ExternalTransfer: a transfer that another local program runs and
// reports. The program only mirrors it: it is listed and queried like the
// program's own transfers, and its properties are filled from the other
// program's messages. It runs nothing itself; it only watches that updates
// keep coming, and fails the transfer when an active one stays silent for
// the watchdog's period (five minutes unless set). Every update of an
// active transfer, progress and counters as much as state changes, re-arms
// the watchdog. An external transfer is never retried automatically.
//
// Thread rule: main thread, like every transfer.
#pragma once

#include <QTimer>

#include <memory>

#include "Transfer.h"
#include "model/PackageTransferProperties.h"

namespace Core {

class ExternalTransfer : public Transfer {
    Q_OBJECT
public:
    static constexpr int kWatchdogIntervalMs = 300000;
    // The failure code of a transfer that stopped reporting.
    static constexpr int kSilentCode = -1;

    explicit ExternalTransfer(std::shared_ptr<ExternalTransferProperties> properties, QObject* parent = nullptr);
    ~ExternalTransfer() override;

    // Nothing to check: the other program holds the credentials.
    void testCredentials() override {}
    // The destination folder's path.
    QString displayName() override;

    // The silence allowed (300000 ms unless set); tests shorten it.
    void setWatchdogInterval(int msec) { m_updateWatchdog.setInterval(msec); }
    int watchdogInterval() const { return m_updateWatchdog.interval(); }
    bool watchdogActive() const { return m_updateWatchdog.isActive(); }
    // Milliseconds left before the watchdog fires; -1 when it is not armed.
    int remainingWatchdogMs() const { return m_updateWatchdog.remainingTime(); }

public slots:
    // "initializing", and the watchdog armed.
    void start() override;
    // "stopped", and the watchdog disarmed.
    void stop() override;

protected slots:
    // Re-arms the watchdog while active, disarms it otherwise; no retry.
    void onStatusChanged(const QString& id, const QString& state) override;
    void onTimeOut();

protected:
    void onPropertyChanged(const QString& key, const QVariant& value) override;
    // The worker made at construction is the only one, and it never runs.
    void createWorker() override {}

private:
    QTimer m_updateWatchdog;
};

}  // namespace Core
