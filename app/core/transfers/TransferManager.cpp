// The transfer manager: loading and storing the table, admission, status
// changes with their iteration tokens, removal and pruning, the queries,
// and the process's accessor.
#include "TransferManager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

#include "AccountManager.h"
#include "ApplicationBase.h"
#include "Registry.h"
#include "Settings.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/Utils.h"
#include "qk/Utils.h"

namespace Core {

const QString TransferManager::kTable = QStringLiteral("transfer");

namespace {

const QString kTypeNormal = QStringLiteral("normal");
const QString kTypeExternal = QStringLiteral("external");
const QString kMethodPassword = QStringLiteral("password");
const QString kMethodPublicKey = QStringLiteral("public_key");
constexpr int kRefusal = 2;
constexpr int kNullTransfer = 1;

QMutex g_typesLock;
QMap<QString, TransferManager::TransferFactory>& transferTypes() {
    static QMap<QString, TransferManager::TransferFactory> types{
        {kTypeNormal, [](const QVariantMap& values) { return std::make_shared<Transfer>(values); }}};
    return types;
}

TransferManager::TransferFactory factoryFor(const QString& type) {
    QMutexLocker hold(&g_typesLock);
    return transferTypes().value(type);
}

// "scheme://user:password@rest" loses its password; other texts stay.
QString withoutUrlPassword(const QString& text) {
    static const QRegularExpression credentials(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^/@:?#]*):[^/@?#]*@"));
    if (!text.contains(QLatin1String("://"))) return text;
    QString out = text;
    out.replace(credentials, QStringLiteral("\\1@"));
    return out;
}

QVariant withoutUrlPasswords(const QVariant& value) {
    switch (value.type()) {
    case QVariant::String: return withoutUrlPassword(value.toString());
    case QVariant::List: {
        QVariantList list = value.toList();
        for (QVariant& item : list) item = withoutUrlPasswords(item);
        return list;
    }
    case QVariant::Map: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) it.value() = withoutUrlPasswords(it.value());
        return map;
    }
    default: return value;
    }
}

// The account password a transfer may take: the account of its host, when
// its user is the transfer's user. Transfers are added on the GUI thread, so
// a signed-on account's user is the one known without asking the provider.
QString accountPasswordFor(const TransferProperties& p) {
    std::shared_ptr<Account> account = transferAccountForHost(p.host());
    if (!account || !account->properties()) return QString();
    const QString user = account->properties()->knownUser();
    if (user.isEmpty() || p.hostUser().isEmpty() || user != p.hostUser()) return QString();
    return account->properties()->password();
}

QString appName() { return QCoreApplication::applicationName(); }

std::mutex g_managerLock;
QSharedPointer<TransferManager> g_manager;

void releaseManager() {
    QSharedPointer<TransferManager> manager;
    {
        std::lock_guard<std::mutex> hold(g_managerLock);
        manager.swap(g_manager);
    }
}

}  // namespace

TransferManager::TransferManager(std::shared_ptr<Qk::Database::KVDatabase> db, QObject* parent)
    : QObject(parent),
      Qk::Database::SecureKVTableModel<Transfer>(std::move(db), kTable, appName()),
      m_currentIterationToken(Settings::getTransfersIterationToken()),
      m_queue(this) {
    qRegisterMetaType<Core::STransfer>("Core::STransfer");
    // Rows may be written before the first load.
    const Error created = m_db ? m_db->createTable(m_table) : Error();
    if (created != 0) logError(QStringLiteral("Could not create table %1: %2").arg(m_table, created.message()));
    if (isDebugLogging())
        logDebug(QStringLiteral("[max transfers visible: %1, max removed kept: %2]")
                     .arg(m_maxTransfersVisible)
                     .arg(m_maxRemovedKept));
}

TransferManager::~TransferManager() = default;

void TransferManager::registerTransferType(const QString& type, TransferFactory factory) {
    QMutexLocker hold(&g_typesLock);
    transferTypes().insert(type, std::move(factory));
}

// ---- storing ----

TransferManager::Error TransferManager::rowValues(const QString& id, const QStringList& secureKeys,
                                                  QVariantMap& values) {
    Error e = storeSecrets(id, secureKeys, values);
    for (auto it = values.begin(); it != values.end(); ++it) it.value() = withoutUrlPasswords(it.value());
    return e;
}

TransferManager::Error TransferManager::putRow(const QString& id, const QStringList& secureKeys, QVariantMap values) {
    Error e = rowValues(id, secureKeys, values);
    if (e != 0) return e;
    return m_db->put(m_table, id, QVariant(values));
}

TransferManager::Error TransferManager::save(const Item& record) {
    if (!record) return Error(1, QStringLiteral("Transfer is NULL"), false);
    return putRow(record->id(), record->secureKeys(), record->values());
}

TransferManager::Error TransferManager::saveAll() {
    Error e = flushRemovals();
    if (e == 0) {
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
            e = putRow(it.key(), it.value()->secureKeys(), it.value()->values());
            if (e != 0) break;
        }
    }
    if (e != 0) reportSaveError(QString(), e);
    return e;
}

TransferManager::Error TransferManager::update(const STransfer& transfer) {
    Error e = save(transfer);
    if (e != 0) reportSaveError(transfer ? transfer->id() : QString(), e);
    return e;
}

void TransferManager::reportSaveError(const QString& transferId, const Error& error) {
    const QString what =
        transferId.isEmpty() ? QStringLiteral("the transfers") : QStringLiteral("transfer ") + transferId;
    logError(QStringLiteral("Could not save %1: %2 (code %3)").arg(what, error.message()).arg(error.code()));
    emit saveFailed(transferId, error.message());
}

// ---- loading ----

TransferManager::Error TransferManager::load() {
    Error e = m_db->createTable(m_table);
    if (e != 0) return e;
    // The base reads the rows, skips the unusable ones and reads each
    // row's secrets back (moving any clear secret of an older row out).
    e = Qk::Database::SecureKVTableModel<Transfer>::load();
    if (e != 0) return e;
    const QList<STransfer> rows = itemList();
    m_items.clear();
    m_removedTransfers.clear();

    QList<STransfer> rebuilt;
    for (const STransfer& row : rows) {
        const QString type = row->properties()->type();
        if (type == kTypeExternal) {
            logWarning(QStringLiteral("Skipping transfer %1 of type external: it is not restored").arg(row->id()));
            continue;
        }
        TransferFactory factory = factoryFor(type);
        if (!factory) {
            logWarning(QStringLiteral("Skipping transfer %1: Transfer has undefined type \"%2\"").arg(row->id(), type));
            continue;
        }
        STransfer transfer = type == kTypeNormal ? row : factory(row->values());
        if (!transfer) continue;
        // Tokens must keep growing even when the setting was not stored
        // after the last ones were handed out.
        m_currentIterationToken = std::max(m_currentIterationToken, transfer->properties()->iterationToken());
        rebuilt.append(transfer);
    }
    // Removed ones are kept oldest first: the order they became removed in,
    // which their iteration tokens record.
    QList<STransfer> removed;
    for (const STransfer& transfer : rebuilt)
        if (transfer->isRemoved()) removed.append(transfer);
    std::stable_sort(removed.begin(), removed.end(), [](const STransfer& a, const STransfer& b) {
        return a->properties()->iterationToken() < b->properties()->iterationToken();
    });
    rebuilt.erase(std::remove_if(rebuilt.begin(), rebuilt.end(), [](const STransfer& t) { return t->isRemoved(); }),
                  rebuilt.end());
    rebuilt += removed;

    for (const STransfer& transfer : rebuilt) {
        if (transfer->properties()->hostPassword().isEmpty()) {
            const QString password = accountPasswordFor(*transfer->properties());
            if (!password.isEmpty()) transfer->properties()->setHostPassword(password);
        }
        try {
            addTransfer(transfer);
        } catch (const Exception& refused) {
            logError(QStringLiteral("Transfer %1 not restored: %2").arg(transfer->id(), refused.message()));
        }
    }
    return e;
}

// ---- admission ----

void TransferManager::addTransfer(const STransfer& transfer) {
    if (transfer && transfer->isRemoved()) {
        insert(transfer);
        if (!m_removedTransfers.contains(transfer)) m_removedTransfers.append(transfer);
        pruneRemoved();
        return;
    }
    validateTransfer(transfer);
    logInfo(QStringLiteral("TransferManager adding transfer ") + transfer->id());
    // The time it was first added; one restored from the store keeps its own.
    TransferProperties& properties = *transfer->properties();
    if (properties.addedTime() == 0)
        properties.setValue(TransferProperties::kAddedTime,
                            QVariant::fromValue<quint64>(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch())));
    // A transfer restored from the store keeps its row whatever this write does.
    const bool stored = contains(transfer->id());
    insert(transfer);
    const Error saved = update(transfer);
    if (saved != 0 && !stored) {
        // A new transfer the caller is told of must still be there after a
        // restart: one that could not be stored is not taken.
        Qk::Database::SecureKVTableModel<Transfer>::remove(transfer->id());
        throw NotStoredException(QStringLiteral("transfer"), saved.message());
    }
    connectTransfer(transfer);
    emit transferAdded(transfer->id());
}

void TransferManager::connectTransfer(const STransfer& transfer) {
    transfer->setQueue(&m_queue);
    connect(transfer.get(), &Transfer::statusChanged, this, &TransferManager::onTransferStatusChanged,
            Qt::UniqueConnection);
    connect(transfer.get(), &Transfer::testCredentialsResult, this, &TransferManager::onTestCredentialsfinished,
            Qt::UniqueConnection);
}

void TransferManager::validateTransfer(const STransfer& transfer) {
    if (!transfer) throw InternalException(kNullTransfer, QStringLiteral("Transfer is NULL"));
    TransferProperties& p = *transfer->properties();
    if (p.type() == kTypeExternal) return;
    if (!transfer->validate().isEmpty()) throw ApplicationException(kRefusal, tr("Transfer failed validation."));
    const bool normalMode = p.transferMode() == kTypeNormal;
    if (normalMode) {
        if (p.host().isEmpty()) throw ApplicationException(kRefusal, tr("Host is empty."));
        if (p.hostUser().isEmpty()) throw ApplicationException(kRefusal, tr("User is empty."));
    }
    const QString arrived = p.state();
    if (arrived != TaskState::Removed && activeCount() >= m_maxTransfersVisible)
        throw ApplicationException(kRefusal, tr("Max Active Transfers reached. Transfer can not be added"));

    if (arrived != TaskState::Finished && arrived != TaskState::Stopped && arrived != TaskState::Removed)
        p.setState(TaskState::New);
    if (p.dataFolder().isEmpty()) {
        QString root;
        if (ApplicationBase* application = ApplicationBase::instance()) root = application->dataRoot();
        const QString lists = Tav::Core::Utils::safeDirectoryPath(root, QStringLiteral("filelists"));
        // Every transfer's lists lie in it, naming the user's files: it is
        // the owner's only, as an earlier version's folder is made now.
        if (!root.isEmpty()) Core::Utils::makePrivateFolder(lists);
        p.setDataFolder(Tav::Core::Utils::safeDirectoryPath(
            lists, QStringLiteral("%1-%2").arg(appName().toLower(), transfer->id())));
    }
    std::shared_ptr<Account> account = transferAccountForHost(p.host());
    if (account && account->properties() &&
        account->properties()->value(QStringLiteral("file_encryption_enabled")).toBool())
        p.setContentProtection(true);

    const bool download = transfer->isDownload();
    if (arrived != TaskState::New && p.state() == TaskState::New && !download && p.contentProtection() &&
        p.passphrase().isEmpty()) {
        // A protected upload that comes back without its passphrase is
        // asked again or refused: it must never run unencrypted.
        if (!p.allowDialogs())
            throw ApplicationException(kRefusal, tr("(Allow Dialogs = false) Passphrase required but none given."));
        emit passphraseRequired(transfer);
        if (p.passphrase().isEmpty()) throw ApplicationException(kRefusal, tr("Passphrase required but none given."));
    }
    if (arrived != TaskState::New || !normalMode) return;
    const bool promptForDir = Settings::getDownloadsPromptForDir();
    if (download && !promptForDir && (!p.useAbsoluteDestinationPath() || transfer->destinationPaths().isEmpty()))
        p.setDestinationRoot(Settings::getDownloadsDefaultDir());

    const bool passwordAuth = p.authenticationMethod() == kMethodPassword;
    if (p.allowDialogs()) {
        if (download && promptForDir && !p.useAbsoluteDestinationPath()) {
            emit downloadsFolderRequired(transfer);
            if (p.destinationRoot().isEmpty())
                throw ApplicationException(kRefusal,
                                           tr("Choose folder dialog was cancelled.  Transfer %1, will not proceed.")
                                               .arg(transfer->displayName()));
        }
        if (p.contentProtection() && p.passphrase().isEmpty()) {
            emit passphraseRequired(transfer);
            if (!download && p.passphrase().isEmpty())
                throw ApplicationException(kRefusal, tr("Passphrase required but none given."));
        }
        if (passwordAuth && p.hostPassword().isEmpty()) {
            const QString password = accountPasswordFor(p);
            if (!password.isEmpty()) {
                p.setHostPassword(password);
            } else {
                emit authenticationRequired(transfer);
                if (p.hostPassword().isEmpty())
                    throw ApplicationException(kRefusal, tr("Password required but none given."));
            }
        }
    } else {
        if (!download && p.contentProtection() && p.passphrase().isEmpty())
            throw ApplicationException(kRefusal, tr("(Allow Dialogs = false) Passphrase required but none given."));
        if (passwordAuth && p.hostPassword().isEmpty())
            throw ApplicationException(kRefusal, tr("(Allow Dialogs = false) User/Password is empty."));
    }
}

// ---- status changes ----

void TransferManager::onTransferStatusChanged(QString id, QString state) {
    STransfer transfer = item(id);
    if (!transfer) return;
    transfer->properties()->setIterationToken(newIterationToken());
    update(transfer);
    if (!transfer->isActive() && state != TaskState::Removed && state != TaskState::Queued) emit transferStopped(id);
    if (state == TaskState::Queued) m_queue.enqueue(transfer);
    if (state == TaskState::Finished) emit transferCompleted(id);
    if (state == TaskState::Authenticating || state == TaskState::Initializing || state == TaskState::Measuring)
        emit transferStarted(id);
    if (state == TaskState::Failed) {
        // Only an authentication failure is worth a test of the credentials
        // (its success queues the transfer again): any other failure would
        // restart the transfer over and over. The test counts as an attempt.
        const int code = transfer->properties()->errorCode();
        const bool authenticationFailure = code == TransferError::MissingHostOrUser || code == TransferError::NoToken;
        if (authenticationFailure && Settings::getRetryEnable() &&
            transfer->properties()->authenticationMethod() != kMethodPublicKey && transfer->canRetryCredAttempt()) {
            transfer->incrementCredAttempt();
            transfer->testCredentials();
        }
    }
    emit transferStatusChanged(id, state);
    if (state == TaskState::Finished && Settings::getTransfersRemoveMode() == Settings::RemoveOnComplete) remove(id);
}

void TransferManager::onTestCredentialsfinished(bool success) {
    auto* sender = qobject_cast<Transfer*>(this->sender());
    if (!sender) return;
    STransfer transfer = item(sender->id());
    if (!transfer) return;
    if (success) {
        logDebug(QStringLiteral("[success=true]"));
        transfer->properties()->setState(TaskState::Queued);
        return;
    }
    logDebug(QStringLiteral("TransferManager::onTestCredentialsfinished(false)"));
    transfer->setFailed(TransferError::MissingHostOrUser, tr("Authentication failed."));
    if (!transfer->properties()->allowDialogs()) return;
    logDebug(QStringLiteral("TransferManager::onTestCredentialsfinished()"));
    QString message;
    if (!promptForCredentials(transfer, message))
        logDebug(QStringLiteral("TransferManager::onTestCredentialsfinished() - ") + message);
}

bool TransferManager::promptForCredentials(const STransfer& transfer, QString& message) {
    logDebug(QStringLiteral("TransferManager::promptForCredentials()"));
    if (!transfer) {
        message = tr("Invalid Transfer");
        return false;
    }
    if (transfer->canRetryCredAttempt()) {
        emit authenticationRequired(transfer);
        return true;
    }
    message = tr("Max authentication attempts reached.");
    transfer->resetCredAttempts();
    return false;
}

quint64 TransferManager::newIterationToken() {
    ++m_currentIterationToken;
    Settings::setTransfersIterationToken(m_currentIterationToken);
    return m_currentIterationToken;
}

// ---- removal ----

int TransferManager::removeTransfer(const STransfer& transfer) {
    if (!transfer) return 0;
    bool connected = true;
    if (transfer->isOpen()) {
        transfer->stop();
        disconnect(transfer.get(), nullptr, this, nullptr);
        connected = false;
    }
    if (!transfer->isRemoved()) {
        transfer->properties()->setState(TaskState::Removed);
        // The change no longer passes the status slot: it is stamped here,
        // so that activity() still reports the removal.
        if (!connected) transfer->properties()->setIterationToken(newIterationToken());
        if (!m_removedTransfers.contains(transfer)) m_removedTransfers.append(transfer);
        emit transferRemoved(transfer->id());
        transfer->removeDataFolder();
    }
    return 0;
}

bool TransferManager::pruneRemoved() {
    if (m_removedTransfers.size() <= m_maxRemovedKept) return false;
    while (m_removedTransfers.size() > m_maxRemovedKept) {
        STransfer oldest = m_removedTransfers.takeFirst();
        Qk::Database::SecureKVTableModel<Transfer>::remove(oldest->id());
    }
    // Only the dropped rows are deleted: every other row is stored as it
    // changed, and writing the whole table at each remove would cost a
    // large history seconds per remove.
    const Error e = flushRemovals();
    if (e != 0) reportSaveError(QString(), e);
    return true;
}

int TransferManager::remove(const QString& id) {
    STransfer transfer = item(id);
    if (!transfer) return 0;
    const int result = removeTransfer(transfer);
    pruneRemoved();
    // The removed row itself, unless the prune dropped it at once.
    if (contains(id)) update(transfer);
    return result;
}

TransferManager::Error TransferManager::removeStored(const QString& id) {
    STransfer transfer = item(id);
    if (!transfer) return Error();
    if (!transfer->isRemoved()) {
        // Its row says "removed" before the transfer is stopped and its
        // lists deleted: neither can be undone, and a row left as it was
        // would bring it back at the next start as a transfer to run.
        QVariantMap values = transfer->values();
        values.insert(TaskProperties::kState, TaskState::Removed);
        const Error stored = putRow(id, transfer->secureKeys(), values);
        if (stored != 0) {
            reportSaveError(id, stored);
            return stored;
        }
    }
    remove(id);
    return Error();
}

QStringList TransferManager::idsWhere(const std::function<bool(const STransfer&)>& test) {
    QStringList ids;
    for (const STransfer& transfer : itemList())
        if (transfer && test(transfer)) ids.append(transfer->id());
    return ids;
}

void TransferManager::removeActive(int n) {
    QStringList ids;
    for (const STransfer& transfer : itemList()) {
        if (!transfer->isActive()) continue;
        ids.append(transfer->id());
        if (n > 0 && ids.size() >= n) break;
    }
    for (const QString& id : ids) remove(id);
}

void TransferManager::removeInactive(int n) {
    QStringList ids;
    const QList<STransfer> all = itemList();
    for (int i = all.size() - 1; i >= 0; --i) {
        if (all.at(i)->isActive() || all.at(i)->isRemoved()) continue;
        ids.append(all.at(i)->id());
        if (n > 0 && ids.size() >= n) break;
    }
    for (const QString& id : ids) remove(id);
}

void TransferManager::cleanUp() {
    for (const STransfer& transfer : itemList()) {
        const QString s = transfer->state();
        if (s == TaskState::New || s == TaskState::Stopped || s == TaskState::Finished || s == TaskState::Failed)
            removeTransfer(transfer);
    }
    // Many rows changed at once: the whole table is written.
    pruneRemoved();
    saveAll();
}

// ---- queries ----

QList<STransfer> TransferManager::activity(const QString& appId, quint64 since) {
    QList<STransfer> out;
    for (const STransfer& transfer : itemList()) {
        const TransferProperties& p = *transfer->properties();
        if (listedInActivity(appId, since, p.appId(), transfer->state(), p.iterationToken())) out.append(transfer);
    }
    return out;
}

bool TransferManager::listedInActivity(const QString& appId, quint64 since, const QString& transferAppId,
                                       const QString& state, quint64 iterationToken) {
    if (!appId.isEmpty() && transferAppId != appId) return false;
    if (since == 0) return state != TaskState::Removed;
    return state == TaskState::Running || (iterationToken != 0 && iterationToken >= since);
}

int TransferManager::activeCount() {
    return idsWhere([](const STransfer& t) { return t->isActive(); }).size();
}

int TransferManager::runningCount() {
    return idsWhere([](const STransfer& t) { return t->isActive() && t->state() != TaskState::Queued; }).size();
}

int TransferManager::failedCount() {
    return idsWhere([](const STransfer& t) { return t->state() == TaskState::Failed; }).size();
}

int TransferManager::stoppedCount() {
    return idsWhere([](const STransfer& t) { return t->state() == TaskState::Stopped; }).size();
}

QList<STransfer> TransferManager::runningTransfers(const QString& accountId, const QString& operation) {
    QList<STransfer> out;
    if (accountId.isEmpty()) return out;
    for (const STransfer& transfer : itemList())
        if (transfer->properties()->accountId() == accountId && transfer->properties()->operation() == operation &&
            transfer->state() == TaskState::Running)
            out.append(transfer);
    return out;
}

QList<STransfer> TransferManager::runningTransfers(const QString& accountId) {
    QList<STransfer> out;
    if (accountId.isEmpty()) return out;
    for (const STransfer& transfer : itemList())
        if (transfer->properties()->accountId() == accountId && transfer->state() == TaskState::Running)
            out.append(transfer);
    return out;
}

// ---- acting on groups ----

namespace {
bool matches(const STransfer& t, const QString& accountId, const QString* operation, const QString& type) {
    const TransferProperties& p = *t->properties();
    return p.accountId() == accountId && (!operation || p.operation() == *operation) &&
           (type.isEmpty() || p.type() == type);
}
}  // namespace

void TransferManager::resumeTransfers(const QString& accountId, const QString& operation, const QString& type) {
    for (const STransfer& t : itemList()) {
        const QString s = t->state();
        if (matches(t, accountId, &operation, type) &&
            (s == TaskState::Failed || s == TaskState::New || s == TaskState::Stopped))
            m_queue.enqueue(t);
    }
}

void TransferManager::resumeTransfers(const QString& accountId, const QString& type) {
    for (const STransfer& t : itemList()) {
        const QString s = t->state();
        if (matches(t, accountId, nullptr, type) &&
            (s == TaskState::Failed || s == TaskState::New || s == TaskState::Stopped))
            m_queue.enqueue(t);
    }
}

void TransferManager::startTransfers(const QString& accountId, const QString& type, bool force) {
    for (const STransfer& t : itemList())
        if (matches(t, accountId, nullptr, type) && (force || t->state() != TaskState::Queued)) t->start();
}

void TransferManager::stopTransfers(const QString& accountId, const QString& operation, const QString& type,
                                    bool removeThem) {
    QStringList ids;
    for (const STransfer& t : itemList()) {
        if (!matches(t, accountId, &operation, type)) continue;
        t->stop();
        ids.append(t->id());
    }
    if (removeThem)
        for (const QString& id : ids) remove(id);
}

void TransferManager::stopTransfers(const QString& accountId, const QString& type, bool removeThem) {
    QStringList ids;
    for (const STransfer& t : itemList()) {
        if (!matches(t, accountId, nullptr, type)) continue;
        t->stop();
        ids.append(t->id());
    }
    if (removeThem)
        for (const QString& id : ids) remove(id);
}

// ---- settings and lifecycle ----

void TransferManager::setMaxConcurrent(int limit) { m_queue.setMaxConcurrent(limit); }

void TransferManager::setMaxVisible(int limit) {
    if (limit > 0) m_maxTransfersVisible = limit;
}

void TransferManager::setQueueEnabled(bool on) { m_queue.setQueueEnabled(on); }

void TransferManager::onSettingsChanged(QString key, QVariant) {
    if (key == QLatin1String("transfers.queue")) {
        setQueueEnabled(Settings::getTransfersQueue());
    } else if (key == QLatin1String("transfers.maxConcurrent")) {
        // The limit follows the setting wherever it was changed from.
        setMaxConcurrent(Settings::getTransfersMaxConcurrent());
    } else if (key.startsWith(QLatin1String("proxy.http.")) || key == QLatin1String("proxy.provider")) {
        if (ApplicationBase* application = ApplicationBase::instance()) application->querySystemProxy();
    }
}

void TransferManager::initialize() {
    setQueueEnabled(Settings::getTransfersQueue());
    setMaxConcurrent(Settings::getTransfersMaxConcurrent());
    const Error e = load();
    if (e != 0) logError(QStringLiteral("Could not load the transfers: %1 (code %2)").arg(e.message()).arg(e.code()));
    connect(getSettings().data(), &Settings::settingsChanged, this, &TransferManager::onSettingsChanged,
            Qt::UniqueConnection);
}

void TransferManager::close() {
    disconnect(this, nullptr, nullptr, nullptr);
    saveAll();
    clear();
    m_removedTransfers.clear();
}

// ---- the process's manager and the accounts ----

QSharedPointer<TransferManager> getTransferManager() {
    std::lock_guard<std::mutex> hold(g_managerLock);
    if (!g_manager) {
        g_manager = QSharedPointer<TransferManager>(new TransferManager(getKVDatabase()));
        setReleaseStep(ReleaseStep::Transfers, releaseManager);
    }
    return g_manager;
}

std::shared_ptr<Account> transferAccountById(const QString& accountId) {
    if (accountId.trimmed().isEmpty()) return nullptr;
    QSharedPointer<AccountManager> accounts = getAccountManager();
    return accounts ? accounts->findById(accountId) : nullptr;
}

std::shared_ptr<Account> transferAccountForHost(const QString& host) {
    if (host.trimmed().isEmpty()) return nullptr;
    QSharedPointer<AccountManager> accounts = getAccountManager();
    return accounts ? accounts->findByHost(host) : nullptr;
}

}  // namespace Core

#include "moc_TransferManager.cpp"
