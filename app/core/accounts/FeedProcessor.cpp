// One inbox check: its start, the feed thread, and the paging of an Atom
// inbox feed with the skip rules (see FeedProcessor.h).
#include "FeedProcessor.h"

#include <QDateTime>
#include <QMetaMethod>
#include <QMetaType>

#include "CrateoInboxManager.h"
#include "CrateoInboxTask.h"
#include "CrateoServices.h"
#include "FeedThread.h"
#include "ServerRequests.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "qk/syndication/AtomLoader.h"

namespace Core {

using Qk::Syndication::AtomEntry;

namespace {

// The entry list travels through queued connections; registered once.
void registerEntryList() {
    static const int id = qRegisterMetaType<QList<AtomEntry*>>("QList<Qk::Syndication::AtomEntry *>");
    (void)id;
}

}  // namespace

void FeedProcessor::install() {
    setFeedCheckMaker(FeedKind::PackageExchange, [] {
        const QSharedPointer<FeedProcessor> made(new FeedProcessor());
        return made.staticCast<FeedCheck>();
    });
    setFeedCheckMaker(FeedKind::Files, [] {
        const QSharedPointer<FeedProcessor> made(new FilesFeedProcessor());
        return made.staticCast<FeedCheck>();
    });
}

FeedProcessor::FeedProcessor(QObject* parent) : FeedCheck(parent) { registerEntryList(); }

FeedProcessor::~FeedProcessor() {
    if (isTraceLogging()) logTrace(QStringLiteral("FeedProcessor::~FeedProcessor()"));
    emit abortThreads();
}

void FeedProcessor::stopThreads() { emit abortThreads(); }

void FeedProcessor::checkAccount(const std::shared_ptr<Account>& account, int pageLimit) {
    if (!account || !account->properties()) {
        // Nothing to read: the check ends at once, as a failed one.
        logError(QStringLiteral("FeedProcessor::checkAccount() - account is null."));
        emit error(QStringLiteral("No account to check."));
        onThreadFinished(QList<AtomEntry*>());
        return;
    }
    logInfo(QStringLiteral("Loading from %1").arg(account->crateoBaseUrl()));
    // The account's user, password and sign-on token (asked for without a
    // window, on the feed thread) go along only where the origin rule allows.
    const auto properties = std::make_shared<AccountProperties>(account->properties()->values());
    const QString feedUrl = account->inboxFeedUrl();
    auto makeRequest = [properties, feedUrl] { return createHttpContext(accountHttpContext(*properties, feedUrl)); };

    QStringList skipList;
    qint64 savedSequence = 0;
    qint64 startTime = 0;
    const auto task = getCrateoInboxManager()->taskForAccount(account->id());
    if (task && task->properties()) {
        skipList = task->properties()->packagesDownloaded();
        savedSequence = qint64(task->properties()->sequenceId());
        startTime = task->properties()->startFrom();
    }
    startThreadWith(makeRequest, startTime, skipList, savedSequence, pageLimit);
}

void FeedProcessor::startThread(const Tavela::Http::HttpRequest& request, qint64 startTime, const QStringList& skipList,
                                qint64 savedSequence, int pageLimit) {
    startThreadWith([request] { return request; }, startTime, skipList, savedSequence, pageLimit);
}

void FeedProcessor::startThreadWith(const RequestMaker& makeRequest, qint64 startTime, const QStringList& skipList,
                                    qint64 savedSequence, int pageLimit) {
    auto* thread = new FeedThread(this, makeRequest, startTime, skipList, savedSequence, pageLimit);
    connect(thread, &FeedThread::finishedProcessing, this, &FeedProcessor::onThreadFinished, Qt::QueuedConnection);
    connect(thread, &FeedThread::error, this, &FeedProcessor::onError, Qt::QueuedConnection);
    connect(this, &FeedProcessor::abortThreads, thread, &FeedThread::abort, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void FeedProcessor::onThreadFinished(QList<AtomEntry*> packages) {
    // The receiver takes the entries; with none left (the check was dropped)
    // they would be lost.
    if (!isSignalConnected(QMetaMethod::fromSignal(&FeedProcessor::processedNewPackages))) {
        qDeleteAll(packages);
        return;
    }
    emit processedNewPackages(packages);
}

void FeedProcessor::onError(QString errorString) { emit error(errorString); }

QString FeedProcessor::pageUrl(const QString& feedUrl, int page) {
    if (page <= 1) return feedUrl;
    // A feed URL that already carries a query gets a second parameter, not
    // a second query.
    const QChar joint = feedUrl.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return feedUrl + joint + QStringLiteral("page=") + QString::number(page);
}

QList<AtomEntry*> FeedProcessor::processFeed(const Tavela::Http::HttpRequest& request, const QStringList& skipList,
                                             qint64 startTime, qint64 savedSequence, int pageLimit, int packageLimit,
                                             QString* error) {
    QString scratch;
    QString& errorText = error ? *error : scratch;
    errorText.clear();
    const int pages = pageLimit == 0 ? kDefaultPageLimit : pageLimit;
    const int limit = packageLimit > 0 ? packageLimit : kPackagePages * pages;
    QList<AtomEntry*> result;
    if (pages <= 1) return result;

    const QString feedUrl = QString::fromStdString(request.url().toString());
    for (int page = 1; page < pages; ++page) {
        Qk::Net::Http::HttpContext context;
        context.url = QUrl(pageUrl(feedUrl, page));
        context.user = QString::fromStdString(request.user());
        context.password = QString::fromStdString(request.password());
        context.token = QString::fromStdString(request.bearerToken());
        const QString url = context.url.toString();
        logInfo(QStringLiteral("Querying feed %1").arg(url));
        errorText.clear();
        int status = 0;
        Qk::Syndication::AtomLoader loader;
        QList<AtomEntry*> entries = loader.loadBlocking(createHttpContext(context), &status, &errorText);
        if (entries.isEmpty()) break;
        if (!errorText.isEmpty()) {
            logError(QStringLiteral("Status returned from feed %1: %2 %3").arg(url).arg(status).arg(errorText));
            // The failed page's entries are not handed on: nothing leaks.
            qDeleteAll(entries);
            return result;
        }
        bool stop = false;
        for (AtomEntry* entry : entries) {
            logInfo(QStringLiteral("Processing Entry: id:%1, title:%2, seq id: %3, published date: %4")
                        .arg(entry->id(), entry->title())
                        .arg(entry->sequenceId())
                        .arg(entry->published().toString(Qt::TextDate)));
            QString skipped;
            if (skipList.contains(entry->id()))
                skipped = QStringLiteral("ID is part of the skip list. Skipping entry.");
            else if (static_cast<quint64>(entry->published().toMSecsSinceEpoch()) < static_cast<quint64>(startTime))
                skipped = QStringLiteral("Entry is older than start time: %1. Skipping entry.")
                              .arg(QDateTime::fromMSecsSinceEpoch(startTime).toString(Qt::TextDate));
            else if (static_cast<quint64>(entry->sequenceId()) <= static_cast<quint64>(savedSequence))
                skipped = QStringLiteral("Sequence id is less than saved id. Skipping entry.");
            else if (result.size() > limit)
                skipped = QStringLiteral("Max packages reached: %1. Skipping entry.").arg(limit);
            if (skipped.isEmpty()) {
                logInfo(QStringLiteral("Entry added."));
                result.append(entry);
                continue;
            }
            logInfo(skipped);
            delete entry;
            stop = true;
        }
        if (stop) return result;
    }
    return result;
}

}  // namespace Core

#include "moc_FeedProcessor.cpp"
