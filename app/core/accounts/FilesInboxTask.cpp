// The cloud Files inbox: packages to download transfers (see
// FilesInboxTask.h).
#include "FilesInboxTask.h"

#include <QDir>

#include "CrateoInboxManager.h"
#include "CrateoServices.h"
#include "FeedCheck.h"
#include "FilesPackageEntry.h"
#include "FilesPackageTransfer.h"
#include "HttpUrl.h"
#include "Settings.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/PackageTransferProperties.h"
#include "qk/Utils.h"
#include "qk/syndication/LogText.h"

namespace Core {

using Qk::Syndication::AtomEntry;
using FileUtils = Tav::Core::Utils;

namespace {

const QString kTavela = QStringLiteral("tavela");
const QString kFiles = QStringLiteral("files");

QString inboxText(const std::string& s) { return QString::fromStdString(s); }

// When the package was completed: its place in the inbox's order (invalid
// without a readable date).
QDateTime completedAt(const FilesPackageEntry& entry) {
    return FilesPackageEntry::parseDate(entry.package() ? entry.package()->getCompletedAt() : std::string());
}

// The package's folder: the workspace name, then the package name, each
// made one safe file-name component, below the download folder. Empty when
// the result would not lie inside it (or be it).
QString destinationRoot(const QString& downloadDir, const QString& workspace, const QString& package) {
    const QString base = QDir::cleanPath(downloadDir);
    const QString inWorkspace = FileUtils::safeDirectoryPath(downloadDir, FileUtils::validateFileName(workspace));
    const QString root = FileUtils::safeDirectoryPath(inWorkspace, FileUtils::validateFileName(package));
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (root != base && !root.startsWith(prefix)) return QString();
    return root;
}

}  // namespace

void FilesInboxTask::install() {
    CrateoInboxManager::setFilesTaskMakers(
        {[](const QVariantMap& values) { return std::make_shared<FilesInboxTask>(values); },
         [](std::shared_ptr<CrateoInboxProperties> properties) {
             return std::make_shared<FilesInboxTask>(std::move(properties));
         }});
}

FilesInboxTask::FilesInboxTask(const QVariantMap& values, QObject* parent) : CrateoInboxTask(values, parent) {}

FilesInboxTask::FilesInboxTask(std::shared_ptr<CrateoInboxProperties> properties, QObject* parent)
    : CrateoInboxTask(std::move(properties), parent) {}

FilesInboxTask::~FilesInboxTask() = default;

bool FilesInboxTask::isDownloaded(quint64, const QString& packageId) const {
    return m_properties && m_properties->packagesDownloaded().contains(packageId);
}

void FilesInboxTask::checkForNewPackages() {
    const QSharedPointer<FeedCheck> processor = beginCheck();
    if (!processor) return;
    processor->checkAccount(m_account, kPageLimit);
}

void FilesInboxTask::onProcessedEntries(QList<AtomEntry*> entries) {
    if (m_check) m_check->stopThreads();
    if (!endCheck(entries)) return;

    FilesTransfers batch;
    for (AtomEntry* entry : entries) {
        auto* package = qobject_cast<FilesPackageEntry*>(entry);
        if (!package) {
            logError(QStringLiteral("Entry is Null, skipping..."));
            delete entry;
            continue;
        }
        const Qk::Syndication::AtomPerson* sender = package->atomAuthor();
        logInfo(QStringLiteral("Processing entry - id:%1, title:%2, author email:%3, published: %4")
                    .arg(package->id(), package->title(), sender ? sender->email() : QString(),
                         package->published().toString(Qt::TextDate)));
        const auto self = package->self();
        const QString selfId = self ? inboxText(self->getId()) : QString();
        if (sender) {
            logInfo(QStringLiteral("Package author email: %1, id: %2").arg(sender->email(), sender->id()));
            if (!selfId.isEmpty() && m_properties->skipOwnerPackages() && sender->id() == selfId) {
                logInfo(QStringLiteral("Author id of package is the same as sender id, skipping..."));
                delete entry;
                continue;
            }
        }
        const QDateTime completed = completedAt(*package);
        const TransferKey key(completed.toMSecsSinceEpoch(),
                              package->package() ? inboxText(package->package()->getId()) : package->id());
        // An undated package has no place in the order: it is left for a
        // check that reads a date.
        if (!completed.isValid() || !isAfterStartFrom(completed)) {
            logInfo(QStringLiteral("Published date %1 before %2, skipping...")
                        .arg(completed.toString(Qt::TextDate),
                             QDateTime::fromMSecsSinceEpoch(m_properties->startFrom()).toString(Qt::TextDate)));
            delete entry;
            continue;
        }
        if (isDownloaded(quint64(key.first), key.second)) {
            logInfo(QStringLiteral("Package pid %1 already downloaded, skipping...").arg(key.second));
            delete entry;
            continue;
        }
        if (heldByDownload(key.second)) {
            logInfo(QStringLiteral("Package %1 has a download already, skipping...").arg(key.second));
            delete entry;
            continue;
        }
        logInfo(QStringLiteral("Package accepted."));
        const STransfer transfer = createFilesPackageTransfer(QPointer<AtomEntry>(entry));
        if (transfer)
            batch.insert(key, transfer);
        else
            logError(QStringLiteral("Could not create transfer from entry.  Skipping."));
        delete entry;
    }
    if (batch.isEmpty())
        logInfo(QStringLiteral("No new packages found for account %1").arg(m_account->id()));
    else
        processNewTransfers(batch);
}

STransfer FilesInboxTask::createFilesPackageTransfer(QPointer<AtomEntry> entry) {
    if (!entry || !m_account || !m_properties) return STransfer();
    const auto self = m_account->filesServiceDiscovery().selfResponse();
    if (!self || !self->getBody() || !self->getBody()->isObject()) return STransfer();
    auto* files = qobject_cast<FilesPackageEntry*>(entry.data());
    if (!files) return STransfer();
    const auto package = files->package();
    const auto workspace = files->workspace();
    const auto node = files->node();
    const auto token = files->token();
    if (!package || !workspace || !node || !token) return STransfer();

    const std::string nodeUrl = node->getUrl();
    if (nodeUrl.empty()) {
        // The node record carries its access key: masked.
        logError(QStringLiteral(" Node url is empty.  Reponse: \n") + Qk::Syndication::loggedText(node->toString()));
        return STransfer();
    }
    const QString root =
        destinationRoot(m_properties->downloadDir(), inboxText(workspace->getName()), inboxText(package->getName()));
    if (root.isEmpty()) {
        logError(QStringLiteral("Package folder is outside the download folder, skipping package %1")
                     .arg(inboxText(package->getId())));
        return STransfer();
    }

    const QVariantMap filesTags{
        {QStringLiteral("access_id"), inboxText(self->getId())},
        {QStringLiteral("user_name"), inboxText(self->getName())},
        {QStringLiteral("node_id"), inboxText(package->getNodeId())},
        {QStringLiteral("workspace_id"), inboxText(workspace->getId())},
        {QStringLiteral("workspace_name"), inboxText(workspace->getName())},
        {QStringLiteral("files_transfer_action"), QStringLiteral("download_package")},
        {QStringLiteral("package_name"), inboxText(package->getName())},
        {QStringLiteral("package_note"), inboxText(package->getNote())},
        {CrateoTransferProperties::kPackageId, inboxText(package->getId())},
        {QStringLiteral("package_operation"), QStringLiteral("download")},
    };
    const QVariantMap nodeTags{
        {QStringLiteral("access_key"), inboxText(node->getAccessKey())},
        {QStringLiteral("file_id"), inboxText(package->getFileId())},
    };
    const QVariantMap tags{{kTavela, QVariantMap{{kFiles, filesTags}, {QStringLiteral("node"), nodeTags}}}};

    try {
        auto record = std::make_shared<FilesPackageTransferProperties>();
        record->setHost(inboxText(Tavela::Http::HttpUrl(nodeUrl).getHost()));
        record->setOperation(QStringLiteral("pull"));
        record->setHostUser(QStringLiteral("xfer"));
        record->setAuthenticationMethod(QStringLiteral("public_key"));
        record->setToken(QStringLiteral("bearer ") + inboxText(token->getAccessToken()));
        record->setHostPort(kNodePort);
        record->setPaths(QVariantList{
            QVariantMap{{QStringLiteral("source"), QStringLiteral("contents")}, {QStringLiteral("destination"), "."}}});
        record->setTags(tags);
        // What the inbox records once the download has finished, and where
        // in its order.
        record->setPackageMap(QVariantMap{
            {CrateoTransferProperties::kPackageId, inboxText(package->getId())},
            {CrateoTransferProperties::kPackageSequenceId, quint64(completedAt(*files).toMSecsSinceEpoch())}});
        record->setAccountId(m_properties->accountId());
        record->setUseAbsoluteDestinationPath(true);
        record->setAllowDialogs(false);
        record->setDestinationRoot(root);
        if (m_properties->passphraseEnabled()) record->setPassphrase(m_properties->passphrase());
        record->setSeparatePackageFolders(m_properties->separatePackageFolders());
        record->setAutoDownloaded(true);
        record->setContentProtection(false);
        if (Settings::getConnectionLimitBgDownloadEnable())
            record->setBandwidthCap(Settings::getConnectionLimitBgDownloadBps());
        return STransfer(new FilesPackageTransfer(record));
    } catch (const Exception& e) {
        logException(e);
    }
    return STransfer();
}

void FilesInboxTask::processNewTransfers(FilesTransfers newTransfers) {
    if (newTransfers.isEmpty()) {
        if (isDebugLogging()) logDebug(QStringLiteral("No new transfers found."));
        return;
    }
    if (!m_account || !m_properties) {
        logError(
            QStringLiteral("AccountContext::processNewTransfers() - account is Null. Cleaning all new transfers."));
        return;
    }
    int added = 0;
    for (auto it = newTransfers.constBegin(); it != newTransfers.constEnd(); ++it) {
        const STransfer& transfer = it.value();
        if (!transfer) {
            logError(QStringLiteral("AccountContext::processNewTransfers() - transfer was not created, skipping."));
            continue;
        }
        // Not recorded yet: the package is recorded once its download has
        // finished, and a later check passes over it meanwhile because its
        // download exists.
        try {
            getTransferManager()->addTransfer(transfer);
        } catch (const Exception& e) {
            // The next check offers the package again.
            logException(e);
            continue;
        }
        ++added;
        if (isDebugLogging())
            logDebug(QStringLiteral("%1 added out of %2 newTransfers").arg(added).arg(newTransfers.size()));
    }
    // The task's row as it stands now, for the next start.
    if (added > 0) storeTask();
    m_account->refreshError();
}

}  // namespace Core

#include "moc_FilesInboxTask.cpp"
