// TavelaDrive with one kill at a chosen moment, for the tests that stop the
// program where a crash or a kill -9 could. TAVELA_TEST_KILL_AT="SIGNAL N"
// makes it kill itself (SIGKILL) at the N-th emission of SIGNAL, one of
//   accounts.beforeRemove, accounts.removed, accounts.added   the account manager's
//   transfers.added                                            the transfer manager's transferAdded
//   transfers.hasStarted                                       a transfer's "has_started" set to true; the
//                                                              kill comes at the next turn of the event
//                                                              loop, once the step that set it has ended
// Without the variable it is the program. The hook is connected just before
// start-up wires the program's own listeners, so it runs ahead of them.
#include <QByteArray>
#include <QList>
#include <QString>

#include <signal.h>

#include <memory>

#include "AccountManager.h"
#include "DriveMain.h"
#include "TransferManager.h"

namespace {

const char kVariable[] = "TAVELA_TEST_KILL_AT";

// Kills the process at the limit-th call.
class Countdown {
public:
    explicit Countdown(int limit) : m_left(limit) {}
    void tick() {
        if (--m_left == 0) raise(SIGKILL);
    }

private:
    int m_left;
};

void installHook() {
    const QList<QByteArray> parts = qgetenv(kVariable).simplified().split(' ');
    if (parts.size() != 2) return;
    const QString signal = QString::fromUtf8(parts.at(0));
    auto countdown = std::make_shared<Countdown>(parts.at(1).toInt());
    auto tick = [countdown] { countdown->tick(); };
    Core::AccountManager* accounts = Core::getAccountManager().data();
    if (signal == QLatin1String("accounts.beforeRemove"))
        QObject::connect(accounts, &Core::AccountManager::beforeRemove, accounts, tick, Qt::DirectConnection);
    else if (signal == QLatin1String("accounts.removed"))
        QObject::connect(accounts, &Core::AccountManager::removed, accounts, tick, Qt::DirectConnection);
    else if (signal == QLatin1String("accounts.added"))
        QObject::connect(accounts, &Core::AccountManager::added, accounts, tick, Qt::DirectConnection);
    else if (signal == QLatin1String("transfers.added")) {
        Core::TransferManager* transfers = Core::getTransferManager().data();
        QObject::connect(transfers, &Core::TransferManager::transferAdded, transfers, tick, Qt::DirectConnection);
    } else if (signal == QLatin1String("transfers.hasStarted")) {
        Core::TransferManager* transfers = Core::getTransferManager().data();
        QObject::connect(transfers, &Core::TransferManager::transferAdded, transfers, [transfers, tick](QString id) {
            const Core::STransfer transfer = transfers->item(id);
            if (!transfer || !transfer->properties()) return;
            QObject::connect(
                transfer->properties().get(), &Core::Properties::propertyChanged, transfers,
                [tick](const QString& key, const QVariant& value) {
                    if (key == QLatin1String("has_started") && value.toBool()) tick();
                },
                Qt::QueuedConnection);
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    Didez::DriveMainSeams seams;
    seams.beforeInitialize = [](Didez::ZarurOzidevovide&) { installHook(); };
    return Didez::driveMain(argc, argv, seams);
}
