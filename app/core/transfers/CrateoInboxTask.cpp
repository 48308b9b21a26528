// The package inbox task: scheduling, the check on a feed thread, the
// downloads made from the accepted entries (see CrateoInboxTask.h).
#include "CrateoInboxTask.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <map>
#include <mutex>

#include "CrateoInboxManager.h"
#include "CrateoServices.h"
#include "CrateoTransfer.h"
#include "FeedCheck.h"
#include "ServerRequests.h"
#include "Settings.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/PackageTransferProperties.h"
#include "model/Utils.h"
#include "qk/KVDatabase.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"
#include "qk/syndication/AtomElements.h"
#include "qk/syndication/LogText.h"

namespace Core {

using Qk::Syndication::AtomEntry;

namespace {

const QString kPull = QStringLiteral("pull");
const QString kCrateo = QStringLiteral("crateo");
constexpr int kMsPerSecond = 1000;

std::mutex g_crateoHookLock;  // guards g_crateoFolderCreated
std::function<void(CrateoInboxTask*)> g_crateoFolderCreated;

QString localisedInbox() { return QString::fromStdString(TVLOCAL::format("Inbox")); }

QStringList people(const QList<Qk::Syndication::AtomPerson*>& persons) {
    QStringList out;
    for (const Qk::Syndication::AtomPerson* p : persons)
        if (p) out << QStringLiteral("%1 <%2>").arg(p->name(), p->email());
    return out;
}

QVariantMap packageMapOf(const AtomEntry* entry) {
    QStringList categories;
    for (const Qk::Syndication::AtomCategory* c : entry->atomCategories())
        if (c) categories << c->term();
    const QDateTime published = entry->published();
    const QDateTime updated = entry->updated();
    return QVariantMap{
        {QStringLiteral("package_id"), entry->id()},
        {QStringLiteral("package_title"), entry->title()},
        {QStringLiteral("package_content"), entry->content()},
        {QStringLiteral("package_sources"), QStringList{entry->packageLink()}},
        {QStringLiteral("package_published"), quint64(published.toMSecsSinceEpoch())},
        {QStringLiteral("package_published_string"), published},
        {QStringLiteral("package_updated"), quint64(updated.toMSecsSinceEpoch())},
        {QStringLiteral("package_updated_string"), updated},
        {QStringLiteral("package_categories"), categories},
        {QStringLiteral("package_summary"), entry->summary()},
        {CrateoTransferProperties::kPackageSequenceId, quint64(entry->sequenceId())},
        {QStringLiteral("package_authors"), people(entry->atomAuthors())},
        {QStringLiteral("package_contributors"), people(entry->atomContributors())},
    };
}

}  // namespace

CrateoInboxTask::CrateoInboxTask(const QVariantMap& values, QObject* parent)
    : CrateoInboxTask(std::make_shared<CrateoInboxProperties>(values), parent) {}

CrateoInboxTask::CrateoInboxTask(std::shared_ptr<CrateoInboxProperties> properties, QObject* parent)
    : QObject(parent), Qk::Core::PropertiesModel<CrateoInboxProperties>(std::move(properties)) {
    initialize();
}

void CrateoInboxTask::initialize() {
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    if (m_properties)
        connect(m_properties.get(), &Properties::propertyChanged, this, &CrateoInboxTask::onPropertyChanged);
    connect(m_timer.data(), &QTimer::timeout, this, &CrateoInboxTask::onCheckTimeout);
    if (isTraceLogging()) logTrace(QString());
}

CrateoInboxTask::~CrateoInboxTask() {
    dropCheck();
    if (m_timer) {
        m_timer->disconnect(this);
        m_timer->stop();
        m_timer->deleteLater();
    }
}

void CrateoInboxTask::setFolderCreatedHook(std::function<void(CrateoInboxTask*)> hook) {
    std::lock_guard<std::mutex> hold(g_crateoHookLock);
    g_crateoFolderCreated = std::move(hook);
}

// ---- the account ----

void CrateoInboxTask::setAccount(const SAccount& account) {
    if (!account || account == m_account) return;
    if (m_account) disconnect(m_account.get(), nullptr, this, nullptr);
    m_account = account;
    refreshNameAndFolder();
    syncAccountId();
    if (m_properties && m_properties->downloadDir().isEmpty() && account->properties())
        m_properties->setDownloadDir(account->properties()->folderPath());
    connect(account.get(), &Account::propertyChanged, this, &CrateoInboxTask::onAccountChanged, Qt::DirectConnection);
}

CrateoInboxTask::SAccount CrateoInboxTask::account() const { return m_account; }

QString CrateoInboxTask::accountName() const { return m_account ? m_account->name() : QString(); }

void CrateoInboxTask::refreshNameAndFolder() {
    if (!m_account || !m_properties) return;
    m_properties->setName(m_account->name() + QLatin1Char(' ') + localisedInbox());
    if (m_properties->downloadDir().isEmpty() && m_account->properties())
        m_properties->setDownloadDir(
            QDir::toNativeSeparators(m_account->properties()->folderPath() + QLatin1Char('/') + localisedInbox()));
}

void CrateoInboxTask::syncAccountId() {
    if (m_account && m_properties) m_properties->setAccountId(m_account->id());
}

void CrateoInboxTask::onAccountChanged(QString, QString key, QVariant value) {
    if (isTraceLogging()) logTrace(QStringLiteral("key: %1, value: %2").arg(key, value.toString()));
    if (key == AccountProperties::kName)
        refreshNameAndFolder();
    else if (key == kKeyId)
        syncAccountId();
}

// ---- questions ----

bool CrateoInboxTask::isDownloaded(quint64 sequenceId, const QString& packageId) const {
    if (!m_properties) return false;
    return sequenceId <= m_properties->sequenceId() || m_properties->packagesDownloaded().contains(packageId);
}

bool CrateoInboxTask::isAfterStartFrom(const QDateTime& time) const {
    return m_properties && time.toMSecsSinceEpoch() > m_properties->startFrom();
}

bool CrateoInboxTask::isActive() const {
    if (!m_properties) return false;
    const QString s = m_properties->state();
    return s == TaskState::Checking || s == TaskState::Running || s == TaskState::Initializing ||
           s == TaskState::Retrying;
}

bool CrateoInboxTask::isTimerActive() const { return m_timer && m_timer->isActive(); }

int CrateoInboxTask::secondsToNextCheck() const {
    if (!isTimerActive()) return 0;
    return qMax(0, m_timer->remainingTime()) / kMsPerSecond;
}

int CrateoInboxTask::scheduledInterval() const { return m_timer ? m_timer->interval() : 0; }

int CrateoInboxTask::checkInterval() const {
    return m_properties ? m_properties->value(CrateoInboxProperties::kCheckIntervalSeconds).toInt() : 0;
}

// ---- start, stop, failure ----

bool CrateoInboxTask::ensureDownloadFolder() {
    const QString folder = m_properties ? m_properties->downloadDir() : QString();
    if (folder.isEmpty()) {
        fail(QStringLiteral("No download folder selected."));
        return false;
    }
    if (QFileInfo(folder).exists()) return true;
    if (QDir().mkpath(folder)) {
        std::function<void(CrateoInboxTask*)> hook;
        {
            std::lock_guard<std::mutex> hold(g_crateoHookLock);
            hook = g_crateoFolderCreated;
        }
        if (hook) hook(this);
    } else {
        logError(QStringLiteral("CrateoInboxTask::start() - Could not create path: ") + folder);
    }
    return true;
}

void CrateoInboxTask::start() {
    logInfo(QStringLiteral("Inbox task %1 start").arg(accountName()));
    if (!m_properties || !ensureDownloadFolder()) return;
    if (m_properties->startFrom() < 0) m_properties->setStartFrom(getUtils()->dateFromNow(-1, 0, 0));
    m_properties->setErrorMessage(QString());
    const QSharedPointer<TransferManager> transfers = getTransferManager();
    // A package counts as downloaded once its download has finished, also
    // for a download this run took over from an earlier one.
    connect(transfers.data(), &TransferManager::transferCompleted, this, &CrateoInboxTask::onTransferCompleted,
            Qt::UniqueConnection);
    transfers->resumeTransfers(m_properties->accountId(), kPull, kCrateo);
    m_properties->setState(TaskState::Running);
    rescheduleNextCheck();
    checkForNewPackages();
}

void CrateoInboxTask::stop() {
    logInfo(QStringLiteral("Inbox task %1 stop").arg(accountName()));
    if (m_timer) m_timer->stop();
    dropCheck();
    if (!m_properties) return;
    getTransferManager()->stopTransfers(m_properties->accountId(), kPull, kCrateo, false);
    m_properties->setState(TaskState::Stopped);
}

void CrateoInboxTask::fail(const QString& message) {
    logInfo(QStringLiteral("Inbox task %1 failed: %2").arg(accountName(), message));
    dropCheck();
    if (!m_properties) return;
    m_properties->setErrorMessage(message);
    m_properties->setState(TaskState::Failed);
}

void CrateoInboxTask::dropCheck() {
    if (!m_check) return;
    m_check->disconnect(this);
    m_check.reset();
}

// ---- scheduling ----

void CrateoInboxTask::scheduleInMs(int msec) {
    if (!m_timer) return;
    m_timer->stop();
    m_timer->setSingleShot(true);
    m_timer->start(msec);
}

void CrateoInboxTask::scheduleCheck(int seconds) { scheduleInMs(seconds * kMsPerSecond); }

void CrateoInboxTask::rescheduleNextCheck() {
    m_lastScheduled.restart();
    const int interval = checkInterval();
    if (m_timer && interval > 0 && isActive()) scheduleCheck(interval);
}

void CrateoInboxTask::onCheckTimeout() {
    rescheduleNextCheck();
    checkForNewPackages();
}

void CrateoInboxTask::onPropertyChanged(const QString& key, const QVariant& value) {
    if (key == TaskProperties::kState) emit statusChanged(id(), value.toString());
    if (key == CrateoInboxProperties::kCheckIntervalSeconds) rescheduleNextCheck();
    emit propertyChanged(key, value);
}

// ---- one check ----

QSharedPointer<FeedCheck> CrateoInboxTask::beginCheck() {
    logInfo(QStringLiteral("Inbox task %1 checking for new packages").arg(accountName()));
    if (m_check) {
        logInfo(QStringLiteral("Check abort.  Already checking..."));
        return nullptr;
    }
    if (!m_account || !m_account->properties()) {
        logError(QStringLiteral("CrateoInboxTask::checkForNewPackages() - no account to check."));
        return nullptr;
    }
    if (!m_properties || !ensureDownloadFolder()) return nullptr;
    if (isTimerActive()) rescheduleNextCheck();

    QSharedPointer<CrateoServices> services = getCrateoInboxManager()->servicesForAccount(m_account);
    QSharedPointer<FeedCheck> processor = services ? services->createFeedProcessor() : QSharedPointer<FeedCheck>();
    if (!processor) {
        onError(QStringLiteral("No package service for account %1").arg(m_account->id()));
        return nullptr;
    }
    m_check = processor;
    connect(processor.data(), &FeedCheck::processedNewPackages, this, &CrateoInboxTask::onProcessedEntries);
    connect(processor.data(), &FeedCheck::error, this, &CrateoInboxTask::onError);
    m_properties->setState(TaskState::Checking);
    return processor;
}

void CrateoInboxTask::checkForNewPackages() {
    const QSharedPointer<FeedCheck> processor = beginCheck();
    if (!processor) return;

    // The feed thread works on copies of the task's skip list, start time
    // and saved sequence id; its answer comes back on this thread, and the
    // answer of a check dropped meanwhile is discarded by the processor.
    // The request is made on the feed thread from a copy of the account: a
    // signed-on account's token may wait on the provider.
    const auto account = std::make_shared<AccountProperties>(m_account->properties()->values());
    const QString feedUrl = m_account->inboxFeedUrl();
    processor->startThreadWith([account, feedUrl] { return createHttpContext(accountHttpContext(*account, feedUrl)); },
                               m_properties->startFrom(), m_properties->packagesDownloaded(),
                               qint64(m_properties->sequenceId()), kPageLimit);
}

bool CrateoInboxTask::endCheck(QList<AtomEntry*>& entries) {
    dropCheck();
    if (m_properties) {
        const QString before = m_properties->previousState();
        if (before == TaskState::Failed)
            m_properties->setState(TaskState::Stopped);
        else if (before == TaskState::Retrying)
            m_properties->setState(TaskState::Running);
        else
            m_properties->setState(before);
    }
    if (!m_account || !m_properties) {
        logError(QStringLiteral("CrateoInboxTask::onProcessedEntries() - account is null."));
        qDeleteAll(entries);
        entries.clear();
        return false;
    }
    if (isTimerActive() && checkInterval() > 0) scheduleCheck(checkInterval());
    m_account->refreshError();
    return true;
}

void CrateoInboxTask::onProcessedEntries(QList<AtomEntry*> entries) {
    if (!endCheck(entries)) return;

    // The user as known, without asking the sign-on provider on this thread.
    const QString ownUser = m_account->properties() ? m_account->properties()->knownUser().toLower() : QString();
    NewTransfers batch;
    for (AtomEntry* entry : entries) {
        if (!entry) continue;
        const QList<Qk::Syndication::AtomPerson*> authors = entry->atomAuthors();
        const QString authorEmail = authors.isEmpty() || !authors.first() ? QString() : authors.first()->email();
        logInfo(QStringLiteral("Processing entry - id:%1, title:%2, author email:%3, published: %4")
                    .arg(entry->id(), entry->title(), authorEmail, entry->published().toString(Qt::TextDate)));
        if (entry->enclosures().isEmpty()) {
            logError(QStringLiteral("No enclosures, skipping..."));
            delete entry;
            continue;
        }
        if (!authors.isEmpty() && authors.first()) {
            const QString author = authors.first()->name();
            logInfo(QStringLiteral("Package author name: %1").arg(author));
            if (m_properties->skipOwnerPackages() && author.toLower() == ownUser) {
                logInfo(QStringLiteral("Author name of package is the same as account user, skipping..."));
                delete entry;
                continue;
            }
        }
        if (heldByDownload(entry->id())) {
            logInfo(QStringLiteral("Package %1 has a download already, skipping...").arg(entry->id()));
            delete entry;
            continue;
        }
        logInfo(QStringLiteral("Package accepted."));
        QPointer<Transfer> transfer = createTransfer(entry);
        if (transfer) {
            const quint64 sequence = quint64(entry->sequenceId());
            // One download per sequence id: the later entry's.
            QPointer<Transfer> replaced = batch.value(sequence);
            if (replaced) delete replaced.data();
            batch.insert(sequence, transfer);
        } else {
            logError(QStringLiteral("Could not create transfer from entry.  Skipping."));
        }
        delete entry;
    }
    if (!batch.isEmpty())
        processNewTransfers(batch);
    else
        logInfo(QStringLiteral("No new packages found for account %1").arg(m_account->id()));
}

QPointer<Transfer> CrateoInboxTask::createTransfer(AtomEntry* entry) {
    if (!entry || !m_properties) return QPointer<Transfer>();
    if (entry->enclosures().isEmpty()) {
        logInfo(QStringLiteral("No enclosures, skipping..."));
        return QPointer<Transfer>();
    }
    try {
        const QVariantMap packageMap = packageMapOf(entry);
        logInfo(QStringLiteral("Package URL: ") + Qk::Syndication::loggedText(entry->packageLink()));
        auto record = std::make_shared<CrateoTransferProperties>();
        record->setPackageMap(packageMap);
        record->setId(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
        record->setAccountId(m_properties->accountId());
        record->setUseAbsoluteDestinationPath(true);
        record->setAllowDialogs(false);
        record->setDestinationRoot(m_properties->downloadDir() + QLatin1Char('/') +
                                   Tav::Core::Utils::validateFileName(entry->title()));
        if (m_properties->passphraseEnabled()) record->setPassphrase(m_properties->passphrase());
        record->setSeparatePackageFolders(m_properties->separatePackageFolders());
        const QVariantList paths = record->paths();
        if (paths.isEmpty()) {
            logError(QStringLiteral("Could not retrieve transfer paths."));
            return QPointer<Transfer>();
        }
        record->setSourceBase(Tav::Core::Utils::joinPath(
            record->sourceRoot(), paths.first().toMap().value(QStringLiteral("source")).toString(), false));
        record->setAutoDownloaded(true);
        record->setContentProtection(false);
        if (Settings::getConnectionLimitBgDownloadEnable())
            record->setBandwidthCap(Settings::getConnectionLimitBgDownloadBps());
        return QPointer<Transfer>(new CrateoTransfer(record));
    } catch (const Exception& e) {
        logException(e);
    }
    return QPointer<Transfer>();
}

void CrateoInboxTask::processNewTransfers(NewTransfers& transfers) {
    if (isTraceLogging()) logTrace(QString());
    if (transfers.isEmpty()) {
        logDebug(QStringLiteral("No new transfers found."));
        return;
    }
    if (!m_account || !m_properties) {
        logError(
            QStringLiteral("AccountContext::processNewTransfers() - account is Null. Cleaning all new transfers."));
        for (const QPointer<Transfer>& t : transfers) delete t.data();
        transfers.clear();
        return;
    }
    const int total = transfers.size();
    int added = 0;
    bool refused = false;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        Transfer* raw = it.value().data();
        if (!raw) {
            logError(QStringLiteral("AccountContext::processNewTransfers() - transfer was not created, skipping."));
            continue;
        }
        if (refused) {
            // Not recorded: the next check finds the package again.
            delete raw;
            continue;
        }
        // Not recorded yet: the package is recorded once its download has
        // finished (onTransferCompleted), and a later check passes over it
        // meanwhile because its download exists.
        try {
            getTransferManager()->addTransfer(STransfer(raw));
        } catch (const Exception& e) {
            logException(e);
            refused = true;
            continue;
        }
        ++added;
        logDebug(QStringLiteral("%1 added out of %2 newTransfers").arg(added).arg(total));
    }
    transfers.clear();
    // The task's row as it stands now (its state among it), for the next start.
    if (added > 0) storeTask();
    m_account->refreshError();
}

void CrateoInboxTask::storeTask() {
    const QSharedPointer<CrateoInboxManager> inboxes = getCrateoInboxManager();
    const std::shared_ptr<CrateoInboxTask> stored = inboxes ? inboxes->item(id()) : nullptr;
    if (stored.get() == this) inboxes->update(stored);
}

CrateoTransfer* CrateoInboxTask::packageOf(const STransfer& transfer) const {
    auto* package = qobject_cast<CrateoTransfer*>(transfer.get());
    // A removed download is kept only as history: its package is neither
    // held by it nor waited for, and a later check offers it again.
    if (!package || !m_properties || transfer->isRemoved()) return nullptr;
    const auto record = std::dynamic_pointer_cast<CrateoTransferProperties>(transfer->properties());
    // Only the downloads this inbox made of its account's packages.
    if (!record || !record->autoDownloaded() || record->accountId() != m_properties->accountId()) return nullptr;
    return package;
}

bool CrateoInboxTask::heldByDownload(const QString& packageId) {
    const QSharedPointer<TransferManager> manager = getTransferManager();
    if (!manager || packageId.isEmpty()) return false;
    for (const STransfer& transfer : manager->itemList()) {
        CrateoTransfer* package = packageOf(transfer);
        if (!package || package->packageValue(CrateoTransferProperties::kPackageId).toString() != packageId) continue;
        // Finished while no one recorded it (the program ended first).
        if (transfer->properties()->state() == TaskState::Finished) recordFinishedPackages();
        return true;
    }
    return false;
}

void CrateoInboxTask::onTransferCompleted(QString transferId) {
    const QSharedPointer<TransferManager> manager = getTransferManager();
    if (manager && packageOf(manager->item(transferId))) recordFinishedPackages();
}

void CrateoInboxTask::recordFinishedPackages() {
    const QSharedPointer<TransferManager> manager = getTransferManager();
    if (!manager || !m_properties) return;
    std::multimap<quint64, CrateoTransfer*> bySequence;
    for (const STransfer& transfer : manager->itemList())
        if (CrateoTransfer* package = packageOf(transfer))
            bySequence.emplace(package->packageValue(CrateoTransferProperties::kPackageSequenceId).toULongLong(),
                               package);
    QStringList known = m_properties->packagesDownloaded();
    bool changed = false;
    for (const auto& [sequence, package] : bySequence) {
        const QString packageId = package->packageValue(CrateoTransferProperties::kPackageId).toString();
        // Recorded already; or a download that names no package, which an
        // earlier run recorded when it was added.
        if (packageId.isEmpty() || known.contains(packageId)) continue;
        // In sequence order, up to the first that has not finished: the
        // record's order is the feed's, and "sequence_id" never passes over
        // a package whose download may still fail.
        if (package->properties()->state() != TaskState::Finished) break;
        if (sequence > m_properties->sequenceId()) m_properties->setSequenceId(sequence);
        m_properties->addPackageDownloaded(packageId);
        known.append(packageId);
        changed = true;
    }
    if (changed) storeTask();
}

void CrateoInboxTask::onError(QString errorMessage) {
    if (isTraceLogging()) logTrace(QString());
    dropCheck();
    logError(QStringLiteral("Error: %1").arg(errorMessage));
    const bool credentials =
        errorMessage.contains(QLatin1String("credentials")) || errorMessage.contains(QLatin1String("401"));
    QString message;
    if (credentials) {
        message = QString::fromStdString(
            TVLOCAL::format("Username or password not accepted, please check credentials and restart this Inbox."));
        if (m_timer) m_timer->stop();
    } else {
        message = QString::fromStdString(TVLOCAL::format("Could not start automatic checking for packages."));
    }
    fail(message);
    if (!credentials && isTimerActive() && m_properties) {
        scheduleInMs(m_retryDelayMs);
        m_properties->setState(TaskState::Retrying);
    }
    if (m_account) m_account->setError(message);
}

}  // namespace Core

#include "moc_CrateoInboxTask.cpp"
