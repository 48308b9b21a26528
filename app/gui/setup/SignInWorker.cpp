#include "SignInWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <exception>
#include <memory>

#include "SsoAdapter.h"
#include "model/Exceptions.h"

namespace Coregui {

void startSignIn(std::shared_ptr<Core::ISsoAdapter> adapter, const QString& accountId,
                 std::function<SignInTarget()> target, QObject* receiver,
                 std::function<void(const QString& token, const QString& reason)> done) {
    QPointer<QObject> alive(receiver);
    // The worker is known to its own function once it is made, before it
    // starts: its answer, queued to the GUI thread, ends it there.
    auto self = std::make_shared<QThread*>(nullptr);
    QThread* worker = QThread::create([adapter, accountId, target, alive, done, self] {
        QString token;
        QString reason;
        try {
            const SignInTarget where = target();
            if (auto* sso = dynamic_cast<Core::SsoAdapter*>(adapter.get())) {
                token = sso->getToken(where.url, where.hostType, accountId);
                // Read on this thread, whose call it was.
                if (token.isEmpty()) reason = sso->lastRefusal();
            }
        } catch (const Core::Exception& e) {
            // Nothing may leave the worker: the user is told instead.
            Core::logError(QStringLiteral("The sign-in of the account failed: %1").arg(e.toString()));
            reason = e.message();
        } catch (const std::exception& e) {
            Core::logError(QStringLiteral("The sign-in of the account failed: %1").arg(QString::fromUtf8(e.what())));
        }
        QMetaObject::invokeMethod(
            qApp,
            [alive, done, token, reason, self] {
                // The worker's function returns right after queueing this:
                // waited for and deleted here, the thread is gone before
                // done runs, not left to a deletion queued for later that
                // an ending program would never run.
                (*self)->wait();
                delete *self;
                if (alive) done(token, reason);
            },
            Qt::QueuedConnection);
    });
    *self = worker;
    worker->start();
}

}  // namespace Coregui
