// Mirrored external transfers: admitted by the transfer manager without the
// checks other transfers pass, started by its queue, start and stop, the
// watchdog that fails a silent transfer and is re-armed by every update,
// no automatic retry, and a credential test that does nothing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>

#include <functional>

#include "CoreAppFixture.h"
#include "ExternalTransfer.h"
#include "TransferManager.h"
#include "model/Exceptions.h"
#include "qk/KVDatabase.h"

namespace {

using Core::ExternalTransfer;
using Core::ExternalTransferProperties;

class External : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Core::getSettings();
    }
    void TearDown() override {
        if (manager) manager->close();
        manager.reset();
        AppFixture::TearDown();
    }

    static QVariantMap values(const QString& id) {
        // What the other program's start message gives: no host, user or
        // source, which a transfer of the program's own would need.
        return {{"id", id}, {"operation", "pull"}, {"destination_root", "/home/u/Downloads/package 7"}};
    }
    static std::shared_ptr<ExternalTransfer> make(const QString& id) {
        return std::make_shared<ExternalTransfer>(std::make_shared<ExternalTransferProperties>(values(id)));
    }

    static bool waitFor(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        return true;
    }

    QSharedPointer<Core::TransferManager> manager;
};

TEST_F(External, AdmittedWithoutChecksStoredAndStartedByTheQueue) {
    manager = Core::getTransferManager();
    manager->setMaxConcurrent(5);
    // A transfer of the program's own with the same values is refused.
    EXPECT_THROW(manager->addTransfer(std::make_shared<Core::Transfer>(values("own-1"))), Core::ApplicationException);

    auto t = make("ext-1");
    EXPECT_STREQ(t->metaObject()->className(), "Core::ExternalTransfer");
    EXPECT_EQ(t->properties()->type(), "external");
    EXPECT_EQ(t->displayName(), "/home/u/Downloads/package 7");
    EXPECT_FALSE(t->watchdogActive());
    EXPECT_EQ(t->watchdogInterval(), 300000);

    ASSERT_NO_THROW(manager->addTransfer(t));
    EXPECT_EQ(manager->item("ext-1"), t);
    QVariant row;
    ASSERT_EQ(Core::getKVDatabase()->get(Core::TransferManager::kTable, "ext-1", row).code(), 0);
    EXPECT_EQ(row.toMap().value("type").toString(), "external");
    // The queue started it: that only sets "initializing" and arms the watchdog.
    EXPECT_EQ(t->state(), "initializing");
    EXPECT_TRUE(t->watchdogActive());
}

TEST_F(External, StartStopAndACredentialTestThatDoesNothing) {
    auto t = make("ext-2");
    QSignalSpy credentials(t.get(), &Core::Transfer::testCredentialsResult);
    t->testCredentials();
    EXPECT_EQ(credentials.count(), 0);
    EXPECT_EQ(t->state(), "new");
    EXPECT_EQ(t->properties()->errorCode(), 0);

    t->start();
    EXPECT_EQ(t->state(), "initializing");
    EXPECT_TRUE(t->watchdogActive());
    t->properties()->setState("running");
    EXPECT_TRUE(t->watchdogActive());

    t->stop();
    EXPECT_EQ(t->state(), "stopped");
    EXPECT_FALSE(t->watchdogActive());
    EXPECT_EQ(t->properties()->errorCode(), 0);
}

TEST_F(External, ASilentTransferFailsAndIsNotRetried) {
    auto t = make("ext-3");
    t->setWatchdogInterval(50);
    t->start();
    t->properties()->setState("running");
    ASSERT_TRUE(waitFor([&] { return t->state() == "failed"; }));
    EXPECT_EQ(t->properties()->errorCode(), -1);
    EXPECT_EQ(t->properties()->errorMessage(), "External transfer failed to update before timeout.");
    EXPECT_FALSE(t->watchdogActive());
    EXPECT_FALSE(t->retryPending());

    // A failure the other program reports with a code a transfer of the
    // program's own would retry: still no retry.
    Core::Settings::setRetryEnable(true);
    Core::Transfer own(values("own-2"));
    own.setFailed(1002, "Channel closed");
    ASSERT_TRUE(own.retryPending());
    auto u = make("ext-4");
    u->start();
    u->setFailed(1002, "Channel closed");
    EXPECT_FALSE(u->retryPending());
    EXPECT_FALSE(u->watchdogActive());
}

TEST_F(External, EveryUpdateOfAnActiveTransferReArmsTheWatchdog) {
    // A long period: the test reads how much of it is left.
    const int period = 60000;
    const int aged = period - 1500;
    const int fresh = period - 700;
    auto t = make("ext-5");
    t->setWatchdogInterval(period);
    t->start();
    t->properties()->setState("running");
    auto rearmedBy = [&](const std::function<void()>& update) {
        if (!waitFor([&] { return t->remainingWatchdogMs() <= aged; })) return false;
        update();
        return t->remainingWatchdogMs() > fresh;
    };
    EXPECT_TRUE(rearmedBy([&] { t->properties()->setProgress(0.3); }));
    EXPECT_TRUE(rearmedBy([&] { t->properties()->setBytesWritten(4096); }));
    EXPECT_TRUE(rearmedBy([&] { t->properties()->setBitRate(800000); }));
    EXPECT_TRUE(rearmedBy([&] { t->properties()->setState("measuring"); }));
    EXPECT_EQ(t->state(), "measuring");

    // Over and done: no watchdog, and later updates do not arm it again.
    for (const char* final : {"finished", "stopped"}) {
        auto d = make(QStringLiteral("ext-final-%1").arg(final));
        d->setWatchdogInterval(50);
        d->start();
        d->properties()->setState(final);
        EXPECT_FALSE(d->watchdogActive()) << final;
        d->properties()->setProgress(1.0);
        EXPECT_FALSE(d->watchdogActive()) << final;
        QThread::msleep(100);
        QCoreApplication::processEvents();
        EXPECT_EQ(d->state(), final);
    }
}

}  // namespace
