#include "SignInWorker.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <exception>

#include "SsoAdapter.h"
#include "model/Exceptions.h"

namespace Coregui {

void startSignIn(std::shared_ptr<Core::ISsoAdapter> adapter, const QString& accountId,
                 std::function<SignInTarget()> target, QObject* receiver,
                 std::function<void(const QString& token, const QString& reason)> done) {
    QPointer<QObject> alive(receiver);
    QThread* worker = QThread::create([adapter, accountId, target, alive, done] {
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
            [alive, done, token, reason] {
                if (alive) done(token, reason);
            },
            Qt::QueuedConnection);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

}  // namespace Coregui
