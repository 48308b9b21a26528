// Starting a transfer and what follows it: the state guard and the path
// check, the tags a start stamps, the token, the worker's start and the
// connection time-out, stop, resume with new credentials, the credential
// test and its attempt counter, and the automatic retry with its count-down.
#include <QThread>

#include "FilesNodeProvider.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "Transfer.h"
#include "TransferEntryPaths.h"
#include "TransferManager.h"
#include "TransferQueue.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "qk/Utils.h"

namespace Core {

namespace {

const QString kTagsRoot = QStringLiteral("tavela");
const QString kTagFiles = QStringLiteral("files");
const QString kTagNodeId = QStringLiteral("node_id");
const QString kTagTransferId = QStringLiteral("xfer_id");
const QString kTagRetry = QStringLiteral("xfer_retry");

// Error code and text of a node or token that cannot be had.
constexpr int kServerRefused = 403;

struct TokenError {
    QString text;
};

// One entry path of a root: the raw text refused when it holds a ".."
// component (the joined path is cleaned, which would hide it), then the path
// the transfer program uses refused when it is not below the root. On the
// local side that is an absolute entry as it stands; joining it below the
// root would judge a path the program never reads.
bool checkEntryPath(EntryPaths::Side side, const QString& root, const QString& entry, const char* refusal,
                    QString* error) {
    if (entry.trimmed().isEmpty()) return true;
    QString reason;
    if (!Tav::Core::Utils::validatePath(entry, &reason)) {
        *error = QString::fromUtf8(refusal).arg(reason);
        return false;
    }
    const QString joined = Tav::Core::Utils::safeDirectoryPath(root, entry);
    if (!joined.isEmpty() && !Tav::Core::Utils::validatePath(joined, &reason)) {
        *error = QString::fromUtf8(refusal).arg(reason);
        return false;
    }
    // On this machine the transfer program follows links, so the check does
    // too; the server's side is the server's to resolve.
    const QString path = EntryPaths::entryPath(side, root, entry);
    const bool inside = side == EntryPaths::Side::Local ? EntryPaths::staysAtOrBelow(root.trimmed(), path)
                                                        : EntryPaths::isAtOrBelow(root.trimmed(), path);
    if (!inside) {
        *error = QString::fromUtf8(refusal).arg(QStringLiteral("Path is outside its root"));
        return false;
    }
    return true;
}

}  // namespace

// ---- the count-down ----

StopWatch::StopWatch(QObject* parent) : QObject(parent) {
    connect(&m_timer, &QTimer::timeout, this, &StopWatch::onTimeout);
    logTrace(QStringLiteral("StopWatch::StopWatch()"));
}

void StopWatch::start(int seconds) {
    m_elapsed = 0;
    m_total = seconds;
    m_timer.setSingleShot(false);
    m_timer.start(m_tickMs);
}

void StopWatch::stop() {
    m_timer.stop();
    m_elapsed = 0;
    m_total = 0;
}

void StopWatch::onTimeout() {
    ++m_elapsed;
    emit tick(m_total - m_elapsed);
    if (m_elapsed >= m_total) {
        m_timer.stop();
        emit stopped();
    }
}

// ---- start ----

void Transfer::setRetryTimings(int delayMs, int tickMs) {
    m_retryTimer.setInterval(delayMs);
    m_retryCountDown.setTickInterval(tickMs);
}

void Transfer::start() { startTransfer(nullptr); }

bool Transfer::startTransfer(QString* error) {
    logInfo(QStringLiteral("Transfer start"));
    if (!m_properties) return false;
    const QString s = state();
    if (s == TaskState::Finished || s == TaskState::Running || s == TaskState::Removed ||
        s == TaskState::Initializing || s == TaskState::Measuring || s == TaskState::Authenticating) {
        const QString line = QStringLiteral("Starting transfer %1 from state %2 not allowed").arg(id(), s);
        logError(line);
        if (error) *error = line;
        return false;
    }

    if (m_retryTimer.isActive() || m_retryCountDown.isActive()) {
        // A start that cuts the wait after a failure short uses that retry.
        if (m_retryTimer.isActive()) {
            --m_retriesLeft;
            m_freshStart = false;
            logTrace(QStringLiteral("Transfer::start() - RetriesLeft: %1").arg(m_retriesLeft));
        }
        m_retryTimer.stop();
        m_retryCountDown.stop();
    }

    QString reason;
    if (!securityCheck(&reason)) {
        logError(QStringLiteral("Transfer %1 failed security check: %2").arg(id(), reason));
        setFailed(TransferError::SecurityCheck, reason);
        if (error) *error = reason;
        return false;
    }

    if (isUpload() && m_properties->contentProtection() && m_properties->passphrase().isEmpty()) {
        // Without its passphrase a protected upload would go out unencrypted.
        const QString line = QStringLiteral("Passphrase required but none given.");
        logError(QStringLiteral("Transfer %1: %2").arg(id(), line));
        setFailed(TransferError::ArgumentsNotBuilt, line);
        if (error) *error = line;
        return false;
    }

    if (isUpload()) recordSourceIdentities();
    normalizeRates();
    if (m_freshStart) m_retriesLeft = int(Settings::getRetryAttempts());

    QVariantMap tags = m_properties->tags();
    QVariantMap own = tags.value(kTagsRoot).toMap();
    if (!own.contains(kTagTransferId)) own.insert(kTagTransferId, id());
    if (Settings::getRetryEnable())
        own.insert(kTagRetry, qulonglong(qMax(0, retryIntervalSeconds()) * qMax(0, m_retriesLeft)));
    tags.insert(kTagsRoot, own);
    m_properties->setTags(tags);

    m_properties->setState(TaskState::Initializing);
    m_connectingTimer.start();
    loadToken();
    return true;
}

bool Transfer::securityCheck(QString* error) {
    QString unused;
    QString& message = error ? *error : unused;
    if (!m_properties) return false;
    QString reason;
    const QString destinationRoot = m_properties->destinationRoot();
    const QString sourceRoot = m_properties->sourceRoot();
    if (!Tav::Core::Utils::validatePath(destinationRoot, &reason)) {
        message = QStringLiteral("Destination root not allowed. %1").arg(reason);
        return false;
    }
    if (!Tav::Core::Utils::validatePath(sourceRoot, &reason)) {
        message = QStringLiteral("Source root not allowed. %1").arg(reason);
        return false;
    }
    const EntryPaths::Sides sides = EntryPaths::sidesOf(m_properties->transferMode(), isDownload());
    // A local root the program is handed as it stands must be absolute: a
    // relative one would be read below the program's working folder, which
    // nobody chose. A download's root is handed over as it stands only when
    // the request asks for its destination as given; otherwise the manager
    // puts the download folder in its place.
    const QString notAbsolute = QStringLiteral("Path is not absolute");
    if (sides.source == EntryPaths::Side::Local && !sourceRoot.trimmed().isEmpty() &&
        !EntryPaths::isAbsoluteLocal(sourceRoot)) {
        message = QStringLiteral("Source root not allowed. %1").arg(notAbsolute);
        return false;
    }
    if (sides.destination == EntryPaths::Side::Local && m_properties->useAbsoluteDestinationPath() &&
        !destinationRoot.trimmed().isEmpty() && !EntryPaths::isAbsoluteLocal(destinationRoot)) {
        message = QStringLiteral("Destination root not allowed. %1").arg(notAbsolute);
        return false;
    }
    for (const QVariant& item : m_properties->paths()) {
        const QVariantMap entry = item.toMap();
        if (!checkEntryPath(sides.source, sourceRoot, entry.value(QStringLiteral("source")).toString(),
                            "Source path not allowed: %1", &message))
            return false;
        if (!checkEntryPath(sides.destination, destinationRoot, entry.value(QStringLiteral("destination")).toString(),
                            "Destination path not allowed: %1", &message))
            return false;
    }
    // Two sources sent to one name: the second would replace the first on
    // the server, which the user never chose.
    QString first, second, destination;
    if (isUpload() && twinDestinations(&first, &second, &destination)) {
        message = QStringLiteral("Destination path not allowed: %1 and %2 would both be sent to %3")
                      .arg(first, second, destination);
        return false;
    }
    return true;
}

void Transfer::loadToken() {
    if (!m_properties) return;
    QString token = m_properties->token();
    const QString accountId = m_properties->accountId();
    std::shared_ptr<Account> account = transferAccountById(accountId);
    if (account && account->isCloudAccount()) {
        try {
            using Tavela::FileSystem::FilesNodeProvider;
            std::shared_ptr<FilesNodeProvider> nodes =
                Tavela::Foundation::ServiceLocator::resolveNamed<FilesNodeProvider>();
            QString nodeId;
            const QVariantMap own = m_properties->tags().value(kTagsRoot).toMap();
            const QVariantMap files = own.value(kTagFiles).toMap();
            if (!files.isEmpty()) nodeId = files.value(kTagNodeId).toString();
            if (m_properties->transferMode() == EntryPaths::kNodeMode) {
                nodeId = m_properties->nodeId();
                if (!files.isEmpty()) {
                    auto node = nodes->getNode(accountId.toStdString(), nodeId.toStdString());
                    if (!node) {
                        logDebug(QStringLiteral("unable to retrieve node_id %1").arg(nodeId));
                        throw TokenError{QStringLiteral("Server is unavailable")};
                    }
                    m_properties->setNodeAccessKey(QString::fromStdString(node->accessKey));
                    m_properties->setNodeHost(QStringLiteral("https://") + QString::fromStdString(node->host));
                }
            }
            if (!nodeId.isEmpty() && !accountId.isEmpty()) {
                auto fetched = nodes->getNodeToken(accountId.toStdString(), nodeId.toStdString());
                if (!fetched || fetched->accessToken.empty())
                    throw TokenError{QStringLiteral("Unable to retrieve token")};
                token = QStringLiteral("Bearer ") + QString::fromStdString(fetched->accessToken);
            }
        } catch (const TokenError& e) {
            logError(QStringLiteral("%1 (code %2)").arg(e.text).arg(kServerRefused));
        } catch (const std::exception& e) {
            logError(QString::fromUtf8(e.what()));
        }
    }
    onTokenLoaded(token);
}

void Transfer::onTokenLoaded(const QString& token) {
    logTrace(QStringLiteral("Transfer::onTokenLoaded()"));
    if (m_properties) m_properties->setToken(token);
    transfer(QString());
}

void Transfer::transfer(const QString&) {
    m_connectingTimer.stop();
    createWorker();
    if (m_worker) m_worker->requestStart();
}

void Transfer::onTokenError(const QString& errorMessage) {
    logTrace(QStringLiteral("CrateoTransfer::onTokenError()"));
    QString message = errorMessage;
    if (message.contains(QLatin1String("host"), Qt::CaseInsensitive) ||
        message.contains(QLatin1String("connect"), Qt::CaseInsensitive) ||
        message.contains(QLatin1String("authoriz"), Qt::CaseInsensitive)) {
        // kept as it is
    } else if (message.contains(QLatin1String("authenti"), Qt::CaseInsensitive) ||
               message.contains(QLatin1String("credentials"), Qt::CaseInsensitive)) {
        message = QStringLiteral("Authentication failure.");
    } else {
        message = QStringLiteral("Server refused request.");
    }
    setFailed(TransferError::NoToken, message);
    logError(QStringLiteral("Could not get token: %1").arg(message));
}

// ---- stop and resume ----

void Transfer::stop() {
    logInfo(QStringLiteral("Transfer stop"));
    // A stop also ends a pending automatic retry: it must not come back
    // by itself a few seconds later.
    m_retryTimer.stop();
    m_retryCountDown.stop();
    if (!m_worker) return;
    m_worker->cancel();
    m_freshStart = true;
}

void Transfer::setQueue(TransferQueue* queue) { m_queue = queue; }

bool Transfer::resume(const QVariantMap& options, QString* error) {
    // Request threads reach here: the record, the timers and the worker
    // belong to the transfer's thread, so the work is done there.
    if (QThread::currentThread() != thread()) {
        bool result = false;
        QString message;
        QMetaObject::invokeMethod(
            this, [&]() { result = resume(options, &message); }, Qt::BlockingQueuedConnection);
        if (error) *error = message;
        return result;
    }
    QString unused;
    QString& message = error ? *error : unused;
    const QString s = state();
    if (s == TaskState::Finished) {
        message = QStringLiteral("Transfer has already finished.");
        return false;
    }
    if (s == TaskState::Stopping) {
        message = QStringLiteral("Transfer is stopping.");
        return false;
    }
    if (s == TaskState::Removed) {
        message = QStringLiteral("Transfer has already been removed.");
        return false;
    }
    if (s == TaskState::Initializing || s == TaskState::Running || s == TaskState::Measuring ||
        s == TaskState::Authenticating) {
        message = QStringLiteral("Transfer has already started.");
        return false;
    }
    const QVariant user = options.value(TransferProperties::kHostUser);
    const QString userText = user.type() == QVariant::String ? user.toString() : QString();
    if (!userText.isEmpty() && m_properties) {
        const QVariant password = options.value(TransferProperties::kHostPassword);
        m_properties->setHostUser(userText);
        m_properties->setHostPassword(password.type() == QVariant::String ? password.toString() : QString());
    }
    // A resumed transfer takes a slot like any other: past the limit it
    // waits as "queued", and the queue starts it when one is free.
    if (m_queue && s != TaskState::Queued && !m_queue->hasFreeSlot()) {
        m_retryTimer.stop();
        m_retryCountDown.stop();
        m_properties->setState(TaskState::Queued);
        return true;
    }
    return startTransfer(&message);
}

// ---- credentials ----

void Transfer::testCredentials() {
    logDebug(QStringLiteral("Transfer::testCredentials() - Transfer id: %1").arg(id()));
    if (!m_properties) return;
    if (m_properties->host().isEmpty()) {
        logDebug(QStringLiteral("Test credentials will not proceed. Host is empty."));
        setFailed(TransferError::MissingHostOrUser, QStringLiteral("Authentication failed.  Host is empty."));
        return;
    }
    if (m_properties->hostUser().isEmpty()) {
        logDebug(QStringLiteral("Test credentials will not proceed. User is empty."));
        setFailed(TransferError::MissingHostOrUser, QStringLiteral("User is empty."));
        return;
    }
    m_connectingTimer.start();
    createWorker();
    if (m_worker) m_worker->testCredentials(m_properties);
}

void Transfer::onTestCredentialsFinished(bool accepted) {
    m_connectingTimer.stop();
    logDebug(QStringLiteral("Transfer::onTestCredentialsFinished(%1)").arg(accepted ? 1 : 0));
    emit testCredentialsResult(accepted);
}

bool Transfer::canRetryCredAttempt() const {
    logDebug(QStringLiteral("Transfer::canRetryCredAttempt() attempts: %1").arg(m_credentialAttempts));
    return m_credentialAttempts < kMaxCredentialAttempts;
}

void Transfer::incrementCredAttempt() {
    ++m_credentialAttempts;
    logDebug(QStringLiteral("Transfer::incrementCredAttempt() attempts: %1").arg(m_credentialAttempts));
}

void Transfer::resetCredAttempts() {
    m_credentialAttempts = 0;
    logDebug(QStringLiteral("Transfer::resetCredAttempts() attempts: %1").arg(m_credentialAttempts));
}

// ---- automatic retry ----

void Transfer::onStatusChanged(const QString&, const QString& newState) {
    if (newState != TaskState::Failed) return;
    if (Settings::getRetryEnable() && canRetry() && m_retriesLeft > 0) m_retryTimer.start();
    if (m_retriesLeft == 0) m_freshStart = true;
}

void Transfer::setStateRetrying() {
    const int interval = retryIntervalSeconds();
    --m_retriesLeft;
    m_retryCountDown.start(interval);
    if (m_properties) m_properties->setState(TaskState::Retrying);
}

void Transfer::onRetryCountDownFinished() {
    logTrace(QStringLiteral("Transfer::onRetryCountDownFinished() - RetriesLeft: %1").arg(m_retriesLeft));
    m_freshStart = false;
    start();
}

int Transfer::retryIntervalSeconds() const {
    const int interval = int(Settings::getRetryInterval());
    switch (Settings::getRetryUnit()) {
    case Settings::Minutes: return interval * 60;
    case Settings::Hours: return interval * 3600;
    default: return interval;
    }
}

int Transfer::retrySecondsRemaining() const { return m_retryCountDown.remaining(); }

}  // namespace Core
