// The Files service's inbox check: self, workspaces, and per workspace its
// node, a node token and the received packages (see FeedProcessor.h).
#include <QDateTime>

#include <algorithm>

#include "FeedProcessor.h"
#include "FilesPackageEntry.h"
#include "ServiceContainer.h"
#include "V1FilesApi.h"
#include "model/CoreServices.h"
#include "qk/Localisation.h"
#include "qk/QkHttpResponse.h"
#include "qk/syndication/LogText.h"

namespace Core {

using Qk::Syndication::AtomEntry;
using Qk::Syndication::loggedBody;
using Qk::Syndication::loggedText;
using Tavela::Files::V1FilesApi;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// "<what> Http code: <status> <message>" of a failed answer. The client
// gives no message for a plain refusal: the status's phrase stands in.
QString failure(const QString& what, const Tavela::Files::V1Response& answer) {
    const qint64 status = answer.getHttpStatus();
    QString message = text(answer.getHttpStatusMessage());
    if (message.isEmpty()) message = Qk::Net::Http::reasonPhrase(int(status));
    return what + QStringLiteral(" Http code: ") + QString::number(status) + QLatin1Char(' ') + message;
}

QString bodyOf(const Tavela::Files::V1Response& answer) {
    const auto body = answer.getBody();
    return body ? text(body->toString()) : QString();
}

// Why a package is not offered, or empty when it is. The completion time
// is valid here.
QString skipReason(const Tavela::Files::V1PackageInfo& package, qint64 completed, qint64 startTime,
                   const QStringList& skipList) {
    if (quint64(completed) < quint64(startTime))
        return QStringLiteral(" complete date is too old.  Complete date: %1, Download from: %2, skipping...")
            .arg(QDateTime::fromMSecsSinceEpoch(completed).toString(Qt::TextDate),
                 QDateTime::fromMSecsSinceEpoch(startTime).toString(Qt::TextDate));
    if (!package.isComplete()) return QStringLiteral(" has complete=false, skipping...");
    if (package.isArchived()) return QStringLiteral(" has archived=true, skipping...");
    if (package.isDeleted()) return QStringLiteral(" has deleted=true, skipping...");
    if (package.isExpired()) return QStringLiteral(" has expired=true, skipping...");
    if (!package.hasContent()) return QStringLiteral(" has hasContent=false, skipping...");
    if (skipList.contains(text(package.getId()))) return QStringLiteral(" has already been downloaded, skipping...");
    return QString();
}

}  // namespace

FilesFeedProcessor::FilesFeedProcessor(QObject* parent) : FeedProcessor(parent) {}

FilesFeedProcessor::~FilesFeedProcessor() = default;

bool FilesFeedProcessor::isSuccess(qint64 status) { return status >= 200 && status <= 299; }

QList<AtomEntry*> FilesFeedProcessor::processFeed(const Tavela::Http::HttpRequest& request, const QStringList& skipList,
                                                  qint64 startTime, qint64 savedSequence, int pageLimit,
                                                  int /*packageLimit*/, QString* error) {
    QString scratch;
    QString& errorText = error ? *error : scratch;
    errorText.clear();
    QList<AtomEntry*> result;
    logInfo(QStringLiteral("Checking feed for url: ") + loggedText(request.url().toString()));
    const std::shared_ptr<V1FilesApi> api = Tavela::Foundation::ServiceLocator::resolveNamed<V1FilesApi>();

    const FilesPackageEntry::SSelf self = api->getSelf(true, request);
    // The client answers with an object; a null one is not read.
    if (!self) {
        errorText = QStringLiteral("Self query returned NULL");
        logError(errorText);
        return result;
    }
    if (!isSuccess(self->getHttpStatus())) {
        errorText = failure(QStringLiteral("Self query failed -"), *self);
        logError(errorText);
        return result;
    }
    const std::string userId = self->getDefaultWorkspace()->getUserId();

    V1FilesApi::QueryMap workspaceQuery{{"member", "true"}};
    if (!userId.empty()) workspaceQuery["user_id"] = userId;
    const auto workspaces = api->queryWorkspaces(workspaceQuery, request);
    if (!workspaces) {
        errorText = QString::fromStdString(TVLOCAL::format("Workspace query returned NULL"));
        return result;
    }
    if (!isSuccess(workspaces->getHttpStatus())) {
        errorText = failure(QStringLiteral("Workspaces query failed -"), *workspaces);
        logError(errorText);
        return result;
    }
    logInfo(QStringLiteral("Workspaces response: \n") + loggedBody(bodyOf(*workspaces)));

    const int pages = pageLimit > 0 ? pageLimit : kDefaultFilesPageLimit;
    const quint64 start = quint64(startTime == 0 ? kUnsetTime : startTime);
    const quint64 saved = quint64(savedSequence == 0 ? kUnsetTime : savedSequence);

    for (const FilesPackageEntry::SWorkspace& workspace : workspaces->getWorkspaces()) {
        if (!workspace || !workspace->isMember()) continue;
        logInfo(QStringLiteral("Searching packages in workspace: ") + text(workspace->getName()));

        const FilesPackageEntry::SNode node = api->getNode(workspace->getHomeNodeId(), request);
        if (!node) {
            logError(QStringLiteral("Nodes query returned null."));
            continue;
        }
        if (!isSuccess(node->getHttpStatus())) {
            logError(failure(QStringLiteral("NodesResponse"), *node));
            continue;
        }
        const FilesPackageEntry::SToken token = api->getNodeToken(node->getAccessKey(), request);
        if (!token) {
            logError(QStringLiteral("Token query returned null."));
            continue;
        }
        // Without a token the workspace's packages could not be downloaded.
        if (!isSuccess(token->getHttpStatus())) {
            logError(failure(QStringLiteral("TokenResponse"), *token));
            continue;
        }

        qint64 bound = pages;
        quint64 lastCompleted = 0;
        for (qint64 page = 1; page <= bound; ++page) {
            logInfo(QStringLiteral("Querying packages, page: ") + QString::number(page));
            const V1FilesApi::QueryMap query{{"archived", "false"},
                                             {"has_content", "true"},
                                             {"received", "true"},
                                             {"sort", "-completed_at"},
                                             {"page", std::to_string(page)},
                                             {"per_page", std::to_string(kPackagesPerPage)},
                                             {"workspace_id", workspace->getId()}};
            const auto packages = api->queryPackages(query, request);
            if (!packages) {
                // The same page again would answer the same: this workspace
                // is done for this check.
                logError(QString::fromStdString(TVLOCAL::format("Packages query returned null.")));
                break;
            }
            bound = std::min<qint64>(packages->getResponseHeaders()->getTotalCount(), pages);
            logInfo(QStringLiteral("Packages response: ") + loggedBody(bodyOf(*packages)));

            for (const FilesPackageEntry::SPackage& package : packages->getPackages()) {
                if (!package) continue;
                if (isDebugLogging()) logDebug(loggedText(package->toString()));
                const QString line = QStringLiteral("Package id: ") + text(package->getId()) +
                                     QStringLiteral(" title: ") + text(package->getName());
                const QDateTime completed = FilesPackageEntry::parseDate(package->getCompletedAt());
                if (!completed.isValid()) {
                    logInfo(line + QStringLiteral(" has invalid complete date, skipping..."));
                    continue;
                }
                lastCompleted = quint64(completed.toMSecsSinceEpoch());
                const QString skipped = skipReason(*package, completed.toMSecsSinceEpoch(), qint64(start), skipList);
                if (!skipped.isEmpty()) {
                    logInfo(line + skipped);
                    continue;
                }
                auto* entry = new FilesPackageEntry();
                entry->setPackage(package);
                entry->setNode(node);
                entry->setToken(token);
                entry->setWorkspace(workspace);
                entry->setSelf(self);
                result.append(entry);
                logInfo(QStringLiteral("Adding package: ") + entry->title() + QStringLiteral(" id: ") + entry->id() +
                        QStringLiteral(" completedAt: ") + text(package->getCompletedAt()) +
                        QStringLiteral(" for processing."));
            }
            if (!(lastCompleted < saved)) break;
        }
    }
    std::sort(result.begin(), result.end(),
              [](const AtomEntry* a, const AtomEntry* b) { return a->sequenceId() < b->sequenceId(); });
    return result;
}

}  // namespace Core
